// SPDX-License-Identifier: BSD-3-Clause
// Hostile archives unpacked into a folder, on the disk's side: what a tiny archive can make the
// job write, keep in memory, or leave behind. The disk rows run on small file systems mounted
// for the test, which needs root.

#include "tovcomp_asnobody.h"
#include "tovcomp_jobsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

using namespace TestSupport;
using TOV::Compress;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
// Far beyond the largest file of ext2 with 1 KiB blocks (16 GiB), within what tmpfs takes.
constexpr qint64 HugeSize = qint64(1) << 50;
// What a row may add to a small file system's used room: metadata, a few data blocks.
constexpr qint64 UsedRoomBound = 256 * KiB;
// Links the test makes in one folder: a long folder of ext2 is slow to search.
constexpr int LinksPerFolder = 100;

QByteArray entry(const QByteArray &name, const QByteArray &data, char type = '0')
{
    return RawHeader(name, data.size(), type).finished() + padded(data);
}

QByteArray linkEntry(const QByteArray &name, const QByteArray &target, char type = '1')
{
    return RawHeader(name, 0, type).set(LinkNameOffset, target).finished();
}

QByteArray folderEntry(const QByteArray &name, int mode, qint64 time)
{
    return RawHeader(name, 0, '5')
            .set(ModeOffset, octal(quint64(mode), 7))
            .set(MtimeOffset, octal(quint64(time), 11))
            .finished();
}

QByteArray archive(const QByteArray &tar)
{
    return bzip2Compress(tar + endBlocks());
}

// \a value in GNU tar's base-256 form, for numbers octal digits cannot hold.
QByteArray base256(quint64 value, int width = 12)
{
    QByteArray field(width, '\0');
    for (int i = width - 1; i > 0; --i, value >>= 8)
        field[i] = char(value & LowByteMask);
    field[0] = char(0x80);
    return field;
}

// A sparse file: its whole length and its data regions (offset, bytes).
struct Sparse
{
    qint64 realSize = 0;
    QList<QPair<qint64, QByteArray>> regions;

    QByteArray stored() const
    {
        QByteArray result;
        for (const auto &region : regions)
            result += region.second;
        return result;
    }
};

// Old GNU 'S' with up to four regions in the header.
QByteArray gnuSparse(const QByteArray &name, const Sparse &sparse)
{
    constexpr int SparseOffset = 386;
    constexpr int RealSizeOffset = 483;
    const QByteArray stored = sparse.stored();
    RawHeader header(name, stored.size(), 'S');
    header.set(RealSizeOffset, base256(sparse.realSize));
    for (int i = 0; i < sparse.regions.size(); ++i)
        header.set(SparseOffset + i * 24,
                   base256(sparse.regions[i].first) + base256(sparse.regions[i].second.size()));
    return header.finished() + padded(stored);
}

// pax sparse format "0.1" (the map in a record) or "1.0" (the map before the data).
QByteArray paxSparse(const QByteArray &name, const Sparse &sparse, const QByteArray &format)
{
    QByteArray records = paxRecord("GNU.sparse.name", name);
    QByteArray data = sparse.stored();
    QByteArrayList numbers;
    for (const auto &region : sparse.regions)
        numbers << QByteArray::number(region.first) << QByteArray::number(region.second.size());
    if (format == "1.0") {
        records += paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0")
                + paxRecord("GNU.sparse.realsize", QByteArray::number(sparse.realSize));
        data = padded(QByteArray::number(sparse.regions.size()) + '\n' + numbers.join('\n') + '\n')
                + data;
    } else {
        records += paxRecord("GNU.sparse.size", QByteArray::number(sparse.realSize))
                + paxRecord("GNU.sparse.numblocks", QByteArray::number(sparse.regions.size()))
                + paxRecord("GNU.sparse.map", numbers.join(','));
    }
    return paxHeader(records)
            + RawHeader("GNUSparseFile.0/" + name, data.size(), '0', PosixMagic).finished()
            + padded(data);
}

