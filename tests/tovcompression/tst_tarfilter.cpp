// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_testsupport.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <limits>

using TOV::TarFilter;
using namespace TestSupport;

Q_DECLARE_METATYPE(TarFilter::FileInformations)
Q_DECLARE_METATYPE(TarFilter::FileType)

namespace {

QString userName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Builds a header record for a table row; the time is fixed so that headers compare.
struct Record
{
    TarFilter::FileInformations fi;

    Record()
    {
        fi.fileName = QStringLiteral("file.txt");
        fi.modificationTime = 0;
    }
    Record &name(const QString &value)
    {
        fi.fileName = value;
        return *this;
    }
    Record &size(qint64 value)
    {
        fi.fileSize = value;
        return *this;
    }
    Record &uid(quint32 value)
    {
        fi.uid = value;
        return *this;
    }
    Record &gid(quint32 value)
    {
        fi.gid = value;
        return *this;
    }
    Record &user(const QString &value)
    {
        fi.userName = value;
        return *this;
    }
    Record &group(const QString &value)
    {
        fi.groupName = value;
        return *this;
    }
    Record &time(qint64 value)
    {
        fi.modificationTime = value;
        return *this;
    }
    Record &type(TarFilter::FileType value)
    {
        fi.fileType = value;
        return *this;
    }
    Record &permissions(quint32 value)
    {
        fi.permissions = value;
        return *this;
    }
};

} // namespace

class tst_TarFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // writing
    void headerFields_data();
    void headerFields();
    void memoryEntries_data();
    void memoryEntries();
    void currentTimeForMinusOne();
    void checksumOfEveryHeader();
    void longNames_data();
    void longNames();
    void dataPadding_data();
    void dataPadding();
    void endOfArchive();
    void negativeSizeRefused();
    void largeNumbers_data();
    void largeNumbers();
    void timeOnDiskKept_data();
    void timeOnDiskKept();
    void writeFailures_data();
    void writeFailures();
    void deviceChecks_data();
    void deviceChecks();
    void addFile();
    void addFileFailures_data();
    void addFileFailures();
    void progress_data();
    void progress();
    void abortWriting();

    // reading
    void emptyDevice();
    void readFailures_data();
    void readFailures();
    void readAccepted_data();
    void readAccepted();
    void directories_data();
    void directories();
    void unfetchedDataSkipped();
    void dataBeforeHeader();
    void largeSizeFields_data();
    void largeSizeFields();
    void byteArrayTargetIsReplaced();
    void abortReading();

    // other programs' archives, links
    void nonUtf8Names_data();
    void nonUtf8Names();
    void readModes_data();
    void readModes();
    void endOfArchiveStopsReading();
    void paxRecords_data();
    void paxRecords();
    void notices_data();
    void notices();
    void modeField_data();
    void modeField();
    void sparseFiles_data();
    void sparseFiles();
    void sparseFailures_data();
    void sparseFailures();
    void sparseHolesStayHoles();
    void addLinks_data();
    void addLinks();
    void storeLinks();
};

void tst_TarFilter::headerFields_data()
{
    QTest::addColumn<TarFilter::FileInformations>("fi");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("expected");

    using R = Record;
    const QString name100(100, QLatin1Char('x'));
    QTest::newRow("default mode 044") << R().fi << ModeOffset << "0000044\0"_qba;
    QTest::newRow("mode digits are Qt's hex flags")
            << R().permissions(0x755).fi << ModeOffset << "0000755\0"_qba;
    QTest::newRow("owner flags are not written")
            << R().permissions(0x7640).fi << ModeOffset << "0000640\0"_qba;
    QTest::newRow("uid octal") << R().uid(1000).fi << UidOffset << "0001750\0"_qba;
    QTest::newRow("largest uid") << R().uid(07777777).fi << UidOffset << "7777777\0"_qba;
    QTest::newRow("gid octal") << R().gid(100).fi << GidOffset << "0000144\0"_qba;
    QTest::newRow("size octal") << R().size(3).fi << SizeOffset << "00000000003\0"_qba;
    QTest::newRow("directory size is 0")
            << R().type(TarFilter::directory).size(100).fi << SizeOffset << "00000000000\0"_qba;
    QTest::newRow("time 0") << R().fi << MtimeOffset << "00000000000\0"_qba;
    QTest::newRow("time octal") << R().time(1700000000).fi << MtimeOffset << "14524770400\0"_qba;
    QTest::newRow("regular file type") << R().fi << TypeOffset << "0"_qba;
    QTest::newRow("directory type") << R().type(TarFilter::directory).fi << TypeOffset << "5"_qba;
    QTest::newRow("magic with three blanks") << R().fi << MagicOffset << "ustar   "_qba;
    QTest::newRow("user name") << R().user(QStringLiteral("alice")).fi << UserNameOffset
                               << "alice\0"_qba;
    QTest::newRow("user name cut to 31 bytes") << R().user(QString(40, QLatin1Char('u'))).fi
                                               << UserNameOffset << QByteArray(31, 'u') + '\0';
    QTest::newRow("group name") << R().group(QStringLiteral("staff")).fi << GroupNameOffset
                                << "staff\0"_qba;
    QTest::newRow("one leading slash dropped")
            << R().name(QStringLiteral("/a/b")).fi << 0 << "a/b\0"_qba;
    QTest::newRow("only one slash dropped")
            << R().name(QStringLiteral("//a")).fi << 0 << "/a\0"_qba;
    QTest::newRow("UTF-8 name") << R().name(QStringLiteral("gr\u00fc\u00dfe")).fi << 0
                                << "gr\xc3\xbc\xc3\x9f"
                                   "e\0"_qba;
    // No terminating zero: the mode follows at once.
    QTest::newRow("100 bytes fill the name field")
            << R().name(name100).fi << 0 << name100.toLatin1() + "0000044";
}

void tst_TarFilter::headerFields()
{
    QFETCH(TarFilter::FileInformations, fi);
    QFETCH(int, offset);
    QFETCH(QByteArray, expected);

    QByteArray data(fi.fileType == TarFilter::directory ? 0 : fi.fileSize, 'd');
    QString error;
    const QByteArray archive = writeArchive(
            [&](TarFilter &tar) {
                QBuffer source(&data);
                source.open(QIODevice::ReadOnly);
                return tar.addData(fi, &source);
            },
            &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(archive.mid(offset, expected.size()), expected);
    // The header and the padded data: never a long-name entry, never data after a directory.
    QCOMPARE(archive.size(), Block + padded(data).size());
}

void tst_TarFilter::memoryEntries_data()
{
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<char>("type");
    QTest::addColumn<int>("length");
    QTest::newRow("file") << false << "0000644\0"_qba
                          << "00000000003\0"_qba << '0' << 2 * Block;
    QTest::newRow("directory") << true << "0000755\0"_qba
                               << "00000000000\0"_qba << '5' << Block;
}

void tst_TarFilter::memoryEntries()
{
    QFETCH(bool, isDirectory);
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, size);
    QFETCH(char, type);
    QFETCH(int, length);

    const QByteArray archive = writeArchive([&](TarFilter &tar) {
        return tar.addData(QStringLiteral("entry"), "abc", isDirectory);
    });
    QCOMPARE(archive.size(), length);
    QCOMPARE(archive.mid(ModeOffset, 8), mode);
    QCOMPARE(archive.mid(SizeOffset, 12), size);
    QCOMPARE(archive.at(TypeOffset), type);
    QCOMPARE(archive.mid(UidOffset, 8), octal(getuid(), 7));
    QCOMPARE(archive.mid(GidOffset, 8), octal(getgid(), 7));
    QCOMPARE(QString::fromUtf8(archive.mid(UserNameOffset, 32).constData()), userName(getuid()));
    QCOMPARE(QString::fromUtf8(archive.mid(GroupNameOffset, 32).constData()), groupName(getgid()));
    if (!isDirectory)
        QCOMPARE(archive.mid(Block), padded("abc"));
}

void tst_TarFilter::currentTimeForMinusOne()
{
    const qint64 before = std::time(nullptr);
    const QByteArray archive = writeArchive(
            [](TarFilter &tar) { return tar.addData(QStringLiteral("now"), "x", false); });
    const qint64 after = std::time(nullptr);
    bool ok = false;
    const qint64 written = archive.mid(MtimeOffset, 11).toLongLong(&ok, 8);
    QVERIFY(ok);
    QVERIFY(written >= before && written <= after);
}

void tst_TarFilter::checksumOfEveryHeader()
{
    const QByteArray archive = writeArchive([](TarFilter &tar) {
        return tar.addData(QStringLiteral("dir/"), QByteArray(), true)
                && tar.addData(nameOfLength(300), pattern(700), false)
                && tar.addData(QStringLiteral("dir/\u00e4\u00f6\u00fc"), "\xff\xff\xff", false);
    });
    // Headers: 0; 1 (long name), 2 its name block, 3, 4-5 its data; 6.
    for (int block : {0, 1, 3, 6}) {
        const QByteArray header = archive.mid(block * Block, Block);
        QVERIFY2(header.mid(MagicOffset, 5) == "ustar", qPrintable(QString::number(block)));
        QByteArray blanked = header;
        blanked.replace(ChecksumOffset, 8, QByteArray(8, ' '));
        QCOMPARE(header.mid(ChecksumOffset, 8), octal(byteSum(blanked), 6) + ' ');
    }
}

void tst_TarFilter::longNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nameBlocks"); // -1: refused
    QTest::newRow("100 bytes: no long name") << nameOfLength(TarFilter::NameFieldLength) << 0;
    QTest::newRow("101 bytes") << nameOfLength(TarFilter::NameFieldLength + 1) << 1;
    QTest::newRow("511 bytes") << nameOfLength(Block - 1) << 1;
    QTest::newRow("512 bytes: zero in a second block")
            << nameOfLength(TarFilter::MaximumNameLength) << 2;
    QTest::newRow("512 bytes UTF-8")
            << nameOfLength(TarFilter::MaximumNameLength, QStringLiteral("\u00e9")) << 2;
    QTest::newRow("513 bytes refused") << nameOfLength(TarFilter::MaximumNameLength + 1) << -1;
    QTest::newRow("513 bytes with a leading slash")
            << QLatin1Char('/') + nameOfLength(TarFilter::MaximumNameLength) << 2;
}

