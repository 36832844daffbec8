// SPDX-License-Identifier: BSD-3-Clause
// What an archive is made of: the bzip2 block size packing uses (the bytes bzip2 -N writes),
// plain tar written and read, other compressions named, and what entries store in place of
// their own times, owners and modes, so that the same files pack to the same bytes.

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using TOV::Compress;
using TOV::Failure;

using Setup = std::function<void(Compress &)>;
Q_DECLARE_METATYPE(Setup)

class tst_Formats : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compressionLevel_data();
    void compressionLevel();
    void plainTarRoundTrip();
    void detection_data();
    void detection();
    void headerOverrides_data();
    void headerOverrides();
    void sameBytesTwice();
};

namespace {

constexpr qint64 OldTime = 1000;
constexpr qint64 NewTime = 2000000000;
constexpr qint64 MiddleTime = 1500000000;

bool setTime(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool writeFileAt(const QString &path, const QByteArray &data, int mode, qint64 seconds)
{
    return writeFile(path, data) && ::chmod(QFile::encodeName(path).constData(), mode) == 0
            && setTime(path, seconds);
}

QString userName(uid_t uid)
{
    const struct passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString groupName(gid_t gid)
{
    const struct group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

bool pack(Compress &c, const QString &sourceDir, QByteArray *archive)
{
    archive->clear();
    QBuffer sink(archive);
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, sourceDir, QStringLiteral("r"));
    return c.waitForFinished();
}

QList<Compress::EntryInformations> listed(Compress &c, QIODevice *source)
{
    QList<Compress::EntryInformations> entries;
    const auto connection = QObject::connect(
            &c, &Compress::entryListed, &c,
            [&entries](const Compress::EntryInformations &entry) { entries.append(entry); },
            Qt::DirectConnection);
    c.list(source);
    c.waitForFinished();
    QObject::disconnect(connection);
    return entries;
}

QList<Compress::EntryInformations> listed(Compress &c, const QByteArray &archive)
{
    QByteArray copy = archive;
    QBuffer source(&copy);
    source.open(QIODevice::ReadOnly);
    return listed(c, &source);
}

/*
    A pipe's view of bytes: sequential, and never more than a few bytes a read, so that the
    first block arrives over several reads.
*/
class TrickleDevice : public QIODevice
{
public:
    explicit TrickleDevice(const QByteArray &data)
        : m_data(data)
    { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_data.size() - m_at + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>({maxSize, 100, m_data.size() - m_at});
        std::memcpy(data, m_data.constData() + m_at, count);
        m_at += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

} // namespace

void tst_Formats::compressionLevel_data()
{
    QTest::addColumn<int>("level"); // 0: not set
    QTest::addColumn<int>("threads");
    for (int threads : {1, 2}) {
        for (int level : {0, 1, 4, 9})
            QTest::addRow("level %d, %d threads", level, threads) << level << threads;
    }
}

// The archive is what bzip2 -N makes of the tar stream inside it: block for block.
void tst_Formats::compressionLevel()
{
    QFETCH(int, level);
    QFETCH(int, threads);
    const QString bzip2 = findTool("bzip2");
    if (bzip2.isEmpty())
        QSKIP("needs bzip2");
    QTemporaryDir dir;
    // Several blocks of 100 kB, and a long run, whose split at a block's end is the subtle part.
    QVERIFY(writeFile(dir.filePath("src/a.bin"), noise(180 * 1000, 3)));
    QVERIFY(writeFile(dir.filePath("src/b.txt"), pattern(450 * 1000)));
    QVERIFY(writeFile(dir.filePath("src/c.bin"), QByteArray(300 * 1000, 'z')));
    Compress c;
    c.setThreadCount(threads);
    if (level != 0)
        c.setCompressionLevel(level);
    const int expectedLevel = level == 0 ? Compress::DefaultCompressionLevel : level;
    QCOMPARE(c.compressionLevel(), expectedLevel);
    QByteArray archive;
    QVERIFY2(pack(c, dir.filePath("src"), &archive), qPrintable(c.errorString()));
    QCOMPARE(archive.left(4), "BZh" + QByteArray::number(expectedLevel));

    const QString archivePath = dir.filePath("out.tar.bz2");
    QVERIFY(writeFile(archivePath, archive));
    QByteArray tarStream;
    QVERIFY(run(bzip2, {"-dc", archivePath}, &tarStream));
    const QString tarPath = dir.filePath("out.tar");
    QVERIFY(writeFile(tarPath, tarStream));
    QByteArray expected;
    QVERIFY(run(bzip2, {"-c", "-" + QString::number(expectedLevel), tarPath}, &expected));
    QVERIFY2(archive == expected,
             qPrintable(QStringLiteral("%1 bytes, bzip2 -%2 writes %3")
                                .arg(archive.size())
                                .arg(expectedLevel)
                                .arg(expected.size())));
}

// Written without compression, read back by every unpack job once detection is on.
void tst_Formats::plainTarRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("src/one.txt"), "one"));
    QVERIFY(writeFile(dir.filePath("src/sub/two.bin"), pattern(3000)));
    Compress c;
    c.setCompression(Compress::NoCompression);
    QByteArray archive;
    QVERIFY2(pack(c, dir.filePath("src"), &archive), qPrintable(c.errorString()));
    QCOMPARE(archive.size() % 512, 0);
    QCOMPARE(archive.left(7), QByteArray("r/\0\0\0\0\0", 7));
    QCOMPARE(c.sizeInfo().compressedSize, qint64(archive.size()));
    QVERIFY(archive.contains(pattern(3000)));

    // Off, as ever: no bzip2 stream.
    c.setCompression(Compress::Bzip2);
    QVERIFY(listed(c, archive).isEmpty());
    QCOMPARE(c.failure().kind, Failure::NotBzip2);

    c.setDetectCompression(true);
    QStringList names;
    for (const Compress::EntryInformations &entry : listed(c, archive))
        names.append(entry.name);
    QVERIFY2(c.success(), qPrintable(c.errorString()));
    QCOMPARE(names, QStringList({"r/", "r/one.txt", "r/sub/two.bin"}));

    QBuffer source(&archive);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(c.m_uncompressedFiles.size(), 3);
    QCOMPARE(c.m_uncompressedFiles.at(2).data, pattern(3000));

    source.seek(0);
    c.uncompress(&source, dir.filePath("out"));
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QMap<QString, QByteArray> expected {{"r/one.txt", "one"}, {"r/sub/two.bin", pattern(3000)}};
    QCOMPARE(filesBelow(dir.filePath("out")), expected);

    // As a pipe hands it over, a few bytes at a time.
    TrickleDevice pipe(archive);
    pipe.open(QIODevice::ReadOnly);
    QCOMPARE(listed(c, &pipe).size(), 3);
    QVERIFY2(c.success(), qPrintable(c.errorString()));

    const QString gnuTar = findTool("tar");
    if (gnuTar.isEmpty())
        return;
    QVERIFY(writeFile(dir.filePath("plain.tar"), archive));
    QByteArray listing;
    QVERIFY(run(gnuTar, {"-tf", dir.filePath("plain.tar")}, &listing));
    QCOMPARE(nonEmptyLines(listing), names);
}

void tst_Formats::detection_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("detect");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("entries");

