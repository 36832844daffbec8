// SPDX-License-Identifier: BSD-3-Clause
// The tar reader stacked on the bzip2 device, as an unpack reads an archive.

#include "tovfuzz_support.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>
#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QBuffer>

using TOV::BZip2IODevice;
using TOV::TarFilter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer source;
    TOVFuzz::openInput(&source, data, size);
    BZip2IODevice bzip(&source, BZip2IODevice::DefaultBlockSize);
    TOVFuzz::check(bzip.open(QIODevice::ReadOnly), "opens over a readable device");
    TOVFuzz::BudgetDevice bounded(&bzip, TOVFuzz::OutputBudget);
    TarFilter tar(&bounded, {});
    TarFilter::FileInformations fi;
    while (tar.getData(fi)) {
        TOVFuzz::DiscardDevice sink;
        if (!tar.getData(&sink))
            break;
        TOVFuzz::check(sink.received() == fi.fileSize, "a copy delivers the entry's size");
    }
    if (bzip.error()) {
        TOVFuzz::check(tar.error(), "a failing stream fails the archive");
        TOVFuzz::check(TOVFuzz::hasErrorText(bzip), "a failing stream has a text");
    }
    return 0;
}
