// SPDX-License-Identifier: BSD-3-Clause
// Named pipes, devices and extended attributes on the way in: what the reader makes of their
// headers and records, and what unpacking into a folder makes of them with the settings on and
// off, against GNU tar and bsdtar on the archives they write.

#include "tovcomp_asnobody.h"
#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TestSupport;
using TOV::Compress;
using TOV::Failure;
using TOV::TarFilter;

namespace {

constexpr int DevMajorOffset = 329;
constexpr int DevMinorOffset = 337;
using Attributes = QList<QPair<QByteArray, QByteArray>>;

QByteArray fileEntry(const QByteArray &name, const QByteArray &data)
{
    return RawHeader(name, data.size(), '0').finished() + padded(data);
}

QByteArray specialEntry(const QByteArray &name, char type, const QByteArray &mode = "0000644")
{
    RawHeader header(name, 0, type);
    header.set(ModeOffset, mode);
    if (type == '3' || type == '4')
        header.set(DevMajorOffset, octal(1, 7)).set(DevMinorOffset, octal(3, 7));
    return header.finished();
}

QByteArray withAttributes(const QByteArray &entry, const Attributes &attributes)
{
    QByteArray records;
    for (const auto &[name, value] : attributes)
        records += paxRecord("SCHILY.xattr." + name, value);
    return paxHeader(records) + entry;
}

//! "name=value" of each extended attribute at \a path, the link itself when it is one, sorted.
QStringList attributesOf(const QByteArray &path)
{
    QByteArray names(65536, '\0');
    const ssize_t size = ::llistxattr(path.constData(), names.data(), size_t(names.size()));
    QStringList result;
    for (const QByteArray &name : names.left(size < 0 ? 0 : int(size)).split('\0')) {
        // Attributes the system adds on its own are not the archive's.
        if (name.isEmpty() || name.startsWith("security.") || name.startsWith("system."))
            continue;
        QByteArray value(65536, '\0');
        const ssize_t length =
                ::lgetxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        result << QString::fromUtf8(name + '=' + value.left(int(length)).toPercentEncoding());
    }
    result.sort();
    return result;
}

/*
    What stands below root, one line a path: "f CONTENT", "d", "l TARGET", "p", "c MAJ,MIN" or
    "b MAJ,MIN", with the permission bits when \a modes and " {NAME=VALUE,...}" for extended
    attributes (values percent-encoded). Links are described, never followed.
*/
QStringList describe(const QString &root, bool modes = false)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status;
        QString text;
        const auto device = [&](const char *kind) {
            return QStringLiteral("%1 %2,%3")
                    .arg(QLatin1String(kind))
                    .arg(major(status.st_rdev))
                    .arg(minor(status.st_rdev));
        };
        if (::lstat(encoded.constData(), &status) != 0) {
            text = QStringLiteral("?");
        } else if (S_ISDIR(status.st_mode)) {
            text = QStringLiteral("d");
        } else if (S_ISLNK(status.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(encoded.constData(), target.data(), 4096);
            text = QStringLiteral("l ") + QString::fromUtf8(target.left(int(length)));
        } else if (S_ISFIFO(status.st_mode)) {
            text = QStringLiteral("p");
        } else if (S_ISCHR(status.st_mode)) {
            text = device("c");
        } else if (S_ISBLK(status.st_mode)) {
            text = device("b");
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            text = QStringLiteral("f ") + QString::fromUtf8(file.readAll());
        }
        if (modes && !S_ISLNK(status.st_mode))
            text += QLatin1Char(' ') + QString::number(status.st_mode & 07777, 8);
        const QStringList attributes = attributesOf(encoded);
        if (!attributes.isEmpty())
            text += QStringLiteral(" {") + attributes.join(QLatin1Char(',')) + QLatin1Char('}');
        lines << QDir(root).relativeFilePath(path) + QLatin1Char('=') + text;
    }
    lines.sort();
    return lines;
}

// Whether the file system below \a dir keeps user attributes at all.
bool userAttributesWork(const QString &dir)
{
    const QString probe = dir + QStringLiteral("/.probe");
    if (!writeFile(probe, "x"))
        return false;
    const bool works =
            ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return works;
}