void tst_TarFilter::longNames()
{
    QFETCH(QString, name);
    QFETCH(int, nameBlocks);

    QString error;
    const QByteArray archive =
            writeArchive([&](TarFilter &tar) { return tar.addData(name, "data", false); }, &error);
    if (nameBlocks < 0) {
        QCOMPARE(error, QStringLiteral("Can't handle filenames with more then 512 bytes"));
        QCOMPARE(archive.size(), 0);
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QByteArray stored = name.toUtf8();
    if (stored.startsWith('/'))
        stored.remove(0, 1);

    const int entryHeader = nameBlocks == 0 ? 0 : (1 + nameBlocks) * Block;
    QCOMPARE(archive.size(), entryHeader + 2 * Block);
    QCOMPARE(archive.mid(entryHeader, 100), stored.left(100).leftJustified(100, '\0'));
    if (nameBlocks == 0)
        return;

    const QByteArray longHeader = archive.left(Block);
    QCOMPARE(longHeader.left(14), "././@LongLink\0"_qba);
    QCOMPARE(longHeader.mid(SizeOffset, 12), octal(stored.size() + 1, 11));
    QCOMPARE(longHeader.at(TypeOffset), 'L');
    QCOMPARE(longHeader.mid(ModeOffset, 8), "0000044\0"_qba);
    QCOMPARE(longHeader.mid(UidOffset, 8), "0000000\0"_qba);
    QCOMPARE(longHeader.mid(GidOffset, 8), "0000000\0"_qba);
    QCOMPARE(longHeader.mid(MtimeOffset, 12), "00000000000\0"_qba);
    QCOMPARE(QString::fromUtf8(longHeader.mid(UserNameOffset, 32).constData()), userName(0));
    // The name, its terminating zero, zeros up to the block end.
    QCOMPARE(archive.mid(Block, nameBlocks * Block), padded(stored + '\0'));
}

void tst_TarFilter::dataPadding_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("length");
    QTest::newRow("empty: header alone") << 0 << Block;
    QTest::newRow("one byte") << 1 << 2 * Block;
    QTest::newRow("one block: no padding") << Block << 2 * Block;
    QTest::newRow("one byte into a second block") << Block + 1 << 3 * Block;
}

void tst_TarFilter::dataPadding()
{
    QFETCH(int, size);
    QFETCH(int, length);
    const QByteArray data = pattern(size);
    const QByteArray archive = writeArchive(
            [&](TarFilter &tar) { return tar.addData(QStringLiteral("f"), data, false); });
    QCOMPARE(archive.size(), length);
    QCOMPARE(archive.mid(Block), padded(data));
}

void tst_TarFilter::endOfArchive()
{
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TarFilter tar(&archive, {});
    QVERIFY(tar.writeEOS());
    QCOMPARE(archive.data(), endBlocks());

    LimitedDevice refusing(0);
    TarFilter refused(&refusing, {});
    QVERIFY(!refused.writeEOS());
    QVERIFY(!refused.error()); // writeEOS keeps no text
}

void tst_TarFilter::negativeSizeRefused()
{
    TarFilter::FileInformations fi;
    fi.fileName = nameOfLength(200); // nothing written: not even the long-name entry
    fi.fileSize = -1;
    QString lastError;
    const QByteArray archive = writeArchive(
            [&](TarFilter &tar) {
                QBuffer source;
                source.open(QIODevice::ReadOnly);
                return tar.addData(fi, &source);
            },
            &lastError);
    QCOMPARE(lastError,
             QStringLiteral("Can't add %1: size -1 does not fit into a tar header")
                     .arg(fi.fileName));
    QCOMPARE(archive.size(), 0);
}

void tst_TarFilter::largeNumbers_data()
{
    QTest::addColumn<TarFilter::FileInformations>("fi");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("expected");

    // Beyond the octal digits: 0x80 (0xff when negative), then two's complement, big-endian.
    using R = Record;
    QTest::newRow("uid past seven digits")
            << R().uid(010000000).fi << UidOffset << QByteArray::fromHex("8000000000200000");
    QTest::newRow("largest gid") << R().gid(0xffffffffu).fi << GidOffset
                                 << QByteArray::fromHex("80000000ffffffff");
    QTest::newRow("size just below 8 GiB: octal")
            << R().size(077777777777).fi << SizeOffset << "77777777777\0"_qba;
    QTest::newRow("size of 8 GiB") << R().size(Q_INT64_C(8) << 30).fi << SizeOffset
                                   << QByteArray::fromHex("800000000000000200000000");
    QTest::newRow("size of 9 GiB") << R().size(Q_INT64_C(9) << 30).fi << SizeOffset
                                   << QByteArray::fromHex("800000000000000240000000");
    QTest::newRow("largest size") << R().size(std::numeric_limits<qint64>::max()).fi << SizeOffset
                                  << QByteArray::fromHex("800000007fffffffffffffff");
    // -1 would be "now" here; timeOnDiskKept() writes it.
    QTest::newRow("two seconds before 1970")
            << R().time(-2).fi << MtimeOffset << QByteArray::fromHex("fffffffffffffffffffffffe");
    QTest::newRow("1900") << R().time(-2208988800).fi << MtimeOffset
                          << QByteArray::fromHex("ffffffffffffffff7c558180");
    QTest::newRow("last octal time, in 2242")
            << R().time(077777777777).fi << MtimeOffset << "77777777777\0"_qba;
    QTest::newRow("first time past 2242") << R().time(0100000000000).fi << MtimeOffset
                                          << QByteArray::fromHex("800000000000000200000000");
    QTest::newRow("earliest time") << R().time(std::numeric_limits<qint64>::min()).fi << MtimeOffset
                                   << QByteArray::fromHex("ffffffff8000000000000000");
}

// Written in the form GNU tar writes, and read back to the same value.
void tst_TarFilter::largeNumbers()
{
    QFETCH(TarFilter::FileInformations, fi);
    QFETCH(int, offset);
    QFETCH(QByteArray, expected);

    // The header goes out before the data: a source without data leaves the header alone.
    const QByteArray archive = writeArchive([&](TarFilter &tar) {
        QBuffer source;
        source.open(QIODevice::ReadOnly);
        return tar.addData(fi, &source);
    });
    QVERIFY(archive.size() >= Block);
    QCOMPARE(archive.mid(offset, expected.size()).toHex(), expected.toHex());

    QByteArray header = archive.left(Block);
    QBuffer device(&header);
    device.open(QIODevice::ReadOnly);
    TarFilter reader(&device, {});
    TarFilter::FileInformations read;
    QVERIFY2(reader.getData(read), qPrintable(reader.lastError()));
    QCOMPARE(read.uid, fi.uid);
    QCOMPARE(read.gid, fi.gid);
    QCOMPARE(read.fileSize, fi.fileSize);
    QCOMPARE(read.modificationTime, fi.modificationTime);
}

void tst_TarFilter::timeOnDiskKept_data()
{
    QTest::addColumn<qint64>("mtime");
    // -1 in a record given to addData() means "now"; on disk it is a second before 1970.
    QTest::newRow("second before 1970") << qint64(-1);
    QTest::newRow("1950") << qint64(-631152000);
    QTest::newRow("epoch") << qint64(0);
    QTest::newRow("2300") << qint64(10413792000);
}

void tst_TarFilter::timeOnDiskKept()
{
    QFETCH(qint64, mtime);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dated"));
    QVERIFY(writeFile(path, "x"));
    const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &status) == 0);
    if (status.st_mtim.tv_sec != mtime)
        QSKIP("the file system does not keep this time");

    QByteArray archive =
            writeArchive([&](TarFilter &tar) { return tar.addFile(path, QStringLiteral("f")); });
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&device, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].info.modificationTime, mtime);
}

void tst_TarFilter::writeFailures_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("available");
    QTest::addColumn<QString>("error");

    QTest::newRow("header") << qint64(0) << "f" << 10 << 10 << "Error writing to QIODevice";
    QTest::newRow("long-name block")
            << qint64(Block) << nameOfLength(150) << 10 << 10 << "Error writing to QIODevice";
    QTest::newRow("data") << qint64(Block) << "f" << 1000 << 1000
                          << "Could not write 1000 bytes to QIODevice";
    QTest::newRow("padding") << qint64(Block + 1000) << "f" << 1000 << 1000
                             << "Error writing to QIODevice";
    QTest::newRow("source shorter than its size")
            << qint64(1 << 20) << "f" << 20 << 10 << "Could not read 10 bytes from QIODevice";
}

void tst_TarFilter::writeFailures()
{
    QFETCH(qint64, budget);
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(int, available);
    QFETCH(QString, error);

    LimitedDevice archive(budget);
    TarFilter tar(&archive, {});
    TarFilter::FileInformations fi;
    fi.fileName = name;
    fi.fileSize = size;
    QByteArray data = pattern(available);
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    QVERIFY(!tar.addData(fi, &source));
    QVERIFY(tar.error());
    QCOMPARE(tar.lastError(), error);
}

void tst_TarFilter::deviceChecks_data()
{
    QTest::addColumn<bool>("reading");
    QTest::addColumn<int>("archiveMode");
    QTest::addColumn<int>("otherMode"); // -1: null device
    QTest::addColumn<QString>("error");

    const int ro = QIODevice::ReadOnly;
    const int wo = QIODevice::WriteOnly;
    QTest::newRow("add: no source") << false << wo << -1 << "No QIODevice for reading available";
    QTest::newRow("add: source not readable")
            << false << wo << wo << "QIODevice not opened for reading";
    QTest::newRow("add: archive not writable")
            << false << ro << ro << "QIODevice not opened for writing";
    QTest::newRow("get: archive not readable")
            << true << wo << wo << "QIODevice not opened for reading";
    QTest::newRow("get: no target") << true << ro << -1 << "No QIODevice for writing available";
    QTest::newRow("get: target not writable")
            << true << ro << ro << "QIODevice not opened for writing";
}

void tst_TarFilter::deviceChecks()
{
    QFETCH(bool, reading);
    QFETCH(int, archiveMode);
    QFETCH(int, otherMode);
    QFETCH(QString, error);

    QByteArray content = RawHeader("f", 1, '0').finished() + padded("x");
    QBuffer archive(&content);
    archive.open(QIODevice::OpenMode(archiveMode));
    QBuffer other;
    if (otherMode >= 0)
        other.open(QIODevice::OpenMode(otherMode));
    QIODevice *device = otherMode >= 0 ? &other : nullptr;

    TarFilter tar(&archive, {});
    if (reading) {
        TarFilter::FileInformations fi;
        if (archive.isReadable())
            QVERIFY(tar.getData(fi));
        QVERIFY(!tar.getData(device));
    } else {
        TarFilter::FileInformations fi;
        fi.fileName = QStringLiteral("f");
        QVERIFY(!tar.addData(fi, device));
    }
    QCOMPARE(tar.lastError(), error);
}

