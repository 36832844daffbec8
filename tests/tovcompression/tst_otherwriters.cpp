// SPDX-License-Identifier: BSD-3-Clause
// Archives as other programs write them, byte by byte, read with tar compatibility: Solaris
// headers, GNU tar's incremental directories, odd pax times, volume labels, ustar variants and
// rewritten sparse maps. The reader's entries are checked exactly; the unpacked tree is the one
// bsdtar (and GNU tar, where it agrees) unpacks from the same archive.

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace TestSupport;
using TOV::Compress;

namespace {

const QByteArray Content = "content";

QByteArray file(const QByteArray &name, const QByteArray &data = Content,
                const QByteArray &magic = GnuMagic)
{
    return RawHeader(name, data.size(), '0', magic).finished() + padded(data);
}

// A header of type with data, padded.
QByteArray withData(const QByteArray &name, char type, const QByteArray &data)
{
    return RawHeader(name, data.size(), type).finished() + padded(data);
}

// A file after a pax header holding one record.
QByteArray paxFile(const QByteArray &key, const QByteArray &value)
{
    return paxHeader(paxRecord(key, value)) + file("file.txt");
}

// A header with the magic and version given, and "pre" in the POSIX prefix field.
QByteArray magicFile(const QByteArray &magic)
{
    return RawHeader("file.txt", Content.size(), '0', magic)
                   .set(PrefixOffset, "pre")
                   .finished()
            + padded(Content);
}

/*
    GNU tar's pax sparse format 1.0 for "s": 512 bytes of 'a' at 0 and "xyz" at 4096 of 8192.
    The map's text is mapped by rewrite, as other programs leave it; its blocks count in the
    stored size, as do extraBlocks zero blocks between it and the data.
*/
QByteArray sparse10(const std::function<QByteArray(const QByteArray &)> &rewrite,
                    int extraBlocks = 0)
{
    const QByteArray map = padded(rewrite("2\n0\n512\n4096\n3\n"));
    const QByteArray data = QByteArray(Block, 'a') + "xyz";
    const QByteArray records = paxRecord("GNU.sparse.major", "1")
            + paxRecord("GNU.sparse.minor", "0") + paxRecord("GNU.sparse.name", "s")
            + paxRecord("GNU.sparse.realsize", "8192");
    const qint64 stored = map.size() + extraBlocks * Block + data.size();
    return paxHeader(records)
            + RawHeader("GNUSparseFile.1/s", stored, '0', PosixMagic).finished() + map
            + QByteArray(extraBlocks * Block, '\0') + padded(data);
}

QByteArray sparseContent()
{
    QByteArray content(8192, '\0');
    content.replace(0, Block, QByteArray(Block, 'a'));
    content.replace(4096, 3, "xyz");
    return content;
}

// Each number of a map text with zeros in front, up to digits.
QByteArray zeroPadded(const QByteArray &map, int digits)
{
    QByteArray result;
    for (const QByteArray &line : map.split('\n')) {
        if (!line.isEmpty())
            result += line.rightJustified(digits, '0') + '\n';
    }
    return result;
}

// An entry as the reader gives it: type, name, size, time with its fraction, owner name.
QString describeEntry(const Entry &entry)
{
    const TarFilter::FileInformations &fi = entry.info;
    const char *type = fi.fileType == TarFilter::directory ? "dir" : "file";
    return QStringLiteral("%1 %2 %3 %4.%5 %6")
            .arg(QLatin1String(type), fi.fileName)
            .arg(fi.fileSize)
            .arg(fi.modificationTime)
            .arg(fi.modificationNanoseconds)
            .arg(fi.userName);
}

// Every path below root with its type, content and time (seconds and nanoseconds).
QStringList describeTree(const QString &root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        QString text = QDir(root).relativeFilePath(path) + QLatin1Char(' ');
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            text += QStringLiteral("unreadable");
        } else if (S_ISDIR(status.st_mode)) {
            text += QStringLiteral("folder");
        } else {
            QFile content(path);
            content.open(QIODevice::ReadOnly);
            text += QStringLiteral("file %1 at %2.%3")
                            .arg(QString::fromLatin1(content.readAll().toHex().left(64)))
                            .arg(qint64(status.st_mtim.tv_sec))
                            .arg(qint64(status.st_mtim.tv_nsec));
        }
        result.append(text);
    }
    result.sort();
    return result;
}

QByteArray compressedArchive(const QByteArray &tar)
{
    return bzip2Compress(tar + endBlocks());
}

bool unpack(Compress &c, const QByteArray &compressed, const QString &target)
{
    QBuffer source;
    source.setData(compressed);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source, target);
    return c.waitForFinished();
}

} // namespace

class tst_OtherWriters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void refused_data();
    void refused();
};

