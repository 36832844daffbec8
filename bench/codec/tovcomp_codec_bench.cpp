// SPDX-License-Identifier: BSD-3-Clause
// Packs a file or directory tree into a bzip2-compressed tar file, or unpacks one, through
// TarFilter over BZip2IODevice, and reports throughput and resident memory.
//
//   tovcomp_codec_bench [-j threads] pack <file or directory> <archive.tar.bz2>
//   tovcomp_codec_bench [-j threads] unpack <archive.tar.bz2> <directory>
//
// -j sets BZip2IODevice::setThreadCount() (default 1, 0: one per core).

#include "../procstatus.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>
#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdio>

using TOV::BZip2IODevice;
using TOV::TarFilter;

namespace {

struct Totals
{
    qint64 entries = 0;
    qint64 bytes = 0;
};

bool fail(const QString &what)
{
    std::fprintf(stderr, "error: %s\n", qPrintable(what));
    return false;
}

// Directories first, then their content, sorted by name; symbolic links are left out.
bool addTree(TarFilter &tar, const QFileInfo &info, const QString &name, Totals *totals)
{
    if (info.isSymLink())
        return true;
    if (info.isDir()) {
        if (!tar.addFile(info.filePath(), name + QLatin1Char('/')))
            return fail(tar.lastError());
        ++totals->entries;
        const QFileInfoList children =
                QDir(info.filePath())
                        .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                               | QDir::NoDotAndDotDot,
                                       QDir::Name);
        for (const QFileInfo &child : children) {
            if (!addTree(tar, child, name + QLatin1Char('/') + child.fileName(), totals))
                return false;
        }
        return true;
    }
    if (!info.isFile())
        return true;
    if (!tar.addFile(info.filePath(), name))
        return fail(tar.lastError());
    ++totals->entries;
    totals->bytes += info.size();
    return true;
}

bool pack(const QString &source, const QString &archivePath, int threads, Totals *totals)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
    bzip.setThreadCount(threads);
    if (!bzip.open(QIODevice::WriteOnly))
        return fail(bzip.errorString());
    TarFilter tar(&bzip, {});
    const QFileInfo info(source);
    if (!addTree(tar, info, info.fileName(), totals))
        return false;
    if (!tar.writeEOS())
        return fail(QStringLiteral("Could not write the end of the archive"));
    bzip.close(); // writes the end of the stream
    if (bzip.error())
        return fail(bzip.errorString());
    if (!file.flush())
        return fail(file.errorString());
    return true;
}

bool unpack(const QString &archivePath, const QString &target, int threads, Totals *totals)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
    bzip.setThreadCount(threads);
    if (!bzip.open(QIODevice::ReadOnly))
        return fail(bzip.errorString());
    TarFilter tar(&bzip, {});
    const QDir root(target);
    TarFilter::FileInformations fi;
    while (tar.getData(fi)) {
        const QString clean = QDir::cleanPath(fi.fileName);
        if (clean.startsWith(QLatin1Char('/')) || clean == QLatin1String("..")
            || clean.startsWith(QLatin1String("../")))
            return fail(QStringLiteral("Refusing entry %1").arg(fi.fileName));
        const QString path = root.filePath(clean);
        ++totals->entries;
        if (fi.fileType == TarFilter::directory) {
            if (!QDir().mkpath(path))
                return fail(QStringLiteral("Could not create %1").arg(path));
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return fail(out.errorString());
        if (!tar.getData(&out))
            return fail(tar.lastError());
        totals->bytes += fi.fileSize;
    }
    if (tar.error())
        return fail(tar.lastError());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    int threads = 1;
    if (args.size() > 2 && args.at(1) == QLatin1String("-j")) {
        threads = args.at(2).toInt();
        args.remove(1, 2);
    }
    if (args.size() != 4
        || (args.at(1) != QLatin1String("pack") && args.at(1) != QLatin1String("unpack"))) {
        std::fprintf(stderr,
                     "usage: %s [-j threads] pack <file or directory> <archive.tar.bz2>\n"
                     "       %s [-j threads] unpack <archive.tar.bz2> <directory>\n",
                     argv[0], argv[0]);
        return 2;
    }

    const qint64 baseline = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    Totals totals;
    const bool ok = args.at(1) == QLatin1String("pack")
            ? pack(args.at(2), args.at(3), threads, &totals)
            : unpack(args.at(2), args.at(3), threads, &totals);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 peak = statusKiB("VmHWM");
    if (!ok)
        return 1;
    std::printf("%s: %lld entries, %lld bytes, %.2f s, %.1f MiB/s; "
                "RSS baseline %lld KiB, peak %lld KiB, above baseline %lld KiB\n",
                qPrintable(args.at(1)), totals.entries, totals.bytes, seconds,
                totals.bytes / seconds / (1024 * 1024), baseline, peak, peak - baseline);
    return 0;
}
