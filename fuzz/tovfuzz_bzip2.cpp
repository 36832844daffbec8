// SPDX-License-Identifier: BSD-3-Clause
// The bzip2 device reading arbitrary bytes: reads of varying sizes until the end or a failure,
// in one thread and with two, which must give the same bytes, end and failure text (before a
// failure the same bytes, though not always as many).

#include "tovfuzz_support.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>

#include <algorithm>
#include <iterator>

using TOV::BZip2IODevice;

namespace {
constexpr qint64 ReadSizes[] = {1, 511, 4096, 65536, 1024 * 1024};

struct Outcome
{
    QByteArray bytes;
    qint64 last = 0;
    QString error;
    bool garbage = false;
};

Outcome readAll(const uint8_t *data, size_t size, int threads)
{
    QBuffer source;
    TOVFuzz::openInput(&source, data, size);
    BZip2IODevice bzip(&source, BZip2IODevice::DefaultBlockSize);
    bzip.setThreadCount(threads);
    // The smallest work buffer: more refills, streams ending across them.
    bzip.setBufferSize(BZip2IODevice::MinimumBufferSize);
    TOVFuzz::check(bzip.open(QIODevice::ReadOnly), "opens over a readable device");

    Outcome outcome;
    QByteArray buffer(ReadSizes[std::size(ReadSizes) - 1], Qt::Uninitialized);
    qint64 got = 0;
    for (int i = 0; outcome.bytes.size() < TOVFuzz::OutputBudget; ++i) {
        got = bzip.read(buffer.data(), ReadSizes[i % std::size(ReadSizes)]);
        if (got <= 0)
            break;
        outcome.bytes.append(buffer.constData(), got);
    }
    if (got < 0) {
        TOVFuzz::check(bzip.error() && TOVFuzz::hasErrorText(bzip), "a failure has a text");
        TOVFuzz::check(!bzip.atEnd(), "a failed stream is not at its end");
        TOVFuzz::check(bzip.read(buffer.data(), 1) == -1, "a failure stays");
        outcome.error = bzip.errorString();
    } else if (got == 0) {
        TOVFuzz::check(!bzip.error(), "the end is no failure");
        TOVFuzz::check(bzip.atEnd(), "a read of 0 is the end");
        TOVFuzz::check(bzip.read(buffer.data(), 1) == 0, "the end stays");
    }
    outcome.last = got;
    outcome.garbage = bzip.hasTrailingGarbage();
    bzip.close();
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Outcome one = readAll(data, size, 1);
    const Outcome two = readAll(data, size, 2);
    // Past the budget the two may have stopped at different points of the same bytes.
    if (one.bytes.size() < TOVFuzz::OutputBudget) {
        // A block that fails while it is decoded hands on what libbz2 gave before it noticed,
        // which depends on the output sizes asked: the bytes agree, their count may not.
        const bool bothFailed = one.last < 0 && two.last < 0;
        const qsizetype common = std::min(one.bytes.size(), two.bytes.size());
        if (bothFailed)
            TOVFuzz::check(one.bytes.first(common) == two.bytes.first(common),
                           "threads read the same bytes up to a failure");
        else
            TOVFuzz::check(one.bytes == two.bytes, "threads read the same bytes");
        TOVFuzz::check(one.last == two.last, "threads end the same way");
        TOVFuzz::check(one.error == two.error, "threads fail with the same text");
        TOVFuzz::check(one.garbage == two.garbage, "threads see the same trailing garbage");
    }
    return 0;
}
