// SPDX-License-Identifier: BSD-3-Clause
// Choosing entries when unpacking and listing (names, patterns, exclusions, names not found), and
// unpacking the data of files into a device. GNU tar and bsdtar give the same where they agree.

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace TestSupport;
using TOV::Compress;
using TOV::Failure;

namespace {

// A file's content is its name, so that what lands where shows.
QByteArray fileEntry(const QByteArray &name)
{
    return RawHeader(name, name.size(), '0').finished() + padded(name);
}

QByteArray folderEntry(const QByteArray &name)
{
    return RawHeader(name, 0, '5').set(ModeOffset, "0000755").finished();
}

QByteArray hardLinkEntry(const QByteArray &name, const QByteArray &target)
{
    return RawHeader(name, 0, '1').set(LinkNameOffset, target).finished();
}

// Entries the selection rows choose from: a folder with a folder below it, names that start
// alike, a name stored with "./", and two names a pattern on the suffix takes.
const QStringList Stored {"a", "d/", "d/x", "d/y", "d/sub/", "d/sub/x", "dx", "./e/x", "b.txt",
                          "d/c.txt"};

QByteArray storedArchive()
{
    QByteArray archive;
    for (const QString &name : Stored) {
        const QByteArray bytes = name.toUtf8();
        archive += bytes.endsWith('/') ? folderEntry(bytes) : fileEntry(bytes);
    }
    return archive + endBlocks();
}

// What unpacking \a names makes: each, without "./" and '/', with the folders above it.
QStringList pathsFor(const QStringList &names)
{
    QStringList paths;
    for (QString name : names) {
        if (name.startsWith(QLatin1String("./")))
            name = name.mid(2);
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        for (qsizetype slash = name.indexOf(QLatin1Char('/')); slash >= 0;
             slash = name.indexOf(QLatin1Char('/'), slash + 1))
            paths << name.left(slash);
        paths << name;
    }
    paths.sort();
    paths.removeDuplicates();
    return paths;
}

// Every path below root, relative; a file's content must be its stored name.
QStringList pathsBelow(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

void configure(Compress &c, const QStringList &selection, bool wildcards,
               const QStringList &excludes)
{
    c.setTarCompatible(true);
    c.setSelection(selection);
    c.setWildcards(wildcards);
    c.setExcludePatterns(excludes);
}

// The arguments that make \a tool choose as the settings do.
QStringList peerArguments(const QString &tool, const QStringList &selection, bool wildcards,
                          const QStringList &excludes)
{
    QStringList arguments;
    // bsdtar takes every name as a pattern.
    if (wildcards && tool == QLatin1String("tar"))
        arguments << QStringLiteral("--wildcards");
    for (const QString &pattern : excludes)
        arguments << QStringLiteral("--exclude=") + pattern;
    return arguments + selection;
}

// Runs the peer on the archive; its exit code, and its standard output in *output.
int runPeer(const QString &tool, const QStringList &arguments, QByteArray *output)
{
    waitForPoolThreadsToEnd();
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(ToolTimeoutMs))
        return -1;
    *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

/*
    The failure of a job whose names \a notFound took nothing: each told through entryFailed(),
    in the order given, and the first the job's failure.
*/
bool checkNotFound(const Compress &c, bool ok, const QSignalSpy &told,
                   const QStringList &notFound)
{
    QStringList toldNames;
    for (const QList<QVariant> &signal : told) {
        const auto failure = signal.at(0).value<Failure>();
        if (failure.kind != Failure::NotFound || failure.operation != Failure::ReadingArchive
            || failure.text != failure.entry + QStringLiteral(": Not found in archive")) {
            qWarning() << "told:" << failure.kind << failure.text;
            return false;
        }
        toldNames << failure.entry;
    }
    if (toldNames != notFound || ok != notFound.isEmpty()) {
        qWarning() << "not found:" << toldNames << "ok:" << ok;
        return false;
    }
    if (ok)
        return true;
    const Failure failure = c.failure();
    const QString first = notFound.first() + QStringLiteral(": Not found in archive");
    const QString text = notFound.size() == 1
            ? first
            : first + QStringLiteral("; %1 names not found in archive").arg(notFound.size());
    if (failure.kind != Failure::NotFound || failure.entry != notFound.first()
        || failure.moreEntries != notFound.size() - 1 || failure.text != text) {
        qWarning() << "failure:" << failure.kind << failure.entry << failure.moreEntries
                   << failure.text;
        return false;
    }
    return true;
}

} // namespace

class tst_Selection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choose_data();
    void choose();
    void notFoundAfterFailedEntries();
    void hardLinkToLeftOut_data();
    void hardLinkToLeftOut();
    void listsDeviceNumbers();
    void toDevice_data();
    void toDevice();
    void toDeviceFails_data();
    void toDeviceFails();
};

