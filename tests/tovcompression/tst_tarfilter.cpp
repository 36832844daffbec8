#include <tovcompression/tovcomp_bzip2iodevice.h>
#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

using TOV::BZip2IODevice;
using TOV::TarFilter;

Q_DECLARE_METATYPE(TarFilter::FileInformations)

namespace {

constexpr int Block = int(TarFilter::BlockSize);
constexpr int ModeOffset = 100;
constexpr int UidOffset = 108;
constexpr int GidOffset = 116;
constexpr int SizeOffset = 124;
constexpr int MtimeOffset = 136;
constexpr int ChecksumOffset = 148;
constexpr int TypeOffset = 156;
constexpr int MagicOffset = 257;
constexpr int UserNameOffset = 265;
constexpr int GroupNameOffset = 297;
const QByteArray GnuMagic("ustar  \0", 8);

QByteArray octal(quint64 value, int digits)
{
    return QByteArray::number(value, 8).rightJustified(digits, '0') + '\0';
}

quint32 byteSum(const QByteArray &block)
{
    quint32 sum = 0;
    for (char c : block)
        sum += uchar(c);
    return sum;
}

// A header block as GNU tar writes one; fields can be replaced before the checksum is set.
struct RawHeader
{
    QByteArray block = QByteArray(Block, '\0');

    RawHeader(const QByteArray &name, qint64 size, char type, const QByteArray &magic = GnuMagic)
    {
        set(0, name.left(100));
        set(ModeOffset, "0000644");
        set(UidOffset, "0001750");
        set(GidOffset, "0000144");
        set(SizeOffset, octal(size, 11));
        set(MtimeOffset, octal(1700000000, 11));
        block[TypeOffset] = type;
        set(MagicOffset, magic);
        set(UserNameOffset, "user");
        set(GroupNameOffset, "users");
    }
    RawHeader &set(int offset, const QByteArray &bytes)
    {
        block.replace(offset, bytes.size(), bytes);
        return *this;
    }
    QByteArray finished() const
    {
        QByteArray result = block;
        result.replace(ChecksumOffset, 8, QByteArray(8, ' '));
        result.replace(ChecksumOffset, 7, octal(byteSum(result), 6));
        return result;
    }
};

QByteArray padded(const QByteArray &data)
{
    const int rest = data.size() % Block;
    return rest == 0 ? data : data + QByteArray(Block - rest, '\0');
}

QByteArray gnuLongName(const QByteArray &name)
{
    return RawHeader("././@LongLink", name.size() + 1, 'L').finished() + padded(name + '\0');
}

QByteArray endBlocks()
{
    return QByteArray(2 * Block, '\0');
}

// A '/'-separated name of exactly `bytes` UTF-8 bytes, no component longer than 200 bytes.
QString nameOfLength(int bytes, const QString &unit = QStringLiteral("n"))
{
    QString name;
    int used = 0;
    int component = 0;
    const int unitBytes = unit.toUtf8().size();
    while (used < bytes) {
        const int left = bytes - used;
        if (component >= 200 - unitBytes && left > 1) {
            name += QLatin1Char('/');
            used += 1;
            component = 0;
        } else if (left >= unitBytes && left - unitBytes != 1) {
            name += unit;
            used += unitBytes;
            component += unitBytes;
        } else {
            name += QLatin1Char('a');
            used += 1;
            component += 1;
        }
    }
    return name;
}

QByteArray pattern(qint64 size, int seed = 0)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed + i / 997) & 0xff);
    return data;
}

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

// Accepts writes up to a byte budget, then refuses them (-1).
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 budget)
        : m_budget(budget)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (written.size() + size > m_budget)
            return -1;
        written.append(data, size);
        return size;
    }

private:
    qint64 m_budget;
};

// Produces a predictable byte sequence of a given length without holding it, and remembers the
// largest read asked of it.
class GeneratorDevice : public QIODevice
{
public:
    explicit GeneratorDevice(qint64 size)
        : m_size(size)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    static char byteAt(qint64 position) { return char((position * 7 + position / 4093) & 0xff); }
    qint64 largestRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        largestRead = std::max(largestRead, maxSize);
        const qint64 count = std::min(maxSize, m_size - m_position);
        for (qint64 i = 0; i < count; ++i)
            data[i] = byteAt(m_position + i);
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_position = 0;
};

