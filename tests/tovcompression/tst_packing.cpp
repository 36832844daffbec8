// SPDX-License-Identifier: BSD-3-Clause
// The pack side of everyday tar work: exclusion patterns in the walk, several paths under one
// root, special files, GNU headers with the whole mode and owner names, extended attributes,
// and going on past files that vanish or shrink. GNU tar and bsdtar unpack what we pack.

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TestSupport;
using TOV::Compress;
using TOV::Failure;

namespace {

constexpr uid_t Nobody = 65534;
const QByteArray AttributeName = "user.tov.test";
// Binary: a zero byte and a newline inside.
const QByteArray AttributeValue("v\0a\nl", 5);

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool setAttribute(const QString &path, const QByteArray &name, const QByteArray &value)
{
    return ::lsetxattr(encoded(path).constData(), name.constData(), value.constData(),
                       size_t(value.size()), 0)
            == 0;
}

QByteArray attribute(const QString &path, const QByteArray &name)
{
    QByteArray value(256, '\0');
    const ssize_t length = ::lgetxattr(encoded(path).constData(), name.constData(), value.data(),
                                       size_t(value.size()));
    return length < 0 ? QByteArray() : value.left(length);
}

// A socket bound at path, left behind when the descriptor is closed.
bool makeSocket(const QString &path)
{
    const QByteArray name = encoded(path);
    sockaddr_un address {};
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0
            && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

/*
    Every path below root (root itself as "."), one line each: "NAME TYPE MODE UID:GID", a
    device's "MAJOR,MINOR" and, when it has one, the test attribute. TYPE is f, d, p, c or s.
*/
QStringList describe(const QString &root)
{
    QStringList lines;
    QStringList paths {root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : std::as_const(paths)) {
        struct stat status;
        if (::lstat(encoded(path).constData(), &status) != 0)
            return {QStringLiteral("cannot look at ") + path};
        const char type = S_ISDIR(status.st_mode) ? 'd'
                : S_ISFIFO(status.st_mode)        ? 'p'
                : S_ISCHR(status.st_mode)         ? 'c'
                : S_ISSOCK(status.st_mode)        ? 's'
                                                  : 'f';
        QString line = QStringLiteral("%1 %2 %3 %4:%5")
                               .arg(QDir(root).relativeFilePath(path))
                               .arg(QLatin1Char(type))
                               .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))
                               .arg(status.st_uid)
                               .arg(status.st_gid);
        if (type == 'c')
            line += QStringLiteral(" %1,%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev));
        const QByteArray value = attribute(path, AttributeName);
        if (!value.isEmpty())
            line += QStringLiteral(" xattr=") + QString::fromLatin1(value.toHex());
        lines << line;
    }
    lines.sort();
    return lines;
}

// The file entries' names of a bzip2 tar archive as GNU tar lists them; folders end in '/'.
QStringList tarNames(const QString &archive)
{
    QByteArray output;
    if (!run(QStringLiteral("tar"), {"-tjf", archive}, &output))
        return {QStringLiteral("tar could not list it")};
    QStringList names = nonEmptyLines(output);
    names.sort();
    return names;
}

// The settings a row names: tar, special, xattrs, keep-going, links.
void configure(Compress &c, const QString &settings)
{
    for (const QString &word : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("tar"))
            c.setTarCompatible(true);
        else if (word == QLatin1String("special"))
            c.setSpecialFiles(true);
        else if (word == QLatin1String("xattrs"))
            c.setExtendedAttributes(true);
        else if (word == QLatin1String("keep-going"))
            c.setKeepGoing(true);
        else if (word == QLatin1String("links"))
            c.setStoreLinks(true);
        else
            qFatal("unknown setting %s", qPrintable(word));
    }
}

// a, b.o, sub/c, sub/d.o, sub/deep/e, other/f: the tree the name rows pack.
bool makeNamedTree(const QString &root)
{
    for (const char *name : {"a", "b.o", "sub/c", "sub/d.o", "sub/deep/e", "other/f"}) {
        if (!writeFile(root + QLatin1Char('/') + QLatin1String(name), name))
            return false;
    }
    return true;
}

} // namespace

class tst_Packing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interop_data();
    void interop();
    void exclusion_data();
    void exclusion();
    void paths_data();
    void paths();
    void failingFiles_data();
    void failingFiles();
};

