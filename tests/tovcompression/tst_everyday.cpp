// SPDX-License-Identifier: BSD-3-Clause
// The unpack settings of everyday tar work: going on after an entry fails, what happens to what
// already stands on disk, names shortened by components, times left as of unpacking, and owners
// that cannot be given. Where GNU tar and bsdtar agree on an archive, they give the tree too.

#include "tovcomp_asnobody.h"
#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using TOV::Compress;
using TOV::Failure;

namespace {

constexpr qint64 ArchiveTime = 1700000000; // RawHeader's

QByteArray fileEntry(const QByteArray &name, const QByteArray &data)
{
    return RawHeader(name, data.size(), '0').finished() + padded(data);
}

QByteArray folderEntry(const QByteArray &name)
{
    return RawHeader(name, 0, '5').set(ModeOffset, "0000755").finished();
}

QByteArray linkEntry(const QByteArray &name, const QByteArray &target, char type)
{
    return RawHeader(name, 0, type).set(LinkNameOffset, target).finished();
}

QByteArray symlinkEntry(const QByteArray &name, const QByteArray &target)
{
    return linkEntry(name, target, '2');
}

QByteArray hardLinkEntry(const QByteArray &name, const QByteArray &target)
{
    return linkEntry(name, target, '1');
}

// "a d/ d/b y z/ z/zz": the archive the keep-going rows start from.
QByteArray everydayEntries()
{
    return fileEntry("a", "A") + folderEntry("d/") + fileEntry("d/b", "B") + fileEntry("y", "Y")
            + folderEntry("z/") + fileEntry("z/zz", "ZZ");
}

/*
    What stands below root, one line a path: "f CONTENT", "d" or "l TARGET", with " xN" for a
    file or link that N names share. Links are described, never followed.
*/
QStringList describe(const QString &root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status;
        QString text;
        if (::lstat(encoded.constData(), &status) != 0) {
            text = QStringLiteral("?");
        } else if (S_ISDIR(status.st_mode)) {
            text = QStringLiteral("d");
        } else if (S_ISLNK(status.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(encoded.constData(), target.data(), 4096);
            text = QStringLiteral("l ") + QString::fromUtf8(target.left(int(length)));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            text = QStringLiteral("f ") + QString::fromUtf8(file.readAll());
        }
        if (!S_ISDIR(status.st_mode) && status.st_nlink > 1)
            text += QStringLiteral(" x") + QString::number(status.st_nlink);
        lines << QDir(root).relativeFilePath(path) + QLatin1Char('=') + text;
    }
    lines.sort();
    return lines;
}

/*
    Makes what stands before the unpack: "f:PATH=CONTENT[@TIME]", "d:PATH" or "l:PATH=TARGET".
    A file's time is now unless given.
*/
bool prepare(const QString &root, const QStringList &setup)
{
    for (const QString &item : setup) {
        const QString kind = item.left(2);
        const QString path = root + QLatin1Char('/') + item.mid(2).section(QLatin1Char('='), 0, 0);
        const QString value = item.section(QLatin1Char('='), 1);
        if (kind == QLatin1String("d:")) {
            if (!QDir().mkpath(path))
                return false;
        } else if (kind == QLatin1String("l:")) {
            if (::symlink(QFile::encodeName(value).constData(), QFile::encodeName(path).constData())
                != 0)
                return false;
        } else {
            if (!writeFile(path, value.section(QLatin1Char('@'), 0, 0).toUtf8()))
                return false;
            if (value.contains(QLatin1Char('@'))) {
                const struct timespec times[2] = {
                        {0, UTIME_OMIT}, {time_t(value.section(QLatin1Char('@'), 1).toLongLong()), 0}};
                if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
                    return false;
            }
        }
    }
    return true;
}

// Settings as words: keep-going, keep, skip, newer, strip=N.
void configure(Compress &c, const QString &settings)
{
    c.setTarCompatible(true);
    for (const QString &word : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("keep-going"))
            c.setKeepGoing(true);
        else if (word == QLatin1String("keep"))
            c.setExistingFiles(Compress::KeepExisting);
        else if (word == QLatin1String("skip"))
            c.setExistingFiles(Compress::SkipExisting);
        else if (word == QLatin1String("newer"))
            c.setExistingFiles(Compress::KeepNewerExisting);
        else if (word.startsWith(QLatin1String("strip=")))
            c.setStripComponents(word.mid(6).toInt());
        else
            qFatal("unknown setting %s", qPrintable(word));
    }
}

} // namespace