void tst_OtherWriters::read_data()
{
    QTest::addColumn<QByteArray>("archive"); // without its end blocks
    QTest::addColumn<QStringList>("entries"); // as describeEntry() gives them
    QTest::addColumn<QStringList>("warnings"); // of the unpacking job
    QTest::addColumn<QStringList>("oracles"); // the programs that unpack the same tree
    QTest::addColumn<QString>("errorOff"); // the reader's failure without tar compatibility

    const QStringList both = {"bsdtar", "tar"};
    const QStringList bsdtar = {"bsdtar"};
    const QString plain = QStringLiteral("file file.txt 7 1700000000.0 user");

    // GNU tar unpacks the list as a file of the same name, then the entry over it.
    QTest::newRow("Solaris ACL header")
            << withData("file.txt", 'A', "01000000\0user::rw-,group::r--,other:r--\0"_qba)
                    + file("file.txt")
            << QStringList {plain} << QStringList {"An access control list at byte 0 not restored"}
            << both << "Unsupported fileType 65";
    QTest::newRow("Solaris ACL headers in a row, one warning")
            << withData("f", 'A', QByteArray(700, 'u')) + withData("f", 'A', "01000000\0"_qba)
                    + file("file.txt")
            << QStringList {plain} << QStringList {"An access control list at byte 0 not restored"}
            << bsdtar << "Unsupported fileType 65";
    QTest::newRow("Solaris extended header")
            << paxHeader(paxRecord("path", "renamed.txt"), 'X')
                    + file("file.txt")
            << QStringList {"file renamed.txt 7 1700000000.0 user"} << QStringList() << both
            << "The archive is not supported";
    // The listing spans two blocks: both are skipped.
    const QByteArray listing = QByteArray("Yfile.txt\0N", 11) + QByteArray(600, 'n') + '\0' + '\0';
    QTest::newRow("GNU incremental directory")
            << withData("dir/", 'D', listing) + file("dir/file.txt")
            << QStringList {"dir dir/ 0 1700000000.0 user", "file dir/file.txt 7 1700000000.0 user"}
            << QStringList() << both << "Unsupported fileType 68";

    // bsdtar counts a negative time's fraction upwards from its seconds, half a second later.
    QTest::newRow("pax mtime before 1970 with a fraction")
            << paxFile("mtime", "-12345.5")
            << QStringList {"file file.txt 7 -12346.500000000 user"} << QStringList()
            << QStringList {"tar"} << "The archive is not supported";
    QTest::newRow("pax mtime with thirty fraction digits")
            << paxFile("mtime", "1700000000.123456789" + QByteArray(21, '7'))
            << QStringList {"file file.txt 7 1700000000.123456789 user"} << QStringList() << both
            << "The archive is not supported";
    // GNU tar keeps the header's time and fails at the end.
    QTest::newRow("pax mtime beyond 2^63")
            << paxFile("mtime", QByteArray(23, '9'))
            << QStringList {"file file.txt 7 9223372036854775807.0 user"} << QStringList()
            << bsdtar << "The archive is not supported";
    QTest::newRow("pax mtime beyond 2^63 with a fraction")
            << paxFile("mtime", QByteArray(23, '9') + ".5")
            << QStringList {"file file.txt 7 9223372036854775807.0 user"} << QStringList()
            << bsdtar << "The archive is not supported";
    QTest::newRow("pax mtime below -2^63")
            << paxFile("mtime", "-" + QByteArray(23, '9'))
            << QStringList {"file file.txt 7 -9223372036854775808.0 user"} << QStringList()
            << bsdtar << "The archive is not supported";
    QTest::newRow("pax atime beyond 2^63")
            << paxFile("atime", QByteArray(23, '9')) << QStringList {plain} << QStringList()
            << bsdtar << "The archive is not supported";

    // GNU tar skips to the next header and fails at the end.
    const QByteArray minusOne(12, '\xff');
    QTest::newRow("volume label of size -1")
            << RawHeader("label", 0, 'V').set(SizeOffset, minusOne).finished() + file("file.txt")
            << QStringList {plain} << QStringList() << bsdtar
            << "Invalid size field in the header of label";
    QTest::newRow("V7 volume label of size -512")
            << RawHeader("label", 0, 'V', NoMagic)
                            .set(SizeOffset, QByteArray(10, '\xff') + "\xfe\x00"_qba)
                            .finished()
                    + file("file.txt")
            << QStringList {plain} << QStringList() << bsdtar
            << "Invalid size field in the header of label";

    QTest::newRow("ustar magic without version, as Java archivers write it")
            << magicFile("ustar\0\0\0"_qba) << QStringList {"file pre/file.txt 7 1700000000.0 user"}
            << QStringList() << both << "The archive is not supported";
    QTest::newRow("ustar magic with a blank version")
            << magicFile("ustar\0 \0"_qba) << QStringList {"file pre/file.txt 7 1700000000.0 user"}
            << QStringList() << both << "The archive is not supported";

    // GNU tar takes more than twenty digits for an overflow.
    const QString sparse = QStringLiteral("file s 8192 1700000000.0 user");
    QTest::newRow("pax 1.0 sparse map with zero-padded numbers")
            << sparse10([](const QByteArray &map) { return zeroPadded(map, 99); })
            << QStringList {sparse} << QStringList() << bsdtar << "The archive is not supported";
    QTest::newRow("pax 1.0 sparse map with bytes after it")
            << sparse10([](const QByteArray &map) { return map + "\n\n   "; })
            << QStringList {sparse} << QStringList() << both << "The archive is not supported";
}