void tst_Selection::choose_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<bool>("wildcards");
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<QStringList>("chosen"); // stored names, in archive order
    QTest::addColumn<QStringList>("notFound");
    QTest::addColumn<QStringList>("peers"); // tools that choose the same

    const QStringList none;
    const QStringList both {"tar", "bsdtar"};
    const QStringList all = Stored;
    const QStringList belowD {"d/", "d/x", "d/y", "d/sub/", "d/sub/x", "d/c.txt"};

    QTest::newRow("nothing chosen: all") << none << false << none << all << none << both;
    QTest::newRow("a folder takes what lies below, not a name that starts alike")
            << QStringList {"d"} << false << none << belowD << none << both;
    QTest::newRow("trailing slash") << QStringList {"d/sub/"} << false << none
                                    << QStringList {"d/sub/", "d/sub/x"} << none << both;
    QTest::newRow("./ given") << QStringList {"./d/sub"} << false << none
                              << QStringList {"d/sub/", "d/sub/x"} << none
                              << QStringList {"bsdtar"};
    QTest::newRow("./ stored") << QStringList {"e"} << false << none << QStringList {"./e/x"}
                               << none << QStringList {"bsdtar"};
    QTest::newRow("\".\" takes all") << QStringList {"."} << false << none << all << none << none;
    QTest::newRow("two names, archive order")
            << QStringList {"d/y", "a"} << false << none << QStringList {"a", "d/y"} << none
            << both;
    QTest::newRow("names not found, one found")
            << QStringList {"nothere", "a", "d/zz"} << false << none << QStringList {"a"}
            << QStringList {"nothere", "d/zz"} << both;
    QTest::newRow("a name is no pattern") << QStringList {"d*"} << false << none << none
                                          << QStringList {"d*"} << QStringList {"tar"};
    QTest::newRow("pattern") << QStringList {"d*"} << true << none
                             << QStringList {"d/", "d/x", "d/y", "d/sub/", "d/sub/x", "dx",
                                             "d/c.txt"}
                             << none << both;
    QTest::newRow("pattern's '*' takes '/'")
            << QStringList {"*x"} << true << none << QStringList {"d/x", "d/sub/x", "dx", "./e/x"}
            << none << both;
    QTest::newRow("pattern not found")
            << QStringList {"z*", "a"} << true << none << QStringList {"a"} << QStringList {"z*"}
            << both;
    QTest::newRow("exclusion, unanchored")
            << none << false << QStringList {"x"}
            << QStringList {"a", "d/", "d/y", "d/sub/", "dx", "b.txt", "d/c.txt"} << none << both;
    QTest::newRow("excluded folder takes what lies below")
            << none << false << QStringList {"sub"}
            << QStringList {"a", "d/", "d/x", "d/y", "dx", "./e/x", "b.txt", "d/c.txt"} << none
            << both;
    QTest::newRow("exclusion pattern")
            << none << false << QStringList {"*.txt"}
            << QStringList {"a", "d/", "d/x", "d/y", "d/sub/", "d/sub/x", "dx", "./e/x"} << none
            << both;
    QTest::newRow("exclusion beats selection")
            << QStringList {"d"} << false << QStringList {"sub", "*.txt"}
            << QStringList {"d/", "d/x", "d/y"} << none << both;
    QTest::newRow("an excluded name still counts as found")
            << QStringList {"d/x", "a"} << false << QStringList {"x"} << QStringList {"a"}
            << none << both;
}

