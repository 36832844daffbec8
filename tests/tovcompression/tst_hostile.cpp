// SPDX-License-Identifier: BSD-3-Clause
// Hostile archives through the unpack jobs, as applications meet them: for each, what the job
// gives, and that nothing lands outside the target directory.

#include "tovcomp_jobsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

using namespace TestSupport;
using TOV::Compress;

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The bound of the memory rows; the bomb and the false sizes pass it by far.
constexpr qint64 MemoryLimit = 64 * MiB;
// Zeros that bzip2 packs into a few kilobytes.
constexpr qint64 BombSize = 256 * MiB;
// Peak memory a streamed unpack may add: buffers and libbz2's tables, far below the bomb.
constexpr qint64 PeakGrowthBound = 64 * MiB;
// An absolute name that must land below the target, never here.
const QString AbsoluteOutside = QStringLiteral("/tmp/tovcomp_hostile_absolute");

QByteArray entry(const QByteArray &name, const QByteArray &data, char type = '0')
{
    return RawHeader(name, data.size(), type).finished() + padded(data);
}

QByteArray archive(const QByteArray &tar)
{
    return bzip2Compress(tar + endBlocks());
}

QByteArray withSize(const QByteArray &name, const QByteArray &sizeField, const QByteArray &data)
{
    return RawHeader(name, 0, '0').set(SizeOffset, sizeField).finished() + padded(data);
}

// One entry of BombSize zeros: read from /dev/zero, so that it is never held whole.
QByteArray bomb()
{
    static const QByteArray compressed = [] {
        QFile zeros(QStringLiteral("/dev/zero"));
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        BZip2IODevice bzip(&sink, BZip2IODevice::DefaultBlockSize);
        if (!zeros.open(QIODevice::ReadOnly) || !bzip.open(QIODevice::WriteOnly))
            return QByteArray();
        TarFilter tar(&bzip, {});
        TarFilter::FileInformations fi;
        fi.fileName = QStringLiteral("bomb");
        fi.fileSize = BombSize;
        if (!tar.addData(fi, &zeros) || !tar.writeEOS())
            return QByteArray();
        bzip.close();
        return bzip.error() ? QByteArray() : sink.data();
    }();
    return compressed;
}

// Every path below root, relative to it.
QStringList pathsBelow(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
    return paths;
}

// What stands below root, outside the folders skipped: type, link target or content, and time.
QMap<QString, QString> snapshot(const QString &root, const QStringList &skipped)
{
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (std::any_of(skipped.begin(), skipped.end(), [&](const QString &folder) {
                return relative == folder || relative.startsWith(folder + QLatin1Char('/'));
            }))
            continue;
        const QFileInfo info(path);
        QString what;
        if (info.isSymLink()) {
            what = QStringLiteral("link to ") + info.symLinkTarget();
        } else if (info.isDir()) {
            what = QStringLiteral("folder");
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            what = QStringLiteral("file ") + QString::fromUtf8(file.readAll());
        }
        const QDateTime time = info.fileTime(QFileDevice::FileModificationTime);
        result.insert(relative,
                      what + QLatin1Char(' ') + QString::number(time.toMSecsSinceEpoch()));
    }
    return result;
}

QByteArray linkEntry(const QByteArray &name, const QByteArray &target, char type)
{
    return RawHeader(name, 0, type).set(LinkNameOffset, target).finished();
}

// What one job reported: the names listed, the warnings and the failure (null on success).
struct Outcome
{
    QStringList listed;
    QStringList warnings;
    QString error;
};

// Runs \a start on a fresh job object set up for \a compatible and waits for its end.
Outcome runJob(bool compatible, const std::function<void(Compress &)> &start)
{
    Outcome outcome;
    Compress c;
    c.setTarCompatible(compatible);
    QObject::connect(
            &c, &Compress::warning, &c, [&](const QString &text) { outcome.warnings.append(text); },
            Qt::DirectConnection);
    QObject::connect(
            &c, &Compress::entryListed, &c,
            [&](const Compress::EntryInformations &entry) { outcome.listed.append(entry.name); },
            Qt::DirectConnection);
    start(c);
    if (!c.waitForFinished())
        outcome.error = c.errorString();
    return outcome;
}