/*
    A file system of a few MiB mounted at a folder for one test, unmounted when it goes: tmpfs
    (as large a file as anyone may claim, little room), or ext2 with 1 KiB blocks in an image on
    a loop device (a largest file of 16 GiB, a link limit). reason() says why it is not there.
*/
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &type, const QString &path, const QString &image)
        : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray where = QFile::encodeName(path);
        if (::geteuid() != 0) {
            m_reason = QStringLiteral("mounting a small file system needs root");
        } else if (type == QLatin1String("tmpfs")) {
            // By the system call: no program is started while jobs' pool threads exist.
            if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=4m,nr_inodes=2000") == 0)
                m_mounted = true;
            else
                m_reason = QStringLiteral("cannot mount a tmpfs: %1").arg(qt_error_string(errno));
        } else if (findTool("mke2fs").isEmpty()) {
            m_reason = QStringLiteral("mke2fs (e2fsprogs) is not installed");
        } else if (!run(findTool("mke2fs"),
                        {"-q", "-F", "-t", "ext2", "-b", "1024", "-N", "1024", image, "8192"})
                   || !run(findTool("mount"), {"-o", "loop", image, path})) {
            m_reason = QStringLiteral("cannot mount an ext2 image on a loop device here");
        } else {
            m_mounted = true;
        }
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount(QFile::encodeName(m_path).constData());
    }
    bool isMounted() const { return m_mounted; }
    QString reason() const { return m_reason; }
    qint64 usedBytes() const
    {
        struct statvfs status;
        if (::statvfs(QFile::encodeName(m_path).constData(), &status) != 0)
            return -1;
        return qint64(status.f_blocks - status.f_bfree) * qint64(status.f_frsize);
    }

private:
    const QString m_path;
    bool m_mounted = false;
    QString m_reason;
};

// Unpacks \a compressed into \a target with the tool's settings; the error text, empty on success.
QString unpack(const QByteArray &compressed, const QString &target, bool restoreMetadata = false)
{
    QBuffer source;
    source.setData(compressed);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    c.setRestoreMetadata(restoreMetadata);
    c.setExactPermissions(restoreMetadata);
    c.uncompress(&source, target);
    return c.waitForFinished() ? QString() : c.errorString();
}

// What stands at \a relative below \a root, walked component by component, so that paths
// longer than the system takes in one piece can be looked at; false when nothing does.
bool statBelow(const QString &root, const QByteArray &relative, struct stat *status)
{
    int folder = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QByteArrayList parts = relative.split('/');
    bool found = folder >= 0;
    for (qsizetype i = 0; found && i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        found = folder >= 0;
    }
    found = found && ::fstatat(folder, parts.last().constData(), status, AT_SYMLINK_NOFOLLOW) == 0;
    if (folder >= 0)
        ::close(folder);
    return found;
}

} // namespace

class tst_HostileDisk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sparseFiles_data();
    void sparseFiles();
    void hardLinks_data();
    void hardLinks();
    void longNames_data();
    void longNames();
    void folderRecordsStayCompact();
    void folderMetadataDeepestFirst_data();
    void folderMetadataDeepestFirst();
};

void tst_HostileDisk::sparseFiles_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error"); // the failure text's start, $T the target; "": success
    QTest::addColumn<qint64>("size"); // of the file "s" after the job; -1: nothing left there

    Sparse huge;
    huge.realSize = HugeSize;
    huge.regions = {{0, pattern(Block)}};
    const QString tooLarge = QStringLiteral("Error writing $T/s (File too large)");
    // Before: the seek over the final hole failed and the hole was written as zeros until the
    // disk was full, and the partial file stayed.
    QTest::newRow("GNU sparse beyond the largest file")
            << "ext2" << archive(gnuSparse("s", huge)) << tooLarge << qint64(-1);
    QTest::newRow("pax 0.1 sparse beyond the largest file")
            << "ext2" << archive(paxSparse("s", huge, "0.1")) << tooLarge << qint64(-1);
    QTest::newRow("pax 1.0 sparse beyond the largest file")
            << "ext2" << archive(paxSparse("s", huge, "1.0")) << tooLarge << qint64(-1);
    QTest::newRow("sparse of 2^50 bytes where the file system takes it")
            << "tmpfs" << archive(gnuSparse("s", huge)) << QString() << HugeSize;

    Sparse twoRegions;
    twoRegions.realSize = 64 * MiB;
    twoRegions.regions = {{0, pattern(Block)}, {32 * MiB, pattern(Block, 1)}};
    QTest::newRow("holes within the room")
            << "tmpfs" << archive(paxSparse("s", twoRegions, "1.0")) << QString() << 64 * MiB;
    // The archive, not the disk, failed: the file keeps what came, and no length it never got.
    const QByteArray whole = gnuSparse("s", twoRegions);
    QTest::newRow("sparse cut short by the archive")
            << "tmpfs" << bzip2Compress(whole.left(2 * Block)) << "Could not read" << qint64(Block);
    QTest::newRow("file larger than the room")
            << "tmpfs" << archive(entry("s", QByteArray(6 * MiB, 'x')))
            << "Error writing $T/s (No space left on device)" << qint64(-1);
}

