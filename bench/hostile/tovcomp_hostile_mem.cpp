// SPDX-License-Identifier: BSD-3-Clause
// Unpacks an archive into memory through TOV::Compress, tar-compatible, under a memory limit,
// as an application that keeps archive content in memory does.
//
//   tovcomp_hostile_mem <archive.tar.bz2> [limit in bytes, default 1048576]
//
// Exit status 0 when the job succeeded, 1 when it failed (the reason on standard error).

#include "../procstatus.h"
#include "../quietrootlogger.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool limitOk = true;
    const qint64 limit = args.size() == 3 ? args.at(2).toLongLong(&limitOk) : 1024 * 1024;
    if (args.size() < 2 || args.size() > 3 || !limitOk) {
        std::fprintf(stderr, "usage: %s <archive.tar.bz2> [limit in bytes]\n", argv[0]);
        return 2;
    }
    QTemporaryDir config;
    if (!createQuietRootLogger(config))
        return 1;

    QFile archive(args.at(1));
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(args.at(1)), qPrintable(archive.errorString()));
        return 1;
    }
    TOV::Compress c;
    c.setTarCompatible(true);
    c.setMemoryLimit(limit);
    c.uncompress(&archive);
    const bool ok = c.waitForFinished();
    qint64 bytes = 0;
    for (const TOV::Compress::FileInformations &fi : c.m_uncompressedFiles)
        bytes += fi.data.size() + fi.outputFileName.size() + fi.linkTarget.size();
    std::printf("%lld entries, %lld bytes and name characters held, peak RSS %lld KiB\n",
                qint64(c.m_uncompressedFiles.size()), bytes, statusKiB("VmHWM"));
    if (!ok) {
        std::fprintf(stderr, "error: %s\n", qPrintable(c.errorString()));
        return 1;
    }
    return 0;
}