    const QByteArray rest(600, 'q');
    const int notBzip2 = Failure::NotBzip2;
    const QByteArray tar = RawHeader("LZIP-named", 1, '0').finished() + padded("x") + endBlocks();
    QTest::newRow("gzip") << QByteArray::fromHex("1f8b0800") + rest << true << notBzip2
                          << "gzip-compressed" << 0;
    QTest::newRow("xz") << QByteArray::fromHex("fd377a585a00") + rest << true << notBzip2
                        << "xz-compressed" << 0;
    QTest::newRow("zstd") << QByteArray::fromHex("28b52ffd") + rest << true << notBzip2
                          << "zstd-compressed" << 0;
    QTest::newRow("lzip") << QByteArray("LZIP\x01") + rest << true << notBzip2
                          << "lzip-compressed" << 0;
    QTest::newRow("lz4") << QByteArray::fromHex("04224d18") + rest << true << notBzip2
                         << "lz4-compressed" << 0;
    QTest::newRow("compress") << QByteArray::fromHex("1f9d90") + rest << true << notBzip2
                              << "compress-compressed" << 0;
    // The header's checksum outweighs magic that its name starts with.
    QTest::newRow("tar named like magic") << tar << true << int(Failure::None) << QString() << 1;
    QTest::newRow("only zero blocks") << endBlocks() << true << int(Failure::None) << QString()
                                      << 0;
    QTest::newRow("bzip2") << bzip2Compress(tar) << true << int(Failure::None) << QString() << 1;
    // Neither: left to the bzip2 reader, which refuses it as it always has.
    QTest::newRow("text") << QByteArray("plain text, not compressed") << true << notBzip2
                          << QString() << 0;
    QTest::newRow("short gzip") << QByteArray::fromHex("1f8b") << true << notBzip2
                                << "gzip-compressed" << 0;
    QTest::newRow("gzip, detection off")
            << QByteArray::fromHex("1f8b0800") + rest << false << notBzip2 << QString() << 0;
    QTest::newRow("tar, detection off") << tar << false << notBzip2 << QString() << 0;
}