void tst_TarFilter::addFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("some file.bin"));
    const QByteArray data = pattern(3000);
    QVERIFY(writeFile(path, data));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    }
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(path, link));

    QBuffer archive;
    archive.open(QIODevice::ReadWrite);
    TarFilter writer(&archive, {});
    QVERIFY(writer.addFile(dir.path(), QStringLiteral("top/")));
    QVERIFY(writer.addFile(path, QStringLiteral("top/file")));
    QVERIFY(writer.addFile(link, QStringLiteral("top/link"))); // followed: a regular file
    QVERIFY(writer.addFile(path, QString())); // the path on disk names the entry
    QVERIFY(writer.writeEOS());

    archive.seek(0);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&archive, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 4);

    const QFileInfo dirInfo(dir.path());
    QCOMPARE(entries[0].info.fileName, QStringLiteral("top/"));
    QCOMPARE(entries[0].info.fileType, TarFilter::directory);
    QCOMPARE(entries[0].info.fileSize, 0);
    QCOMPARE(entries[0].info.permissions, 0x700u); // QTemporaryDir's mode

    for (int i : {1, 2, 3}) {
        const TarFilter::FileInformations &fi = entries[i].info;
        QCOMPARE(fi.fileType, TarFilter::regularFile);
        QCOMPARE(fi.fileSize, data.size());
        QCOMPARE(fi.permissions, 0x640u);
        QCOMPARE(fi.modificationTime, mtime.toSecsSinceEpoch());
        QCOMPARE(fi.uid, dirInfo.ownerId());
        QCOMPARE(fi.gid, dirInfo.groupId());
        QCOMPARE(fi.userName, dirInfo.owner());
        QCOMPARE(fi.groupName, dirInfo.group());
        QCOMPARE(entries[i].data, data);
    }
    QCOMPARE(entries[3].info.fileName, path.mid(1)); // absolute path, leading '/' dropped
}

void tst_TarFilter::addFileFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "missing"
                             << "File %1 does not exist";
    QTest::newRow("dangling link") << "dangling"
                                   << "File %1 does not exist";
    QTest::newRow("fifo") << "fifo"
                          << "%1 isn't a directory or a regular file";
    QTest::newRow("unreadable") << "unreadable"
                                << "Error opening %1 for reading";
}

void tst_TarFilter::addFileFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(kind);
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("unreadable")) {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(writeFile(path, "secret"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    }

    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TarFilter tar(&archive, {});
    QVERIFY(!tar.addFile(path, QStringLiteral("name")));
    QCOMPARE(tar.lastError(), error.arg(path));
    QCOMPARE(archive.size(), 0);
}

void tst_TarFilter::progress_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<qint64>>("calls");
    QTest::newRow("empty entry: no call") << 0 << QList<qint64>();
    QTest::newRow("one buffer") << 1024 << QList<qint64> {0};
    QTest::newRow("two and a half buffers") << 2560 << QList<qint64> {1536, 512, 0};
}

void tst_TarFilter::progress()
{
    QFETCH(int, size);
    QFETCH(QList<qint64>, calls);

    const QByteArray data = pattern(size);
    QList<qint64> writeCalls;
    QBuffer archive;
    archive.open(QIODevice::ReadWrite);
    TarFilter writer(&archive, [&](qint64 left) { writeCalls.append(left); });
    writer.setBufferSize(10); // raised to the smallest chunk, 1024
    QVERIFY(writer.addData(QStringLiteral("f"), data, false));
    QCOMPARE(writeCalls, calls);

    archive.seek(0);
    QList<qint64> readCalls;
    TarFilter reader(&archive, [&](qint64 left) { readCalls.append(left); });
    reader.setBufferSize(TarFilter::MinimumBufferSize);
    TarFilter::FileInformations fi;
    QByteArray read;
    QVERIFY(reader.getData(fi, read));
    QCOMPARE(read, data);
    QCOMPARE(readCalls, calls);
}

void tst_TarFilter::abortWriting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QVERIFY(writeFile(path, "content"));

    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TarFilter *current = nullptr;
    TarFilter tar(&archive, [&](qint64 left) {
        if (left > 0)
            current->abort(); // as another thread would, in the middle of an entry
    });
    current = &tar;
    tar.setBufferSize(TarFilter::MinimumBufferSize);
    QVERIFY(!tar.addFile(dir.filePath(QStringLiteral("missing")), QString()));
    const QString earlier = tar.lastError();

    QVERIFY(!tar.addData(QStringLiteral("big"), pattern(5000), false));
    QCOMPARE(tar.lastError(), earlier); // an abort keeps no text
    QCOMPARE(archive.size(), qint64(Block + 1024)); // stopped after the first chunk

    QVERIFY(!tar.addData(QStringLiteral("small"), "x", false));
    QVERIFY(!tar.addFile(path, QString()));
    QCOMPARE(tar.lastError(), earlier);
    QCOMPARE(archive.size(), qint64(Block + 1024));
    QVERIFY(tar.writeEOS()); // still allowed
}

void tst_TarFilter::emptyDevice()
{
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    EndGuardDevice guarded(&empty);
    TarFilter tar(&guarded, {});
    TarFilter::FileInformations fi;
    QVERIFY(!tar.getData(fi));
    QVERIFY(!tar.error());
}

void tst_TarFilter::readFailures_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("entriesBefore");
    QTest::addColumn<QString>("error");

    const QByteArray good = RawHeader("good", 3, '0').finished() + padded("abc");

    QTest::newRow("short header") << good + QByteArray(100, 'x') << 1
                                  << "Error reading from QIODevice! needed: 512, got: 100";
    QTest::newRow("garbage") << QByteArray(Block, 'g') << 0 << "The archive is not supported";
    QTest::newRow("POSIX ustar") << RawHeader("p", 0, '0',
                                              "ustar\0"
                                              "00"_qba)
                                            .finished()
                                 << 0 << "The archive is not supported";

    RawHeader changed("checked", 0, '0');
    const QByteArray original = changed.finished();
    const quint32 stored = original.mid(ChecksumOffset, 6).toUInt(nullptr, 8);
    QByteArray broken = original;
    broken[0] = 'd'; // 'c' + 1
    QTest::newRow("one changed header byte")
            << broken << 0
            << QStringLiteral("Checksum does not match! needed: %1, got: %2")
                       .arg(stored)
                       .arg(stored + 1);

    // After the first block a wrong checksum is damage, named by its offset, with magic or
    // without; a block of data where a header belongs is no different.
    const QString damage = QStringLiteral(
            "Damaged header at byte 1024 (checksum does not match! needed: %1, got: %2)");
    QTest::newRow("one changed byte in a later header")
            << good + broken << 1 << damage.arg(stored).arg(stored + 1);
    QByteArray noMagic = original;
    noMagic.replace(MagicOffset, 8, QByteArray(8, '\0'));
    QTest::newRow("later header with its magic zeroed")
            << good + noMagic << 1 << damage.arg(stored).arg(stored - byteSum(GnuMagic));
    QTest::newRow("later block of data") << good + QByteArray(Block, 'g') << 1
                                         << damage.arg(0).arg(Block * 'g' - 8 * 'g' + 8 * ' ');
    QTest::newRow("first header with its magic zeroed")
            << noMagic << 0 << "The archive is not supported";

    QTest::newRow("symbolic link")
            << good + RawHeader("link", 0, '2').finished() << 1 << "Unsupported fileType 50";
    QTest::newRow("hard link") << RawHeader("hard", 0, '1').finished() << 0
                               << "Unsupported fileType 49";
    QTest::newRow("pax header with GNU magic")
            << RawHeader("pax", 0, 'x').finished() << 0 << "Unsupported fileType 120";
    QTest::newRow("type byte above 0x7f")
            << RawHeader("high", 0, char(0xc8)).finished() << 0 << "Unsupported fileType -56";
    QTest::newRow("long-named symbolic link")
            << gnuLongName(nameOfLength(150).toUtf8()) + RawHeader("link", 0, '2').finished() << 0
            << "Unsupported fileType 50";
    QTest::newRow("long name, then the end") << gnuLongName(nameOfLength(150).toUtf8())
                    + endBlocks() << 0 << "Unexpected end of inputstream";
    QTest::newRow("long name cut short") << gnuLongName(nameOfLength(700).toUtf8()).left(2 * Block)
                                         << 0 << "Unexpected end of inputstream";
    QTest::newRow("long name beyond 64 KiB")
            << RawHeader("././@LongLink", TarFilter::MaximumLongNameSize + 1, 'L').finished() << 0
            << "Long name of 65537 bytes is not supported (at most 65536)";
    QTest::newRow("size with a non-octal digit")
            << RawHeader("bad", 0, '0').set(SizeOffset, "00000000009\0"_qba).finished() << 0
            << "Invalid size field in the header of bad";
    QTest::newRow("size field blank")
            << RawHeader("bad", 0, '0').set(SizeOffset, QByteArray(12, ' ')).finished() << 0
            << "Invalid size field in the header of bad";
    QTest::newRow("negative base-256 size")
            << RawHeader("bad", 0, '0').set(SizeOffset, QByteArray(12, '\xff')).finished() << 0
            << "Invalid size field in the header of bad";
    QTest::newRow("data cut short")
            << good.left(Block + 2) << 0 << "Could not read 1 bytes from QIODevice";
    QTest::newRow("padding cut short")
            << good.left(Block + 3) << 0 << "Could not read 509 bytes from QIODevice";
    QTest::newRow("base-256 size of 2^63")
            << RawHeader("bad", 0, '0')
                       .set(SizeOffset, QByteArray::fromHex("800000008000000000000000"))
                       .finished()
            << 0 << "Invalid size field in the header of bad";
    QTest::newRow("base-256 size far beyond 2^63")
            << RawHeader("bad", 0, '0')
                       .set(SizeOffset, QByteArray::fromHex("bfffffffffffffffffffffff"))
                       .finished()
            << 0 << "Invalid size field in the header of bad";
    QTest::newRow("base-256 size with the sign bit")
            << RawHeader("bad", 0, '0')
                       .set(SizeOffset, QByteArray::fromHex("c00000000000000000000001"))
                       .finished()
            << 0 << "Invalid size field in the header of bad";
}

void tst_TarFilter::readFailures()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, entriesBefore);
    QFETCH(QString, error);

    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString lastError;
    QVERIFY(!readArchive(&device, &entries, &lastError));
    QCOMPARE(lastError, error);
    QCOMPARE(entries.size(), entriesBefore);
}