class tst_Everyday : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unpack_data();
    void unpack();
    void stripIntoMemory_data();
    void stripIntoMemory();
    void keepGoingIntoMemory();
    void keepGoingOnFullDisk_data();
    void keepGoingOnFullDisk();
    void unpackTimes_data();
    void unpackTimes();
    void ownersRefused_data();
    void ownersRefused();
};

void tst_Everyday::unpack_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("kind"); // Failure::None when the job succeeds
    QTest::addColumn<int>("failed"); // entries that fail the job (moreEntries + 1)
    QTest::addColumn<QStringList>("skipped"); // entries left out without an error
    QTest::addColumn<QStringList>("peers"); // "tar ARGS" or "bsdtar ARGS" giving the same

    const QStringList everyday {"a=f A", "d=d", "d/b=f B", "y=f Y", "z=d", "z/zz=f ZZ"};
    const QStringList both {"tar", "bsdtar"};
    const QStringList none;
    const int ok = Failure::None;

    // Something in the way of a folder entry is replaced, with or without going on.
    QTest::newRow("file where a folder goes") << everydayEntries() << QStringList {"f:d=old"}
                                              << "" << everyday << ok << 0 << none << both;
    QTest::newRow("file where a folder goes, going on")
            << everydayEntries() << QStringList {"f:d=old"} << "keep-going" << everyday << ok << 0
            << none << both;
    QTest::newRow("link where a folder goes")
            << everydayEntries() << QStringList {"d:out", "l:d=out"} << "" << everyday + QStringList {"out=d"}
            << ok << 0 << none << both;
    QTest::newRow("the archive's file, then its folder")
            << fileEntry("f", "F") + folderEntry("f/") + fileEntry("f/g", "G") << QStringList()
            << "" << QStringList {"f=d", "f/g=f G"} << ok << 0 << none << both;
    QTest::newRow("empty folder where a file goes")
            << everydayEntries() << QStringList {"d:a"} << "" << everyday << ok << 0 << none << both;
    QTest::newRow("empty folder where a link goes")
            << symlinkEntry("s", "a") << QStringList {"d:s"} << "" << QStringList {"s=l a"} << ok
            << 0 << none << both;

    // One entry fails: the rest is unpacked only when going on.
    const QByteArray climbing = fileEntry("a", "A") + fileEntry("../x", "X") + fileEntry("y", "Y");
    QTest::newRow("climbing name") << climbing << QStringList() << "" << QStringList {"a=f A"}
                                   << int(Failure::UnsafeName) << 1 << none << none;
    QTest::newRow("climbing name, going on")
            << climbing << QStringList() << "keep-going" << QStringList {"a=f A", "y=f Y"}
            << int(Failure::UnsafeName) << 1 << none << both;
    const QByteArray missing = fileEntry("a", "A") + hardLinkEntry("h", "nothere")
            + fileEntry("y", "Y") + hardLinkEntry("h2", "../a") + fileEntry("z", "Z");
    QTest::newRow("hard links to nothing and outside")
            << missing << QStringList() << "" << QStringList {"a=f A"}
            << int(Failure::LinkTargetMissing) << 1 << none << none;
    QTest::newRow("hard links to nothing and outside, going on")
            << missing << QStringList() << "keep-going" << QStringList {"a=f A", "y=f Y", "z=f Z"}
            << int(Failure::LinkTargetMissing) << 2 << none << none;
    const QByteArray through = fileEntry("a", "A") + symlinkEntry("l", "/nonexistent-tov")
            + fileEntry("l/x", "X") + fileEntry("y", "Y");
    QTest::newRow("through a link, going on")
            << through << QStringList() << "keep-going"
            << QStringList {"a=f A", "l=l /nonexistent-tov", "y=f Y"}
            << int(Failure::ThroughLink) << 1 << none << both;
    const QByteArray busy = fileEntry("a", "A") + fileEntry("d", "D") + fileEntry("y", "Y");
    QTest::newRow("folder with content where a file goes, going on")
            << busy << QStringList {"d:d/k"} << "keep-going"
            << QStringList {"a=f A", "d=d", "d/k=d", "y=f Y"} << int(Failure::Exists) << 1 << none
            << both;

    // What stands there already.
    const QStringList old {"f:a=old", "f:y=oldy@1000"};
    QTest::newRow("replace") << everydayEntries() << old << "" << everyday << ok << 0 << none
                             << both;
    QStringList kept = everyday;
    kept.replace(0, "a=f old");
    kept.replace(3, "y=f oldy");
    QTest::newRow("keep old files")
            << everydayEntries() << old << "keep" << kept << int(Failure::Exists) << 2 << none
            << QStringList {"tar -k"};
    QTest::newRow("skip old files") << everydayEntries() << old << "skip" << kept << ok << 0
                                    << QStringList {"a", "y"}
                                    << QStringList {"tar --skip-old-files", "bsdtar -k"};
    QStringList newer = everyday;
    newer.replace(0, "a=f old");
    QTest::newRow("keep newer files")
            << everydayEntries() << old << "newer" << newer << ok << 0 << QStringList {"a"}
            << QStringList {"tar --keep-newer-files", "bsdtar --keep-newer-files"};
    QTest::newRow("keep old: a link stays, never followed")
            << fileEntry("a", "A") << QStringList {"l:a=elsewhere"} << "skip"
            << QStringList {"a=l elsewhere"} << ok << 0 << QStringList {"a"} << none;
    QTest::newRow("keep old: a folder is used, a file in its place kept")
            << everydayEntries() << QStringList {"d:z", "f:d=old"} << "keep keep-going"
            << QStringList {"a=f A", "d=f old", "y=f Y", "z=d", "z/zz=f ZZ"}
            << int(Failure::Exists) << 2 << none << QStringList {"tar -k"};

    // Components taken off.
    const QByteArray dotted = folderEntry("./") + folderEntry("./top/") + fileEntry("./top/a", "A")
            + folderEntry("./top/d/") + fileEntry("./top/d/b", "B")
            + hardLinkEntry("./top/h", "./top/a");
    QTest::newRow("strip 2") << dotted << QStringList() << "strip=2"
                             << QStringList {"a=f A x2", "d=d", "d/b=f B", "h=f A x2"} << ok << 0
                             << none
                             << QStringList {"tar --strip-components=2",
                                             "bsdtar --strip-components=2"};
    QTest::newRow("strip 0") << dotted << QStringList() << "strip=0"
                             << QStringList {"top=d", "top/a=f A x2", "top/d=d", "top/d/b=f B",
                                             "top/h=f A x2"}
                             << ok << 0 << none << both;
    QTest::newRow("strip 1, climbing once shortened")
            << fileEntry("top/a", "A") + fileEntry("top/../../x", "X") + fileEntry("top/y", "Y")
            << QStringList() << "strip=1 keep-going" << QStringList {"a=f A", "y=f Y"}
            << int(Failure::UnsafeName) << 1 << none
            << QStringList {"tar --strip-components=1", "bsdtar --strip-components=1"};
    QTest::newRow("strip 1, a hard link's target too short")
            << fileEntry("a", "A") + fileEntry("top/b", "B") + hardLinkEntry("top/h", "a")
            << QStringList() << "strip=1 keep-going" << QStringList {"b=f B"}
            << int(Failure::LinkTargetMissing) << 1 << none << none;

    // A hard link to a symbolic link links the link.
    QTest::newRow("hard link to a symbolic link")
            << fileEntry("a", "A") + symlinkEntry("sl", "a") + hardLinkEntry("hsl", "sl")
            << QStringList() << "" << QStringList {"a=f A", "hsl=l a x2", "sl=l a x2"} << ok << 0
            << none << both;
}