// Checks written bytes against GeneratorDevice's sequence without keeping them.
class VerifyingSink : public QIODevice
{
public:
    VerifyingSink() { open(QIODevice::WriteOnly); }
    qint64 received = 0;
    qint64 largestWrite = 0;
    bool matches = true;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        largestWrite = std::max(largestWrite, size);
        for (qint64 i = 0; i < size; ++i)
            matches = matches && data[i] == GeneratorDevice::byteAt(received + i);
        received += size;
        return size;
    }
};

QByteArray writeArchive(const std::function<bool(TarFilter &)> &body, QString *error = nullptr)
{
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TarFilter tar(&archive, {});
    const bool ok = body(tar);
    if (error)
        *error = ok ? QString() : tar.lastError();
    return archive.data();
}

struct Entry
{
    TarFilter::FileInformations info;
    QByteArray data;
};

// Reads every entry; false with *error set when the reader fails.
bool readArchive(QIODevice *device, QList<Entry> *entries, QString *error)
{
    TarFilter tar(device, {});
    Entry entry;
    while (tar.getData(entry.info, entry.data))
        entries->append(entry);
    *error = tar.lastError();
    return !tar.error();
}

QByteArray compressed(const QByteArray &plain)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, BZip2IODevice::DefaultBlockSize);
    bzip.open(QIODevice::WriteOnly);
    bzip.write(plain);
    bzip.close();
    return sink.data();
}

QString findTool(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
         const QString &workingDirectory = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' '))
                             << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

// Relative path -> content of every regular file below root.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        result.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return result;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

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
    void valuesThatDoNotFit_data();
    void valuesThatDoNotFit();
    void writeFailures_data();
    void writeFailures();
    void deviceChecks_data();
    void deviceChecks();
    void addFile();
    void addFileFailures_data();
    void addFileFailures();
    void progress_data();
    void progress();
    void streamsInChunks();
    void abortWriting();

    // reading
    void roundTrip_data();
    void roundTrip();
    void emptyDevice();
    void readFailures_data();
    void readFailures();
    void readAccepted_data();
    void readAccepted();
    void dataBeforeHeader();
    void largeSizeFields();
    void byteArrayTargetIsReplaced();
    void abortReading();
    void dataAfterBzip2StreamFails();

    // other tools
    void toolsReadWrittenArchive();
    void readsGnuTarArchive();
    void refusesOtherFormats_data();
    void refusesOtherFormats();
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

    const QByteArray archive = writeArchive(
        [&](TarFilter &tar) { return tar.addData(QStringLiteral("entry"), "abc", isDirectory); });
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
    const QByteArray archive
        = writeArchive([&](TarFilter &tar) { return tar.addData(name, "data", false); }, &error);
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

void tst_TarFilter::valuesThatDoNotFit_data()
{
    QTest::addColumn<TarFilter::FileInformations>("fi");
    QTest::addColumn<QString>("error");

    TarFilter::FileInformations base;
    base.fileName = nameOfLength(200); // nothing written: not even the long-name entry
    base.modificationTime = 0;
    const QString prefix = QStringLiteral("Can't add ") + base.fileName + QStringLiteral(": ");

    TarFilter::FileInformations fi = base;
    fi.uid = 010000000;
    QTest::newRow("uid") << fi << prefix + "uid 2097152 does not fit into a tar header";
    fi = base;
    fi.gid = 0xffffffffu;
    QTest::newRow("gid") << fi << prefix + "gid 4294967295 does not fit into a tar header";
    fi = base;
    fi.fileSize = -1;
    QTest::newRow("negative size") << fi << prefix + "size -1 does not fit into a tar header";
    fi = base;
    fi.fileSize = 0100000000000;
    QTest::newRow("size of 8 GiB")
        << fi << prefix + "size 8589934592 does not fit into a tar header";
    fi = base;
    fi.modificationTime = -2;
    QTest::newRow("time before 1970")
        << fi << prefix + "modification time -2 does not fit into a tar header";
    fi = base;
    fi.modificationTime = 0100000000000;
    QTest::newRow("time beyond eleven digits")
        << fi << prefix + "modification time 8589934592 does not fit into a tar header";
}