/*
    A tree with set-id and sticky bits, a named pipe, a device, a socket, a file of another owner
    and a file with an attribute, packed by us and unpacked by GNU tar and bsdtar: with the
    settings on it comes back mode for mode; off, as before.
*/
void tst_Packing::interop_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("tool");

    for (const char *tool : {"tar", "bsdtar", "ours"}) {
        QTest::addRow("%s, all on", tool) << "tar special xattrs" << tool;
        QTest::addRow("%s, all off", tool) << "" << tool;
    }
    QTest::newRow("tar, only tar-compatible") << "tar" << "tar";
}

void tst_Packing::interop()
{
    QFETCH(QString, settings);
    QFETCH(QString, tool);
    if (::geteuid() != 0)
        QSKIP("owners, devices and the set-id bits of other owners need root");
    const bool ours = tool == QLatin1String("ours");
    if (!ours && findTool(qPrintable(tool)).isEmpty())
        QSKIP("the tool is not installed");
    const bool compatible = settings.contains(QLatin1String("tar"));
    const bool special = settings.contains(QLatin1String("special"));
    const bool xattrs = settings.contains(QLatin1String("xattrs"));

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("r"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/sub")));
    const auto path = [&source](const char *name) { return source + QLatin1Char('/') + name; };
    QVERIFY(writeFile(path("suid"), "S"));
    QVERIFY(writeFile(path("sub/sgid"), "G"));
    QVERIFY(writeFile(path("owned"), "O"));
    QVERIFY(writeFile(path("attributed"), "A"));
    QCOMPARE(::mkfifo(encoded(path("pipe")).constData(), 0640), 0);
    const bool device = ::mknod(encoded(path("null")).constData(), S_IFCHR | 0620,
                                makedev(1, 3))
            == 0;
    if (!device)
        qInfo("no device in the tree: mknod is refused here");
    QVERIFY(makeSocket(path("socket")));
    QCOMPARE(::chmod(encoded(path("suid")).constData(), 04755), 0);
    QCOMPARE(::chmod(encoded(path("sub/sgid")).constData(), 02750), 0);
    QCOMPARE(::chmod(encoded(path("owned")).constData(), 0600), 0);
    QCOMPARE(::chmod(encoded(path("attributed")).constData(), 0644), 0);
    QCOMPARE(::chown(encoded(path("owned")).constData(), Nobody, Nobody), 0);
    // The archive's root folder takes the source folder's look: a scratch folder's.
    QCOMPARE(::chmod(encoded(source).constData(), 01777), 0);
    QCOMPARE(::chmod(encoded(path("sub")).constData(), 0755), 0);
    // A name past the header's field: its long-name entry and the attributes' header both
    // come before the entry's own.
    const QString longName = path("sub/") + QString(120, QLatin1Char('l'));
    QVERIFY(writeFile(longName, "L"));
    QCOMPARE(::chmod(encoded(longName).constData(), 0644), 0);
    const bool attributes = setAttribute(path("attributed"), AttributeName, AttributeValue)
            && setAttribute(longName, AttributeName, AttributeValue);
    if (xattrs && !attributes)
        QSKIP("the temporary folder's file system keeps no user attributes");

    const QString archive = dir.filePath(QStringLiteral("a.tar.bz2"));
    {
        Compress c;
        configure(c, settings);
        QSignalSpy warnings(&c, &Compress::warning);
        QFile out(archive);
        QVERIFY(out.open(QIODevice::WriteOnly));
        c.compress(&out, source, QStringLiteral("r"));
        QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
        QCOMPARE(warnings.size(), special ? 1 : 0);
        if (special)
            QCOMPARE(warnings.at(0).at(0).toString(), path("socket") + QStringLiteral(": socket ignored"));
    }

    // What the tree should give: the socket never; without the settings no pipe, no device,
    // no set-id or sticky bit and no attribute.
    QStringList expected;
    for (QString line : describe(source)) {
        const QString type = line.section(QLatin1Char(' '), 1, 1);
        if (type == QLatin1String("s") || (!special && (type == "p" || type == "c")))
            continue;
        if (!compatible) {
            const int mode = line.section(QLatin1Char(' '), 2, 2).toInt(nullptr, 8) & 0777;
            line = line.section(QLatin1Char(' '), 0, 1) + QLatin1Char(' ')
                    + QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0')) + QLatin1Char(' ')
                    + line.section(QLatin1Char(' '), 3);
        }
        if (!xattrs)
            line = line.section(QStringLiteral(" xattr="), 0, 0);
        expected << line;
    }
    expected.sort();

    const QString target = dir.filePath(QStringLiteral("t"));
    QVERIFY(QDir().mkpath(target));
    if (ours) {
        // Our own unpacking with every restoring setting on, whatever the archive holds.
        Compress c;
        c.setTarCompatible(true);
        c.setSpecialFiles(true);
        c.setExtendedAttributes(true);
        c.setRestoreMetadata(true);
        c.setExactPermissions(true);
        c.setRestoreOwners(true);
        QFile in(archive);
        QVERIFY(in.open(QIODevice::ReadOnly));
        c.uncompress(&in, target);
        QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    } else {
        QStringList arguments {"-xjpf", archive, "-C", target};
        if (tool == QLatin1String("tar"))
            arguments << "--same-owner" << "--xattrs" << "--xattrs-include=*";
        QVERIFY(run(findTool(qPrintable(tool)), arguments));
    }
    QCOMPARE(describe(target + QStringLiteral("/r")), expected);

    // This library lists it too, with tar compatibility: the pax headers are read past.
    {
        Compress c;
        c.setTarCompatible(true);
        QStringList listed;
        connect(&c, &Compress::entryListed, &c,
                [&listed](const Compress::EntryInformations &entry) {
                    listed << QStringLiteral("%1 %2 %3")
                                      .arg(entry.name)
                                      .arg(int(entry.type))
                                      .arg(entry.mode, 4, 8, QLatin1Char('0'));
                },
                Qt::DirectConnection);
        QFile in(archive);
        QVERIFY(in.open(QIODevice::ReadOnly));
        c.list(&in);
        QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
        QVERIFY2(listed.contains(QStringLiteral("r/suid 0 %1").arg(compatible ? "4755" : "0755")),
                 qPrintable(listed.join(QLatin1Char('\n'))));
        QCOMPARE(listed.contains(QStringLiteral("r/pipe %1 0640")
                                         .arg(int(Compress::EntryInformations::Fifo))),
                 special);
        QVERIFY(listed.contains(QStringLiteral("r/sub/") + QString(120, QLatin1Char('l'))
                                + QStringLiteral(" 0 0644")));
    }

    // GNU tar reads the owner names only after GNU's magic.
    QByteArray listing;
    QVERIFY(run(QStringLiteral("tar"), {"-tvjf", archive}, &listing));
    const QString ownerLine = nonEmptyLines(listing).filter(QStringLiteral("r/owned")).value(0);
    QVERIFY2(ownerLine.contains(compatible ? QStringLiteral(" nobody/") : QStringLiteral(" 65534/")),
             qPrintable(ownerLine));
}

/*
    Exclusion patterns against the names the entries get, for the folder walk, the file list and
    the several paths; GNU tar with --exclude packs the same files of the same tree.
*/
void tst_Packing::exclusion_data()
{
    QTest::addColumn<QStringList>("patterns");

    QTest::newRow("none") << QStringList();
    QTest::newRow("suffix") << QStringList {"*.o"};
    QTest::newRow("a folder by name") << QStringList {"sub"};
    QTest::newRow("a folder deep down") << QStringList {"deep"};
    QTest::newRow("a path from the root") << QStringList {"r/sub/deep", "r/a"};
    QTest::newRow("a part with a slash") << QStringList {"sub/*.o"};
    QTest::newRow("several") << QStringList {"other", "*.o", "c"};
    QTest::newRow("the root itself") << QStringList {"r"};
}

void tst_Packing::exclusion()
{
    QFETCH(QStringList, patterns);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("r"));
    QVERIFY(makeNamedTree(source));

    // GNU tar's files; its folder entries are none of ours.
    QStringList arguments {"-cjf", dir.filePath(QStringLiteral("theirs.tar.bz2")), "-C", dir.path()};
    for (const QString &pattern : std::as_const(patterns))
        arguments << QStringLiteral("--exclude=") + pattern;
    QVERIFY(run(QStringLiteral("tar"), arguments + QStringList {"r"}));
    QStringList expected;
    for (const QString &name : tarNames(dir.filePath(QStringLiteral("theirs.tar.bz2")))) {
        if (!name.endsWith(QLatin1Char('/')))
            expected << name;
    }
    const bool rootKept = !patterns.contains(QStringLiteral("r"));

    const QStringList forms {"walk", "list", "paths"};
    for (const QString &form : forms) {
        Compress c;
        c.setExcludePatterns(patterns);
        const QString archive = dir.filePath(form + QStringLiteral(".tar.bz2"));
        QFile out(archive);
        QVERIFY(out.open(QIODevice::WriteOnly));
        if (form == QLatin1String("walk")) {
            c.compress(&out, source, QStringLiteral("r"));
        } else if (form == QLatin1String("paths")) {
            c.compressPaths(&out, source, {"a", "b.o", "sub", "other"}, QStringLiteral("r"));
        } else {
            QList<Compress::FileInformations> files;
            for (const char *name : {"a", "b.o", "sub/c", "sub/d.o", "sub/deep/e", "other/f"}) {
                Compress::FileInformations fi;
                fi.inputFileName = QLatin1String(name);
                fi.bAbsInputPath = false;
                files << fi;
            }
            c.compress(&out, source, files, {}, QStringLiteral("r"));
        }
        QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
        out.close();
        QStringList want = expected;
        if (rootKept)
            want << QStringLiteral("r/");
        want.sort();
        QCOMPARE(tarNames(archive), want);
    }
}