void tst_TarFilter::readAccepted_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("sizes");

    const QByteArray a = RawHeader("a", 3, '0').finished() + padded("abc");
    const QByteArray b = RawHeader("b/", 0, '5').finished();
    QTest::newRow("zero blocks between entries")
            << a + endBlocks() + b + endBlocks() << QStringList {"a", "b/"} << QList<qint64> {3, 0};
    QTest::newRow("no end blocks") << a + b << QStringList {"a", "b/"} << QList<qint64> {3, 0};
    QTest::newRow("GNU tar's record fill")
            << a + QByteArray(20 * Block, '\0') << QStringList {"a"} << QList<qint64> {3};
    QTest::newRow("old-style regular file type")
            << RawHeader("old", 0, '\0').finished() << QStringList {"old"} << QList<qint64> {0};

    const QString longName = nameOfLength(700, QStringLiteral("\u00df"));
    QTest::newRow("long name over two blocks") << gnuLongName(longName.toUtf8())
                    + RawHeader("cut", 3, '0').finished() + padded("xyz") + endBlocks()
                                               << QStringList {longName} << QList<qint64> {3};
    QTest::newRow("long name without its zero") << RawHeader("././@LongLink", 4, 'L').finished()
                    + padded("abcd") + RawHeader("x", 0, '0').finished()
                                                << QStringList {"abcd"} << QList<qint64> {0};
    QTest::newRow("blank-padded numbers")
            << RawHeader("sp", 0, '0').set(SizeOffset, "     0     \0"_qba).finished()
            << QStringList {"sp"} << QList<qint64> {0};
    // Old tar programs summed signed bytes: the sum differs once a byte is 0x80 or above.
    const QString umlauts = QStringLiteral("gr\u00fc\u00dfe");
    QTest::newRow("checksum over signed bytes")
            << withSignedChecksum(RawHeader(umlauts.toUtf8(), 1, '0').block) + padded("x")
            << QStringList {umlauts} << QList<qint64> {1};
    QTest::newRow("second long name replaces the first")
            << gnuLongName("first") + gnuLongName(nameOfLength(300).toUtf8())
                    + RawHeader("cut", 1, '0').finished() + padded("x")
            << QStringList {nameOfLength(300)} << QList<qint64> {1};
}

void tst_TarFilter::directories_data()
{
    QTest::addColumn<QByteArray>("header"); // one block of data announced
    QTest::addColumn<TarFilter::FileType>("type");

    QTest::newRow("directory type")
            << RawHeader("d/", Block, '5').finished() << TarFilter::directory;
    QTest::newRow("directory type, no slash")
            << RawHeader("d", Block, '5').finished() << TarFilter::directory;
    // Archives from before the directory type mark directories by the slash alone.
    QTest::newRow("regular file type with a slash")
            << RawHeader("d/", Block, '0').finished() << TarFilter::directory;
    QTest::newRow("old-style file type with a slash")
            << RawHeader("d/", Block, '\0').finished() << TarFilter::directory;
    QTest::newRow("long name with a slash")
            << gnuLongName(nameOfLength(150).toUtf8() + '/') + RawHeader("d", Block, '0').finished()
            << TarFilter::directory;
    QTest::newRow("regular file") << RawHeader("f", Block, '0').finished()
                                  << TarFilter::regularFile;
    QTest::newRow("slash within the name")
            << RawHeader("d/f", Block, '0').finished() << TarFilter::regularFile;
}

// A directory has no data: GNU tar and bsdtar take the block after its header for the next
// header whatever its size field says, and so must this reader, or the two would list
// different entries from one archive.
void tst_TarFilter::directories()
{
    QFETCH(QByteArray, header);
    QFETCH(TarFilter::FileType, type);

    const bool isDirectory = type == TarFilter::directory;
    // A file's data, or a directory's next entry.
    QByteArray archive = header + RawHeader("inner", 0, '0').finished() + endBlocks();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    TarFilter::FileInformations fi;
    QVERIFY2(tar.getData(fi), qPrintable(tar.lastError()));
    QCOMPARE(fi.fileType, type);
    QCOMPARE(fi.fileSize, isDirectory ? 0 : Block);
    const bool more = tar.getData(fi);
    QVERIFY2(!tar.error(), qPrintable(tar.lastError()));
    QCOMPARE(more, isDirectory);
    if (isDirectory)
        QCOMPARE(fi.fileName, QStringLiteral("inner"));
}

// Data a reader passes over are skipped, never read as headers.
void tst_TarFilter::unfetchedDataSkipped()
{
    const QByteArray disguised = RawHeader("disguised", 0, '0').finished();
    QByteArray archive = RawHeader("a", Block, '0').finished() + disguised
            + RawHeader("b", 3, '0').finished() + padded("xyz") + RawHeader("c", 2, '0').finished()
            + padded("pq") + endBlocks();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    EndGuardDevice guarded(&device);
    TarFilter tar(&guarded, {});
    TarFilter::FileInformations fi;
    QStringList names;
    QByteArray data;
    while (tar.getData(fi)) {
        names.append(fi.fileName);
        if (fi.fileName == QLatin1String("b")) {
            QBuffer sink(&data);
            sink.open(QIODevice::WriteOnly);
            QVERIFY(tar.getData(&sink));
        }
    }
    QVERIFY2(!tar.error(), qPrintable(tar.lastError()));
    QCOMPARE(names, QStringList({"a", "b", "c"}));
    QCOMPARE(data, QByteArray("xyz"));

    // Data cut short fail the skip as they would fail the copy.
    QByteArray cut = archive.left(Block + 100);
    QBuffer cutDevice(&cut);
    cutDevice.open(QIODevice::ReadOnly);
    TarFilter cutReader(&cutDevice, {});
    QVERIFY(cutReader.getData(fi));
    QVERIFY(!cutReader.getData(fi));
    QCOMPARE(cutReader.lastError(), QStringLiteral("Could not read 412 bytes from QIODevice"));
}

void tst_TarFilter::readAccepted()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, sizes);

    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&device, &entries, &error), qPrintable(error));
    QStringList readNames;
    QList<qint64> readSizes;
    for (const Entry &entry : std::as_const(entries)) {
        readNames.append(entry.info.fileName);
        readSizes.append(entry.info.fileSize);
    }
    QCOMPARE(readNames, names);
    QCOMPARE(readSizes, sizes);
}

void tst_TarFilter::dataBeforeHeader()
{
    QByteArray archive = RawHeader("f", 1, '0').finished() + padded("x");
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(!tar.getData(&sink));
    QCOMPARE(tar.lastError(),
             QStringLiteral("No informations about next chunk size. Did you call "
                            "getData(FileInformations &fi) before?"));
}

void tst_TarFilter::largeSizeFields_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<qint64>("size");
    QTest::newRow("largest eleven octal digits") << "77777777777\0"_qba << Q_INT64_C(077777777777);
    QTest::newRow("twelve octal digits, no zero byte")
            << "777777777777"_qba << Q_INT64_C(0777777777777);
    // GNU tar's form for 8 GiB and more: 0x80, then the value big-endian.
    QTest::newRow("base-256") << QByteArray::fromHex("800000000000000200000001")
                              << (Q_INT64_C(2) << 32) + 1;
    QTest::newRow("base-256, largest") << QByteArray::fromHex("800000007fffffffffffffff")
                                       << std::numeric_limits<qint64>::max();
}

// Sizes of entries too big to hold in a test: only the header is read.
void tst_TarFilter::largeSizeFields()
{
    QFETCH(QByteArray, field);
    QFETCH(qint64, size);

    QByteArray archive = RawHeader("big", 0, '0').set(SizeOffset, field).finished();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    TarFilter::FileInformations fi;
    QVERIFY2(tar.getData(fi), qPrintable(tar.lastError()));
    QCOMPARE(fi.fileName, QStringLiteral("big"));
    QCOMPARE(fi.fileSize, size);
}

void tst_TarFilter::byteArrayTargetIsReplaced()
{
    QByteArray archive = RawHeader("long", 6, '0').finished() + padded("abcdef")
            + RawHeader("short", 2, '0').finished() + padded("xy");
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    TarFilter::FileInformations fi;
    QByteArray data;
    QVERIFY(tar.getData(fi, data));
    QCOMPARE(data, QByteArray("abcdef"));
    QVERIFY(tar.getData(fi, data));
    QCOMPARE(data, QByteArray("xy"));
}

void tst_TarFilter::abortReading()
{
    QByteArray archive = RawHeader("a", 3000, '0').finished() + padded(pattern(3000))
            + RawHeader("b", 0, '0').finished();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter *current = nullptr;
    TarFilter tar(&device, [&](qint64) { current->abort(); });
    current = &tar;
    tar.setBufferSize(TarFilter::MinimumBufferSize);

    QBuffer wrongTarget;
    QVERIFY(!tar.getData(&wrongTarget));
    const QString earlier = tar.lastError();
    QVERIFY(!earlier.isEmpty());

    TarFilter::FileInformations fi;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(!tar.getData(fi, &sink));
    QCOMPARE(sink.size(), qint64(1024)); // stopped after the first chunk
    QCOMPARE(tar.lastError(), earlier);
    QVERIFY(!tar.getData(fi));
    QVERIFY(!tar.getData(&sink));
    QCOMPARE(tar.lastError(), earlier);
}

namespace {

// An entry for tables: "<type> <name> <size>", then " -> <link target>" for links and
// " = <data>" for short data.
QString describe(const Entry &entry)
{
    static const QHash<qint32, QString> typeNames {
            {0, QStringLiteral("old")},          {TarFilter::regularFile, QStringLiteral("file")},
            {TarFilter::hardLink, "hard"},       {TarFilter::symbolicLink, "sym"},
            {TarFilter::characterDevice, "chr"}, {TarFilter::blockDevice, "blk"},
            {TarFilter::directory, "dir"},       {TarFilter::fifo, "fifo"}};
    const TarFilter::FileInformations &fi = entry.info;
    QString text = typeNames.value(fi.fileType, QString::number(fi.fileType)) + QLatin1Char(' ')
            + fi.fileName + QLatin1Char(' ') + QString::number(fi.fileSize);
    if (fi.fileType == TarFilter::hardLink || fi.fileType == TarFilter::symbolicLink)
        text += QStringLiteral(" -> ") + fi.linkTarget;
    constexpr int ShortData = 16;
    if (!entry.data.isEmpty() && entry.data.size() <= ShortData)
        text += QStringLiteral(" = ") + QString::fromLatin1(entry.data);
    return text;
}

QStringList describeAll(const QList<Entry> &entries)
{
    QStringList result;
    for (const Entry &entry : entries)
        result.append(describe(entry));
    return result;
}

//! A link's header: \a target (its first 100 bytes) in the link name field.
QByteArray linkHeader(const QByteArray &name, char type, const QByteArray &target, qint64 size = 0,
                      const QByteArray &magic = GnuMagic)
{
    return RawHeader(name, size, type, magic).set(LinkNameOffset, target.left(100)).finished();
}

// A sparse file: its whole length and its data regions (offset, bytes).
struct SparseLayout
{
    qint64 realSize = 0;
    QList<QPair<qint64, QByteArray>> regions;