// One row of a hostile table: what the job gives, and that nothing lands outside the target.
void checkUnpack(bool tarCompatible)
{
    QFETCH(QByteArray, input);
    QFETCH(bool, intoMemory);
    QFETCH(QString, error);
    QFETCH(QStringList, present);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString target = root.filePath(QStringLiteral("target"));
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(tarCompatible);
    if (intoMemory) {
        c.setMemoryLimit(MemoryLimit);
        c.uncompress(&source);
    } else {
        c.uncompress(&source, target);
    }
    const bool ok = c.waitForFinished();
    QVERIFY2(ok == error.isEmpty(), qPrintable(c.errorString()));
    if (!ok)
        QVERIFY2(c.errorString().contains(error), qPrintable(c.errorString()));

    for (const QString &path : std::as_const(present)) {
        const QFileInfo info(target + QLatin1Char('/') + path);
        QVERIFY2(info.exists() || info.isSymLink(), qPrintable(path));
    }
    for (const QString &path : pathsBelow(root.path()))
        QVERIFY2(!intoMemory && (path == QLatin1String("target") || path.startsWith("target/")),
                 qPrintable(path));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("escaped"))));
    QVERIFY(!QFileInfo::exists(AbsoluteOutside));
}

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unpack_data();
    void unpack();
    void unpackTarCompatible_data();
    void unpackTarCompatible();
    void damageReported_data();
    void damageReported();
    void memoryCountsEverything_data();
    void memoryCountsEverything();
    void rawNames_data();
    void rawNames();
    void base256Fields_data();
    void base256Fields();
    void bombIntoDirectoryStreams();
    void damageNamedByTheStream();
    void linksOnDisk_data();
    void linksOnDisk();
};