// Several paths under one root: where they lead, what is packed once, what fails.
void tst_Packing::paths_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("names"); // below r/, in archive order; empty when it fails
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // %1 the root; the failure's text

    const int ok = Failure::None;
    const QStringList none;
    const QStringList sub {"sub/c", "sub/d.o", "sub/deep/e"};
    QTest::newRow("files and a folder")
            << QStringList {"a", "sub"} << "" << QStringList {"a"} + sub << ok << QString();
    QTest::newRow("each file once")
            << QStringList {"sub/d.o", "sub", "./a", "a", "sub/deep/../c"} << ""
            << QStringList {"sub/d.o", "sub/c", "sub/deep/e", "a"} << ok << QString();
    QTest::newRow("the root itself") << QStringList {"."} << ""
                                     << QStringList {"a", "b.o", "other/f"} + sub << ok
                                     << QString();
    QTest::newRow("absolute below the root") << QStringList {"%1/other/f"} << ""
                                             << QStringList {"other/f"} << ok << QString();
    QTest::newRow("climbing out") << QStringList {"a", "../elsewhere"} << "keep-going" << none
                                  << int(Failure::UnsafeName)
                                  << "../elsewhere is not below %1";
    QTest::newRow("absolute outside") << QStringList {"/etc/passwd"} << "" << none
                                      << int(Failure::UnsafeName)
                                      << "/etc/passwd is not below %1";
    QTest::newRow("a sibling that shares the prefix")
            << QStringList {"%1x/a"} << "" << none << int(Failure::UnsafeName)
            << "%1x/a is not below %1";
    QTest::newRow("missing") << QStringList {"a", "gone", "sub/c"} << "" << none
                             << int(Failure::NotFound) << "File %1/gone does not exist";
    QTest::newRow("missing, going on")
            << QStringList {"gone", "a", "nothere/x", "sub/c"} << "keep-going"
            << QStringList {"a", "sub/c"} << int(Failure::NotFound)
            << "File %1/gone does not exist; 2 entries failed";
    QTest::newRow("a link stored as one")
            << QStringList {"zlink", "a"} << "links" << QStringList {"zlink", "a"} << ok
            << QString();
    QTest::newRow("a linked folder followed")
            << QStringList {"zlink"} << "" << QStringList {"zlink/c", "zlink/d.o", "zlink/deep/e"}
            << ok << QString();
}

