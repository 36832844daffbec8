#include "tovcomp_testsupport.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
    QTest::newRow("old-style header without magic")
            << good + RawHeader("v7", 0, '0', QByteArray(8, '\0')).finished() << 1
            << "The archive is not supported";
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

QTEST_GUILESS_MAIN(tst_TarFilter)
#include "tst_tarfilter.moc"
