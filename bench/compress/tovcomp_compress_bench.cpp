// SPDX-License-Identifier: BSD-3-Clause
// Packs a directory tree into a bzip2-compressed tar file, or unpacks one into a directory,
// through TOV::Compress as applications do, and reports throughput and resident memory.
//
//   tovcomp_compress_bench pack <directory> <archive.tar.bz2>
//   tovcomp_compress_bench unpack <archive.tar.bz2> <directory>

#include "../procstatus.h"
#include "../quietrootlogger.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4
        || (args.at(1) != QLatin1String("pack") && args.at(1) != QLatin1String("unpack"))) {
        std::fprintf(stderr,
                     "usage: %s pack <directory> <archive.tar.bz2>\n"
                     "       %s unpack <archive.tar.bz2> <directory>\n",
                     argv[0], argv[0]);
        return 2;
    }
    QTemporaryDir config;
    if (!createQuietRootLogger(config))
        return 1;

    const qint64 baseline = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    std::atomic<qint64> entries {0};
    TOV::Compress c;
    QObject::connect(
            &c, &TOV::Compress::compressInfo, &c, [&](auto...) { ++entries; },
            Qt::DirectConnection);
    QObject::connect(
            &c, &TOV::Compress::uncompressInfo, &c, [&](auto...) { ++entries; },
            Qt::DirectConnection);
    QFile archive(args.at(1) == QLatin1String("pack") ? args.at(3) : args.at(2));
    bool ok;
    qint64 bytes;
    if (args.at(1) == QLatin1String("pack")) {
        ok = archive.open(QIODevice::WriteOnly);
        if (ok) {
            c.compress(&archive, args.at(2), QFileInfo(args.at(2)).fileName());
            ok = c.waitForFinished();
        }
        bytes = c.sizeInfo().realSize;
    } else {
        ok = archive.open(QIODevice::ReadOnly);
        if (ok) {
            c.uncompress(&archive, args.at(3));
            ok = c.waitForFinished();
        }
        bytes = archive.size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 peak = statusKiB("VmHWM");
    if (!ok) {
        std::fprintf(stderr, "error: %s\n",
                     qPrintable(archive.isOpen() ? c.errorString() : archive.errorString()));
        return 1;
    }
    std::printf("%s: %lld entries, %lld bytes%s, %.2f s, %.1f MiB/s; "
                "RSS baseline %lld KiB, peak %lld KiB, above baseline %lld KiB\n",
                qPrintable(args.at(1)), entries.load(), bytes,
                args.at(1) == QLatin1String("pack") ? "" : " read", seconds,
                bytes / seconds / (1024 * 1024), baseline, peak, peak - baseline);
    return 0;
}