void tst_Formats::detection()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, detect);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QFETCH(int, entries);

    Compress c;
    c.setDetectCompression(detect);
    QCOMPARE(listed(c, input).size(), entries);
    QCOMPARE(int(c.failure().kind), kind);
    if (kind == Failure::None)
        return;
    if (reason.isEmpty()) {
        // libbz2's words, unchanged.
        QVERIFY2(c.errorString().contains("Not a bzip2 file"), qPrintable(c.errorString()));
        QCOMPARE(c.failure().reason, QString("Not a bzip2 file"));
        return;
    }
    QCOMPARE(c.failure().reason, reason);
    QCOMPARE(c.errorString(),
             reason + " archive: this library reads bzip2-compressed and plain tar archives");
    QCOMPARE(c.failure().operation, Failure::ReadingArchive);

    // Unpacking into a folder detects as listing does.
    QTemporaryDir dir;
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source, dir.filePath("out"));
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.failure().reason, reason);
}

void tst_Formats::headerOverrides_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<qint64>("oldTime"); // old.txt's stored time, the folder's and new.txt's
    QTest::addColumn<qint64>("newTime"); // -1: each its own
    QTest::addColumn<qint64>("uid"); // -1: the file's
    QTest::addColumn<qint64>("gid");
    QTest::addColumn<QString>("user"); // "=": the file's owner's name
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("oldMode"); // old.txt is 0640, new.txt 0755
    QTest::addColumn<int>("newMode");

    const QString own = QStringLiteral("=");
    const QString nobody = userName(65534);
    const QString nogroup = groupName(65534);
    QTest::newRow("nothing") << Setup([](Compress &) { }) << OldTime << NewTime << -1LL << -1LL
                             << own << own << 0640 << 0755;
    QTest::newRow("time") << Setup([](Compress &c) { c.setEntryTime(MiddleTime); })
                          << MiddleTime << MiddleTime << -1LL << -1LL << own << own << 0640
                          << 0755;
    QTest::newRow("clamped time")
            << Setup([](Compress &c) { c.setEntryTime(MiddleTime, Compress::ClampEntryTimes); })
            << OldTime << MiddleTime << -1LL << -1LL << own << own << 0640 << 0755;
    QTest::newRow("time before 1970")
            << Setup([](Compress &c) { c.setEntryTime(-86400); }) << -86400LL << -86400LL
            << -1LL << -1LL << own << own << 0640 << 0755;
    QTest::newRow("owner and group by name and number") << Setup([](Compress &c) {
        c.setEntryOwner("builder", 4242);
        c.setEntryGroup("makers", 77);
    }) << OldTime << NewTime << 4242LL << 77LL << "builder" << "makers" << 0640 << 0755;
    QTest::newRow("numbers only: the system's names") << Setup([](Compress &c) {
        c.setEntryOwner(QString(), 65534);
        c.setEntryGroup(QString(), 65534);
    }) << OldTime << NewTime << 65534LL << 65534LL << nobody << nogroup << 0640 << 0755;
    // Not the test's own account, so that the number shows where it came from.
    if (!nobody.isEmpty() && !nogroup.isEmpty() && ::getuid() != 65534 && ::getgid() != 65534) {
        QTest::newRow("names only: the system's numbers") << Setup([nobody, nogroup](Compress &c) {
            c.setEntryOwner(nobody);
            c.setEntryGroup(nogroup);
        }) << OldTime << NewTime << 65534LL << 65534LL << nobody << nogroup << 0640 << 0755;
    }
    QTest::newRow("unknown name: the file's number")
            << Setup([](Compress &c) { c.setEntryOwner("no-such-account-here"); }) << OldTime
            << NewTime << -1LL << -1LL << "no-such-account-here" << own << 0640 << 0755;
    QTest::newRow("numeric owner") << Setup([](Compress &c) { c.setNumericOwner(true); })
                                   << OldTime << NewTime << -1LL << -1LL << "" << "" << 0640
                                   << 0755;
    QTest::newRow("numeric owner over names") << Setup([](Compress &c) {
        c.setNumericOwner(true);
        c.setEntryOwner("builder", 4242);
    }) << OldTime << NewTime << 4242LL << -1LL << "" << "" << 0640 << 0755;
    QTest::newRow("mode go-w,o-rx")
            << Setup([](Compress &c) { c.setEntryModeChange(0027, 0); }) << OldTime << NewTime
            << -1LL << -1LL << own << own << 0640 << 0750;
    QTest::newRow("mode 0644") << Setup([](Compress &c) { c.setEntryModeChange(07777, 0644); })
                               << OldTime << NewTime << -1LL << -1LL << own << own << 0644
                               << 0644;
    QTest::newRow("mode u+s without GNU headers")
            << Setup([](Compress &c) { c.setEntryModeChange(0, 04000); }) << OldTime << NewTime
            << -1LL << -1LL << own << own << 0640 << 0755;
    QTest::newRow("mode u+s with GNU headers") << Setup([](Compress &c) {
        c.setTarCompatible(true);
        c.setEntryModeChange(0, 04000);
    }) << OldTime << NewTime << -1LL << -1LL << own << own << 04640 << 04755;
}

