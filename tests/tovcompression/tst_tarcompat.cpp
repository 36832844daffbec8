// SPDX-License-Identifier: BSD-3-Clause
// The archive jobs with the settings for other tar programs: their archives unpacked to the same
// tree as they make themselves (links, modes, times), links stored so that they read them back,
// devices skipped, and metadata that cannot be applied failing the job only at its end.

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using TOV::Compress;

namespace {

constexpr qint64 FixedTime = 1600000000;
constexpr qint64 SparseSize = 3 * 1024 * 1024;
constexpr qint64 SparseDataOffset = 1024 * 1024;
constexpr mode_t PermissionBits = 07777;

enum Describe { WithTimes = 1, WithFolders = 2 };

/*
    What a tree holds, path by path: type, mode, content or link target, time, and which names
    share one file (hard links). Links are described, never followed.
*/
QMap<QString, QString> describe(const QString &root, int what)
{
    QMap<QString, QString> result;
    QHash<QPair<dev_t, ino_t>, QString> firstName;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            result.insert(relative, QStringLiteral("unreadable"));
            continue;
        }
        QString text = QString::number(status.st_mode & PermissionBits, 8) + QLatin1Char(' ');
        bool timed = what & WithTimes;
        if (S_ISLNK(status.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(),
                                              size_t(target.size()));
            text = QStringLiteral("link to ") + QString::fromUtf8(target.left(int(length)));
        } else if (S_ISDIR(status.st_mode)) {
            text = (what & WithFolders) ? text + QStringLiteral("folder")
                                        : QStringLiteral("folder");
            timed = timed && (what & WithFolders);
        } else if (S_ISREG(status.st_mode)) {
            const auto key = qMakePair(status.st_dev, status.st_ino);
            if (status.st_nlink > 1 && firstName.contains(key)) {
                text += QStringLiteral("same file as ") + firstName.value(key);
            } else {
                firstName.insert(key, relative);
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                text += QStringLiteral("file ")
                        + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                                  .toHex();
            }
        } else {
            text += QStringLiteral("special");
        }
        if (timed)
            text += QStringLiteral(" at ") + QString::number(status.st_mtim.tv_sec);
        result.insert(relative, text);
    }
    return result;
}

bool makeLink(const QString &target, const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData())
            == 0;
}

// Compares two descriptions, naming the paths that differ.
bool sameTree(const QMap<QString, QString> &actual, const QMap<QString, QString> &expected,
              QString *difference)
{
    QStringList paths = actual.keys() + expected.keys();
    paths.removeDuplicates();
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const QString mine = actual.value(path, QStringLiteral("(missing)"));
        const QString theirs = expected.value(path, QStringLiteral("(missing)"));
        if (mine != theirs)
            difference->append(QStringLiteral("\n%1: %2, expected %3").arg(path, mine, theirs));
    }
    return difference->isEmpty();
}

#define COMPARE_TREES(actual, expected)                                                            \
    do {                                                                                           \
        QString difference;                                                                        \
        QVERIFY2(sameTree(actual, expected, &difference), qPrintable(difference));                 \
    } while (false)

// The tree the interop rows pack with the other programs; "long", "prefixed" and "sparse" add
// what not every format can hold. Every time is FixedTime.
bool makeSourceTree(const QString &root, const QStringList &features)
{
    bool ok = writeFile(root + "/exec.sh", "#!/bin/sh\necho hi\n")
            && writeFile(root + "/private.txt", "private")
            && writeFile(root + "/readonly.txt", "read only")
            && writeFile(root + "/dir/sub/file.txt", pattern(3000))
            && writeFile(root + QString::fromUtf8("/\u00e4/\u20ac.bin"), pattern(700, 1))
            && makeLink("exec.sh", root + "/link.txt") && makeLink("dir/sub", root + "/dirlink")
            && makeLink("missing", root + "/dangling")
            && ::link(QFile::encodeName(root + "/private.txt").constData(),
                      QFile::encodeName(root + "/hard.txt").constData())
                    == 0;
    ok = ok && ::chmod(QFile::encodeName(root + "/exec.sh").constData(), 0755) == 0
            && ::chmod(QFile::encodeName(root + "/private.txt").constData(), 0600) == 0
            && ::chmod(QFile::encodeName(root + "/readonly.txt").constData(), 0444) == 0
            && ::chmod(QFile::encodeName(root + "/dir").constData(), 0750) == 0;
    if (features.contains("prefixed"))
        ok = ok && writeFile(root + "/" + QString(60, 'p') + "/" + QString(80, 'q'), "split");
    if (features.contains("long")) {
        ok = ok && writeFile(root + "/" + nameOfLength(150), "long name")
                && makeLink(nameOfLength(150), root + "/longlink");
    }
    if (features.contains("sparse")) {
        QFile sparse(root + "/sparse.img");
        ok = ok && sparse.open(QIODevice::WriteOnly) && sparse.resize(SparseSize)
                && sparse.seek(SparseDataOffset) && sparse.write("data in the middle") > 0;
    }
    if (!ok)
        return false;
    // Deepest first, so that setting a time does not move its folder's.
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.prepend(it.next());
    paths.append(root);
    const struct timespec times[2] = {{FixedTime, 0}, {FixedTime, 0}};
    for (const QString &path : std::as_const(paths)) {
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
            != 0)
            return false;
    }
    return true;
}