// Settings as words: special, xattrs, metadata (exact permissions), keep-going, keep.
void configure(Compress &c, const QString &settings)
{
    c.setTarCompatible(true);
    for (const QString &word : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("special")) {
            c.setSpecialFiles(true);
        } else if (word == QLatin1String("xattrs")) {
            c.setExtendedAttributes(true);
        } else if (word == QLatin1String("metadata")) {
            c.setRestoreMetadata(true);
            c.setExactPermissions(true);
        } else if (word == QLatin1String("keep-going")) {
            c.setKeepGoing(true);
        } else if (word == QLatin1String("keep")) {
            c.setExistingFiles(Compress::KeepExisting);
        } else {
            qFatal("unknown setting %s", qPrintable(word));
        }
    }
}

bool unpackInto(Compress &c, const QByteArray &tar, const QString &dir)
{
    QBuffer buffer;
    buffer.setData(bzip2Compress(tar));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer, dir);
    return c.waitForFinished();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_SpecialUnpack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readDevices_data();
    void readDevices();
    void readAttributes_data();
    void readAttributes();
    void readAttributesBounded();
    void unpack_data();
    void unpack();
    void againstTools_data();
    void againstTools();
    void attributesRefused_data();
    void attributesRefused();
    void devicesAsUser();
};

void tst_SpecialUnpack::readDevices_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("major");
    QTest::addColumn<quint32>("minor");

    const auto device = [](char type, const QByteArray &major, const QByteArray &minor,
                           const QByteArray &magic = GnuMagic) {
        return RawHeader("dev", 0, type, magic)
                .set(DevMajorOffset, major)
                .set(DevMinorOffset, minor)
                .finished();
    };
    // GNU tar's base-256: 0x80 and the value's bytes, big-endian.
    const QByteArray base256 = QByteArray("\x80\0\0\0\0\x01\x02\x03", 8);
    QTest::newRow("character device, octal") << device('3', octal(1, 7), octal(3, 7)) << 0x33
                                             << 1u << 3u;
    QTest::newRow("block device, POSIX") << device('4', octal(259, 7), octal(65536, 7), PosixMagic)
                                         << 0x34 << 259u << 65536u;
    QTest::newRow("minor in base-256") << device('3', octal(4, 7), base256) << 0x33 << 4u
                                       << 0x010203u;
    QTest::newRow("bsdtar's pax records over the fields")
            << paxHeader(paxRecord("SCHILY.devmajor", "4095")
                         + paxRecord("SCHILY.devminor", "1048575"))
                    + device('4', octal(0, 7), octal(0, 7), PosixMagic)
            << 0x34 << 4095u << 1048575u;
    QTest::newRow("FIFO: the fields are no numbers of it")
            << device('6', octal(1, 7), octal(3, 7)) << 0x36 << 0u << 0u;
}

void tst_SpecialUnpack::readDevices()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, type);
    QFETCH(quint32, major);
    QFETCH(quint32, minor);
    // A device read before must leave nothing in the record reused for the next entry.
    QBuffer buffer;
    buffer.setData(specialEntry("first", '4') + archive + fileEntry("after", "A") + endBlocks());
    buffer.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&buffer, true, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(int(entries.at(1).info.fileType), type);
    QCOMPARE(entries.at(1).info.deviceMajor, major);
    QCOMPARE(entries.at(1).info.deviceMinor, minor);
    QCOMPARE(entries.at(2).info.deviceMajor, 0u);
    QCOMPARE(entries.at(2).info.deviceMinor, 0u);
}

void tst_SpecialUnpack::readAttributes_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<Attributes>("attributes");

    const QByteArray odd("a=b\0c", 5);
    QTest::newRow("value with '=' and a zero byte")
            << paxRecord("SCHILY.xattr.user.test", odd) << Attributes{{"user.test", odd}};
    QTest::newRow("empty value is an attribute")
            << paxRecord("SCHILY.xattr.user.empty", "") << Attributes{{"user.empty", ""}};
    // bsdtar writes both forms of each attribute; they are one.
    QTest::newRow("bsdtar's pair, one attribute")
            << paxRecord("LIBARCHIVE.xattr.user.test", odd.toBase64(QByteArray::OmitTrailingEquals))
                    + paxRecord("SCHILY.xattr.user.test", odd)
                    + paxRecord("LIBARCHIVE.xattr.user.%3Dx", "WA")
            << Attributes{{"user.test", odd}, {"user.=x", "X"}};
    QTest::newRow("later record replaces, order kept")
            << paxRecord("SCHILY.xattr.user.a", "1") + paxRecord("SCHILY.xattr.trusted.b", "2")
                    + paxRecord("SCHILY.xattr.user.a", "3")
            << Attributes{{"user.a", "3"}, {"trusted.b", "2"}};
}