void tst_TarFilter::valuesThatDoNotFit()
{
    QFETCH(TarFilter::FileInformations, fi);
    QFETCH(QString, error);

    QString lastError;
    const QByteArray archive = writeArchive(
        [&](TarFilter &tar) {
            QBuffer source;
            source.open(QIODevice::ReadOnly);
            return tar.addData(fi, &source);
        },
        &lastError);
    QCOMPARE(lastError, error);
    QCOMPARE(archive.size(), 0);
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

// An entry larger than the buffer moves in buffer-sized chunks, through both classes, and is
// never held whole.
void tst_TarFilter::streamsInChunks()
{
    const qint64 size = 5 * qint64(TarFilter::DefaultBufferSize) + 3;
    QBuffer compressedArchive;
    compressedArchive.open(QIODevice::WriteOnly);
    GeneratorDevice source(size);
    int chunks = 0;
    {
        BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        TarFilter writer(&bzip, [&](qint64) { ++chunks; });
        TarFilter::FileInformations fi;
        fi.fileName = QStringLiteral("big.bin");
        fi.fileSize = size;
        QVERIFY2(writer.addData(fi, &source), qPrintable(writer.lastError()));
        QVERIFY(writer.writeEOS());
    }
    QCOMPARE(chunks, 6);
    QCOMPARE(source.largestRead, qint64(TarFilter::DefaultBufferSize));

    compressedArchive.close();
    compressedArchive.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    TarFilter reader(&bzip, {});
    VerifyingSink sink;
    TarFilter::FileInformations fi;
    QVERIFY2(reader.getData(fi, &sink), qPrintable(reader.lastError()));
    QCOMPARE(fi.fileSize, size);
    QCOMPARE(sink.received, size);
    QVERIFY(sink.matches);
    QCOMPARE(sink.largestWrite, qint64(TarFilter::DefaultBufferSize));
    QVERIFY(!reader.getData(fi));
    QVERIFY2(!reader.error(), qPrintable(reader.lastError()));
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

void tst_TarFilter::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("isDirectory");
    QTest::newRow("100-byte name, empty") << nameOfLength(100) << 0 << false;
    QTest::newRow("101-byte name, one block") << nameOfLength(101) << Block << false;
    QTest::newRow("512-byte name, a block and a byte") << nameOfLength(512) << Block + 1 << false;
    QTest::newRow("512-byte UTF-8 name")
        << nameOfLength(512, QStringLiteral("\u20ac")) << 3 << false;
    QTest::newRow("short directory") << QStringLiteral("dir/") << 0 << true;
    QTest::newRow("long directory") << nameOfLength(300) + QLatin1Char('/') << 0 << true;
}

void tst_TarFilter::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(bool, isDirectory);

    const QByteArray data = pattern(size, 5);
    TarFilter::FileInformations fi;
    fi.fileName = name;
    fi.fileSize = size;
    fi.fileType = isDirectory ? TarFilter::directory : TarFilter::regularFile;
    fi.permissions = 0x751;
    fi.uid = 4242;
    fi.gid = 77;
    fi.userName = QStringLiteral("\u00fcser");
    fi.groupName = QStringLiteral("grp");
    fi.modificationTime = 1234567890;

    QBuffer compressedArchive;
    compressedArchive.open(QIODevice::WriteOnly);
    {
        BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        TarFilter writer(&bzip, {});
        QByteArray copy = data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        QVERIFY2(writer.addData(fi, &source), qPrintable(writer.lastError()));
        QVERIFY(writer.addData(QStringLiteral("last"), "end", false));
        QVERIFY(writer.writeEOS());
        bzip.close();
    }

    compressedArchive.close();
    compressedArchive.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&bzip, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 2);
    const TarFilter::FileInformations &read = entries[0].info;
    QCOMPARE(read.fileName, name);
    QCOMPARE(read.fileSize, isDirectory ? 0 : size);
    QCOMPARE(read.fileType, fi.fileType);
    QCOMPARE(read.permissions, fi.permissions);
    QCOMPARE(read.uid, fi.uid);
    QCOMPARE(read.gid, fi.gid);
    QCOMPARE(read.userName, fi.userName);
    QCOMPARE(read.groupName, fi.groupName);
    QCOMPARE(read.modificationTime, fi.modificationTime);
    QCOMPARE(entries[0].data, isDirectory ? QByteArray() : data);
    QCOMPARE(entries[1].info.fileName, QStringLiteral("last"));
    QCOMPARE(entries[1].data, QByteArray("end"));
}