void tst_Everyday::unpack()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, setup);
    QFETCH(QString, settings);
    QFETCH(QStringList, tree);
    QFETCH(int, kind);
    QFETCH(int, failed);
    QFETCH(QStringList, skipped);
    QFETCH(QStringList, peers);

    archive += endBlocks();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("t"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(prepare(target, setup));

    Compress c;
    configure(c, settings);
    QSignalSpy told(&c, &Compress::entryFailed);
    QSignalSpy left(&c, &Compress::entrySkipped);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer, target);
    const bool ok = c.waitForFinished();
    tree.sort();
    QCOMPARE(describe(target), tree);
    const Failure failure = c.failure();
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(ok, kind == Failure::None);
    int failing = 0;
    QStringList leftOut;
    for (const QList<QVariant> &signal : std::as_const(told)) {
        const auto entry = signal.at(0).value<Failure>();
        if (entry.failsJob)
            ++failing;
        else
            leftOut << entry.entry;
    }
    QCOMPARE(failing, failed);
    QCOMPARE(leftOut, skipped);
    QCOMPARE(left.size(), skipped.size());
    if (failed > 0) {
        QCOMPARE(failure.moreEntries, qint64(failed - 1));
        QVERIFY2(failure.text.endsWith(failed == 1 ? QStringLiteral("; 1 entry failed")
                                                   : QStringLiteral("; %1 entries failed")
                                                             .arg(failed))
                         || !settings.contains(QLatin1String("keep")),
                 qPrintable(failure.text));
    }

    // The peers, on the same archive and the same tree beforehand.
    const QString archivePath = dir.filePath(QStringLiteral("archive.tar"));
    QVERIFY(writeFile(archivePath, archive));
    for (const QString &peer : std::as_const(peers)) {
        const QString tool = findTool(qPrintable(peer.section(QLatin1Char(' '), 0, 0)));
        if (tool.isEmpty())
            continue;
        const QString theirs = dir.filePath(QStringLiteral("peer"));
        QDir(theirs).removeRecursively();
        QVERIFY(QDir().mkpath(theirs));
        QVERIFY(prepare(theirs, setup));
        waitForPoolThreadsToEnd();
        QProcess process;
        process.start(tool, QStringList {"-xf", archivePath, "-C", theirs}
                                    + peer.section(QLatin1Char(' '), 1).split(
                                            QLatin1Char(' '), Qt::SkipEmptyParts));
        QVERIFY(process.waitForFinished(ToolTimeoutMs));
        QCOMPARE(describe(theirs), tree);
        QVERIFY2((process.exitCode() != 0) == !ok, qPrintable(peer));
    }
}

