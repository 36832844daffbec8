// SPDX-License-Identifier: BSD-3-Clause
// The memory form of unpacking, TOV::Compress::uncompress(QIODevice *), over a buffer.

#include "tovfuzz_support.h"

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QBuffer>

using TOV::Compress;

namespace {
// Entries claiming more are refused before their data are read.
constexpr qint64 MemoryLimit = 16 * 1024 * 1024;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    TOVFuzz::initializeQt(argc, argv);
    TestSupport::createQuietRootLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer source;
    TOVFuzz::openInput(&source, data, size);
    Compress c;
    c.setMemoryLimit(MemoryLimit);
    c.uncompress(&source);
    const bool ok = c.waitForFinished();
    TOVFuzz::check(ok ? c.errorString().isNull() : !c.errorString().isEmpty(),
                   "a failed job has a text, a good one none");
    // Counted as setMemoryLimit() says: the record, its names as text and bytes, its data
    // (a hard link's are its target's).
    qint64 held = 0;
    for (const Compress::FileInformations &fi : std::as_const(c.m_uncompressedFiles)) {
        held += qint64(sizeof(fi)) + 2 * (fi.outputFileName.size() + fi.linkTarget.size())
                + fi.rawOutputFileName.size() + fi.rawLinkTarget.size()
                + (fi.bHardLink ? 0 : fi.data.size());
    }
    TOVFuzz::check(held <= MemoryLimit, "the entries stay within the memory bound");
    return 0;
}