void tst_SpecialUnpack::readAttributes()
{
    QFETCH(QByteArray, records);
    QFETCH(Attributes, attributes);
    QBuffer buffer;
    buffer.setData(paxHeader(records) + fileEntry("f", "F") + fileEntry("g", "G") + endBlocks());
    buffer.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&buffer, true, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).info.extendedAttributes, attributes);
    QCOMPARE(entries.at(0).data, QByteArray("F"));
    // A pax header is the next entry's alone.
    QVERIFY(entries.at(1).info.extendedAttributes.isEmpty());
}

void tst_SpecialUnpack::readAttributesBounded()
{
    // Each header within its own bound, together more than an entry may hold: memory must not
    // grow with the count of headers in a row.
    const QByteArray big(600 * 1024, 'v');
    const QByteArray archive = paxHeader(paxRecord("SCHILY.xattr.user.a", big))
            + paxHeader(paxRecord("SCHILY.xattr.user.b", big)) + fileEntry("f", "F") + endBlocks();
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY(!readArchive(&buffer, true, &entries, &error));
    QVERIFY2(error.contains(QLatin1String("Extended attributes of")), qPrintable(error));

    // Replaced, the same name counts once.
    buffer.close();
    buffer.setData(paxHeader(paxRecord("SCHILY.xattr.user.a", big))
                   + paxHeader(paxRecord("SCHILY.xattr.user.a", big)) + fileEntry("f", "F")
                   + endBlocks());
    buffer.open(QIODevice::ReadOnly);
    entries.clear();
    QVERIFY2(readArchive(&buffer, true, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);

    // A LIBARCHIVE value that is no base64 is damage, not an attribute.
    buffer.close();
    buffer.setData(paxHeader(paxRecord("LIBARCHIVE.xattr.user.a", "!!")) + fileEntry("f", "F")
                   + endBlocks());
    buffer.open(QIODevice::ReadOnly);
    QVERIFY(!readArchive(&buffer, true, &entries, &error));
    QVERIFY2(error.contains(QLatin1String("Invalid value")), qPrintable(error));
}

void tst_SpecialUnpack::unpack_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<bool>("success");

    const QByteArray specials = specialEntry("p", '6') + specialEntry("c", '3') + fileEntry("f", "F");
    const bool root = ::geteuid() == 0;
    QTest::newRow("off: skipped as before")
            << specials + endBlocks() << QStringList() << QString()
            << QStringList{"f=f F"} << QStringList{"p", "c"} << true;
    if (root) {
        QTest::newRow("on: FIFO and device made")
                << specials + endBlocks() << QStringList() << QString("special")
                << QStringList{"c=c 1,3", "f=f F", "p=p"} << QStringList() << true;
        QTest::newRow("on, with modes")
                << specialEntry("p", '6', "0000640") + specialEntry("c", '3', "0000600")
                        + endBlocks()
                << QStringList() << QString("special metadata")
                << QStringList{"c=c 1,3 600", "p=p 640"} << QStringList() << true;
    }
    // What stands at the entry's place is replaced, never followed: the link to outside goes,
    // and what it pointed to stays a file.
    QTest::newRow("FIFO where a link to outside stands")
            << specialEntry("p", '6') + endBlocks() << QStringList{"l:p=../outside/target"}
            << QString("special") << QStringList{"p=p"} << QStringList() << true;
    QTest::newRow("FIFO below a link to outside: refused")
            << specialEntry("o/p", '6') + fileEntry("f", "F") + endBlocks()
            << QStringList{"l:o=../outside"} << QString("special keep-going")
            << QStringList{"f=f F", "o=l ../outside"} << QStringList() << false;
    QTest::newRow("FIFO where a file stands, kept")
            << specialEntry("p", '6') + endBlocks() << QStringList{"f:p=old"}
            << QString("special keep") << QStringList{"p=f old"} << QStringList() << false;
    QTest::newRow("FIFO named ../p: refused")
            << specialEntry("../p", '6') + fileEntry("f", "F") + endBlocks() << QStringList()
            << QString("special keep-going") << QStringList{"f=f F"} << QStringList() << false;
    QTest::newRow("hard link to a FIFO made here")
            << specialEntry("p", '6') + RawHeader("q", 0, '1').set(LinkNameOffset, "p").finished()
                    + endBlocks()
            << QStringList() << QString("special") << QStringList{"p=p", "q=p"} << QStringList()
            << true;
}