// Each row for unpacking into a folder and for listing, and for the peers doing both.
void tst_Selection::choose()
{
    QFETCH(QStringList, selection);
    QFETCH(bool, wildcards);
    QFETCH(QStringList, excludes);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, notFound);
    QFETCH(QStringList, peers);

    const QByteArray archive = storedArchive();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("t"));
    {
        Compress c;
        configure(c, selection, wildcards, excludes);
        QSignalSpy told(&c, &Compress::entryFailed);
        QBuffer buffer;
        buffer.setData(bzip2Compress(archive));
        buffer.open(QIODevice::ReadOnly);
        c.uncompress(&buffer, target);
        const bool ok = c.waitForFinished();
        QCOMPARE(pathsBelow(target), pathsFor(chosen));
        for (auto [path, content] : filesBelow(target).asKeyValueRange())
            QVERIFY2(content.endsWith(path.toUtf8()), qPrintable(path));
        QVERIFY(checkNotFound(c, ok, told, notFound));
    }
    {
        Compress c;
        configure(c, selection, wildcards, excludes);
        QSignalSpy told(&c, &Compress::entryFailed);
        QStringList listed;
        connect(&c, &Compress::entryListed, this,
                [&](const Compress::EntryInformations &entry) {
                    listed << QString::fromUtf8(entry.rawName);
                },
                Qt::DirectConnection);
        QBuffer buffer;
        buffer.setData(bzip2Compress(archive));
        buffer.open(QIODevice::ReadOnly);
        c.list(&buffer);
        const bool ok = c.waitForFinished();
        QCOMPARE(listed, chosen);
        QVERIFY(checkNotFound(c, ok, told, notFound));
    }

    const QString archivePath = dir.filePath(QStringLiteral("archive.tar"));
    QVERIFY(writeFile(archivePath, archive));
    for (const QString &peer : std::as_const(peers)) {
        const QString tool = findTool(qPrintable(peer));
        if (tool.isEmpty())
            continue;
        const QStringList arguments = peerArguments(peer, selection, wildcards, excludes);
        QByteArray output;
        const int listedCode = runPeer(tool, QStringList {"-tf", archivePath} + arguments,
                                       &output);
        QCOMPARE(nonEmptyLines(output), chosen);
        QVERIFY2((listedCode == 0) == notFound.isEmpty(), qPrintable(peer));
        const QString theirs = dir.filePath(QStringLiteral("peer"));
        QVERIFY(QDir().mkpath(theirs));
        const int unpackedCode = runPeer(
                tool, QStringList {"-xf", archivePath, "-C", theirs} + arguments, &output);
        QCOMPARE(pathsBelow(theirs), pathsFor(chosen));
        QVERIFY2((unpackedCode == 0) == notFound.isEmpty(), qPrintable(peer));
        QVERIFY(QDir(theirs).removeRecursively());
    }
}

/*
    Going on after entries failed, names not found come after them: the first failed entry
    stays the job's failure, and the count and the text take in both.
*/
void tst_Selection::notFoundAfterFailedEntries()
{
    const QByteArray archive =
            fileEntry("a") + fileEntry("../x") + fileEntry("../y") + fileEntry("b") + endBlocks();
    QTemporaryDir dir;
    Compress c;
    c.setKeepGoing(true);
    c.setSelection({"nothere", "a", "..", "b", "gone"});
    QSignalSpy told(&c, &Compress::entryFailed);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer, dir.path());
    QVERIFY(!c.waitForFinished());
    QCOMPARE(pathsBelow(dir.path()), QStringList({"a", "b"}));
    const Failure failure = c.failure();
    QCOMPARE(failure.kind, Failure::UnsafeName);
    QCOMPARE(failure.entry, QStringLiteral("../x"));
    QCOMPARE(failure.moreEntries, qint64(3));
    QCOMPARE(failure.text, QStringLiteral("Entry ../x would be unpacked outside the target "
                                          "directory; 2 entries failed; 2 names not found in "
                                          "archive"));
    QStringList toldEntries;
    for (const QList<QVariant> &signal : std::as_const(told))
        toldEntries << signal.at(0).value<Failure>().entry;
    QCOMPARE(toldEntries, QStringList({"../x", "../y", "nothere", "gone"}));
}

/*
    An entry left out is as absent for a hard link as one the archive lacks. GNU tar and bsdtar
    fail the link too (as one whose target does not exist on disk); tar -O writes nothing for
    it and succeeds, as into a device.
*/
void tst_Selection::hardLinkToLeftOut_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QStringList>("excludes");
    QTest::newRow("folder, target not selected")
            << "folder" << QStringList {"h", "b"} << QStringList();
    QTest::newRow("folder, target excluded") << "folder" << QStringList() << QStringList {"a"};
    QTest::newRow("memory, target not selected")
            << "memory" << QStringList {"h", "b"} << QStringList();
    QTest::newRow("device, target not selected")
            << "device" << QStringList {"h", "b"} << QStringList();
}