void tst_TarFilter::emptyDevice()
{
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    TarFilter tar(&empty, {});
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

// Sizes of entries too big to hold in a test: only the headers are read.
void tst_TarFilter::largeSizeFields()
{
    QByteArray archive = RawHeader("octal", 0, '0').set(SizeOffset, "77777777777\0"_qba).finished();
    // GNU tar's form for 8 GiB and more: 0x80, then the value big-endian.
    const QByteArray base256
        = QByteArray(1, char(0x80)) + QByteArray::fromHex("0000000000000200000001");
    archive += RawHeader("base256", 0, '0').set(SizeOffset, base256).finished();

    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    TarFilter tar(&device, {});
    TarFilter::FileInformations fi;
    QVERIFY(tar.getData(fi));
    QCOMPARE(fi.fileSize, Q_INT64_C(077777777777));
    QVERIFY(tar.getData(fi)); // the reader leaves the data to the caller: the next header follows
    QCOMPARE(fi.fileName, QStringLiteral("base256"));
    QCOMPARE(fi.fileSize, (Q_INT64_C(2) << 32) + 1);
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

// A second bzip2 stream after the archive's own must not pass for a complete archive.
void tst_TarFilter::dataAfterBzip2StreamFails()
{
    const QByteArray first = RawHeader("first", 1, '0').finished() + padded("1") + endBlocks();
    const QByteArray second = RawHeader("second", 1, '0').finished() + padded("2") + endBlocks();
    QByteArray input = compressed(first) + compressed(second);
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&device, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY(!readArchive(&bzip, &entries, &error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(error, QStringLiteral("Error reading from QIODevice! needed: 512, got: 0"));
}

void tst_TarFilter::toolsReadWrittenArchive()
{
    const QString gnuTar = findTool("tar");
    const QString bsdtar = findTool("bsdtar");
    const QString bzip2 = findTool("bzip2");
    if (gnuTar.isEmpty() || bsdtar.isEmpty() || bzip2.isEmpty())
        QSKIP("needs tar, bsdtar and bzip2");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("root/empty"), QByteArray());
    expected.insert(QStringLiteral("root/one block"), pattern(Block, 1));
    expected.insert(QStringLiteral("root/block and a byte"), pattern(Block + 1, 2));
    expected.insert(QStringLiteral("root/big"), pattern(TarFilter::DefaultBufferSize + 1, 3));
    expected.insert(QStringLiteral("root/gr\u00fc\u00dfe/\u65e5\u672c.txt"), "utf-8");
    for (int length : {100, 101, 511, 512})
        expected.insert(nameOfLength(length), pattern(length, length));
    expected.insert(nameOfLength(512, QStringLiteral("\u00e4")), "two-byte characters");
    QStringList directories {QStringLiteral("root/"), QStringLiteral("root/empty dir/")};

    const QString archivePath = dir.filePath(QStringLiteral("out.tar.bz2"));
    {
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        TarFilter tar(&bzip, {});
        for (const QString &directory : std::as_const(directories))
            QVERIFY2(tar.addData(directory, QByteArray(), true), qPrintable(tar.lastError()));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(tar.addData(it.key(), it.value(), false), qPrintable(tar.lastError()));
        QVERIFY(tar.writeEOS());
        bzip.close();
    }

    QVERIFY(run(bzip2, {QStringLiteral("-t"), archivePath}));

    QStringList names = directories + expected.keys();
    names.sort();
    for (const QString &tool : {gnuTar, bsdtar}) {
        QByteArray listing;
        QVERIFY(run(tool, {QStringLiteral("-tjf"), archivePath}, &listing));
        QStringList listed
            = QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        listed.sort();
        QCOMPARE(listed, names);

        const QString target = dir.filePath(QFileInfo(tool).fileName());
        QVERIFY(QDir().mkpath(target));
        QVERIFY(run(tool, {QStringLiteral("-xjf"), archivePath, QStringLiteral("-C"), target}));
        QCOMPARE(filesBelow(target), expected);
        QVERIFY(QFileInfo(target + QStringLiteral("/root/empty dir")).isDir());
    }
}

void tst_TarFilter::readsGnuTarArchive()
{
    const QString gnuTar = findTool("tar");
    if (gnuTar.isEmpty() || findTool("bzip2").isEmpty())
        QSKIP("needs tar and bzip2");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("src"));
    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("small.txt"), "small");
    expected.insert(QStringLiteral("\u00e4\u00f6\u00fc/\u20ac uro.bin"), pattern(3 * Block + 7, 1));
    expected.insert(nameOfLength(150), pattern(100, 2));
    expected.insert(nameOfLength(511), "just fits one name block");
    expected.insert(nameOfLength(512), "needs a second name block");
    expected.insert(nameOfLength(900), "three name blocks"); // beyond what the writer makes
    expected.insert(nameOfLength(700, QStringLiteral("\u00e9")), "UTF-8 long name");
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY(writeFile(source + QLatin1Char('/') + it.key(), it.value()));

    const QString archivePath = dir.filePath(QStringLiteral("gnu.tar.bz2"));
    QVERIFY(run(
        gnuTar,
        {QStringLiteral("--format=gnu"), QStringLiteral("-cjf"), archivePath, QStringLiteral(".")},
        nullptr, source));

    QFile file(archivePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&bzip, &entries, &error), qPrintable(error));
    QMap<QString, QByteArray> read;
    for (const Entry &entry : std::as_const(entries)) {
        QVERIFY(entry.info.fileName.startsWith(QLatin1String("./")));
        if (entry.info.fileType == TarFilter::directory)
            continue;
        QCOMPARE(entry.info.fileType, TarFilter::regularFile);
        read.insert(entry.info.fileName.mid(2), entry.data);
    }
    QCOMPARE(read, expected);
}