// Into memory the names are shortened as into a folder; an entry left without a name is left out.
void tst_Everyday::stripIntoMemory_data()
{
    QTest::addColumn<int>("strip");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("none") << 0 << QStringList {"top/", "top/a", "top/h"};
    QTest::newRow("one") << 1 << QStringList {"a", "h"};
    QTest::newRow("all") << 2 << QStringList();
}

void tst_Everyday::stripIntoMemory()
{
    QFETCH(int, strip);
    QFETCH(QStringList, names);
    const QByteArray archive = folderEntry("top") + fileEntry("top/a", "A")
            + hardLinkEntry("top/h", "top/a") + endBlocks();
    Compress c;
    c.setTarCompatible(true);
    c.setStripComponents(strip);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QStringList got;
    for (const Compress::FileInformations &fi : std::as_const(c.m_uncompressedFiles)) {
        got << fi.outputFileName;
        if (fi.bHardLink)
            QCOMPARE(fi.data, QByteArray("A"));
    }
    QCOMPARE(got, names);
}

// Into memory, going on leaves out the refused entries and keeps the rest.
void tst_Everyday::keepGoingIntoMemory()
{
    const QByteArray archive = fileEntry("a", "A") + fileEntry("../x", "X")
            + hardLinkEntry("h", "nothere") + fileEntry("y", "Y") + endBlocks();
    for (const bool on : {false, true}) {
        Compress c;
        c.setTarCompatible(true);
        c.setKeepGoing(on);
        QBuffer buffer;
        buffer.setData(bzip2Compress(archive));
        buffer.open(QIODevice::ReadOnly);
        c.uncompress(&buffer);
        QVERIFY(!c.waitForFinished());
        QCOMPARE(c.failure().kind, Failure::UnsafeName);
        QCOMPARE(c.m_uncompressedFiles.size(), on ? 2 : 1);
        QCOMPARE(c.failure().moreEntries, on ? qint64(1) : qint64(0));
        if (on)
            QCOMPARE(c.errorString(), QStringLiteral("Entry ../x would be unpacked outside the "
                                                     "target directory; 2 entries failed"));
    }
}

/*
    A file the disk has no room for is removed and, going on, the entries after it are unpacked
    into the room it left: the reader is at the next entry, not inside the refused one's data.
*/
void tst_Everyday::keepGoingOnFullDisk_data()
{
    QTest::addColumn<bool>("keepGoing");
    QTest::newRow("stopping") << false;
    QTest::newRow("going on") << true;
}