void tst_SpecialUnpack::unpack()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, setup);
    QFETCH(QString, settings);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, skipped);
    QFETCH(bool, success);

    QTemporaryDir base;
    const QString dir = base.filePath(QStringLiteral("t"));
    const QString outside = base.filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/target"), "T"));
    QVERIFY(QDir().mkpath(dir));
    for (const QString &item : setup) {
        const QString path = dir + QLatin1Char('/') + item.mid(2).section(QLatin1Char('='), 0, 0);
        const QString value = item.section(QLatin1Char('='), 1);
        if (item.startsWith(QLatin1String("l:")))
            QVERIFY(QFile::link(value, path));
        else
            QVERIFY(writeFile(path, value.toUtf8()));
    }

    Compress c;
    configure(c, settings);
    QSignalSpy skips(&c, &Compress::entrySkipped);
    QCOMPARE(unpackInto(c, archive, dir), success);
    QCOMPARE(describe(dir, settings.contains(QLatin1String("metadata"))), tree);
    QStringList skippedNames;
    for (const QList<QVariant> &signal : std::as_const(skips))
        skippedNames << signal.at(0).toString();
    QCOMPARE(skippedNames, skipped);
    // Nothing outside was touched.
    QCOMPARE(describe(outside), QStringList{"target=f T"});
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("p"))));
}

void tst_SpecialUnpack::againstTools_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("settings");
    for (const char *writer : {"tar", "bsdtar"}) {
        QTest::addRow("%s, off", writer) << writer << QString("metadata");
        QTest::addRow("%s, on", writer) << writer << QString("metadata special xattrs");
    }
}

/*
    A tree of a file, a folder, a pipe and (as root) a device, with user attributes (one with
    '=' and a zero byte in its value) and as root a trusted one, packed by GNU tar or bsdtar. On,
    unpacking gives what the writer itself unpacks; off, the special files are skipped and no
    attribute is set.
*/
void tst_SpecialUnpack::againstTools()
{
    QFETCH(QString, writer);
    QFETCH(QString, settings);
    const QString tool = findTool(writer.toLatin1().constData());
    if (tool.isEmpty())
        QSKIP("the writer is not installed");
    QTemporaryDir base;
    if (!userAttributesWork(base.path()))
        QSKIP("this file system keeps no user attributes");
    const bool root = ::geteuid() == 0;
    const QString source = base.filePath(QStringLiteral("src"));
    QVERIFY(writeFile(source + QStringLiteral("/d/f"), "F"));
    const QByteArray folder = QFile::encodeName(source + QStringLiteral("/d"));
    const QByteArray file = folder + "/f";
    const QByteArray pipe = folder + "/p";
    QVERIFY(::mkfifo(pipe.constData(), 0640) == 0);
    QVERIFY(::chmod(file.constData(), 0604) == 0);
    QVERIFY(::setxattr(file.constData(), "user.odd", "a=b\0c", 5, 0) == 0);
    QVERIFY(::setxattr(folder.constData(), "user.dir", "D", 1, 0) == 0);
    if (root) {
        QVERIFY(::mknod((folder + "/c").constData(), S_IFCHR | 0620, ::makedev(1, 3)) == 0);
        QVERIFY(::setxattr(file.constData(), "trusted.t", "T", 1, 0) == 0);
    }
    const QString archivePath = base.filePath(QStringLiteral("a.tar"));
    const QStringList packOptions = writer == QLatin1String("tar")
            ? QStringList{"--xattrs", "--xattrs-include=*"}
            : QStringList();
    QVERIFY(run(tool, packOptions + QStringList{"-cf", archivePath, "-C", source, "d"}));

    const QString ours = base.filePath(QStringLiteral("ours"));
    Compress c;
    configure(c, settings);
    QSignalSpy skips(&c, &Compress::entrySkipped);
    QVERIFY2(unpackInto(c, readFile(archivePath), ours), qPrintable(c.errorString()));

    const bool on = settings.contains(QLatin1String("special"));
    if (on) {
        const QString theirs = base.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs));
        const QStringList unpackOptions = writer == QLatin1String("tar")
                ? QStringList{"--xattrs", "--xattrs-include=*", "-xpf"}
                : QStringList{"-xpf"};
        QVERIFY(run(tool, unpackOptions + QStringList{archivePath, "-C", theirs}));
        QCOMPARE(describe(ours, true), describe(theirs, true));
        QVERIFY(describe(ours).contains(QStringLiteral("d/p=p")));
        QCOMPARE(skips.size(), 0);
    } else {
        const QStringList tree = describe(ours, true);
        QCOMPARE(tree, (QStringList{"d/f=f F 604", "d=d 755"}));
        QCOMPARE(skips.size(), root ? 2 : 1);
    }
}