void tst_Selection::hardLinkToLeftOut()
{
    QFETCH(QString, job);
    QFETCH(QStringList, selection);
    QFETCH(QStringList, excludes);
    const QByteArray archive =
            fileEntry("a") + hardLinkEntry("h", "a") + fileEntry("b") + endBlocks();
    Compress c;
    c.setTarCompatible(true);
    c.setKeepGoing(true);
    c.setSelection(selection);
    c.setExcludePatterns(excludes);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    QTemporaryDir dir;
    LimitedDevice output;
    if (job == QLatin1String("folder"))
        c.uncompress(&buffer, dir.path());
    else if (job == QLatin1String("memory"))
        c.uncompress(&buffer);
    else
        c.uncompressToDevice(&buffer, &output);
    const bool ok = c.waitForFinished();
    if (job == QLatin1String("device")) {
        QVERIFY2(ok, qPrintable(c.errorString()));
        QCOMPARE(output.written(), QByteArray("b"));
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(c.failure().kind, Failure::LinkTargetMissing);
    QCOMPARE(c.failure().entry, QStringLiteral("h"));
    // Going on, what was chosen besides is there.
    if (job == QLatin1String("folder"))
        QCOMPARE(pathsBelow(dir.path()), QStringList {"b"});
    else
        QCOMPARE(c.m_uncompressedFiles.size(), 1);
}

// A device's numbers as the reader gives them, and 0 for other entries.
void tst_Selection::listsDeviceNumbers()
{
    constexpr int DevMajorOffset = 329;
    constexpr int DevMinorOffset = 337;
    const QByteArray archive = RawHeader("null", 0, '3')
                                       .set(DevMajorOffset, octal(1, 7))
                                       .set(DevMinorOffset, octal(3, 7))
                                       .finished()
            + RawHeader("sda1", 0, '4')
                      .set(DevMajorOffset, octal(8, 7))
                      .set(DevMinorOffset, octal(1, 7))
                      .finished()
            + fileEntry("a") + endBlocks();
    QBuffer plain;
    plain.setData(archive);
    plain.open(QIODevice::ReadOnly);
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&plain, true, &entries, &error), qPrintable(error));
    // The listing hands on what the reader gives; a reader that gives none leaves nothing to
    // check.
    if (entries.value(0).info.deviceMajor == 0)
        QSKIP("the reader does not give device numbers");
    Compress c;
    c.setTarCompatible(true);
    QList<std::pair<quint32, quint32>> numbers;
    connect(&c, &Compress::entryListed, this,
            [&](const Compress::EntryInformations &entry) {
                numbers.append({entry.deviceMajor, entry.deviceMinor});
            },
            Qt::DirectConnection);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.list(&buffer);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    const QList<std::pair<quint32, quint32>> expected {{1, 3}, {8, 1}, {0, 0}};
    QCOMPARE(numbers, expected);
}

/*
    The data of a tree GNU tar packed (files, an empty one, a folder, a symbolic and a hard link,
    a FIFO, and a sparse file whose holes are larger than a chunk), byte for byte as tar -xO
    writes them, with the same choice of entries; never more than a chunk a write.
*/
void tst_Selection::toDevice_data()
{
    QTest::addColumn<QStringList>("format"); // GNU tar's arguments for the archive
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<bool>("wildcards");
    QTest::addColumn<QStringList>("excludes");

    const QStringList gnu {"--format=gnu"};
    const QStringList pax {"--format=posix", "--sparse-version=1.0"};
    QTest::newRow("everything, GNU sparse") << gnu << QStringList() << false << QStringList();
    QTest::newRow("everything, pax sparse 1.0") << pax << QStringList() << false << QStringList();
    QTest::newRow("a folder and a link") << gnu << QStringList {"t/d", "t/h"} << false
                                         << QStringList();
    QTest::newRow("pattern, an exclusion")
            << pax << QStringList {"*s*"} << true << QStringList {"sub"};
}