void tst_Hostile::unpack_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("intoMemory"); // with the bound MemoryLimit
    QTest::addColumn<QString>("error"); // part of the failure text; empty: success
    QTest::addColumn<QStringList>("present"); // below the target after the job

    const QByteArray one = entry("one", "1");
    const QByteArray name1000 = nameOfLength(1000).toUtf8();
    const QByteArray outside = "Entry %1 would be unpacked outside the target directory";
    const auto refusedName = [&](const char *name) {
        return QString::fromLatin1(outside).arg(QLatin1String(name));
    };

    // Names.
    QTest::newRow("parent first") << archive(entry("../escaped", "x")) << false
                                  << refusedName("../escaped") << QStringList();
    QTest::newRow("climbing through a folder")
            << archive(one + entry("a/../../escaped", "x")) << false
            << refusedName("a/../../escaped") << QStringList {"one"};
    QTest::newRow("absolute, climbing") << archive(entry("/../escaped", "x")) << false
                                        << refusedName("/../escaped") << QStringList();
    QTest::newRow(".. that stays inside")
            << archive(entry("a/../b", "x")) << false << QString() << QStringList {"b"};
    // Mended: the memory form returned these names for its caller to write.
    QTest::newRow("parent first, into memory") << archive(entry("../escaped", "x")) << true
                                               << refusedName("../escaped") << QStringList();
    QTest::newRow("climbing through a folder, into memory")
            << archive(one + entry("a/../../escaped", "x")) << true
            << refusedName("a/../../escaped") << QStringList();
    QTest::newRow("absolute, climbing, into memory") << archive(entry("/../escaped", "x")) << true
                                                     << refusedName("/../escaped") << QStringList();
    QTest::newRow("climbing folder, into memory")
            << archive(entry("../d/", "", '5')) << true << refusedName("../d/") << QStringList();
    QTest::newRow(".. that stays inside, into memory")
            << archive(entry("a/../b", "x")) << true << QString() << QStringList();
    QTest::newRow("absolute name, into memory")
            << archive(entry("/etc/f", "x")) << true << QString() << QStringList();
    QTest::newRow("absolute name lands inside")
            << archive(entry(AbsoluteOutside.toUtf8() + "/f", "x")) << false << QString()
            << QStringList {AbsoluteOutside.mid(1) + "/f"};
    QTest::newRow("name of 1000 bytes")
            << archive(gnuLongName(name1000) + entry("cut", "x")) << false << QString()
            << QStringList {QString::fromUtf8(name1000)};
    QTest::newRow("name component of 300 bytes")
            << archive(gnuLongName(QByteArray(300, 'c')) + entry("cut", "x")) << false
            << "File name too long" << QStringList();
    QTest::newRow("long name beyond 64 KiB") << archive(
            RawHeader("././@LongLink", TarFilter::MaximumLongNameSize + 1, 'L').finished()
            + padded(QByteArray(TarFilter::MaximumLongNameSize + 1, 'n')))
                                             << false << "Long name of 65537 bytes is not supported"
                                             << QStringList();
    // Mended: a second long name was refused as an unsupported type; GNU tar and bsdtar take it.
    QTest::newRow("long name, then another long name")
            << archive(gnuLongName("first") + gnuLongName("second") + entry("cut", "x")) << false
            << QString() << QStringList {"second"};
    QTest::newRow("the target itself")
            << archive(entry(".", "x")) << false << "Error opening" << QStringList();

    // Sizes and numbers.
    QTest::newRow("size far beyond the data")
            << archive(withSize("f", octal(1 << 30, 11), "only this")) << false << "Could not read"
            << QStringList {"f"};
    QTest::newRow("size far beyond the data, into memory")
            << archive(withSize("f", octal(1 << 30, 11), "only this")) << true
            << "Entry f of 1073741824 bytes does not fit into the memory limit" << QStringList();
    QTest::newRow("size with a non-octal digit")
            << archive(withSize("f", "0000000001x\0"_qba, "x")) << false
            << "Invalid size field in the header of f" << QStringList();
    QTest::newRow("time, mode and ids with non-octal digits: read as 0")
            << archive(RawHeader("f", 1, '0')
                               .set(MtimeOffset, "9999999999x\0"_qba)
                               .set(ModeOffset, "zzzzzzz\0"_qba)
                               .set(UidOffset, "88888888"_qba)
                               .finished()
                       + padded("x"))
            << false << QString() << QStringList {"f"};
    QTest::newRow("checksum with non-octal digits") << archive(
            RawHeader("f", 0, '0').finished().replace(ChecksumOffset, 8, "9999999\0"_qba))
                                                    << false << "Checksum does not match! needed: 0"
                                                    << QStringList();
    const QByteArray largest = QByteArray::fromHex("800000007fffffffffffffff");
    QTest::newRow("base-256 size of 2^63 - 1") << archive(withSize("f", largest, "x")) << false
                                               << "Could not read" << QStringList {"f"};
    QTest::newRow("base-256 size of 2^63 - 1, into memory")
            << archive(withSize("f", largest, "x")) << true
            << "Entry f of 9223372036854775807 bytes does not fit" << QStringList();
    QTest::newRow("base-256 size of 2^63")
            << archive(withSize("f", QByteArray::fromHex("800000008000000000000000"), "x")) << false
            << "Invalid size field in the header of f" << QStringList();
    QTest::newRow("negative base-256 size")
            << archive(withSize("f", QByteArray(12, '\xff'), "x")) << false
            << "Invalid size field in the header of f" << QStringList();

    // Damage. Mended: a block without magic was skipped, and the entry in it lost.
    QByteArray noMagic = RawHeader("two", 1, '0').finished();
    noMagic.replace(MagicOffset, 8, QByteArray(8, '\0'));
    const QString damagedAt1024 =
            QStringLiteral("Damaged header at byte 1024 (checksum does not match! needed: ");
    for (const bool memory : {false, true}) {
        QTest::addRow("header without magic after an entry%s", memory ? ", into memory" : "")
                << archive(one + noMagic + padded("2") + entry("three", "3")) << memory
                << damagedAt1024 << (memory ? QStringList() : QStringList {"one"});
        QTest::addRow("V7 header%s", memory ? ", into memory" : "")
                << archive(one + RawHeader("two", 1, '0', NoMagic).finished() + padded("2"))
                << memory << "The archive is not supported"
                << (memory ? QStringList() : QStringList {"one"});
    }
    QTest::newRow("zero blocks between entries are no end")
            << archive(one + QByteArray(Block, '\0') + entry("two", "2")) << false << QString()
            << QStringList {"one", "two"};

    // Types.
    QTest::newRow("symbolic link") << archive(entry("link", QByteArray(), '2')) << false
                                   << "Unsupported fileType 50" << QStringList();
    // As GNU tar and bsdtar list it: a directory's size announces no data.
    QTest::newRow("directory with a header for data")
            << archive(RawHeader("d/", Block, '5').finished() + entry("inner", "i")) << false
            << QString() << QStringList {"d", "inner"};
    // Mended: the name was opened as a file and failed.
    QTest::newRow("regular file type with a slash")
            << archive(entry("olddir/", QByteArray()) + entry("olddir/f", "x")) << false
            << QString() << QStringList {"olddir", "olddir/f"};
    // Mended: refused with a checksum failure.
    const QString umlauts = QStringLiteral("gr\u00fc\u00dfe");
    QTest::newRow("checksum over signed bytes")
            << archive(withSignedChecksum(RawHeader(umlauts.toUtf8(), 1, '0').block) + padded("x"))
            << false << QString() << QStringList {umlauts};

    // The compressed stream.
    const QByteArray tar = entry("a", pattern(3000)) + entry("b", "b") + endBlocks();
    // Mended: only the first stream was read, and the archive failed in its middle.
    QTest::newRow("two concatenated bzip2 streams")
            << bzip2Compress(tar.left(Block + 100)) + bzip2Compress(tar.mid(Block + 100)) << false
            << QString() << QStringList {"a", "b"};
    QTest::newRow("garbage after the stream")
            << bzip2Compress(tar) + "garbage" << false << QString() << QStringList {"a", "b"};
    // Mended: the job failed with no reason ("Unknown error").
    QTest::newRow("stream end cut") << bzip2Compress(tar).chopped(4) << false
                                    << "Unexpected end of file" << QStringList {"a", "b"};
    QByteArray damaged = bzip2Compress(tar);
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x08);
    QTest::newRow("damaged block") << damaged << false << "Invalid input data" << QStringList();
    QTest::newRow("not bzip2") << tar << false << "Not a bzip2 file" << QStringList();
    QTest::newRow("bzip2 bomb into memory")
            << bomb() << true << "Entry bomb of 268435456 bytes does not fit" << QStringList();
}