void tst_Packing::paths()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, settings);
    QFETCH(QStringList, names);
    QFETCH(int, kind);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QVERIFY(makeNamedTree(root));
    QVERIFY(writeFile(root + QStringLiteral("x/a"), "beside"));
    // After sub by name, so that the walk of the root meets sub itself first.
    QVERIFY(QFile::link(QStringLiteral("sub"), root + QStringLiteral("/zlink")));
    for (QString &path : paths)
        path = path.replace(QStringLiteral("%1"), root);

    Compress c;
    configure(c, settings);
    QSignalSpy told(&c, &Compress::entryFailed);
    const QString archive = dir.filePath(QStringLiteral("a.tar.bz2"));
    QFile out(archive);
    QVERIFY(out.open(QIODevice::WriteOnly));
    c.compressPaths(&out, root, paths, QStringLiteral("r"));
    const bool ok = c.waitForFinished();
    out.close();
    QCOMPARE(int(c.failure().kind), kind);
    QCOMPARE(ok, kind == Failure::None);
    if (!ok)
        QCOMPARE(c.errorString(), text.arg(root));
    if (names.isEmpty())
        return;

    // In order, each once, below the root folder's entry.
    QByteArray output;
    QVERIFY(run(QStringLiteral("tar"), {"-tjf", archive}, &output));
    QStringList expected {"r/"};
    for (const QString &name : std::as_const(names))
        expected << QStringLiteral("r/") + name;
    QCOMPARE(nonEmptyLines(output), expected);
    if (!ok) {
        QCOMPARE(c.failure().moreEntries, qint64(told.size() - 1));
        QCOMPARE(told.at(0).at(0).value<Failure>().entry, QStringLiteral("r/gone"));
    }
}

