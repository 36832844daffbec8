// The tar reader over arbitrary bytes: every entry's header, the data of every other entry
// (the rest are left for the reader to skip).

#include "tovfuzz_support.h"

#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QBuffer>

using TOV::TarFilter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer device;
    TOVFuzz::openInput(&device, data, size);
    TarFilter tar(&device, {});
    // The smallest chunk: more copies, more chunk boundaries.
    tar.setBufferSize(TarFilter::MinimumBufferSize);
    TarFilter::FileInformations fi;
    int entries = 0;
    while (tar.getData(fi)) {
        TOVFuzz::check(fi.fileSize >= 0, "an entry's size is never negative");
        TOVFuzz::check(fi.fileType == TarFilter::directory || fi.fileType == TarFilter::regularFile
                               || qint32(fi.fileType) == 0,
                       "only files and directories are returned");
        TOVFuzz::check(fi.fileType != TarFilter::directory || fi.fileSize == 0,
                       "a directory has no data");
        if (entries++ % 2 == 1)
            continue;
        TOVFuzz::DiscardDevice sink;
        if (!tar.getData(&sink)) {
            TOVFuzz::check(tar.error(), "a failed copy leaves a text");
            break;
        }
        TOVFuzz::check(sink.received() == fi.fileSize, "a copy delivers the entry's size");
    }
    // The data are in memory: the reader ends regularly or says why not.
    TOVFuzz::check(tar.error() || device.atEnd(), "the end of the archive is the end of its data");
    return 0;
}