void tst_TarFilter::refusesOtherFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("link"); // "", "symbolic", "hard"
    QTest::addColumn<QString>("error");
    QTest::newRow("POSIX ustar") << "ustar"
                                 << ""
                                 << "The archive is not supported";
    QTest::newRow("pax") << "pax"
                         << ""
                         << "The archive is not supported";
    QTest::newRow("symbolic link") << "gnu"
                                   << "symbolic"
                                   << "Unsupported fileType 50";
    QTest::newRow("hard link") << "gnu"
                               << "hard"
                               << "Unsupported fileType 49";
}

void tst_TarFilter::refusesOtherFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, link);
    QFETCH(QString, error);

    const QString gnuTar = findTool("tar");
    if (gnuTar.isEmpty())
        QSKIP("needs tar");
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src"));
    QVERIFY(writeFile(source + QStringLiteral("/a"), "a"));
    QStringList members {QStringLiteral("a")};
    if (link == QLatin1String("symbolic"))
        QVERIFY(QFile::link(QStringLiteral("a"), source + QStringLiteral("/z")));
    else if (link == QLatin1String("hard"))
        QVERIFY(::link(QFile::encodeName(source + QStringLiteral("/a")).constData(),
                       QFile::encodeName(source + QStringLiteral("/z")).constData())
                == 0);
    if (!link.isEmpty())
        members.append(QStringLiteral("z"));

    const QString archivePath = dir.filePath(QStringLiteral("a.tar"));
    QVERIFY(
        run(gnuTar,
            QStringList {QStringLiteral("--format=") + format, QStringLiteral("-cf"), archivePath}
                + members,
            nullptr, source));
    QFile file(archivePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString lastError;
    QVERIFY(!readArchive(&file, &entries, &lastError));
    QCOMPARE(lastError, error);
    QCOMPARE(entries.size(), link.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_TarFilter)
#include "tst_tarfilter.moc"