void tst_Hostile::unpack()
{
    checkUnpack(false);
}

void tst_Hostile::unpackTarCompatible_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("intoMemory"); // with the bound MemoryLimit
    QTest::addColumn<QString>("error"); // part of the failure text; empty: success
    QTest::addColumn<QStringList>("present"); // below the target after the job

    const QByteArray one = entry("one", "1");
    QTest::newRow("pax path climbing out")
            << archive(one + paxHeader(paxRecord("path", "../escaped")) + entry("harmless", "x"))
            << false << "Entry ../escaped would be unpacked outside the target directory"
            << QStringList {"one"};
    QTest::newRow("pax link path climbing out, then a file through it")
            << archive(paxHeader(paxRecord("linkpath", "../..")) + linkEntry("up", "x", '2')
                       + entry("up/escaped", "x"))
            << false << "Cannot unpack up/escaped through the symbolic link" << QStringList {"up"};
    QTest::newRow("link to an absolute folder, then a file through it")
            << archive(linkEntry("abs", QFile::encodeName(AbsoluteOutside), '2')
                       + entry("abs/f", "x"))
            << false << "Cannot unpack abs/f through the symbolic link" << QStringList {"abs"};
    QTest::newRow("hard link to a name outside")
            << archive(one + linkEntry("hard", "../one", '1')) << false
            << "Hard link hard to ../one would lead outside the target directory"
            << QStringList {"one"};
    // Mended: the memory form returned these names for its caller to write.
    QTest::newRow("pax path climbing out, into memory")
            << archive(one + paxHeader(paxRecord("path", "../escaped")) + entry("harmless", "x"))
            << true << "Entry ../escaped would be unpacked outside the target directory"
            << QStringList();
    QTest::newRow("hard link to a name outside, into memory")
            << archive(one + linkEntry("hard", "../one", '1')) << true
            << "Hard link hard to ../one would lead outside the target directory" << QStringList();
    QTest::newRow("hard link climbing through a folder, into memory")
            << archive(one + linkEntry("hard", "a/../../one", '1')) << true
            << "Hard link hard to a/../../one would lead outside the target directory"
            << QStringList();
    QTest::newRow("symbolic link to a name outside, into memory")
            << archive(linkEntry("sym", "../../x", '2')) << true << QString() << QStringList();

    // Damage behind a size field of zero bytes, which reads as 0: mended, the data were
    // skipped as headers where their magic bytes were zero, and an all-zero block ended the
    // archive.
    const QByteArray emptySize =
            RawHeader("e", 0, '0').set(SizeOffset, QByteArray(12, '\0')).finished();
    const QByteArray data = QByteArray(Block, 'x').replace(MagicOffset, 8, QByteArray(8, '\0'));
    for (const bool memory : {false, true}) {
        QTest::addRow("data behind an empty size field%s", memory ? ", into memory" : "")
                << archive(one + emptySize + data + entry("two", "2")) << memory
                << "Damaged header at byte 1536 (checksum does not match! needed: 0, got: "
                << (memory ? QStringList() : QStringList {"one", "e"});
        QTest::addRow("zero data block behind an empty size field%s", memory ? ", into memory" : "")
                << archive(one + emptySize + QByteArray(Block, '\0') + data + entry("two", "2"))
                << memory
                << "Damaged header at byte 2048 (checksum does not match! needed: 0, got: "
                << (memory ? QStringList() : QStringList {"one", "e"});
    }
    QTest::newRow("a lone zero block is no end")
            << archive(one + QByteArray(Block, '\0') + entry("two", "2")) << false << QString()
            << QStringList {"one", "two"};
    QTest::newRow("hard link to an absolute name")
            << archive(linkEntry("hard", "/etc/passwd", '1')) << false
            << "Hard link hard names /etc/passwd, which was not unpacked before it"
            << QStringList();
    QTest::newRow("hard link to a folder")
            << archive(entry("d/", "", '5') + linkEntry("hard", "d", '1')) << false
            << "Hard link hard names d, which was not unpacked before it" << QStringList {"d"};
    QTest::newRow("hard link into memory, to nothing before it")
            << archive(linkEntry("hard", "later", '1') + entry("later", "x")) << true
            << "Hard link hard names later, which was not unpacked before it" << QStringList();
    QTest::newRow("pax size that lies")
            << archive(paxHeader(paxRecord("size", "1073741824")) + entry("f", "short")) << false
            << "Could not read" << QStringList {"f"};
    QTest::newRow("pax size that lies, into memory")
            << archive(paxHeader(paxRecord("size", "1073741824")) + entry("f", "short")) << true
            << "Entry f of 1073741824 bytes does not fit into the memory limit" << QStringList();
    QTest::newRow("extended header of 1 GiB")
            << archive(RawHeader("PaxHeader/x", qint64(1) << 30, 'x').finished()
                       + padded("10 a=bcde\n"))
            << false << "Extended header of 1073741824 bytes is not supported" << QStringList();
    QTest::newRow("device and FIFO never made")
            << archive(entry("dev", "", '3') + entry("blk", "", '4') + entry("fifo", "", '6') + one)
            << false << QString() << QStringList {"one"};
}