    QByteArray content() const
    {
        QByteArray result(realSize, '\0');
        for (const auto &region : regions)
            result.replace(region.first, region.second.size(), region.second);
        return result;
    }
    QByteArray stored() const
    {
        QByteArray result;
        for (const auto &region : regions)
            result += region.second;
        return result;
    }
    //! offset,size,offset,size,... as pax format 0.1 lists them.
    QByteArray mapList() const
    {
        QByteArrayList numbers;
        for (const auto &region : regions) {
            numbers.append(QByteArray::number(region.first));
            numbers.append(QByteArray::number(region.second.size()));
        }
        return numbers.join(',');
    }
};

/*
    Regions every few KiB, a block each but the last (GNU tar starts each on a block of its own),
    then a hole up to realSize, marked by an empty region at the end as GNU tar marks it.
*/
SparseLayout sparseLayout(int regions, qint64 realSize)
{
    SparseLayout layout;
    layout.realSize = realSize;
    for (int i = 0; i < regions; ++i)
        layout.regions.append({qint64(i) * 3000 + 100, pattern(i + 1 < regions ? Block : 10, i)});
    const qint64 end = layout.regions.last().first + layout.regions.last().second.size();
    if (realSize > end)
        layout.regions.append({realSize, QByteArray()});
    return layout;
}

// One map entry of an old GNU sparse header: offset and size, twelve octal digits each.
QByteArray gnuSparseEntry(qint64 offset, qint64 size)
{
    return octal(offset, 11) + octal(size, 11);
}

// Old GNU 'S': four map entries in the header, 21 in each extension block.
QByteArray gnuSparse(const QByteArray &name, const SparseLayout &layout)
{
    constexpr int HeaderEntries = 4;
    constexpr int ExtensionEntries = 21;
    constexpr int SparseOffset = 386;
    constexpr int IsExtendedOffset = 482;
    constexpr int RealSizeOffset = 483;
    constexpr int ExtensionIsExtendedOffset = 504;
    const QByteArray stored = layout.stored();
    RawHeader header(name, stored.size(), 'S');
    header.set(RealSizeOffset, octal(layout.realSize, 11));
    const auto &regions = layout.regions;
    for (int i = 0; i < std::min<int>(HeaderEntries, regions.size()); ++i)
        header.set(SparseOffset + i * 24,
                   gnuSparseEntry(regions[i].first, regions[i].second.size()));
    if (regions.size() > HeaderEntries)
        header.set(IsExtendedOffset, "\1");
    QByteArray result = header.finished();
    for (int first = HeaderEntries; first < regions.size(); first += ExtensionEntries) {
        QByteArray block(Block, '\0');
        for (int i = first; i < std::min<int>(first + ExtensionEntries, regions.size()); ++i)
            block.replace((i - first) * 24, 24,
                          gnuSparseEntry(regions[i].first, regions[i].second.size()));
        if (first + ExtensionEntries < regions.size())
            block[ExtensionIsExtendedOffset] = 1;
        result += block;
    }
    return result + padded(stored);
}

// pax sparse formats: "0.0" (offset and numbytes records), "0.1" (a map record) or "1.0" (the
// map at the start of the data), under the name GNU tar gives such entries.
QByteArray paxSparse(const QByteArray &name, const SparseLayout &layout, const QByteArray &format)
{
    QByteArray records;
    QByteArray data = layout.stored();
    if (format == "1.0") {
        records = paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0")
                + paxRecord("GNU.sparse.realsize", QByteArray::number(layout.realSize));
        QByteArray map = QByteArray::number(layout.regions.size()) + '\n';
        for (const auto &region : layout.regions)
            map += QByteArray::number(region.first) + '\n'
                    + QByteArray::number(region.second.size()) + '\n';
        data = padded(map) + data;
    } else {
        records = paxRecord("GNU.sparse.size", QByteArray::number(layout.realSize))
                + paxRecord("GNU.sparse.numblocks", QByteArray::number(layout.regions.size()));
        if (format == "0.1") {
            records += paxRecord("GNU.sparse.map", layout.mapList());
        } else {
            for (const auto &region : layout.regions)
                records += paxRecord("GNU.sparse.offset", QByteArray::number(region.first))
                        + paxRecord("GNU.sparse.numbytes",
                                    QByteArray::number(region.second.size()));
        }
    }
    QByteArray headerName = name;
    if (format != "0.0") {
        records += paxRecord("GNU.sparse.name", name);
        headerName = "GNUSparseFile.0/" + name;
    }
    return paxHeader(records) + RawHeader(headerName, data.size(), '0', PosixMagic).finished()
            + padded(data);
}

} // namespace

void tst_TarFilter::nonUtf8Names_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("ASCII") << "plain/name.txt"_qba
                           << "plain/name.txt";
    QTest::newRow("UTF-8") << "caf\xc3\xa9/\xe6\x97\xa5"_qba << QStringLiteral("caf\u00e9/\u65e5");
    QTest::newRow("UTF-8 outside the BMP")
            << "\xf0\x9f\x98\x80"_qba << QStringLiteral("\U0001F600");
    QTest::newRow("valid name with a backslash") << "a\\xe9"_qba
                                                 << "a\\xe9";
    QTest::newRow("Latin-1 byte") << "caf\xe9"_qba
                                  << "caf\\xe9";
    QTest::newRow("KOI8-R") << "\xd0\xd2\xc9\xd7\xc5\xd4"_qba
                            << "\\xd0\\xd2\\xc9\\xd7\\xc5\\xd4";
    QTest::newRow("UTF-8 around a stray byte")
            << "\xc3\xa9\xff\xc3\xa9"_qba << QStringLiteral("\u00e9\\xff\u00e9");
    QTest::newRow("sequence cut short") << "a\xe2\x82"_qba
                                        << "a\\xe2\\x82";
    QTest::newRow("overlong slash") << "a\xc0\xaf"_qba
                                    << "a\\xc0\\xaf";
    QTest::newRow("overlong three bytes") << "\xe0\x80\xaf"_qba
                                          << "\\xe0\\x80\\xaf";
    QTest::newRow("surrogate") << "\xed\xa0\x80"_qba
                               << "\\xed\\xa0\\x80";
    QTest::newRow("above U+10FFFF") << "\xf4\x90\x80\x80"_qba
                                    << "\\xf4\\x90\\x80\\x80";
    // Escaped, a backslash cannot pass for an escape: "\xe9" and the byte 0xe9 stay apart.
    QTest::newRow("backslash in a name that is not UTF-8") << "\\xe9\xff"_qba
                                                           << "\\x5cxe9\\xff";
    QTest::newRow("stray bytes, not a backslash") << "\xe9\xff"_qba
                                                  << "\\xe9\\xff";
    QTest::newRow("long name") << QByteArray(150, 'n') + "\xe9"_qba
                               << QString(150, QLatin1Char('n')) + "\\xe9";
}

// Every caller: names keep their bytes, and bytes that are not UTF-8 do not merge names.
void tst_TarFilter::nonUtf8Names()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, fileName);

    QByteArray archive = raw.size() > 100 ? gnuLongName(raw) + RawHeader("cut", 1, '0').finished()
                                          : RawHeader(raw, 1, '0').finished();
    archive += padded("x");
    for (bool compatible : {false, true}) {
        QBuffer device(&archive);
        device.open(QIODevice::ReadOnly);
        QList<Entry> entries;
        QString error;
        QVERIFY2(readArchive(&device, compatible, &entries, &error), qPrintable(error));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].info.rawFileName, raw);
        QCOMPARE(entries[0].info.fileName, fileName);
    }
}

