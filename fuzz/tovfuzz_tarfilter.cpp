// SPDX-License-Identifier: BSD-3-Clause
// The tar reader over arbitrary bytes, once as GNU tar's default format only and once with tar
// compatibility: every entry's header, the data of every other entry (the rest are left for the
// reader to skip).

#include "tovfuzz_support.h"

#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QBuffer>

#include <algorithm>

using TOV::TarFilter;

namespace {

// Bytes a sparse entry may make of a few stored ones: its holes are written as zeros.
constexpr qint64 DataBudget = 4 * 1024 * 1024;

bool isReturnedType(qint32 type, bool compatible)
{
    if (type == 0 || type == TarFilter::regularFile || type == TarFilter::directory)
        return true;
    return compatible
            && (type == TarFilter::hardLink || type == TarFilter::symbolicLink
                || type == TarFilter::characterDevice || type == TarFilter::blockDevice
                || type == TarFilter::fifo);
}

void readArchive(const uint8_t *data, size_t size, bool compatible)
{
    QBuffer device;
    TOVFuzz::openInput(&device, data, size);
    TarFilter tar(&device, {});
    tar.setTarCompatible(compatible);
    // The smallest chunk: more copies, more chunk boundaries.
    tar.setBufferSize(TarFilter::MinimumBufferSize);
    TarFilter::FileInformations fi;
    int entries = 0;
    qint64 delivered = 0;
    const QByteArray &input = device.data();
    const auto checkNotices = [&] {
        for (const TarFilter::Notice &notice : tar.takeNotices()) {
            const qint64 at = notice.offset;
            TOVFuzz::check(at >= 0 && at % TarFilter::BlockSize == 0
                                   && at + TarFilter::BlockSize <= device.pos()
                                   && std::all_of(input.constData() + at,
                                                  input.constData() + at + TarFilter::BlockSize,
                                                  [](char c) { return c == '\0'; }),
                           "a lone zero block is a zero block read");
        }
    };
    while (tar.getData(fi)) {
        checkNotices();
        TOVFuzz::check(fi.fileSize >= 0, "an entry's size is never negative");
        TOVFuzz::check(isReturnedType(fi.fileType, compatible),
                       "only files, directories, links, devices and FIFOs are returned");
        TOVFuzz::check(fi.fileType == TarFilter::regularFile || qint32(fi.fileType) == 0
                               || fi.fileSize == 0,
                       "only files have data");
        // Bytes that are not UTF-8 are escaped, never replaced.
        const QChar replacement(QChar::ReplacementCharacter);
        TOVFuzz::check(!fi.fileName.contains(replacement)
                               || fi.rawFileName.contains("\xef\xbf\xbd"),
                       "a name keeps every byte");
        TOVFuzz::check(fi.mode <= 07777, "the mode holds permission and set-id bits only");
        if (entries++ % 2 == 1 || delivered + fi.fileSize > DataBudget)
            continue;
        TOVFuzz::DiscardDevice sink;
        if (!tar.getData(&sink)) {
            TOVFuzz::check(tar.error(), "a failed copy leaves a text");
            break;
        }
        TOVFuzz::check(sink.received() == fi.fileSize, "a copy delivers the entry's size");
        delivered += fi.fileSize;
    }
    checkNotices();
    if (tar.error())
        return;
    // The data are in memory: the reader ends at their end, or with tar compatibility right
    // after a zero block.
    const qint64 position = device.pos();
    const bool afterZeroBlock = compatible && position >= TarFilter::BlockSize
            && std::all_of(input.constData() + position - TarFilter::BlockSize,
                           input.constData() + position, [](char c) { return c == '\0'; });
    TOVFuzz::check(device.atEnd() || afterZeroBlock,
                   "the end of the archive is the end of its data or a zero block");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool compatible : {false, true})
        readArchive(data, size, compatible);
    return 0;
}