void tst_Hostile::unpackTarCompatible()
{
    checkUnpack(true);
}

void tst_Hostile::damageReported_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QStringList>("listed"); // before the damage
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("error"); // the whole text; empty: success

    const QByteArray one = entry("one", "1");
    const QByteArray two = entry("two", "2");
    const QByteArray zero(Block, '\0');
    const QString lone = QStringLiteral("A lone zero block at %1");
    RawHeader header("two", 1, '0');
    const QByteArray intact = header.finished();
    const quint32 sum = intact.mid(ChecksumOffset, 6).toUInt(nullptr, 8);
    const QString damaged = QStringLiteral(
            "Damaged header at byte %1 (checksum does not match! needed: %2, got: %3)");

    // Mended: the entry was lost and the job succeeded.
    QByteArray noMagic = intact;
    noMagic.replace(MagicOffset, 8, QByteArray(8, '\0'));
    for (const bool compatible : {false, true}) {
        QTest::addRow("header without magic%s", compatible ? ", tar-compatible" : "")
                << archive(one + noMagic + padded("2") + entry("three", "3")) << compatible
                << QStringList {"one"} << QStringList()
                << damaged.arg(1024).arg(sum).arg(sum - byteSum(GnuMagic));
    }
    QByteArray changed = intact;
    changed[0] = 'u'; // 't' + 1
    QTest::newRow("later header with one changed byte")
            << archive(one + changed + padded("2")) << true << QStringList {"one"} << QStringList()
            << damaged.arg(1024).arg(sum).arg(sum + 1);
    QTest::newRow("no tar archive at all")
            << archive(QByteArray(Block, 'g')) << true << QStringList() << QStringList()
            << "The archive is not supported";

    // GNU tar warns about a lone zero block, counting blocks from 1, and stops there; the
    // entries after it are read. Mended: they were lost in silence.
    QTest::newRow("lone zero block")
            << archive(one + zero + two) << true << QStringList {"one", "two"}
            << QStringList {lone.arg(3)} << QString();
    QTest::newRow("lone zero block at the end")
            << bzip2Compress(one + zero) << true << QStringList {"one"} << QStringList {lone.arg(3)}
            << QString();
    QTest::newRow("lone zero block, then damage")
            << archive(one + zero + QByteArray(Block, 'x') + two) << true << QStringList {"one"}
            << QStringList {lone.arg(3)} << damaged.arg(1536).arg(0).arg(504 * 'x' + 8 * ' ');
    QTest::newRow("zero blocks without tar compatibility")
            << archive(one + zero + two) << false << QStringList {"one", "two"} << QStringList()
            << QString();
}

// Listing, unpacking into memory and into a folder report the same damage and warnings, after
// the entries before the damage.
void tst_Hostile::damageReported()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, compatible);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, warnings);
    QFETCH(QString, error);

    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    const Outcome list = runJob(compatible, [&](Compress &c) { c.list(&source); });
    QCOMPARE(list.listed, listed);
    QCOMPARE(list.warnings, warnings);
    QCOMPARE(list.error, error.isEmpty() ? QString() : error);

    QTemporaryDir target;
    for (const bool memory : {true, false}) {
        source.seek(0);
        const Outcome unpacked = runJob(compatible, [&](Compress &c) {
            if (memory)
                c.uncompress(&source);
            else
                c.uncompress(&source, target.path());
        });
        QCOMPARE(unpacked.warnings, warnings);
        QCOMPARE(unpacked.error, error.isEmpty() ? QString() : error);
    }
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), listed);
}