void tst_Everyday::keepGoingOnFullDisk()
{
    QFETCH(bool, keepGoing);
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QByteArray where = QFile::encodeName(dir.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&] { ::umount(where.constData()); });
    const QByteArray archive = fileEntry("a", "A") + fileEntry("big", pattern(1024 * 1024))
            + fileEntry("y", "Y") + endBlocks();
    Compress c;
    c.setKeepGoing(keepGoing);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer, dir.path());
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.failure().kind, Failure::NoSpace);
    QCOMPARE(c.failure().entry, QStringLiteral("big"));
    QStringList expected {"a=f A"};
    if (keepGoing)
        expected << "y=f Y";
    QCOMPARE(describe(dir.path()), expected);
}

// Modes restored either way; times the archive's, or as of unpacking.
void tst_Everyday::unpackTimes_data()
{
    QTest::addColumn<bool>("keepUnpackTimes");
    QTest::newRow("archive's times") << false;
    QTest::newRow("times of unpacking") << true;
}

void tst_Everyday::unpackTimes()
{
    QFETCH(bool, keepUnpackTimes);
    const QByteArray archive = RawHeader("d/", 0, '5').set(ModeOffset, "0000700").finished()
            + RawHeader("d/f", 1, '0').set(ModeOffset, "0000600").finished() + padded("F")
            + symlinkEntry("d/l", "f") + endBlocks();
    QTemporaryDir dir;
    Compress c;
    c.setTarCompatible(true);
    c.setRestoreMetadata(true);
    c.setExactPermissions(true);
    c.setKeepUnpackTimes(keepUnpackTimes);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer, dir.path());
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    for (const auto &[name, mode] : {std::pair<const char *, int>("d", 0700), {"d/f", 0600},
                                     {"d/l", -1}}) {
        struct stat status;
        QVERIFY(::lstat(QFile::encodeName(dir.filePath(QLatin1String(name))).constData(), &status)
                == 0);
        if (mode >= 0)
            QCOMPARE(int(status.st_mode & 07777), mode);
        if (keepUnpackTimes)
            QVERIFY2(status.st_mtim.tv_sec >= before, name);
        else
            QCOMPARE(qint64(status.st_mtim.tv_sec), ArchiveTime);
    }
}

/*
    Owners asked for and refused fail the job at its end, with modes applied all the same; not
    asked for, nothing fails. Giving a file away needs root, so as root the rows run in a child
    as nobody.
*/
void tst_Everyday::ownersRefused_data()
{
    QTest::addColumn<bool>("restoreOwners");
    QTest::newRow("owners asked for") << true;
    QTest::newRow("owners not asked for") << false;
}

void tst_Everyday::ownersRefused()
{
    QFETCH(bool, restoreOwners);
    if (::geteuid() == 0) {
        if (findTool("setpriv").isEmpty())
            QSKIP("as root every owner can be given, and setpriv is not there to drop it");
        QByteArray output;
        const bool passed = runAsNobody(QStringLiteral("ownersRefused:")
                                                + QString::fromLatin1(QTest::currentDataTag()),
                                        &output);
        QVERIFY2(passed, output.constData());
        return;
    }

    // Owned by root, as stored; mode 0640 either way.
    const QByteArray archive = RawHeader("f", 1, '0')
                                       .set(ModeOffset, "0000640")
                                       .set(UidOffset, "0000000")
                                       .set(GidOffset, "0000000")
                                       .set(UserNameOffset, QByteArray(32, '\0'))
                                       .set(GroupNameOffset, QByteArray(32, '\0'))
                                       .finished()
            + padded("F") + fileEntry("g", "G") + endBlocks();
    QTemporaryDir dir;
    Compress c;
    c.setTarCompatible(true);
    c.setRestoreMetadata(true);
    c.setExactPermissions(true);
    c.setRestoreOwners(restoreOwners);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer, dir.path());
    QCOMPARE(c.waitForFinished(), !restoreOwners);
    struct stat status;
    QVERIFY(::lstat(QFile::encodeName(dir.filePath(QStringLiteral("f"))).constData(), &status)
            == 0);
    QCOMPARE(int(status.st_mode & 07777), 0640);
    QCOMPARE(qint64(status.st_mtim.tv_sec), ArchiveTime);
    QCOMPARE(filesBelow(dir.path()).value(QStringLiteral("g")), QByteArray("G"));
    if (restoreOwners) {
        QCOMPARE(c.failure().kind, Failure::Permission);
        QCOMPARE(c.failure().operation, Failure::RestoringMetadata);
        QCOMPARE(c.failure().entry, QStringLiteral("f"));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Everyday test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_everyday.moc"