// Read with tar compatibility as bsdtar reads it; unpacked to the tree the oracles unpack.
void tst_OtherWriters::read()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, oracles);
    QFETCH(QString, errorOff);

    const QByteArray tar = archive + endBlocks();
    QBuffer device;
    device.setData(tar);
    device.open(QIODevice::ReadOnly);
    QList<Entry> read;
    QString error;
    QVERIFY2(readArchive(&device, true, &read, &error), qPrintable(error));
    QStringList described;
    for (const Entry &entry : std::as_const(read))
        described.append(describeEntry(entry));
    QCOMPARE(described, entries);
    for (const Entry &entry : std::as_const(read)) {
        if (entry.info.fileName == "s")
            QCOMPARE(entry.data, sparseContent());
        else if (entry.info.fileType != TarFilter::directory)
            QCOMPARE(entry.data, Content);
    }

    // Without the setting, as before.
    QBuffer again;
    again.setData(tar);
    again.open(QIODevice::ReadOnly);
    read.clear();
    QVERIFY(!readArchive(&again, false, &read, &error));
    QCOMPARE(error, errorOff);

    QTemporaryDir dir;
    Compress c;
    c.setTarCompatible(true);
    c.setRestoreMetadata(true);
    QSignalSpy warned(&c, &Compress::warning);
    QVERIFY2(unpack(c, compressedArchive(archive), dir.filePath("ours")),
             qPrintable(c.errorString()));
    QStringList texts;
    for (const QList<QVariant> &signal : std::as_const(warned))
        texts.append(signal.at(0).toString());
    QCOMPARE(texts, warnings);
    const QStringList ours = describeTree(dir.filePath("ours"));
    QVERIFY(!ours.isEmpty());

    QFile plainTar(dir.filePath("a.tar"));
    QVERIFY(plainTar.open(QIODevice::WriteOnly) && plainTar.write(tar) == tar.size());
    plainTar.close();
    for (const QString &program : std::as_const(oracles)) {
        const QString tool = findTool(qPrintable(program));
        if (tool.isEmpty()) {
            qWarning("%s is not installed: not compared", qPrintable(program));
            continue;
        }
        const QString theirs = dir.filePath(program);
        QDir().mkpath(theirs);
        QVERIFY(run(tool, {"-xf", plainTar.fileName(), "-C", theirs}));
        QCOMPARE(describeTree(theirs), ours);
    }
}

void tst_OtherWriters::refused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("error");

    // bsdtar and GNU tar take the block for data and unpack wrong bytes in silence.
    QTest::newRow("pax 1.0 sparse map followed by a block of padding")
            << sparse10([](const QByteArray &map) { return map; }, 1) << "Invalid sparse map in s";
    // bsdtar: "Line too long"; GNU tar: an overflow.
    QTest::newRow("pax 1.0 sparse map with a number of 100 digits")
            << sparse10([](const QByteArray &map) { return zeroPadded(map, 100); })
            << "Invalid sparse map in s";
    // A record that is no number stays a failure, as it is without a time beyond range.
    QTest::newRow("pax mtime beyond 2^63 with letters")
            << paxFile("mtime", QByteArray(23, '9') + "x")
            << "Invalid value of mtime in the extended header of PaxHeader/f";
    // A version of other digits names a format this reader does not know.
    QTest::newRow("ustar magic of version 01")
            << magicFile("ustar\0"
                         "01"_qba)
            << "The archive is not supported";
    QTest::newRow("Solaris ACL header, then the end")
            << withData("f", 'A', "01000000\0"_qba) << "Unexpected end of inputstream";
}

// What neither program reads as written is refused, with its reason.
void tst_OtherWriters::refused()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, error);
    QBuffer device;
    device.setData(archive + endBlocks());
    device.open(QIODevice::ReadOnly);
    QList<Entry> read;
    QString text;
    QVERIFY(!readArchive(&device, true, &read, &text));
    QCOMPARE(text, error);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_OtherWriters test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_otherwriters.moc"