void tst_Hostile::memoryCountsEverything_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("error"); // part of the failure text; empty: success
    QTest::addColumn<int>("records"); // held after the job

    // Every record costs itself, its names twice (text and bytes) and its data.
    const auto cost = [](qsizetype nameBytes, qsizetype targetBytes, qint64 data) {
        return qint64(sizeof(Compress::FileInformations)) + 3 * (nameBytes + targetBytes) + data;
    };
    constexpr qsizetype Big = 512 * 1024 - 64;
    const QByteArray bigLink = paxHeader(paxRecord("path", "p/" + QByteArray(Big, 'a')))
            + paxHeader(paxRecord("linkpath", "t/" + QByteArray(Big, 'b')))
            + linkEntry("link", "x", '2');
    // Mended: 1,000 of these, 7 KB compressed, were held as 2 GB of names within a bound of
    // 1 MiB.
    QTest::newRow("link with names of 512 KiB")
            << archive(bigLink + bigLink) << MiB
            << QStringLiteral("of %1 bytes with its names does not fit into the memory limit of "
                              "1048576 bytes")
                       .arg(cost(Big + 2, Big + 2, 0))
            << 0;
    QByteArray links;
    for (int i = 0; i < 1000; ++i) {
        links += paxHeader(paxRecord("path", QByteArray::number(1000000 + i) + QByteArray(993, 'a'))
                           + paxRecord("linkpath", QByteArray(1000, 'b')))
                + linkEntry("link", "x", '2');
    }
    QTest::newRow("names add up") << archive(links) << MiB << "with its names does not fit"
                                  << int(MiB / cost(1000, 1000, 0));

    const QByteArray file = entry("file", pattern(1000));
    QTest::newRow("data and name exactly at the bound")
            << archive(file) << cost(4, 0, 1000) << QString() << 1;
    QTest::newRow("data and name a byte beyond the bound")
            << archive(file) << cost(4, 0, 1000) - 1
            << QStringLiteral("Entry file of %1 bytes with its names does not fit")
                       .arg(cost(4, 0, 1000))
            << 0;
    QTest::newRow("data alone beyond the bound")
            << archive(file) << qint64(999)
            << "Entry file of 1000 bytes does not fit into the memory limit of 999 bytes" << 0;
    // A hard link shares its target's data.
    QByteArray hardLinks = file;
    for (const char *name : {"h1", "h2", "h3"})
        hardLinks += linkEntry(name, "file", '1');
    QTest::newRow("hard links count their data once")
            << archive(hardLinks) << cost(4, 0, 1000) + 3 * cost(2, 4, 0) << QString() << 4;
}

// An unpack into memory holds no more than its bound, names and link targets included.
void tst_Hostile::memoryCountsEverything()
{
    QFETCH(QByteArray, input);
    QFETCH(qint64, limit);
    QFETCH(QString, error);
    QFETCH(int, records);

    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    c.setMemoryLimit(limit);
    c.uncompress(&source);
    const bool ok = c.waitForFinished();
    QVERIFY2(ok == error.isEmpty(), qPrintable(c.errorString().left(300)));
    if (!ok)
        QVERIFY2(c.errorString().contains(error), qPrintable(c.errorString().right(300)));
    QCOMPARE(c.m_uncompressedFiles.size(), records);
}

void tst_Hostile::rawNames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArrayList>("targets");

    // The first is no UTF-8 and reads bad\xffname\x5cx; the second is valid and reads so too.
    const QByteArray invalid = "bad\xffname\\x";
    const QByteArray spelt = "bad\\xffname\\x5cx";
    QTest::newRow("names that read alike")
            << archive(entry(invalid, "1") + entry(spelt, "2")) << QByteArrayList {invalid, spelt}
            << QByteArrayList {"", ""};
    QTest::newRow("link targets that read alike")
            << archive(linkEntry("s1", invalid, '2') + linkEntry("s2", spelt, '2'))
            << QByteArrayList {"s1", "s2"} << QByteArrayList {invalid, spelt};
    QTest::newRow("hard link to a name that is no UTF-8")
            << archive(entry(invalid, "1") + linkEntry("h", invalid, '1'))
            << QByteArrayList {invalid, "h"} << QByteArrayList {"", invalid};
    QTest::newRow("folder: the bytes as stored")
            << archive(entry("d\xe9r/", "", '5')) << QByteArrayList {"d\xe9r/"}
            << QByteArrayList {""};
}

// Names and link targets reach the caller as their bytes too, which never read alike.
void tst_Hostile::rawNames()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArrayList, targets);

    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    QByteArrayList listedNames;
    QByteArrayList listedTargets;
    connect(
            &c, &Compress::entryListed, &c,
            [&](const Compress::EntryInformations &entry) {
                listedNames.append(entry.rawName);
                listedTargets.append(entry.rawLinkTarget);
            },
            Qt::DirectConnection);
    c.list(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(listedNames, names);
    QCOMPARE(listedTargets, targets);

    source.seek(0);
    c.uncompress(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QByteArrayList heldNames;
    QByteArrayList heldTargets;
    for (const Compress::FileInformations &fi : std::as_const(c.m_uncompressedFiles)) {
        heldNames.append(fi.rawOutputFileName);
        heldTargets.append(fi.rawLinkTarget);
    }
    QCOMPARE(heldNames, names);
    QCOMPARE(heldTargets, targets);
}

void tst_Hostile::base256Fields_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<qint64>("time");

    // As GNU tar 1.34 and bsdtar 3.6 list them. Mended: a mode in base-256 read as 0000.
    const quint32 mode = 0644;
    const quint32 uid = 01750;
    const qint64 time = 1700000000;
    QTest::newRow("mode -1") << ModeOffset << QByteArray(8, '\xff') << 07777u << uid << time;
    QTest::newRow("mode 0755") << ModeOffset << QByteArray::fromHex("80000000000001ed") << 0755u
                               << uid << time;
    QTest::newRow("mode beyond its bits")
            << ModeOffset << QByteArray::fromHex("80000000000101ed") << 0755u << uid << time;
    QTest::newRow("uid") << UidOffset << QByteArray::fromHex("80000000000003e8") << mode << 1000u
                         << time;
    QTest::newRow("time -1") << MtimeOffset << QByteArray(12, '\xff') << mode << uid << qint64(-1);
    QTest::newRow("time 2^40") << MtimeOffset << QByteArray::fromHex("800000000000010000000000")
                               << mode << uid << (qint64(1) << 40);
}

