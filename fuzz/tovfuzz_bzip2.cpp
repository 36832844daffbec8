// The bzip2 device reading arbitrary bytes: reads of varying sizes until the end or a failure.

#include "tovfuzz_support.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>

#include <iterator>

using TOV::BZip2IODevice;

namespace {
constexpr qint64 ReadSizes[] = {1, 511, 4096, 65536, 1024 * 1024};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer source;
    TOVFuzz::openInput(&source, data, size);
    BZip2IODevice bzip(&source, BZip2IODevice::DefaultBlockSize);
    // The smallest work buffer: more refills, streams ending across them.
    bzip.setBufferSize(BZip2IODevice::MinimumBufferSize);
    TOVFuzz::check(bzip.open(QIODevice::ReadOnly), "opens over a readable device");

    QByteArray buffer(ReadSizes[std::size(ReadSizes) - 1], Qt::Uninitialized);
    qint64 total = 0;
    qint64 got = 0;
    for (int i = 0; total < TOVFuzz::OutputBudget; ++i) {
        got = bzip.read(buffer.data(), ReadSizes[i % std::size(ReadSizes)]);
        if (got <= 0)
            break;
        total += got;
    }
    if (got < 0) {
        TOVFuzz::check(bzip.error() && TOVFuzz::hasErrorText(bzip), "a failure has a text");
        TOVFuzz::check(!bzip.atEnd(), "a failed stream is not at its end");
        TOVFuzz::check(bzip.read(buffer.data(), 1) == -1, "a failure stays");
    } else if (got == 0) {
        TOVFuzz::check(!bzip.error(), "the end is no failure");
        TOVFuzz::check(bzip.atEnd(), "a read of 0 is the end");
        TOVFuzz::check(bzip.read(buffer.data(), 1) == 0, "the end stays");
    }
    bzip.close();
    return 0;
}