// A sparse entry's holes are never written out: beyond the file system's largest file the entry
// fails with the system's reason, and what failed on the disk's side leaves no partial file.
void tst_HostileDisk::sparseFiles()
{
    QFETCH(QString, fileSystem);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(qint64, size);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("small"));
    const SmallFileSystem small(fileSystem, target, dir.filePath(QStringLiteral("image")));
    if (!small.isMounted())
        QSKIP(qPrintable(small.reason()));
    const qint64 usedBefore = small.usedBytes();

    const QString said = unpack(input, target);
    if (error.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said));
    else
        QVERIFY2(said.startsWith(QString(error).replace("$T", target)), qPrintable(said));
    QVERIFY2(small.usedBytes() - usedBefore < UsedRoomBound,
             qPrintable(QString("%1 KiB used").arg((small.usedBytes() - usedBefore) / KiB)));
    struct stat status;
    const bool present = ::lstat(QFile::encodeName(target + "/s").constData(), &status) == 0;
    QCOMPARE(present, size >= 0);
    if (present)
        QCOMPARE(qint64(status.st_size), size);
}

void tst_HostileDisk::hardLinks_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QString>("mountedAt"); // below the target; empty: the target itself
    QTest::addColumn<bool>("fillLinks"); // f gets all the links it may have before l is made
    QTest::addColumn<QString>("error"); // the failure text, $T the target; empty: success

    // Before: a link past the limit became a copy of f, its holes written out as zeros.
    QTest::newRow("past the link limit")
            << "ext2" << QString() << true << "Error creating link $T/l (Too many links)";
    QTest::newRow("across a mount point, a copy with its holes") << "tmpfs"
                                                                 << "m" << false << QString();
}

/*
    A hard link that cannot be made fails with the system's reason; only across file systems is
    it a copy, and the copy keeps the holes. The archive holds f, a file of 1 GiB that is nearly
    all hole, and l, a link to it below the folder mountedAt.
*/
void tst_HostileDisk::hardLinks()
{
    QFETCH(QString, fileSystem);
    QFETCH(QString, mountedAt);
    QFETCH(bool, fillLinks);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString mountPoint = mountedAt.isEmpty() ? target : target + '/' + mountedAt;
    const SmallFileSystem small(fileSystem, mountPoint, dir.filePath(QStringLiteral("image")));
    if (!small.isMounted())
        QSKIP(qPrintable(small.reason()));

    Sparse sparse;
    sparse.realSize = 1024 * MiB;
    sparse.regions = {{0, pattern(Block)}, {512 * MiB, pattern(Block, 1)}};
    const QByteArray link = (mountedAt.isEmpty() ? QByteArray() : mountedAt.toUtf8() + '/') + "l";
    QBuffer source;
    source.setData(archive(gnuSparse("f", sparse) + linkEntry(link, "f")));
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    qint64 usedBefore = small.usedBytes();
    int made = 0;
    // Links by the hundred per folder, up to the file system's limit, once f is there; made on
    // the job's thread, as the link entry comes.
    connect(
            &c, &Compress::uncompressInfo, &c,
            [&](qint64, qint64, const QString &name) {
                if (!fillLinks || name != QString::fromUtf8(link))
                    return;
                // Relative to the target's descriptor, without a name built on the heap: tens of
                // thousands of links stay quick under the sanitizers too.
                const int top = ::open(QFile::encodeName(target).constData(),
                                       O_PATH | O_DIRECTORY | O_CLOEXEC);
                char path[64];
                for (bool full = top < 0; !full; ++made) {
                    if (made % LinksPerFolder == 0) {
                        std::snprintf(path, sizeof path, "pre%d", made / LinksPerFolder);
                        ::mkdirat(top, path, 0755);
                    }
                    std::snprintf(path, sizeof path, "pre%d/%d", made / LinksPerFolder, made);
                    full = ::linkat(top, "f", top, path, 0) != 0;
                }
                if (top >= 0)
                    ::close(top);
                usedBefore = small.usedBytes();
            },
            Qt::DirectConnection);
    c.uncompress(&source, target);
    c.waitForFinished();
    QCOMPARE(c.errorString(), QString(error).replace("$T", target));
    QVERIFY(!fillLinks || made > 1000);
    QVERIFY2(small.usedBytes() - usedBefore < UsedRoomBound,
             qPrintable(QString("%1 KiB used").arg((small.usedBytes() - usedBefore) / KiB)));
    QFile original(target + "/f");
    QFile copied(target + '/' + QString::fromUtf8(link));
    QCOMPARE(copied.exists(), error.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(original.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.size(), original.size());
        for (const qint64 at : {qint64(0), 512 * MiB, 512 * MiB + Block, original.size() - 1}) {
            QVERIFY(original.seek(at) && copied.seek(at));
            QCOMPARE(copied.read(Block), original.read(Block));
        }
    }
}