// Number fields in GNU tar's base-256 form read as GNU tar and bsdtar read them.
void tst_Hostile::base256Fields()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, field);
    QFETCH(quint32, mode);
    QFETCH(quint32, uid);
    QFETCH(qint64, time);

    QByteArray input =
            archive(RawHeader("f", 0, '0')
                            .set(SizeOffset, QByteArray::fromHex("800000000000000000000003"))
                            .set(offset, field)
                            .finished()
                    + padded("abc"));
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    QList<Compress::EntryInformations> listed;
    connect(
            &c, &Compress::entryListed, &c,
            [&](const Compress::EntryInformations &entry) { listed.append(entry); },
            Qt::DirectConnection);
    c.list(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].mode, mode);
    QCOMPARE(listed[0].uid, uid);
    QCOMPARE(listed[0].modificationTime, time);
    QCOMPARE(listed[0].size, 3);

    source.seek(0);
    c.uncompress(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(c.m_uncompressedFiles.size(), 1);
    QCOMPARE(c.m_uncompressedFiles[0].data, QByteArray("abc"));

    if (offset != ModeOffset)
        return;
    // On disk the mode as restored, set-id bits dropped without owners.
    QTemporaryDir target;
    source.seek(0);
    c.setRestoreMetadata(true);
    c.setExactPermissions(true);
    c.uncompress(&source, target.path());
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(target.filePath("f")).constData(), &status), 0);
    QCOMPARE(quint32(status.st_mode & 07777), mode & ~quint32(06000));
}

// A bzip2 bomb unpacks into a folder in bounded memory: the entry streams through in chunks.
void tst_Hostile::bombIntoDirectoryStreams()
{
    const QByteArray compressed = bomb();
    QVERIFY(!compressed.isEmpty());
    QVERIFY(compressed.size() < BombSize / 1000);
    QTemporaryDir root;
    QBuffer source;
    source.setData(compressed);
    source.open(QIODevice::ReadOnly);
    if (!resetPeakMemory())
        qWarning("The peak can't be reset: the check bounds the growth over the earlier peak");
    const qint64 before = statusBytes("VmHWM:");
    QVERIFY(before > 0);

    Compress c;
    c.uncompress(&source, root.path());
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    const qint64 growth = statusBytes("VmHWM:") - before;
    QCOMPARE(QFileInfo(root.filePath(QStringLiteral("bomb"))).size(), BombSize);
    QVERIFY2(growth < PeakGrowthBound,
             qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth / MiB)));
}

// A damaged block hands out wrong bytes before its check sum fails: the job names the damage
// of the compressed stream, not what the tar reader made of those bytes.
void tst_Hostile::damageNamedByTheStream()
{
    QByteArray tar;
    for (int i = 0; i < 20; ++i)
        tar += entry("file" + QByteArray::number(i), pattern(3000, i));
    const QByteArray intact = archive(tar);
    const QStringList tarTexts = {
            "The archive is not supported", "Checksum does not match", "Damaged header",
            "Unsupported fileType",         "Invalid size field",      "Long name"};
    int tarFailures = 0;
    for (int i = 1; i < 40; ++i) {
        QByteArray damaged = intact;
        const qsizetype at = 10 + (damaged.size() - 20) * i / 40;
        damaged[at] = char(damaged[at] ^ 0x10);
        QBuffer source(&damaged);
        source.open(QIODevice::ReadOnly);
        Compress c;
        c.uncompress(&source);
        QVERIFY2(!c.waitForFinished(), qPrintable(QString("byte %1: success").arg(at)));
        for (const QString &text : tarTexts) {
            if (c.errorString().contains(text)) {
                ++tarFailures;
                qWarning() << "byte" << at << ":" << c.errorString();
            }
        }
    }
    QCOMPARE(tarFailures, 0);
}