void tst_TarFilter::readModes_data()
{
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("error");

    const QByteArray a = RawHeader("a", 3, '0').finished() + padded("abc");
    const QByteArray b = RawHeader("b", 0, '0').finished();
    const QByteArray v7 =
            RawHeader("old", 3, '\0', NoMagic).set(UserNameOffset, QByteArray(64, '\0')).finished()
            + padded("xyz");
    // A block without magic whose checksum is wrong: no header of any kind, but damage.
    const QByteArray junk = "junk"_qba + QByteArray(Block - 4, '\0');
    const QString junkAt1024 = QStringLiteral(
            "Damaged header at byte 1024 (checksum does not match! needed: 0, got: 696)");
    // GNU tar's volume label: no magic, no mode or size.
    const QByteArray label = RawHeader("label", 0, 'V', NoMagic)
                                     .set(ModeOffset, QByteArray(8, '\0'))
                                     .set(SizeOffset, QByteArray(12, '\0'))
                                     .set(UserNameOffset, QByteArray(64, '\0'))
                                     .finished();
    const QByteArray longTarget = nameOfLength(300).toUtf8();

    // Off: GNU tar's default format only. Mended: V7 headers and damage were skipped, and
    // entries lost in silence.
    QTest::newRow("off: V7 header refused") << false << a + v7 + b << QStringList {"file a 3 = abc"}
                                            << "The archive is not supported";
    QTest::newRow("off: block without magic is damage")
            << false << a + junk + b << QStringList {"file a 3 = abc"} << junkAt1024;
    QTest::newRow("off: volume label skipped")
            << false << label + a << QStringList {"file a 3 = abc"} << "";
    QTest::newRow("off: long link") << false << gnuLongLink("t") + linkHeader("l", '2', "t")
                                    << QStringList() << "Unsupported fileType 75";
    QTest::newRow("off: GNU volume label") << false << RawHeader("label", 0, 'V').finished()
                                           << QStringList() << "Unsupported fileType 86";
    QTest::newRow("off: device") << false << RawHeader("c", 0, '3').finished() << QStringList()
                                 << "Unsupported fileType 51";

    // On: POSIX and V7 headers.
    QTest::newRow("ustar prefix joined")
            << true
            << RawHeader("f", 3, '0', PosixMagic).set(PrefixOffset, "pre/fix").finished()
                    + padded("abc")
            << QStringList {"file pre/fix/f 3 = abc"} << "";
    QTest::newRow("ustar without prefix") << true << RawHeader("f", 0, '0', PosixMagic).finished()
                                          << QStringList {"file f 0"} << "";
    QTest::newRow("GNU times are no prefix")
            << true << RawHeader("g", 0, '0').set(PrefixOffset, "14524770400").finished()
            << QStringList {"file g 0"} << "";
    QTest::newRow("POSIX magic of another version")
            << true
            << RawHeader("p", 0, '0',
                         "ustar\0"
                         "01"_qba)
                       .finished()
            << QStringList() << "The archive is not supported";
    QTest::newRow("V7") << true << a + v7 + b
                        << QStringList {"file a 3 = abc", "old old 3 = xyz", "file b 0"} << "";
    QTest::newRow("V7 directory") << true << RawHeader("d/", 0, '5', NoMagic).finished()
                                  << QStringList {"dir d/ 0"} << "";
    QTest::newRow("block without magic is damage")
            << true << a + junk + b << QStringList {"file a 3 = abc"} << junkAt1024;
    // The offset counts every block read: records, long names, sparse maps and data.
    const auto damageAfter = [&](const char *name, const QByteArray &before, const QString &entry) {
        QTest::newRow(name) << true << before + junk + b << QStringList {entry}
                            << QStringLiteral("Damaged header at byte %1 (checksum does not "
                                              "match! needed: 0, got: 696)")
                                       .arg(before.size());
    };
    damageAfter("damage after a pax header and a long name",
                paxHeader(paxRecord("path", "p")) + gnuLongName(nameOfLength(150).toUtf8()) + a,
                "file p 3 = abc");
    damageAfter("damage after an old GNU sparse file", gnuSparse("s", sparseLayout(26, 100000)),
                "file s 100000");
    damageAfter("damage after a pax 1.0 sparse file",
                paxSparse("s", sparseLayout(80, 300000), "1.0"), "file s 300000");
    // Mended: a size of zero bytes read as 0 let the data be skipped as headers.
    QTest::newRow("data read as headers behind an empty size field")
            << true
            << RawHeader("e", 0, '0').set(SizeOffset, QByteArray(12, '\0')).finished() + junk + b
            << QStringList {"file e 0"}
            << "Damaged header at byte 512 (checksum does not match! needed: 0, got: 696)";
    QTest::newRow("volume label skipped")
            << true << label + a << QStringList {"file a 3 = abc"} << "";
    QTest::newRow("GNU volume label and its data skipped")
            << true << RawHeader("label", Block, 'V').finished() + b + a
            << QStringList {"file a 3 = abc"} << "";
    QTest::newRow("only a volume label") << true << label + endBlocks() << QStringList() << "";

    // Links, devices and FIFOs: no data, whatever the size field says.
    QTest::newRow("symbolic link")
            << true << linkHeader("l", '2', "a/b") << QStringList {"sym l 0 -> a/b"} << "";
    QTest::newRow("hard link") << true << linkHeader("h", '1', "a") << QStringList {"hard h 0 -> a"}
                               << "";
    QTest::newRow("symbolic link's size field") << true << linkHeader("l", '2', "a", Block) + b
                                                << QStringList {"sym l 0 -> a", "file b 0"} << "";
    QTest::newRow("hard link's size field") << true << linkHeader("h", '1', "a", Block) + b
                                            << QStringList {"hard h 0 -> a", "file b 0"} << "";
    QTest::newRow("directory's size field") << true << RawHeader("d/", Block, '5').finished() + b
                                            << QStringList {"dir d/ 0", "file b 0"} << "";
    QTest::newRow("pax size: a link's data skipped")
            << true
            << paxHeader(paxRecord("size", "3")) + linkHeader("l", '2', "a") + padded("abc") + b
            << QStringList {"sym l 0 -> a", "file b 0"} << "";
    QTest::newRow("devices and FIFO") << true
                                      << RawHeader("c", 0, '3').finished()
                    + RawHeader("k", 0, '4').finished() + RawHeader("p", 0, '6').finished()
                                      << QStringList {"chr c 0", "blk k 0", "fifo p 0"} << "";
    QTest::newRow("contiguous file") << true << RawHeader("c", 3, '7').finished() + padded("abc")
                                     << QStringList {"file c 3 = abc"} << "";
    QTest::newRow("long link target")
            << true << gnuLongLink(longTarget) + linkHeader("l", '2', longTarget)
            << QStringList {"sym l 0 -> " + QString::fromUtf8(longTarget)} << "";
    QTest::newRow("long link and long name")
            << true
            << gnuLongLink(longTarget) + gnuLongName(nameOfLength(200).toUtf8())
                    + linkHeader("cut", '1', longTarget)
            << QStringList {"hard " + nameOfLength(200) + " 0 -> " + QString::fromUtf8(longTarget)}
            << "";
    QTest::newRow("later long link wins")
            << true << gnuLongLink("first") + gnuLongLink("second") + linkHeader("l", '2', "field")
            << QStringList {"sym l 0 -> second"} << "";
    QTest::newRow("multi-volume continuation")
            << true << RawHeader("m", 3, 'M').finished() + padded("abc") << QStringList()
            << "m is continued from another volume";
    // Read as bsdtar reads it: a folder, its list of names skipped (tst_otherwriters).
    QTest::newRow("GNU dump directory") << true << RawHeader("d", 0, 'D').finished()
                                        << QStringList {"dir d 0"} << "";

    // pax headers: over long names and header fields; the later wins.
    QTest::newRow("pax path over long name and header") << true
                                                        << gnuLongName("long")
                    + paxHeader(paxRecord("path", "pax")) + RawHeader("field", 0, '0').finished()
                                                        << QStringList {"file pax 0"} << "";
    QTest::newRow("pax linkpath over long link") << true
                                                 << paxHeader(paxRecord("linkpath", "pax"))
                    + gnuLongLink("long") + linkHeader("l", '2', "field")
                                                 << QStringList {"sym l 0 -> pax"} << "";
    QTest::newRow("later pax header wins")
            << true
            << paxHeader(paxRecord("path", "first")) + paxHeader(paxRecord("path", "second")) + b
            << QStringList {"file second 0"} << "";
    QTest::newRow("empty pax value drops the record")
            << true << paxHeader(paxRecord("path", "p")) + paxHeader(paxRecord("path", "")) + b
            << QStringList {"file b 0"} << "";
    QTest::newRow("pax size over the size field") << true
                                                  << paxHeader(paxRecord("size", "600"))
                    + RawHeader("big", 0, '0').finished() + padded(pattern(600)) + b
                                                  << QStringList {"file big 600", "file b 0"} << "";
    QTest::newRow("global header skipped")
            << true << paxHeader(paxRecord("path", "global"), 'g') + a
            << QStringList {"file a 3 = abc"} << "";
    QTest::newRow("other keys skipped")
            << true
            << paxHeader(paxRecord("atime", "1.5") + paxRecord("ctime", "x")
                         + paxRecord("SCHILY.xattr.user.a", "v")
                         + paxRecord("LIBARCHIVE.creationtime", "1")
                         + paxRecord("SCHILY.acl.access", "user::rw-")
                         + paxRecord("hdrcharset", "BINARY") + paxRecord("comment", "a=b c"))
                    + a
            << QStringList {"file a 3 = abc"} << "";
    QTest::newRow("zero bytes after the records")
            << true << paxHeader(paxRecord("path", "p") + QByteArray(5, '\0')) + b
            << QStringList {"file p 0"} << "";

    const QString malformed = QStringLiteral("Malformed extended header record in PaxHeader/f");
    QByteArray noNewline = paxRecord("path", "ab");
    noNewline.back() = '!';
    QTest::newRow("record longer than the header")
            << true << paxHeader("99 path=a\n") + b << QStringList() << malformed;
    QTest::newRow("record without a length")
            << true << paxHeader(" path=a\n") + b << QStringList() << malformed;
    QTest::newRow("record without a blank")
            << true << paxHeader("9:path=a\n") + b << QStringList() << malformed;
    QTest::newRow("record of length 0")
            << true << paxHeader("0 \n") + b << QStringList() << malformed;
    QTest::newRow("record without '='")
            << true << paxHeader("9 pathab\n") + b << QStringList() << malformed;
    QTest::newRow("record without its newline")
            << true << paxHeader(noNewline) + b << QStringList() << malformed;
    QTest::newRow("record cut by the header's end")
            << true << paxHeader(paxRecord("path", "p") + "20 path") + b << QStringList()
            << malformed;
    QTest::newRow("size not a number")
            << true << paxHeader(paxRecord("size", "12x")) + b << QStringList()
            << "Invalid value of size in the extended header of PaxHeader/f";
    QTest::newRow("negative uid") << true << paxHeader(paxRecord("uid", "-1")) + b << QStringList()
                                  << "Invalid value of uid in the extended header of PaxHeader/f";
    QTest::newRow("gid beyond 32 bits")
            << true << paxHeader(paxRecord("gid", "4294967296")) + b << QStringList()
            << "Invalid value of gid in the extended header of PaxHeader/f";
    QTest::newRow("mtime not a number")
            << true << paxHeader(paxRecord("mtime", "1.2.3")) + b << QStringList()
            << "Invalid value of mtime in the extended header of PaxHeader/f";
    QTest::newRow("extended header beyond 1 MiB")
            << true
            << RawHeader("PaxHeader/f", TarFilter::MaximumExtendedHeaderSize + 1, 'x', PosixMagic)
                       .finished()
            << QStringList()
            << "Extended header of 1048577 bytes is not supported (at most 1048576)";
    QTest::newRow("extended header cut short")
            << true << paxHeader(paxRecord("path", "p")).left(Block + 5) << QStringList()
            << "Unexpected end of inputstream";
    QTest::newRow("extended header, then the end")
            << true << paxHeader(paxRecord("path", "p")) + endBlocks() << QStringList()
            << "Unexpected end of inputstream";
    QTest::newRow("long link, then the end") << true << gnuLongLink("t") + endBlocks()
                                             << QStringList() << "Unexpected end of inputstream";

    // Number fields as GNU tar reads them.
    QTest::newRow("empty size field is 0")
            << true << RawHeader("e", 0, '0').set(SizeOffset, QByteArray(12, '\0')).finished() + b
            << QStringList {"file e 0", "file b 0"} << "";
    QTest::newRow("blanks, then a zero byte")
            << true << RawHeader("e", 0, '0').set(SizeOffset, "   \0 5"_qba).finished() + b
            << QStringList {"file e 0", "file b 0"} << "";
    QTest::newRow("blank size field")
            << true << RawHeader("bad", 0, '0').set(SizeOffset, QByteArray(12, ' ')).finished()
            << QStringList() << "Invalid size field in the header of bad";

    // The end: a zero block, as GNU tar and bsdtar end there.
    QTest::newRow("end blocks, then another archive")
            << true << a + endBlocks() + b + endBlocks() << QStringList {"file a 3 = abc"} << "";
    QTest::newRow("end blocks, then garbage") << true << a + endBlocks() + QByteArray(700, 'g')
                                              << QStringList {"file a 3 = abc"} << "";
    // Mended: it ended the archive and b was lost. GNU tar warns and stops there; the reader
    // notes it (see notices()) and reads on.
    QTest::newRow("a lone zero block") << true << a + QByteArray(Block, '\0') + b
                                       << QStringList {"file a 3 = abc", "file b 0"} << "";
    QTest::newRow("a lone zero block, then a block cut short")
            << true << a + QByteArray(Block, '\0') + QByteArray(100, 'x')
            << QStringList {"file a 3 = abc"}
            << "Error reading from QIODevice! needed: 512, got: 100";
}