void tst_HostileDisk::longNames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error"); // the failure text; empty: success
    QTest::addColumn<QByteArray>("made"); // a name that must stand below the target afterwards

    const QString tooLong = QStringLiteral("Cannot unpack %1 (File name too long)");
    const QByteArray longest = nameOfLength(PATH_MAX - 1).toUtf8();
    const QByteArray pathMax = nameOfLength(PATH_MAX).toUtf8();
    QTest::newRow("name one byte shorter than a path may be")
            << archive(paxHeader(paxRecord("path", longest)) + entry("cut", "x")) << QString()
            << longest;
    QTest::newRow("name as long as a path may not be")
            << archive(paxHeader(paxRecord("path", pathMax)) + entry("cut", "x"))
            << tooLong.arg(QString::fromUtf8(pathMax)) << QByteArray();
    // Before: each such entry was kept whole until the end, for the folder's metadata.
    const QByteArray dots = "d/" + QByteArray(1000 * 1000, '/');
    QTest::newRow("folder named with a megabyte of slashes")
            << archive(paxHeader(paxRecord("path", dots)) + entry("cut/", {}, '5'))
            << tooLong.arg(QString::fromUtf8(dots)) << QByteArray();
    const QByteArray climbing = "f" + QByteArray("/x/..").repeated(PATH_MAX / 5);
    QTest::newRow("hard link named by a path longer than a path")
            << archive(entry("f", "x") + paxHeader(paxRecord("linkpath", climbing))
                       + linkEntry("hard", "cut"))
            << tooLong.arg("hard") << QByteArray("f");
}

// Names longer than the system takes as a path are refused, as other tar programs meet them.
void tst_HostileDisk::longNames()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(QByteArray, made);

    QTemporaryDir dir;
    // Paths longer than PATH_MAX are more than QDir removes; rm walks by descriptor.
    dir.setAutoRemove(false);
    const auto remove = qScopeGuard([&] { run(findTool("rm"), {"-rf", "--", dir.path()}); });
    QCOMPARE(unpack(input, dir.path()), error);
    struct stat status;
    if (!made.isEmpty())
        QVERIFY2(statBelow(dir.path(), made, &status), made.left(100).constData());
}

// A deep tree of folders, each named from the top: what the job keeps grows with the folders,
// not with the lengths of their names (before: every level of every name, until the end).
void tst_HostileDisk::folderRecordsStayCompact()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own bookkeeping swamps the peak, and their allocator makes the depth slow:
    // a shallow tree, and no bound.
    constexpr int Depth = 200;
    constexpr bool Measured = false;
#else
    constexpr int Depth = 1000;
    constexpr bool Measured = true;