bool unpack(Compress &c, const QString &archivePath, const QString &target)
{
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return false;
    c.uncompress(&archive, target);
    return c.waitForFinished();
}

QByteArray archiveOf(const QByteArray &tar)
{
    return bzip2Compress(tar + endBlocks());
}

QByteArray header(const QByteArray &name, char type, const QByteArray &mode = "0000644",
                  const QByteArray &data = QByteArray())
{
    return RawHeader(name, data.size(), type).set(ModeOffset, mode).finished() + padded(data);
}

} // namespace

class tst_TarCompat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void otherProgramsArchives_data();
    void otherProgramsArchives();
    void linksStoredForOtherPrograms_data();
    void linksStoredForOtherPrograms();
    void devicesSkipped();
    void modes_data();
    void modes();
    void metadataFailureEndsTheJob();
    void linksInMemory();
    void listing();
};

void tst_TarCompat::initTestCase()
{
    ::umask(022);
}

void tst_TarCompat::otherProgramsArchives_data()
{
    QTest::addColumn<QString>("program"); // "tar" or "bsdtar": makes the archive and the oracle
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("features");
    QTest::addColumn<QString>("errorOff"); // the failure with the settings off

    const QStringList all = {"long", "prefixed", "sparse"};
    QTest::newRow("GNU tar, gnu") << "tar" << QStringList {"--format=gnu", "-S"} << all
                                  << "Unsupported fileType";
    QTest::newRow("GNU tar, oldgnu")
            << "tar" << QStringList {"--format=oldgnu", "-S"} << all << "Unsupported fileType";
    QTest::newRow("GNU tar, ustar") << "tar" << QStringList {"--format=ustar"}
                                    << QStringList {"prefixed"} << "The archive is not supported";
    QTest::newRow("GNU tar, posix") << "tar" << QStringList {"--format=posix", "-S"} << all
                                    << "The archive is not supported";
    QTest::newRow("GNU tar, v7") << "tar" << QStringList {"--format=v7"} << QStringList()
                                 << "The archive is not supported";
    QTest::newRow("bsdtar, default")
            << "bsdtar" << QStringList() << QStringList {"long", "prefixed"}
            << "The archive is not supported";
    QTest::newRow("bsdtar, ustar") << "bsdtar" << QStringList {"--format", "ustar"}
                                   << QStringList {"prefixed"} << "The archive is not supported";
    QTest::newRow("bsdtar, pax") << "bsdtar" << QStringList {"--format", "pax"}
                                 << QStringList {"long", "prefixed"}
                                 << "The archive is not supported";
    QTest::newRow("bsdtar, gnutar") << "bsdtar" << QStringList {"--format", "gnutar"}
                                    << QStringList {"long", "prefixed"} << "Unsupported fileType";
}

// With the settings on, the same tree as the program that wrote the archive unpacks itself.
void tst_TarCompat::otherProgramsArchives()
{
    QFETCH(QString, program);
    QFETCH(QStringList, options);
    QFETCH(QStringList, features);
    QFETCH(QString, errorOff);
    const QString tool = findTool(qPrintable(program));
    if (tool.isEmpty())
        QSKIP("the program is not installed");

    QTemporaryDir dir;
    QVERIFY(makeSourceTree(dir.filePath("src"), features));
    const QString archive = dir.filePath("a.tar.bz2");
    QVERIFY(run(tool, options + QStringList {"-cjf", archive, "."}, nullptr, dir.filePath("src")));
    QDir().mkpath(dir.filePath("theirs"));
    QVERIFY(run(tool, {"-xpjf", archive, "-C", dir.filePath("theirs")}));

    Compress off;
    QVERIFY(!unpack(off, archive, dir.filePath("off")));
    QVERIFY2(off.errorString().contains(errorOff), qPrintable(off.errorString()));

    Compress c;
    c.setTarCompatible(true);
    c.setRestoreMetadata(true);
    c.setExactPermissions(true);
    QVERIFY2(unpack(c, archive, dir.filePath("ours")), qPrintable(c.errorString()));
    const QMap<QString, QString> theirs = describe(dir.filePath("theirs"), WithTimes | WithFolders);
    COMPARE_TREES(describe(dir.filePath("ours"), WithTimes | WithFolders), theirs);
    QVERIFY(theirs.value("hard.txt").contains("same file as"));
    if (features.contains("sparse")) {
        QFile sparse(dir.filePath("ours/sparse.img"));
        QCOMPARE(sparse.size(), SparseSize);
    }
}