void tst_SpecialUnpack::attributesRefused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("tree");

    const bool root = ::geteuid() == 0;
    const QByteArray zeroInName("user.a\0b", 8);
    QTest::newRow("a zero byte in the name: refused, not cut short")
            << withAttributes(fileEntry("f", "F"), {{zeroInName, "1"}}) + fileEntry("g", "G")
                    + endBlocks()
            << QString("xattrs")
            << QString("Cannot restore the extended attribute user.a\\x00b of f")
            << QStringList{"f=f F", "g=f G"};
    if (root) {
        QTest::newRow("a namespace the system has not")
                << withAttributes(fileEntry("f", "F"), {{"bogus.x", "1"}, {"user.ok", "2"}})
                        + fileEntry("g", "G") + endBlocks()
                << QString("xattrs")
                << QString("Cannot restore the extended attribute bogus.x of f")
                << QStringList{"f=f F {user.ok=2}", "g=f G"};
    }
    // The kernel takes user attributes on files and folders only: on a link they are passed
    // over in silence.
    QTest::newRow("user attribute on a link, passed over")
            << withAttributes(RawHeader("l", 0, '2').set(LinkNameOffset, "f").finished(),
                              {{"user.x", "1"}})
                    + endBlocks()
            << QString("xattrs") << QString() << QStringList{"l=l f"};
    // Refused names take their attributes with them: nothing lands where they lead, nor on the
    // entry read next.
    QTest::newRow("attributes of a refused name")
            << withAttributes(fileEntry("../f", "F"), {{"user.x", "1"}})
                    + withAttributes(fileEntry("o/f", "F"), {{"user.y", "2"}})
                    + fileEntry("g", "G") + endBlocks()
            << QString("xattrs keep-going")
            << QString("Entry ../f would be unpacked outside the target directory")
            << QStringList{"g=f G"};
    QTest::newRow("off: attributes not applied")
            << withAttributes(fileEntry("f", "F"), {{"user.x", "1"}}) + endBlocks() << QString()
            << QString() << QStringList{"f=f F"};
}

void tst_SpecialUnpack::attributesRefused()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, settings);
    QFETCH(QString, error);
    QFETCH(QStringList, tree);
    QTemporaryDir base;
    if (!userAttributesWork(base.path()))
        QSKIP("this file system keeps no user attributes");
    const QString dir = base.filePath(QStringLiteral("t"));
    const QString outside = base.filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/f"), "O"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::link(QStringLiteral("../outside"), dir + QStringLiteral("/o")));

    Compress c;
    configure(c, settings);
    QSignalSpy failed(&c, &Compress::entryFailed);
    QCOMPARE(unpackInto(c, archive, dir), error.isEmpty());
    tree << QStringLiteral("o=l ../outside");
    tree.sort();
    QCOMPARE(describe(dir), tree);
    QCOMPARE(describe(outside), QStringList{"f=f O"});
    if (error.isEmpty())
        return;
    QCOMPARE(c.errorString().left(error.size()), error);
    QVERIFY(!failed.isEmpty());
    const Failure first = failed.first().at(0).value<Failure>();
    if (first.operation == Failure::RestoringMetadata)
        QCOMPARE(first.entry, QStringLiteral("f"));
}

/*
    An account that may not make devices: the device is reported as without the setting and the
    job succeeds, while the pipe is made all the same.
*/
void tst_SpecialUnpack::devicesAsUser()
{
    const QByteArray archive = specialEntry("c", '3') + specialEntry("p", '6') + fileEntry("f", "F")
            + endBlocks();
    if (::geteuid() == 0) {
        if (findTool("setpriv").isEmpty())
            QSKIP("as root devices can be made, and setpriv is not there to drop it");
        QByteArray output;
        const bool passed = runAsNobody(QStringLiteral("devicesAsUser"), &output,
                                        {"--inh-caps=-all", "--bounding-set=-all"});
        QVERIFY2(passed, output.constData());
        return;
    }
    QTemporaryDir dir;
    Compress c;
    configure(c, QStringLiteral("special"));
    QSignalSpy skips(&c, &Compress::entrySkipped);
    QVERIFY2(unpackInto(c, archive, dir.path()), qPrintable(c.errorString()));
    QCOMPARE(describe(dir.path()), (QStringList{"f=f F", "p=p"}));
    QCOMPARE(skips.size(), 1);
    QCOMPARE(skips.at(0).at(0).toString(), QStringLiteral("c"));
    QCOMPARE(skips.at(0).at(1).toString(), QStringLiteral("character device, not unpacked"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_SpecialUnpack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_specialunpack.moc"