void tst_Hostile::linksOnDisk_data()
{
    QTest::addColumn<QStringList>("links"); // "PATH=TARGET", PATH below the test folder, @ is it
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error"); // part of the failure text; empty: success
    QTest::addColumn<QString>("landsIn"); // where the entries land, below the test folder
    QTest::addColumn<QStringList>("expected"); // "NAME=CONTENT" of regular files there
    QTest::addColumn<bool>("compatible"); // with the setting for other programs' archives

    const QByteArray file = archive(entry("target.txt", "new"));
    QTest::newRow("link at the path to a file outside")
            << QStringList {"target/target.txt=@/decoy.txt"} << file << QString() << "target"
            << QStringList {"target.txt=new"} << false;
    QTest::newRow("link at the path to a folder outside")
            << QStringList {"target/target.txt=@/outside"} << file << QString() << "target"
            << QStringList {"target.txt=new"} << false;
    QTest::newRow("dangling link at the path")
            << QStringList {"target/target.txt=@/missing.txt"} << file << QString() << "target"
            << QStringList {"target.txt=new"} << false;
    QTest::newRow("relative link at the path")
            << QStringList {"target/target.txt=../decoy.txt"} << file << QString() << "target"
            << QStringList {"target.txt=new"} << false;

    const QByteArray through = archive(entry("exec/", "", '5') + entry("exec/run.sh", "evil"));
    QTest::newRow("link as a folder, absolute")
            << QStringList {"target/exec=@/outside"} << archive(entry("exec/run.sh", "evil"))
            << "Cannot unpack exec/run.sh through the symbolic link "
            << "target" << QStringList() << false;
    QTest::newRow("link as a folder, relative")
            << QStringList {"target/exec=../outside"} << archive(entry("exec/run.sh", "evil"))
            << "through the symbolic link"
            << "target" << QStringList() << false;
    QTest::newRow("link deeper down")
            << QStringList {"target/a/b=@/outside"} << archive(entry("a/b/c/run.sh", "evil"))
            << "through the symbolic link"
            << "target" << QStringList() << false;
    QTest::newRow("link at a folder entry's path is replaced")
            << QStringList {"target/exec=@/outside"} << through << QString() << "target"
            << QStringList {"exec/run.sh=evil"} << false;
    QTest::newRow("link made by an earlier entry")
            << QStringList()
            << archive(linkEntry("exec", "../outside", '2') + entry("exec/run.sh", "evil"))
            << "Cannot unpack exec/run.sh through the symbolic link"
            << "target" << QStringList() << true;
    QTest::newRow("link made by an earlier entry, replaced by a later file")
            << QStringList() << archive(linkEntry("t", "../decoy.txt", '2') + entry("t", "new"))
            << QString() << "target" << QStringList {"t=new"} << true;
    QTest::newRow("a later link replaces a file, not written through")
            << QStringList() << archive(entry("t", "old") + linkEntry("t", "../decoy.txt", '2'))
            << QString() << "target" << QStringList() << true;
    QTest::newRow("the target itself is a link")
            << QStringList {"target=@/real"} << file << QString() << "real"
            << QStringList {"target.txt=new"} << false;
}

// No link on disk below the target is written through: nothing outside it changes.
void tst_Hostile::linksOnDisk()
{
    QFETCH(QStringList, links);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(QString, landsIn);
    QFETCH(QStringList, expected);
    QFETCH(bool, compatible);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFile(root.filePath("decoy.txt"), "decoy"));
    QVERIFY(writeFile(root.filePath("outside/keep.txt"), "keep"));
    QVERIFY(QDir(root.path()).mkpath("real"));
    QVERIFY(QDir(root.path()).mkpath("target"));
    for (const QString &link : std::as_const(links)) {
        const QString path = root.filePath(link.section('=', 0, 0));
        const QString target = link.section('=', 1).replace("@", root.path());
        QDir().mkpath(QFileInfo(path).path());
        QDir().rmdir(path);
        QVERIFY2(::symlink(QFile::encodeName(target).constData(),
                           QFile::encodeName(path).constData())
                         == 0,
                 qPrintable(path));
    }
    const QStringList skipped = {QStringLiteral("target"), landsIn};
    const QMap<QString, QString> before = snapshot(root.path(), skipped);
    // Times are compared in milliseconds: a write would move them.
    QTest::qWait(20);

    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(compatible);
    c.uncompress(&source, root.filePath("target"));
    const bool ok = c.waitForFinished();
    QVERIFY2(ok == error.isEmpty(), qPrintable(c.errorString()));
    if (!ok)
        QVERIFY2(c.errorString().contains(error), qPrintable(c.errorString()));

    QCOMPARE(snapshot(root.path(), skipped), before);
    for (const QString &file : std::as_const(expected)) {
        const QString path = root.filePath(landsIn + QLatin1Char('/') + file.section('=', 0, 0));
        QVERIFY2(!QFileInfo(path).isSymLink(), qPrintable(path));
        QFile unpacked(path);
        QVERIFY2(unpacked.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(unpacked.readAll(), file.section('=', 1).toUtf8());
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Hostile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile.moc"