// What each entry stores, as a listing reads it back.
void tst_Formats::headerOverrides()
{
    QFETCH(Setup, setup);
    QFETCH(qint64, oldTime);
    QFETCH(qint64, newTime);
    QFETCH(qint64, uid);
    QFETCH(qint64, gid);
    QFETCH(QString, user);
    QFETCH(QString, group);
    QFETCH(int, oldMode);
    QFETCH(int, newMode);

    QTemporaryDir dir;
    QVERIFY(writeFileAt(dir.filePath("src/old.txt"), "old", 0640, OldTime));
    QVERIFY(writeFileAt(dir.filePath("src/new.txt"), "new", 0755, NewTime));
    QVERIFY(setTime(dir.filePath("src"), NewTime));
    Compress c;
    setup(c);
    QByteArray archive;
    QVERIFY2(pack(c, dir.filePath("src"), &archive), qPrintable(c.errorString()));
    Compress reader;
    reader.setTarCompatible(true);
    const QList<Compress::EntryInformations> entries = listed(reader, archive);
    QVERIFY2(reader.success(), qPrintable(reader.errorString()));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).name, QString("r/"));
    QCOMPARE(entries.at(1).name, QString("r/new.txt"));
    QCOMPARE(entries.at(2).name, QString("r/old.txt"));

    const uid_t ownUid = ::getuid();
    const gid_t ownGid = ::getgid();
    QCOMPARE(entries.at(0).modificationTime, newTime);
    QCOMPARE(entries.at(1).modificationTime, newTime);
    QCOMPARE(entries.at(2).modificationTime, oldTime);
    QCOMPARE(int(entries.at(1).mode), newMode);
    QCOMPARE(int(entries.at(2).mode), oldMode);
    for (const Compress::EntryInformations &entry : entries) {
        QCOMPARE(qint64(entry.uid), uid < 0 ? qint64(ownUid) : uid);
        QCOMPARE(qint64(entry.gid), gid < 0 ? qint64(ownGid) : gid);
        QCOMPARE(entry.userName, user == "=" ? userName(ownUid) : user);
        QCOMPARE(entry.groupName, group == "=" ? groupName(ownGid) : group);
    }
}

/*
    The same files packed twice, their times, modes and owner changed on disk in between: with
    the overrides the archives are the same bytes, without them not. Long names bring GNU
    long-name headers, which must not carry names either.
*/
void tst_Formats::sameBytesTwice()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("src");
    const QString longName = QString(120, QLatin1Char('l'));
    QVERIFY(writeFile(source + "/a.txt", "a"));
    QVERIFY(writeFile(source + "/deep/" + longName, pattern(700)));
    const auto packWith = [&](qint64 seconds, int mode, bool overrides, QByteArray *archive) {
        for (const QString &path : {source + "/a.txt", source + "/deep/" + longName}) {
            if (!setTime(path, seconds) || ::chmod(QFile::encodeName(path).constData(), mode) != 0)
                return false;
        }
        if (!setTime(source + "/deep", seconds) || !setTime(source, seconds))
            return false;
        Compress c;
        c.setCompression(Compress::NoCompression);
        if (overrides) {
            c.setEntryTime(MiddleTime);
            c.setEntryOwner(QString(), 0);
            c.setEntryGroup(QString(), 0);
            c.setNumericOwner(true);
            c.setEntryModeChange(07777, 0644);
        }
        return pack(c, source, archive);
    };
    QByteArray first;
    QByteArray second;
    QVERIFY(packWith(OldTime, 0600, false, &first));
    QVERIFY(packWith(NewTime, 0644, false, &second));
    QVERIFY(first != second);

    QVERIFY(packWith(OldTime, 0600, true, &first));
    QVERIFY(packWith(NewTime, 0644, true, &second));
    QVERIFY(first == second);
    // No name in any header: the owner block of every header is zeros.
    for (qsizetype at = 0; at + 512 <= first.size(); at += 512) {
        const QByteArray block = first.mid(at, 512);
        if (block.mid(257, 5) == "ustar")
            QCOMPARE(block.mid(265, 64), QByteArray(64, '\0'));
    }
    QVERIFY(first.contains(longName.toUtf8()));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Formats test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formats.moc"