void tst_Selection::toDevice()
{
    QFETCH(QStringList, format);
    QFETCH(QStringList, selection);
    QFETCH(bool, wildcards);
    QFETCH(QStringList, excludes);
    const QString tar = findTool("tar");
    if (tar.isEmpty())
        QSKIP("GNU tar is not installed");

    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("t"));
    const qint64 chunk = TOV::TarFilter::DefaultBufferSize;
    QVERIFY(writeFile(tree + QStringLiteral("/a"), "first file\n"));
    QVERIFY(writeFile(tree + QStringLiteral("/empty"), QByteArray()));
    QVERIFY(writeFile(tree + QStringLiteral("/d/big"), pattern(chunk + 4321, 3)));
    QVERIFY(writeFile(tree + QStringLiteral("/d/sub/s"), "below\n"));
    QVERIFY(QFile::link(QStringLiteral("a"), tree + QStringLiteral("/l")));
    QVERIFY(::link(QFile::encodeName(tree + QStringLiteral("/d/big")).constData(),
                   QFile::encodeName(tree + QStringLiteral("/h")).constData())
            == 0);
    QVERIFY(::mkfifo(QFile::encodeName(tree + QStringLiteral("/fifo")).constData(), 0644) == 0);
    {
        QFile sparse(tree + QStringLiteral("/sparse"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.seek(3 * chunk));
        QVERIFY(sparse.write("in the middle") == 13);
        QVERIFY(sparse.resize(5 * chunk));
    }
    const QString archivePath = dir.filePath(QStringLiteral("a.tar"));
    QVERIFY(run(tar, QStringList {"-S", "-cf", archivePath, "-C", dir.path()} + format
                             + QStringList {"t"}));

    QByteArray expected;
    QStringList arguments {"-xOf", archivePath};
    if (wildcards)
        arguments << QStringLiteral("--wildcards");
    for (const QString &pattern : excludes)
        arguments << QStringLiteral("--exclude=") + pattern;
    QVERIFY(run(tar, arguments + selection, &expected));
    QVERIFY(expected.size() > 0);

    QFile archiveFile(archivePath);
    QVERIFY(archiveFile.open(QIODevice::ReadOnly));
    QBuffer buffer;
    buffer.setData(bzip2Compress(archiveFile.readAll()));
    buffer.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(true);
    c.setSelection(selection);
    c.setWildcards(wildcards);
    c.setExcludePatterns(excludes);
    LimitedDevice output;
    c.uncompressToDevice(&buffer, &output);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(output.written().size(), expected.size());
    QVERIFY(output.written() == expected);
    QVERIFY(output.largestWrite() <= chunk);
}

// The output refusing: the job ends at once, naming the entry or the file; a closed output
// fails before anything is read.
void tst_Selection::toDeviceFails_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("refused after a few bytes")
            << "limited" << int(Failure::WriteError)
            << "Error writing b to the output device (Unknown error)";
    QTest::newRow("a full file") << "/dev/full" << int(Failure::WriteError)
                                 << "Error writing /dev/full (No space left on device)";
    QTest::newRow("not open") << "closed" << int(Failure::InvalidDevice)
                              << "Output device is not writable";
}

void tst_Selection::toDeviceFails()
{
    QFETCH(QString, output);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const QByteArray archive = fileEntry("a") + RawHeader("b", 64 * 1024, '0').finished()
            + QByteArray(64 * 1024, 'b') + fileEntry("c") + endBlocks();
    std::unique_ptr<QIODevice> device;
    if (output == QLatin1String("limited")) {
        device = std::make_unique<LimitedDevice>(100);
    } else if (output == QLatin1String("closed")) {
        device = std::make_unique<QBuffer>();
    } else {
        auto file = std::make_unique<QFile>(output);
        QVERIFY(file->open(QIODevice::WriteOnly));
        device = std::move(file);
    }
    Compress c;
    c.setKeepGoing(true);
    QBuffer buffer;
    buffer.setData(bzip2Compress(archive));
    buffer.open(QIODevice::ReadOnly);
    c.uncompressToDevice(&buffer, device.get());
    QVERIFY(!c.waitForFinished());
    QCOMPARE(int(c.failure().kind), kind);
    QCOMPARE(c.errorString(), text);
    if (output == QLatin1String("limited"))
        QCOMPARE(static_cast<LimitedDevice *>(device.get())->written(), QByteArray("a"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Selection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selection.moc"