#endif
    constexpr int Repeats = 2; // the same folders named again: one record each
    constexpr qint64 GrowthBound = 24 * MiB;
    QByteArray tar;
    for (int round = 0; round < Repeats; ++round) {
        for (int level = 1; level <= Depth; ++level)
            tar += paxHeader(paxRecord("path", QByteArray("a/").repeated(level)))
                    + folderEntry("cut/", 0755, 1600000000 + round);
    }
    const QByteArray compressed = archive(tar);
    QTemporaryDir dir;
    if (!resetPeakMemory())
        qWarning("The peak can't be reset: the check bounds the growth over the earlier peak");
    const qint64 before = statusBytes("VmHWM:");
    QVERIFY(before > 0);

    const QString said = unpack(compressed, dir.path(), true);
    QVERIFY2(said.isEmpty(), qPrintable(said));
    const qint64 growth = statusBytes("VmHWM:") - before;
    if (Measured)
        QVERIFY2(growth < GrowthBound,
                 qPrintable(QString("peak grew by %1 MiB").arg(growth / MiB)));
    struct stat status;
    QVERIFY(statBelow(dir.path(), QByteArray("a/").repeated(Depth).chopped(1), &status));
    QCOMPARE(qint64(status.st_mtim.tv_sec), qint64(1600000000 + Repeats - 1));
}

void tst_HostileDisk::folderMetadataDeepestFirst_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("folders"); // "NAME=MODE" as octal, top-down

    constexpr qint64 Time = 1500000000;
    QTest::newRow("child listed before its closed parent") << archive(
            folderEntry("a/b/", 0755, Time) + entry("a/b/f", "f") + folderEntry("a/", 0, Time))
                                                           << QStringList {"a=0", "a/b=755"};
    QTest::newRow("closed parent first, closed child last")
            << archive(folderEntry("a/", 0, Time) + folderEntry("a/b/c/", 0555, Time)
                       + folderEntry("a/b/", 0, Time))
            << QStringList {"a=0", "a/b=0", "a/b/c=555"};
    QTest::newRow("siblings, the deeper after a closed shallow one")
            << archive(folderEntry("x/", 0500, Time) + folderEntry("y/z/", 0755, Time)
                       + folderEntry("y/", 0, Time) + folderEntry("x/w/", 0700, Time))
            << QStringList {"x=500", "x/w=700", "y=0", "y/z=755"};
}

/*
    Folder metadata is applied deepest first: a folder closed by its mode does not keep its
    content's metadata from being applied, and every folder keeps the time it was given. Root
    passes closed folders, so as root the rows run in a child as nobody.
*/
void tst_HostileDisk::folderMetadataDeepestFirst()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, folders);

    if (::geteuid() == 0) {
        if (findTool("setpriv").isEmpty())
            QSKIP("as root a closed folder blocks nothing, and setpriv is not there to drop it");
        QByteArray output;
        const bool passed =
                runAsNobody(QStringLiteral("folderMetadataDeepestFirst:")
                                    + QString::fromLatin1(QTest::currentDataTag()),
                            &output);
        QVERIFY2(passed, output.constData());
        return;
    }

    QTemporaryDir dir;
    const auto reopen = qScopeGuard([&] {
        for (const QString &folder : std::as_const(folders))
            ::chmod(QFile::encodeName(dir.filePath(folder.section('=', 0, 0))).constData(), 0700);
    });
    const QString said = unpack(input, dir.path(), true);
    QVERIFY2(said.isEmpty(), qPrintable(said));
    QList<struct stat> found;
    for (const QString &folder : std::as_const(folders)) {
        struct stat status;
        const QString path = dir.filePath(folder.section('=', 0, 0));
        QVERIFY2(::lstat(QFile::encodeName(path).constData(), &status) == 0, qPrintable(path));
        QCOMPARE(QString::number(status.st_mode & 07777, 8), folder.section('=', 1));
        // Opened top-down so that the next level can be looked at.
        ::chmod(QFile::encodeName(path).constData(), 0700);
        QCOMPARE(qint64(status.st_mtim.tv_sec), qint64(1500000000));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_HostileDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostiledisk.moc"