void tst_TarFilter::readModes()
{
    QFETCH(bool, compatible);
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, entries);
    QFETCH(QString, error);

    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> read;
    QString lastError;
    const bool ok = readArchive(&device, compatible, &read, &lastError);
    QCOMPARE(lastError, error);
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(describeAll(read), entries);
}

// With tar compatibility the reader reads nothing past the end of the archive, however often
// it is asked: what follows belongs to the caller.
void tst_TarFilter::endOfArchiveStopsReading()
{
    QByteArray archive = RawHeader("a", 3, '0').finished() + padded("abc") + endBlocks()
            + RawHeader("b", 0, '0').finished();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    tar.setTarCompatible(true);
    TarFilter::FileInformations fi;
    QVERIFY(tar.getData(fi));
    QVERIFY(!tar.getData(fi));
    QVERIFY(!tar.error());
    const qint64 end = device.pos();
    QVERIFY2(end <= 4 * Block, qPrintable(QString::number(end)));
    QVERIFY(!tar.getData(fi));
    QVERIFY(!tar.error());
    QCOMPARE(device.pos(), end);
}

void tst_TarFilter::paxRecords_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<int>("nanoseconds");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<QString>("user");

    // The header says 1700000000, uid 1000, user "user".
    QTest::newRow("header fields") << QByteArray() << qint64(1700000000) << 0 << 1000u << "user";
    QTest::newRow("time with a fraction") << paxRecord("mtime", "1700000001.5")
                                          << qint64(1700000001) << 500000000 << 1000u << "user";
    // Decimal: -1.25 is a quarter second after -2.
    QTest::newRow("before 1970 with a fraction")
            << paxRecord("mtime", "-1.25") << qint64(-2) << 750000000 << 1000u << "user";
    QTest::newRow("before 1970, whole seconds")
            << paxRecord("mtime", "-5") << qint64(-5) << 0 << 1000u << "user";
    QTest::newRow("digits past nanoseconds dropped")
            << paxRecord("mtime", "1.1234567891") << qint64(1) << 123456789 << 1000u << "user";
    QTest::newRow("owner beyond the header's fields")
            << paxRecord("uid", "4000000000")
                    + paxRecord("uname", "a-much-longer-user-name-than-32-bytes")
            << qint64(1700000000) << 0 << 4000000000u << "a-much-longer-user-name-than-32-bytes";
    QTest::newRow("owner name not UTF-8")
            << paxRecord("uname", "caf\xe9") << qint64(1700000000) << 0 << 1000u << "caf\\xe9";
}

void tst_TarFilter::paxRecords()
{
    QFETCH(QByteArray, records);
    QFETCH(qint64, mtime);
    QFETCH(int, nanoseconds);
    QFETCH(quint32, uid);
    QFETCH(QString, user);

    QByteArray archive = (records.isEmpty() ? QByteArray() : paxHeader(records))
            + RawHeader("f", 0, '0', PosixMagic).finished();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&device, true, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].info.modificationTime, mtime);
    QCOMPARE(entries[0].info.modificationNanoseconds, nanoseconds);
    QCOMPARE(entries[0].info.uid, uid);
    QCOMPARE(entries[0].info.userName, user);
}

void tst_TarFilter::notices_data()
{
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QList<qint64>>("loneZeroBlocks"); // their offsets
    QTest::addColumn<int>("entries");

    const QByteArray a = RawHeader("a", 3, '0').finished() + padded("abc");
    const QByteArray zero(Block, '\0');
    QTest::newRow("between entries")
            << true << a + zero + a + endBlocks() << QList<qint64> {2 * Block} << 2;
    QTest::newRow("at the start") << true << zero + a + endBlocks() << QList<qint64> {0} << 1;
    QTest::newRow("at the end of the device") << true << a + zero << QList<qint64> {2 * Block} << 1;
    QTest::newRow("two of them") << true << a + zero + a + zero + a + endBlocks()
                                 << QList<qint64> {2 * Block, 5 * Block} << 3;
    QTest::newRow("the end blocks") << true << a + endBlocks() + a << QList<qint64>() << 1;
    // Zero blocks are passed over in silence without tar compatibility.
    QTest::newRow("off: between entries") << false << a + zero + a << QList<qint64>() << 2;
}

// A lone zero block is no end: the reader reads on and says where it was.
void tst_TarFilter::notices()
{
    QFETCH(bool, compatible);
    QFETCH(QByteArray, archive);
    QFETCH(QList<qint64>, loneZeroBlocks);
    QFETCH(int, entries);

    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    tar.setTarCompatible(compatible);
    TarFilter::FileInformations fi;
    QList<qint64> noted;
    int read = 0;
    for (bool more = true; more;) {
        more = tar.getData(fi);
        read += more ? 1 : 0;
        for (const TarFilter::Notice &notice : tar.takeNotices()) {
            QCOMPARE(notice.kind, TarFilter::Notice::LoneZeroBlock);
            noted.append(notice.offset);
        }
    }
    QVERIFY2(!tar.error(), qPrintable(tar.lastError()));
    QCOMPARE(read, entries);
    QCOMPARE(noted, loneZeroBlocks);
    QVERIFY(tar.takeNotices().isEmpty());
}

void tst_TarFilter::modeField_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<quint32>("permissions");
    QTest::newRow("0644") << "0000644\0"_qba << 0644u << 0x644u;
    QTest::newRow("set-id and sticky bits") << "0007755\0"_qba << 07755u << 0x7755u;
    QTest::newRow("file type bits dropped") << "0100640\0"_qba << 0640u << 0x100640u;
    QTest::newRow("bsdtar's blank") << "000755 \0"_qba << 0755u << 0x755u;
    // Base-256, modulo the mode's bits, as GNU tar and bsdtar read it. Mended: 0.
    QTest::newRow("base-256 -1") << QByteArray(8, '\xff') << 07777u << 0x777u;
    QTest::newRow("base-256 -2") << QByteArray(7, '\xff') + '\xfe' << 07776u << 0x776u;
    QTest::newRow("base-256 0755") << QByteArray::fromHex("80000000000001ed") << 0755u << 0x755u;
    QTest::newRow("base-256 beyond the mode's bits")
            << QByteArray::fromHex("80000000000101ed") << 0755u << 0x755u;
}

// Every caller: the mode as POSIX bits, beside the historic reading as Qt's flags.
void tst_TarFilter::modeField()
{
    QFETCH(QByteArray, field);
    QFETCH(quint32, mode);
    QFETCH(quint32, permissions);

    QByteArray archive = RawHeader("f", 0, '0').set(ModeOffset, field).finished();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&device, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].info.mode, mode);
    QCOMPARE(entries[0].info.permissions, permissions);
}

void tst_TarFilter::sparseFiles_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("content");

    const SparseLayout three = sparseLayout(3, 20000);
    SparseLayout endsInData = sparseLayout(2, 0);
    endsInData.realSize = endsInData.regions.last().first + endsInData.regions.last().second.size();
    const SparseLayout allHole {5000, {{5000, QByteArray()}}};
    const SparseLayout many = sparseLayout(26, 100000); // two extension blocks
    const SparseLayout longMap = sparseLayout(80, 300000); // a map of more than one block

    QTest::newRow("old GNU") << gnuSparse("s", three) << three.content();
    QTest::newRow("old GNU, data at the end") << gnuSparse("s", endsInData) << endsInData.content();
    QTest::newRow("old GNU, all hole") << gnuSparse("s", allHole) << allHole.content();
    QTest::newRow("old GNU, extension blocks") << gnuSparse("s", many) << many.content();
    QTest::newRow("long name, old GNU")
            << gnuLongName("s") + gnuSparse("cut", three) << three.content();
    for (const char *format : {"0.0", "0.1", "1.0"}) {
        QTest::addRow("pax %s", format) << paxSparse("s", three, format) << three.content();
        QTest::addRow("pax %s, many regions", format)
                << paxSparse("s", longMap, format) << longMap.content();
    }
    QTest::newRow("pax 1.0, all hole") << paxSparse("s", allHole, "1.0") << allHole.content();
}

// A sparse file reads as its whole length with the holes as zeros; the entry after it is read
// from its own header.
void tst_TarFilter::sparseFiles()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, content);

    archive += RawHeader("after", 3, '0').finished() + padded("abc") + endBlocks();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&device, true, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].info.fileName, QStringLiteral("s"));
    QCOMPARE(entries[0].info.fileType, TarFilter::regularFile);
    QCOMPARE(entries[0].info.fileSize, content.size());
    QVERIFY(entries[0].data == content);
    QCOMPARE(describe(entries[1]), QStringLiteral("file after 3 = abc"));

    // Passed over, its stored data are skipped.
    device.seek(0);
    TarFilter tar(&device, {});
    tar.setTarCompatible(true);
    TarFilter::FileInformations fi;
    QVERIFY(tar.getData(fi));
    QVERIFY(tar.getData(fi));
    QCOMPARE(fi.fileName, QStringLiteral("after"));

    // Without tar compatibility, never the stored bytes as the whole file.
    device.seek(0);
    QList<Entry> refused;
    QVERIFY(!readArchive(&device, false, &refused, &error));
    QVERIFY2(error.startsWith(QLatin1String("Unsupported fileType"))
                     || error == QLatin1String("The archive is not supported"),
             qPrintable(error));
}