void tst_TarCompat::linksStoredForOtherPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("GNU tar") << "tar";
    QTest::newRow("bsdtar") << "bsdtar";
}

// Packed with links stored, the other programs unpack the tree as it was, links and all.
void tst_TarCompat::linksStoredForOtherPrograms()
{
    QFETCH(QString, program);
    const QString tool = findTool(qPrintable(program));
    if (tool.isEmpty())
        QSKIP("the program is not installed");

    QTemporaryDir dir;
    const QString source = dir.filePath("src");
    QVERIFY(makeSourceTree(source, {"long"}));
    QFile archive(dir.filePath("a.tar.bz2"));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    Compress c;
    c.setStoreLinks(true);
    c.compress(&archive, source, "root");
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    archive.close();

    QDir().mkpath(dir.filePath("theirs"));
    QVERIFY(run(tool, {"-xpjf", archive.fileName(), "-C", dir.filePath("theirs")}));
    // Folders are not entries of the directory form: theirs get the time of unpacking.
    COMPARE_TREES(describe(dir.filePath("theirs/root"), WithTimes), describe(source, WithTimes));

    // And back through this library, links made as links.
    Compress back;
    back.setTarCompatible(true);
    back.setRestoreMetadata(true);
    back.setExactPermissions(true);
    QVERIFY2(unpack(back, archive.fileName(), dir.filePath("ours")),
             qPrintable(back.errorString()));
    COMPARE_TREES(describe(dir.filePath("ours/root"), WithTimes), describe(source, WithTimes));
}

// A FIFO in an archive is reported and left out; the rest unpacks.
void tst_TarCompat::devicesSkipped()
{
    const QByteArray archive = archiveOf(header("fifo", '6') + header("chr", '3')
                                         + header("file.txt", '0', "0000644", "content"));
    QTemporaryDir dir;
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    QSignalSpy skipped(&c, &Compress::entrySkipped);
    c.uncompress(&source, dir.path());
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(skipped.count(), 2);
    QCOMPARE(skipped.at(0).at(0).toString(), QString("fifo"));
    QVERIFY(skipped.at(0).at(1).toString().contains("FIFO"));
    QCOMPARE(skipped.at(1).at(0).toString(), QString("chr"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList {"file.txt"});
}

void tst_TarCompat::modes_data()
{
    QTest::addColumn<QByteArray>("mode"); // the header's field
    QTest::addColumn<bool>("restore");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<int>("expected"); // under umask 022
    QTest::newRow("not restored: the umask's default")
            << QByteArray("0000700") << false << false << 0644;
    QTest::newRow("umask taken off") << QByteArray("0000777") << true << false << 0755;
    QTest::newRow("exact") << QByteArray("0000777") << true << true << 0777;
    QTest::newRow("none") << QByteArray("0000000") << true << false << 0;
    QTest::newRow("set-id bits dropped without owners")
            << QByteArray("0006755") << true << true << 0755;
    QTest::newRow("sticky bit kept") << QByteArray("0001777") << true << true << 01777;
}

void tst_TarCompat::modes()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, restore);
    QFETCH(bool, exact);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QBuffer source;
    QByteArray archive = archiveOf(header("d/", '5', mode) + header("d/f", '0', mode, "data"));
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setRestoreMetadata(restore);
    c.setExactPermissions(exact);
    c.uncompress(&source, dir.path());
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    struct stat file, folder;
    QCOMPARE(::lstat(QFile::encodeName(dir.filePath("d/f")).constData(), &file), 0);
    QCOMPARE(::lstat(QFile::encodeName(dir.filePath("d")).constData(), &folder), 0);
    QCOMPARE(int(file.st_mode & PermissionBits), expected);
    if (restore) {
        QCOMPARE(int(folder.st_mode & PermissionBits), expected);
        QCOMPARE(qint64(file.st_mtim.tv_sec), qint64(1700000000));
        QCOMPARE(qint64(folder.st_mtim.tv_sec), qint64(1700000000));
    }
}