/*
    A file that vanishes or shrinks between its look and its read: going on, the first is left
    out and the second padded with zeros, and the archive stays whole for GNU tar; otherwise
    the job ends there, as it always did.
*/
void tst_Packing::failingFiles_data()
{
    QTest::addColumn<QString>("change"); // "vanish" or "shrink", done to "b" before it is read
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // %1 the file's path

    QTest::newRow("vanishes") << "vanish" << false << int(Failure::NotFound)
                              << "Error opening %1 for reading";
    QTest::newRow("vanishes, going on") << "vanish" << true << int(Failure::NotFound)
                                        << "Error opening %1 for reading; 1 entry failed";
    QTest::newRow("shrinks") << "shrink" << false << int(Failure::FileChanged)
                             << "Could not read 2000 bytes from QIODevice";
    QTest::newRow("shrinks, going on")
            << "shrink" << true << int(Failure::FileChanged)
            << "%1: File shrank by 2000 bytes; padding with zeros; 1 entry failed";
}

void tst_Packing::failingFiles()
{
    QFETCH(QString, change);
    QFETCH(bool, keepGoing);
    QFETCH(int, kind);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("r"));
    const QByteArray content = pattern(3000);
    QVERIFY(writeFile(source + QStringLiteral("/a"), "A"));
    QVERIFY(writeFile(source + QStringLiteral("/b"), content));
    QVERIFY(writeFile(source + QStringLiteral("/c"), "C"));
    const QString changed = source + QStringLiteral("/b");

    Compress c;
    c.setKeepGoing(keepGoing);
    QSignalSpy told(&c, &Compress::entryFailed);
    QSignalSpy changes(&c, &Compress::fileChanged);
    // After every file was looked at, before b is opened.
    connect(&c, &Compress::compressInfo, &c,
            [&](qint64, qint64, const QString &name) {
                if (name != QLatin1String("b"))
                    return;
                if (change == QLatin1String("vanish"))
                    QFile::remove(changed);
                else
                    QFile::resize(changed, 1000);
            },
            Qt::DirectConnection);
    const QString archive = dir.filePath(QStringLiteral("a.tar.bz2"));
    QFile out(archive);
    QVERIFY(out.open(QIODevice::WriteOnly));
    c.compress(&out, source, QStringLiteral("r"));
    QVERIFY(!c.waitForFinished());
    out.close();
    const Failure failure = c.failure();
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(failure.text, QString(text).replace(QStringLiteral("%1"), changed));
    QCOMPARE(failure.entry, QStringLiteral("r/b"));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.at(0).at(0).value<Failure>().kind, failure.kind);
    if (!keepGoing)
        return;

    // The archive is whole: every other file is in it, a padded one at its header's size.
    QCOMPARE(changes.size(), change == QLatin1String("shrink") ? 1 : 0);
    const QString target = dir.filePath(QStringLiteral("t"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(run(QStringLiteral("tar"), {"-xjf", archive, "-C", target}));
    QMap<QString, QByteArray> expected {{"r/a", "A"}, {"r/c", "C"}};
    if (change == QLatin1String("shrink"))
        expected.insert(QStringLiteral("r/b"), content.left(1000) + QByteArray(2000, '\0'));
    QCOMPARE(filesBelow(target), expected);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Packing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_packing.moc"