void tst_TarFilter::sparseFailures_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("error");

    const QString invalid = QStringLiteral("Invalid sparse map in s");
    const SparseLayout three = sparseLayout(3, 20000);
    SparseLayout beyond = three;
    beyond.regions.removeLast(); // the end marker
    beyond.realSize = 6100; // the third region starts at 6100
    SparseLayout reversed = three;
    std::swap(reversed.regions[0], reversed.regions[1]);
    SparseLayout overlapping = three;
    overlapping.regions[1].first = overlapping.regions[0].first + 5;

    SparseLayout unaligned = three;
    unaligned.regions[1].second.chop(1);
    QTest::newRow("old GNU: region past the end") << gnuSparse("s", beyond) << invalid;
    QTest::newRow("old GNU: region before the last not in whole blocks")
            << gnuSparse("s", unaligned) << invalid;
    QTest::newRow("pax 1.0: region before the last not in whole blocks")
            << paxSparse("s", unaligned, "1.0") << invalid;
    QTest::newRow("old GNU: regions out of order") << gnuSparse("s", reversed) << invalid;
    QTest::newRow("old GNU: overlapping regions") << gnuSparse("s", overlapping) << invalid;
    QTest::newRow("old GNU: stored size differs") << RawHeader("s", 1, 'S')
                                                             .set(386, gnuSparseEntry(0, 2))
                                                             .set(483, octal(10, 11))
                                                             .finished()
                    + padded("ab") << invalid;
    QTest::newRow("old GNU: offset not a number")
            << RawHeader("s", 1, 'S').set(386, "zz").set(483, octal(10, 11)).finished()
                    + padded("a")
            << invalid;
    QTest::newRow("old GNU: extension block missing")
            << RawHeader("s", 0, 'S').set(482, "\1").set(483, octal(10, 11)).finished()
            << "Unexpected end of inputstream";
    QTest::newRow("pax 1.0: region past the end") << paxSparse("s", beyond, "1.0") << invalid;
    QTest::newRow("pax 0.1: odd map")
            << paxHeader(paxRecord("GNU.sparse.size", "10") + paxRecord("GNU.sparse.map", "0,1,5"))
                    + RawHeader("s", 1, '0', PosixMagic).finished() + padded("a")
            << "Invalid value of GNU.sparse.map in the extended header of PaxHeader/f";
    QTest::newRow("pax 0.1: count differs from the map")
            << paxHeader(paxRecord("GNU.sparse.size", "10") + paxRecord("GNU.sparse.numblocks", "2")
                         + paxRecord("GNU.sparse.map", "0,1"))
                    + RawHeader("s", 1, '0', PosixMagic).finished() + padded("a")
            << invalid;
    QTest::newRow("pax 0.0: size without offset")
            << paxHeader(paxRecord("GNU.sparse.size", "10") + paxRecord("GNU.sparse.numbytes", "1"))
                    + RawHeader("s", 1, '0', PosixMagic).finished() + padded("a")
            << "Invalid value of GNU.sparse.numbytes in the extended header of PaxHeader/f";
    QTest::newRow("pax 0.0: offset without size")
            << paxHeader(paxRecord("GNU.sparse.size", "10") + paxRecord("GNU.sparse.offset", "1"))
                    + RawHeader("s", 0, '0', PosixMagic).finished()
            << invalid;
    QTest::newRow("pax: size without a map") << paxHeader(paxRecord("GNU.sparse.size", "10"))
                    + RawHeader("s", 0, '0', PosixMagic).finished()
                                             << invalid;
    QTest::newRow("pax 1.0: no real size")
            << paxHeader(paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0"))
                    + RawHeader("s", Block, '0', PosixMagic).finished() + padded("1\n0\n0\n")
            << invalid;
    const QByteArray version10 = paxRecord("GNU.sparse.major", "1")
            + paxRecord("GNU.sparse.minor", "0") + paxRecord("GNU.sparse.realsize", "10");
    QTest::newRow("pax 1.0: map past the data") << paxHeader(version10)
                    + RawHeader("s", Block, '0', PosixMagic).finished()
                    + padded("5\n0\n") << invalid;
    QTest::newRow("pax 1.0: map cut short")
            << paxHeader(version10) + RawHeader("s", 2 * Block, '0', PosixMagic).finished()
                    + QByteArray(Block - 1, '1')
            << "Unexpected end of inputstream";
    QTest::newRow("pax 1.0: letter in the map") << paxHeader(version10)
                    + RawHeader("s", Block, '0', PosixMagic).finished()
                    + padded("1\n0x\n0\n") << invalid;
    QTest::newRow("pax 1.0: number past 64 bits")
            << paxHeader(version10) + RawHeader("s", Block, '0', PosixMagic).finished()
                    + padded("1\n" + QByteArray(21, '1') + "\n0\n")
            << invalid;
    QTest::newRow("pax 1.0: more regions than allowed")
            << paxHeader(version10) + RawHeader("s", Block, '0', PosixMagic).finished()
                    + padded(QByteArray::number(TarFilter::MaximumSparseRegions + 1) + '\n')
            << "Sparse map of s has more than 1048576 entries";
    QTest::newRow("pax: another version")
            << paxHeader(paxRecord("GNU.sparse.major", "2") + paxRecord("GNU.sparse.minor", "0"))
                    + RawHeader("s", 0, '0', PosixMagic).finished()
            << "s is a sparse file of an unsupported form";
}

void tst_TarFilter::sparseFailures()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, error);

    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString lastError;
    QVERIFY(!readArchive(&device, true, &entries, &lastError));
    QCOMPARE(lastError, error);
    QCOMPARE(entries.size(), 0);
}

// Into a file, holes are seeked over and stay holes; the file gets its whole length.
void tst_TarFilter::sparseHolesStayHoles()
{
    constexpr qint64 RealSize = 64 * 1024 * 1024;
    SparseLayout layout = sparseLayout(3, RealSize);
    layout.regions[2].second = pattern(Block, 3);
    layout.regions.insert(3, {RealSize / 2, pattern(5000, 7)});
    QByteArray archive = gnuSparse("s", layout);
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<qint64> progress;
    TarFilter tar(&device, [&](qint64 left) { progress.append(left); });
    tar.setTarCompatible(true);
    TarFilter::FileInformations fi;
    QVERIFY2(tar.getData(fi), qPrintable(tar.lastError()));
    QCOMPARE(fi.fileSize, RealSize);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("s")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY2(tar.getData(&file), qPrintable(tar.lastError()));
    file.close();
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 0);
    QVERIFY(std::is_sorted(progress.crbegin(), progress.crend()));

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), RealSize);
    QVERIFY(file.readAll() == layout.content());
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(file.fileName()).constData(), &status) == 0);
    QVERIFY2(qint64(status.st_blocks) * 512 < RealSize / 4,
             qPrintable(QString::number(status.st_blocks)));
}

void tst_TarFilter::addLinks_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("throughAddData");
    QTest::addColumn<QString>("stored"); // the target as read back; empty when refused
    QTest::addColumn<QString>("error");

    const int sym = TarFilter::symbolicLink;
    const int hard = TarFilter::hardLink;
    const QString target100 = nameOfLength(100);
    const QString target101 = nameOfLength(101);
    const QString longest = nameOfLength(TarFilter::MaximumLinkTargetLength);
    QTest::newRow("symbolic link") << sym << "l"
                                   << "../a b" << false << "../a b"
                                   << "";
    QTest::newRow("absolute target kept") << sym << "l"
                                          << "/etc/x" << false << "/etc/x"
                                          << "";
    QTest::newRow("hard link: one slash dropped") << hard << "h"
                                                  << "/dir/a" << false << "dir/a"
                                                  << "";
    QTest::newRow("through addData") << sym << "l"
                                     << "t" << true << "t"
                                     << "";
    QTest::newRow("target fills the field") << sym << "l" << target100 << false << target100 << "";
    QTest::newRow("long link entry") << sym << "l" << target101 << false << target101 << "";
    QTest::newRow("long link and long name")
            << hard << nameOfLength(300) << target101 << false << target101 << "";
    QTest::newRow("longest target") << sym << "l" << longest << true << longest << "";
    QTest::newRow("target too long") << sym << "l" << longest + "x" << false << ""
                                     << "Can't handle link targets with more than 4095 bytes";
    QTest::newRow("no target") << hard << "h"
                               << "" << false << ""
                               << "Can't add the link h without a target";
    QTest::newRow("not a link") << int(TarFilter::regularFile) << "f"
                                << "t" << false << ""
                                << "Can't add f as a link: its type is 48";
}

void tst_TarFilter::addLinks()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(bool, throughAddData);
    QFETCH(QString, stored);
    QFETCH(QString, error);

    TarFilter::FileInformations fi;
    fi.fileName = name;
    fi.fileType = TarFilter::FileType(type);
    fi.linkTarget = target;
    fi.fileSize = -1; // links have no data: their size is not used
    fi.modificationTime = 0;
    QString lastError;
    QByteArray archive = writeArchive(
            [&](TarFilter &tar) {
                return throughAddData ? tar.addData(fi, nullptr) : tar.addLink(fi);
            },
            &lastError);
    QCOMPARE(lastError, error);
    if (!error.isEmpty()) {
        QCOMPARE(archive.size(), 0);
        return;
    }
    // GNU tar's order: the long link, the long name, the header with the target's start.
    const QByteArray targetBytes = stored.toUtf8();
    const int longLinkBlocks =
            targetBytes.size() > 100 ? 1 + padded(targetBytes + '\0').size() / Block : 0;
    if (longLinkBlocks > 0) {
        QCOMPARE(archive.at(TypeOffset), 'K');
        QCOMPARE(archive.mid(Block, targetBytes.size() + 1), targetBytes + '\0');
    }
    const QByteArray header = archive.right(Block);
    QCOMPARE(header.at(TypeOffset), char(type));
    QCOMPARE(header.mid(SizeOffset, 12), octal(0, 11));
    QCOMPARE(header.mid(LinkNameOffset, std::min(100, int(targetBytes.size()))),
             targetBytes.left(100));

    archive += endBlocks();
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QVERIFY2(readArchive(&device, true, &entries, &lastError), qPrintable(lastError));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].info.fileName, name);
    QCOMPARE(int(entries[0].info.fileType), type);
    QCOMPARE(entries[0].info.linkTarget, stored);
    QCOMPARE(entries[0].info.fileSize, 0);
}

// addFile() with stored links: a symbolic link as one, even dangling; a second name of a file
// as a hard link to the first.
void tst_TarFilter::storeLinks()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    QVERIFY(writeFile(file, "content"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData())
            == 0);
    const QString third = dir.filePath(QStringLiteral("third"));
    QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(third).constData()) == 0);
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    const QString longTarget = QStringLiteral("../") + nameOfLength(200);
    QVERIFY(QFile::link(longTarget, dangling));
    const QString relative = dir.filePath(QStringLiteral("relative"));
    QVERIFY(::symlink("file", QFile::encodeName(relative).constData()) == 0);

    QByteArray archive = writeArchive([&](TarFilter &tar) {
        tar.setStoreLinks(true);
        return tar.addFile(file, QStringLiteral("/top/file"))
                && tar.addFile(second, QStringLiteral("top/second"))
                && tar.addFile(dangling, QStringLiteral("top/dangling"))
                && tar.addFile(relative, QStringLiteral("top/relative"))
                && tar.addFile(third, QStringLiteral("top/third")) && tar.writeEOS();
    });
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&device, true, &entries, &error), qPrintable(error));
    QCOMPARE(describeAll(entries),
             QStringList({"file top/file 7 = content", "hard top/second 0 -> top/file",
                          "sym top/dangling 0 -> " + longTarget, "sym top/relative 0 -> file",
                          "hard top/third 0 -> top/file"}));
    QCOMPARE(entries[3].info.mode, 0777u);
}

QTEST_GUILESS_MAIN(tst_TarFilter)
#include "tst_tarfilter.moc"