// Metadata that cannot be applied (here: a folder removed before its time is set) is reported
// with the entry's name, after every entry was unpacked.
void tst_TarCompat::metadataFailureEndsTheJob()
{
    QTemporaryDir dir;
    const QByteArray archive =
            archiveOf(header("gone/", '5') + header("gone/x", '0', "0000644", "x")
                      + header("later.txt", '0', "0000644", "later"));
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setRestoreMetadata(true);
    connect(
            &c, &Compress::uncompressInfo, &c,
            [&](qint64, qint64, const QString &name) {
                if (name == "later.txt") {
                    QFile::remove(dir.filePath("gone/x"));
                    QDir(dir.path()).rmdir("gone");
                }
            },
            Qt::DirectConnection);
    c.uncompress(&source, dir.path());
    QVERIFY(!c.waitForFinished());
    QVERIFY2(c.errorString().startsWith("Cannot restore the metadata of gone/"),
             qPrintable(c.errorString()));
    QVERIFY(QFileInfo::exists(dir.filePath("later.txt")));
}

// Into memory, a symbolic link keeps its target and no data; a hard link shares the earlier
// entry's bytes; one naming nothing before it fails.
void tst_TarCompat::linksInMemory()
{
    const QByteArray target = "file.txt";
    const QByteArray archive =
            archiveOf(header("file.txt", '0', "0000644", "content")
                      + RawHeader("sym", 0, '2').set(LinkNameOffset, "../elsewhere").finished()
                      + RawHeader("hard", 0, '1').set(LinkNameOffset, target).finished());
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    c.uncompress(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(c.m_uncompressedFiles.size(), 3);
    const Compress::FileInformations &sym = c.m_uncompressedFiles.at(1);
    QCOMPARE(sym.outputFileName, QString("sym"));
    QCOMPARE(sym.linkTarget, QString("../elsewhere"));
    QVERIFY(sym.data.isEmpty());
    QVERIFY(!sym.bHardLink);
    const Compress::FileInformations &hard = c.m_uncompressedFiles.at(2);
    QCOMPARE(hard.linkTarget, QString("file.txt"));
    QVERIFY(hard.bHardLink);
    QCOMPARE(hard.data, QByteArray("content"));

    QBuffer dangling;
    dangling.setData(archiveOf(RawHeader("hard", 0, '1').set(LinkNameOffset, target).finished()));
    dangling.open(QIODevice::ReadOnly);
    c.uncompress(&dangling);
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.errorString(),
             QString("Hard link hard names file.txt, which was not unpacked before it"));
}

// A listing names every entry with its type, size, mode, time and link target, keeps no data,
// and fails like an unpack on what it cannot read, after the entries before.
void tst_TarCompat::listing()
{
    const QByteArray tar = header("d/", '5', "0000750")
            + header("d/f", '0', "0004755", pattern(3000))
            + RawHeader("sym", 0, '2').set(LinkNameOffset, "d/f").finished()
            + RawHeader("hard", 0, '1').set(LinkNameOffset, "d/f").finished() + header("p", '6');
    QBuffer source;
    source.setData(archiveOf(tar));
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    QStringList lines;
    connect(
            &c, &Compress::entryListed, &c,
            [&](const Compress::EntryInformations &e) {
                lines.append(QStringLiteral("%1 %2 %3 %4 %5 %6")
                                     .arg(int(e.type))
                                     .arg(e.name)
                                     .arg(e.size)
                                     .arg(e.mode, 0, 8)
                                     .arg(e.modificationTime)
                                     .arg(e.linkTarget));
            },
            Qt::DirectConnection);
    c.list(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(lines,
             (QStringList {"1 d/ 0 750 1700000000 ", "0 d/f 3000 4755 1700000000 ",
                           "2 sym 0 644 1700000000 d/f", "3 hard 0 644 1700000000 d/f",
                           "6 p 0 644 1700000000 "}));

    // Without the setting the reader stops at the link, as unpacking does.
    QByteArray again = archiveOf(tar);
    QBuffer plain(&again);
    plain.open(QIODevice::ReadOnly);
    lines.clear();
    c.setTarCompatible(false);
    c.list(&plain);
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.errorString(), QString("Unsupported fileType 50"));
    QCOMPARE(lines.size(), 2);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_TarCompat test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tarcompat.moc"
