// SPDX-License-Identifier: BSD-3-Clause
// The archive jobs: entry names and order, progress, unpacking, failures with their texts,
// abort, destruction during a job, and interop with GNU tar.

#include "tovcomp_jobsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>

using namespace TestSupport;
using TOV::Compress;
using FileList = QList<Compress::FileInformations>;

namespace {

constexpr qint64 Chunk = TarFilter::DefaultBufferSize;
// Address space the out-of-memory child may take beyond what it has at start.
constexpr qint64 MemoryHeadroom = 192 * 1024 * 1024;

Compress::FileInformations fileEntry(const QString &path, bool absolute,
                                     const QString &outputName = QString())
{
    Compress::FileInformations fi;
    fi.inputFileName = path;
    fi.bAbsInputPath = absolute;
    fi.outputFileName = outputName;
    return fi;
}

// The entries of a bzip2-compressed archive; an empty list with a warning when it is unreadable.
QList<Entry> entriesOf(const QByteArray &archive)
{
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&source, BZip2IODevice::DefaultBlockSize);
    QList<Entry> entries;
    QString error;
    if (!bzip.open(QIODevice::ReadOnly) || !readArchive(&bzip, &entries, &error)) {
        qWarning() << "unreadable archive:" << error << bzip.errorString();
        return {};
    }
    return entries;
}

QStringList namesOf(const QList<Entry> &entries)
{
    QStringList names;
    for (const Entry &entry : entries)
        names.append(entry.info.fileName);
    return names;
}

QByteArray bzip2Archive(const std::function<bool(TarFilter &)> &body)
{
    return bzip2Compress(writeArchive([&](TarFilter &tar) { return body(tar) && tar.writeEOS(); }));
}

// The small tree most tests pack: two files, an empty folder and a hidden file.
void makeTree(const QString &root)
{
    writeFile(root + "/1.txt", "one\n");
    writeFile(root + "/sub1/s1.txt", "sub one\n");
    writeFile(root + "/.hidden", "hidden\n");
    QDir().mkpath(root + "/empty");
}

// Packs through the directory form into a buffer; the job's result and the bytes.
bool packDirectory(Compress &c, const QString &sourceDir, const QString &destRootDir,
                   QByteArray *archive)
{
    QBuffer sink(archive);
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, sourceDir, destRootDir);
    return c.waitForFinished();
}

bool unpackDirectory(Compress &c, const QByteArray &archive, const QString &target)
{
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source, target);
    return c.waitForFinished();
}

// A file big enough that packing it takes many chunks.
QString bigFile(const QTemporaryDir &dir, qint64 size)
{
    const QString path = dir.filePath("big.bin");
    writeFile(path, noise(size));
    return path;
}

} // namespace

class tst_Compress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newObject();
    void directoryForm_data();
    void directoryForm();
    void listForm();
    void chunkProgress();
    void memoryRoundTrip();
    void unpackTargets_data();
    void unpackTargets();
    void unpackProgressAndReplace();
    void traversalNames_data();
    void traversalNames();
    void namesNotUtf8();
    void threadsWriteTheSameArchive();
    void fileChangedWhileRead();
    void failures_data();
    void failures();
    void fullDiskAtEndOfArchive_data();
    void fullDiskAtEndOfArchive();
    void unpackedFileFailsOnClose();
    void abortPacking();
    void abortUnpacking();
    void destroyWhileRunning();
    void jobsInARow();
    void secondJobRefusedWhileRunning();
    void linkCycle();
    void heartbeat();
    void memoryLimit_data();
    void memoryLimit();
    void outOfMemoryFailsTheJob();
    void gnuTarReadsOurArchive();
    void weReadGnuTarArchive();

private:
    QTemporaryDir m_dir;
};

void tst_Compress::newObject()
{
    Compress c;
    QVERIFY(!c.isRunning());
    QVERIFY(!c.waitForFinished());
    QVERIFY(!c.success());
    QVERIFY(c.errorString().isNull());
}

void tst_Compress::directoryForm_data()
{
    QTest::addColumn<QString>("sourceDir"); // relative to the test's folder; "@" stands for it
    QTest::addColumn<QString>("destRootDir");
    QTest::addColumn<QStringList>("names");

    const QStringList below = {"1.txt", "sub1/s1.txt"};
    auto under = [&](const QString &root) {
        QStringList names;
        for (const QString &name : below)
            names.append(root + name);
        return names;
    };
    QTest::newRow("absolute, trailing slash") << "@/tree/"
                                              << "out" << QStringList {"out/"} + under("out/");
    QTest::newRow("absolute, no slash") << "@/tree"
                                        << "out" << QStringList {"out/"} + under("out/");
    QTest::newRow("relative") << "tree"
                              << "out" << QStringList {"out/"} + under("out/");
    QTest::newRow("relative, unclean") << "./tree/../tree//"
                                       << "out" << QStringList {"out/"} + under("out/");
    QTest::newRow("two root components") << "@/tree"
                                         << "a/b" << QStringList {"a/", "a/b/"} + under("a/b/");
    QTest::newRow("root with slashes") << "@/tree"
                                       << "/a/b/" << QStringList {"a/", "a/b/"} + under("a/b/");
    QTest::newRow("no root") << "@/tree"
                             << "" << below;
}

// Hidden files and empty folders stay out; the root's components come first.
void tst_Compress::directoryForm()
{
    QFETCH(QString, sourceDir);
    QFETCH(QString, destRootDir);
    QFETCH(QStringList, names);

    QTemporaryDir dir;
    makeTree(dir.filePath("tree"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    sourceDir.replace("@", dir.path());

    Compress c;
    QByteArray archive;
    const bool ok = packDirectory(c, sourceDir, destRootDir, &archive);
    QDir::setCurrent(previous);
    QVERIFY2(ok, qPrintable(c.errorString()));
    const QList<Entry> entries = entriesOf(archive);
    QCOMPARE(namesOf(entries), names);
    QCOMPARE(entries.last().data, QByteArray("sub one\n"));
    QCOMPARE(c.sizeInfo().realSize, qint64(4 + 8));
    QCOMPARE(c.sizeInfo().compressedSize, qint64(archive.size()));
}

// File entries (absolute, relative, renamed, a folder) before memory entries; compressInfo
// names each by its input name, counting from 1; a folder adds no bytes to the totals.
void tst_Compress::listForm()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("root/rel.txt"), "relative");
    writeFile(dir.filePath("abs.txt"), "absolute");
    QDir().mkpath(dir.filePath("root/folder"));
    const FileList files = {fileEntry("rel.txt", false), fileEntry(dir.filePath("abs.txt"), true),
                            fileEntry("rel.txt", false, "x/y.txt"),
                            fileEntry("folder", false, "folder/")};
    const FileList memFiles = {memoryEntry("m/mem.txt", "memory")};

    Compress c;
    QSignalSpy perEntry(&c, &Compress::compressInfo);
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, dir.filePath("root"), files, memFiles, "r");
    QVERIFY(c.waitForFinished());

    const QList<Entry> entries = entriesOf(archive);
    QCOMPARE(namesOf(entries),
             QStringList({"r/", "r/rel.txt", "r/" + dir.filePath("abs.txt"), "r/x/y.txt",
                          "r/folder/", "m/mem.txt"}));
    QCOMPARE(entries.at(3).data, QByteArray("relative"));
    QCOMPARE(entries.at(4).info.fileType, TarFilter::directory);
    QCOMPARE(entries.at(5).data, QByteArray("memory"));
    QCOMPARE(c.sizeInfo().realSize, qint64(3 * 8 + 6));
    QCOMPARE(perEntry.count(), 5);
    const QStringList expectedNames = {"rel.txt", dir.filePath("abs.txt"), "rel.txt", "folder",
                                       "m/mem.txt"};
    for (int i = 0; i < perEntry.count(); ++i) {
        QCOMPARE(perEntry.at(i).at(0).toLongLong(), qint64(5));
        QCOMPARE(perEntry.at(i).at(1).toLongLong(), qint64(i + 1));
        QCOMPARE(perEntry.at(i).at(2).toString(), expectedNames.at(i));
    }
}

// One compressInfoEx per copied chunk; an empty file gives none.
void tst_Compress::chunkProgress()
{
    QTemporaryDir dir;
    const qint64 size = 2 * Chunk + Chunk / 2;
    writeFile(dir.filePath("big.bin"), pattern(size));
    writeFile(dir.filePath("empty.bin"), QByteArray());

    Compress c;
    QSignalSpy chunks(&c, &Compress::compressInfoEx);
    QByteArray archive;
    QVERIFY(packDirectory(c, dir.path(), "", &archive));

    QCOMPARE(chunks.count(), 3);
    const QList<qint64> positions = {Chunk, 2 * Chunk, size};
    for (int i = 0; i < chunks.count(); ++i) {
        const QList<QVariant> &args = chunks.at(i);
        QCOMPARE(args.at(0).toLongLong(), qint64(2)); // files
        QCOMPARE(args.at(1).toLongLong(), qint64(1)); // big.bin sorts first
        QCOMPARE(args.at(2).toLongLong(), size);
        QCOMPARE(args.at(3).toLongLong(), positions.at(i));
        QCOMPARE(args.at(4).toString(), QString("big.bin"));
        QCOMPARE(args.at(5).toLongLong(), size);
    }
}

// Directory entries come back with one more '/'; files with their bytes, in archive order.
void tst_Compress::memoryRoundTrip()
{
    const FileList memFiles = {memoryEntry("quax.txt", "dumdidum\n"),
                               memoryEntry("blub/quax.txt", "dumdidum im Verzeichnis blub\n"),
                               memoryEntry("blub/blub/quax2.txt", QByteArray())};
    Compress c;
    QByteArray archive;
    QBuffer buffer(&archive);
    buffer.open(QIODevice::WriteOnly);
    c.compress(&buffer, QString(), FileList(), memFiles, "blub");
    QVERIFY(c.waitForFinished());
    buffer.close();

    buffer.open(QIODevice::ReadOnly);
    c.uncompress(&buffer);
    QVERIFY(c.waitForFinished());
    const FileList result = c.m_uncompressedFiles;
    QCOMPARE(result.size(), 4);
    QCOMPARE(result.at(0).outputFileName, QString("blub//"));
    QVERIFY(result.at(0).data.isEmpty());
    for (int i = 0; i < memFiles.size(); ++i) {
        QCOMPARE(result.at(i + 1).outputFileName, memFiles.at(i).inputFileName);
        QCOMPARE(result.at(i + 1).data, memFiles.at(i).data);
        QVERIFY(!result.at(i + 1).bAbsInputPath);
        QVERIFY(result.at(i + 1).inputFileName.isNull());
    }
}

void tst_Compress::unpackTargets_data()
{
    QTest::addColumn<QString>("target"); // as handed to uncompress, with the current folder set
    QTest::addColumn<QString>("landsIn"); // relative to the current folder
    QTest::newRow("missing, nested") << "@/new/deeper"
                                     << "new/deeper";
    QTest::newRow("relative") << "rel"
                              << "rel";
    QTest::newRow("trailing slash") << "@/slash/"
                                    << "slash";
    QTest::newRow("empty: current folder") << ""
                                           << ".";
}

void tst_Compress::unpackTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, landsIn);
    QTemporaryDir dir;
    target.replace("@", dir.path());
    // The file's folder has no entry of its own: it is made on demand.
    const QByteArray archive = bzip2Archive([](TarFilter &tar) {
        return tar.addData("d/", QByteArray(), true) && tar.addData("f/g/file.txt", "data", false);
    });

    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    Compress c;
    const bool ok = unpackDirectory(c, archive, target);
    QDir::setCurrent(previous);
    QVERIFY2(ok, qPrintable(c.errorString()));
    const QDir result(dir.filePath(landsIn));
    QVERIFY(result.exists("d"));
    QCOMPARE(filesBelow(result.path()).value("f/g/file.txt"), QByteArray("data"));
}

// One uncompressInfo per entry, before its data; an existing file is replaced.
void tst_Compress::unpackProgressAndReplace()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("out/a/b.txt"), "old content that is longer");
    const QByteArray archive = bzip2Archive([](TarFilter &tar) {
        return tar.addData("a/", QByteArray(), true) && tar.addData("a/b.txt", "new", false);
    });
    Compress c;
    QSignalSpy perEntry(&c, &Compress::uncompressInfo);
    QVERIFY(unpackDirectory(c, archive, dir.filePath("out")));
    QCOMPARE(perEntry.count(), 2);
    QCOMPARE(perEntry.at(0).at(2).toString(), QString("a/"));
    QCOMPARE(perEntry.at(1).at(2).toString(), QString("a/b.txt"));
    QCOMPARE(perEntry.at(1).at(0).toLongLong(), qint64(archive.size()));
    QCOMPARE(filesBelow(dir.filePath("out")).value("a/b.txt"), QByteArray("new"));
}

void tst_Compress::traversalNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("landsAt"); // relative to the target, when accepted
    QTest::newRow("climbs out") << QByteArray("a/../../x") << true << QString();
    QTest::newRow("parent first") << QByteArray("../x") << true << QString();
    QTest::newRow("climbs back in") << QByteArray("a/../b/./x") << false << QString("b/x");
    QTest::newRow("absolute stays inside") << QByteArray("/x") << false << QString("x");
}

// A name that climbs above the target fails the job, naming the entry, and creates nothing.
void tst_Compress::traversalNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, refused);
    QFETCH(QString, landsAt);
    QTemporaryDir dir;
    const QByteArray archive =
            bzip2Compress(RawHeader(name, 4, '0').finished() + padded("evil") + endBlocks());
    Compress c;
    const bool ok = unpackDirectory(c, archive, dir.filePath("out/inner"));
    if (refused) {
        QVERIFY(!ok);
        QVERIFY2(c.errorString().contains(QString::fromUtf8(name)), qPrintable(c.errorString()));
        QVERIFY(filesBelow(dir.path()).isEmpty());
    } else {
        QVERIFY2(ok, qPrintable(c.errorString()));
        QCOMPARE(filesBelow(dir.filePath("out/inner")).keys(), QStringList {landsAt});
    }
}

// Names from systems that write other encodings (here Latin-1 bytes) are neither merged nor
// mangled: on disk under their bytes, in memory with the bytes escaped.
void tst_Compress::namesNotUtf8()
{
    const QByteArray latin1Lower("caf\xe9.txt"), latin1Upper("caf\xc9.txt");
    const QByteArray archive = bzip2Compress(
            RawHeader(latin1Lower, 5, '0').finished() + padded("lower")
            + RawHeader(latin1Upper, 5, '0').finished() + padded("upper")
            + RawHeader("caf\xc3\xa9.txt", 4, '0').finished() + padded("utf8") + endBlocks());
    QTemporaryDir dir;
    Compress c;
    QVERIFY2(unpackDirectory(c, archive, dir.path()), qPrintable(c.errorString()));
    // By bytes: QFile would take such a name through QString.
    const auto onDisk = [&](const QByteArray &name) {
        const int fd = ::open((QFile::encodeName(dir.path()) + '/' + name).constData(), O_RDONLY);
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return QByteArray("(missing)");
        return file.readAll();
    };
    QCOMPARE(onDisk(latin1Lower), QByteArray("lower"));
    QCOMPARE(onDisk(latin1Upper), QByteArray("upper"));
    QCOMPARE(onDisk("caf\xc3\xa9.txt"), QByteArray("utf8"));

    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source);
    QVERIFY(c.waitForFinished());
    QStringList names;
    for (const Compress::FileInformations &fi : std::as_const(c.m_uncompressedFiles))
        names.append(fi.outputFileName);
    QCOMPARE(names,
             (QStringList {"caf\\xe9.txt", "caf\\xc9.txt", QString::fromUtf8("caf\u00e9.txt")}));
}

// More threads for the bzip2 stream change neither the archive's bytes nor what unpacks.
void tst_Compress::threadsWriteTheSameArchive()
{
    QTemporaryDir dir;
    // Three bzip2 blocks of 900 kB, so that the threads have work of their own.
    QVERIFY(writeFile(dir.filePath("src/a.bin"), noise(1200 * 1000)));
    QVERIFY(writeFile(dir.filePath("src/b.txt"), pattern(1500 * 1000)));
    Compress c;
    QByteArray one;
    QVERIFY(packDirectory(c, dir.filePath("src"), "r", &one));
    c.setThreadCount(2);
    QByteArray two;
    QVERIFY(packDirectory(c, dir.filePath("src"), "r", &two));
    QVERIFY(one == two);

    QBuffer source(&two);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(c.m_uncompressedFiles.size(), 3);
    QVERIFY(c.m_uncompressedFiles.at(1).data == noise(1200 * 1000));
    QVERIFY(c.m_uncompressedFiles.at(2).data == pattern(1500 * 1000));
}

// A file that grows while it is packed is reported; its entry keeps the size first seen.
void tst_Compress::fileChangedWhileRead()
{
    QTemporaryDir dir;
    const QByteArray data = pattern(2 * Chunk + 10);
    QVERIFY(writeFile(dir.filePath("src/growing.bin"), data));
    QVERIFY(writeFile(dir.filePath("src/still.txt"), "still"));
    Compress c;
    QSignalSpy changed(&c, &Compress::fileChanged);
    bool appended = false;
    connect(
            &c, &Compress::compressInfoEx, &c,
            [&](qint64, qint64, qint64, qint64, const QString &name, qint64) {
                if (name != "growing.bin" || appended)
                    return;
                QFile file(dir.filePath("src/growing.bin"));
                appended = file.open(QIODevice::Append) && file.write("more") == 4;
            },
            Qt::DirectConnection);
    QByteArray archive;
    QVERIFY2(packDirectory(c, dir.filePath("src"), "r", &archive), qPrintable(c.errorString()));
    QVERIFY(appended);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), dir.filePath("src/growing.bin"));
    const QList<Entry> entries = entriesOf(archive);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(1).info.fileName, QString("r/growing.bin"));
    QCOMPARE(entries.at(1).data, data);
}

void tst_Compress::failures_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");

    QTest::newRow("pack to a read-only device")
            << "pack read-only" << QByteArray() << "Device is not writeable";
    QTest::newRow("pack a missing folder")
            << "pack missing" << QByteArray() << "does not exist"; // the tar filter's text
    QTest::newRow("unpack a null device")
            << "unpack null" << QByteArray() << "Device is not readable";
    QTest::newRow("into memory from a null device")
            << "memory null" << QByteArray() << "Device is not readable";
    QTest::newRow("not bzip2") << "unpack" << QByteArray("plain text, not compressed")
                               << "Not a bzip2 file";
    QTest::newRow("bzip2, not tar") << "unpack" << bzip2Compress(QByteArray(4 * Block, 'x'))
                                    << "The archive is not supported";
    QTest::newRow("ustar header") << "unpack"
                                  << bzip2Compress(RawHeader("f", 0, '0',
                                                             QByteArray("ustar\0"
                                                                        "00",
                                                                        8))
                                                           .finished()
                                                   + endBlocks())
                                  << "The archive is not supported";
    QTest::newRow("entry in place of a folder") << "unpack" << bzip2Archive([](TarFilter &tar) {
        return tar.addData("f", "file", false) && tar.addData("f/g", "x", false);
    }) << "Error creating directory";
}

void tst_Compress::failures()
{
    QFETCH(QString, job);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QTemporaryDir dir;
    Compress c;
    QSignalSpy finished(&c, &Compress::finished);
    QBuffer buffer;
    buffer.setData(input);
    if (job == "pack read-only") {
        buffer.open(QIODevice::ReadOnly);
        c.compress(&buffer, dir.path(), "out");
    } else if (job == "pack missing") {
        buffer.open(QIODevice::WriteOnly);
        c.compress(&buffer, dir.filePath("nothing here"), "out");
    } else if (job == "unpack null") {
        c.uncompress(nullptr, dir.path());
    } else if (job == "memory null") {
        c.uncompress(nullptr);
    } else {
        buffer.open(QIODevice::ReadOnly);
        c.uncompress(&buffer, dir.path());
    }
    QVERIFY(!c.waitForFinished());
    QVERIFY2(c.errorString().contains(error), qPrintable(c.errorString()));
    QVERIFY(finished.wait(5000));
    if (job == "pack read-only")
        QVERIFY(buffer.data().isEmpty());
}

void tst_Compress::fullDiskAtEndOfArchive_data()
{
    QTest::addColumn<qint64>("missing"); // bytes of the full archive the device refuses
    QTest::newRow("the last byte") << qint64(1);
    QTest::newRow("the last 100 bytes") << qint64(100);
    QTest::newRow("everything") << qint64(-1);
}

// The compressed bytes of a small archive reach the device only when the stream ends: a refusal
// there must fail the job, not pass as success over a cut archive.
void tst_Compress::fullDiskAtEndOfArchive()
{
    QFETCH(qint64, missing);
    // A file and its folder have fixed times, so both packs write the same bytes; a memory
    // entry would take the time of writing, and a second between the packs would change them.
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a.txt"), pattern(5000)));
    const FileList files = {fileEntry("a.txt", false)};
    Compress c;
    LimitedDevice complete;
    c.compress(&complete, dir.path(), files, FileList(), "r");
    QVERIFY(c.waitForFinished());
    const qint64 size = complete.written().size();

    LimitedDevice limited(missing < 0 ? 0 : size - missing);
    c.compress(&limited, dir.path(), files, FileList(), "r");
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.errorString(), QString("Error writing to QIODevice"));
}

// A buffered file shows a full disk only when flushed or closed. (Unpacking onto a full file
// system is the fault tests' part: a link to /dev/full in the target is replaced, not written.)
void tst_Compress::unpackedFileFailsOnClose()
{
    if (!QFileInfo("/dev/full").isWritable())
        QSKIP("needs a writable /dev/full");
    QFile full("/dev/full");
    QVERIFY(full.open(QIODevice::WriteOnly));
    Compress c;
    c.compress(&full, QString(), FileList(), {memoryEntry("a.txt", "small")}, "r");
    QVERIFY(!c.waitForFinished());
    QVERIFY2(c.errorString().contains("/dev/full"), qPrintable(c.errorString()));
}

// Stopped from its own progress signal, so the abort lands in the middle of the entry.
void tst_Compress::abortPacking()
{
    QTemporaryDir dir;
    bigFile(dir, 8 * Chunk);
    writeFile(dir.filePath("z.txt"), "after the big one");
    Compress c;
    connect(&c, &Compress::compressInfoEx, &c, &Compress::abort, Qt::DirectConnection);
    QByteArray archive;
    QVERIFY(!packDirectory(c, dir.path(), "r", &archive));
    QCOMPARE(c.errorString(), QString("Aborted"));
}

void tst_Compress::abortUnpacking()
{
    const QByteArray archive = bzip2Archive([](TarFilter &tar) {
        return tar.addData("one.txt", "1", false) && tar.addData("two.txt", "2", false)
                && tar.addData("three.txt", "3", false);
    });
    QTemporaryDir dir;
    Compress c;
    connect(
            &c, &Compress::uncompressInfo, &c,
            [&c](qint64, qint64, const QString &name) {
                if (name == "two.txt")
                    c.abort();
            },
            Qt::DirectConnection);
    QVERIFY(!unpackDirectory(c, archive, dir.path()));
    QCOMPARE(c.errorString(), QString("Aborted"));
    // Entries finished before stay; nothing after the abort is created.
    QCOMPARE(filesBelow(dir.path()).keys(), QStringList {"one.txt"});
}

// The destructor aborts, waits for the body, and no finished() arrives afterwards.
void tst_Compress::destroyWhileRunning()
{
    QTemporaryDir dir;
    bigFile(dir, 16 * Chunk);
    QSemaphore started;
    int finishedCount = 0;
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    {
        Compress c;
        connect(&c, &Compress::finished, this, [&] { ++finishedCount; });
        connect(
                &c, &Compress::compressInfoEx, &c, [&](auto...) { started.release(); },
                Qt::DirectConnection);
        c.compress(&sink, dir.path(), "r");
        QVERIFY(started.tryAcquire(1, 30000));
        QVERIFY(c.isRunning());
    }
    // The job has ended inside the destructor: a finished() it sent would be posted by now.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finishedCount, 0);
}

// Each job gets its own finished(); an abort before a job does not stop the next one.
void tst_Compress::jobsInARow()
{
    Compress c;
    QSignalSpy finished(&c, &Compress::finished);
    c.abort();
    QCOMPARE(c.errorString(), QString("Aborted"));
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, QString(), FileList(), {memoryEntry("a", "1")}, "");
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QVERIFY(c.errorString().isNull());
    QTRY_COMPARE(finished.count(), 1);

    QBuffer source(&archive);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source);
    QVERIFY(c.waitForFinished());
    QCOMPARE(c.m_uncompressedFiles.size(), 1);
    QTRY_COMPARE(finished.count(), 2);
    QTest::qWait(50);
    QCOMPARE(finished.count(), 2);
}

// A second entry point call during a job starts nothing and leaves the running job alone.
void tst_Compress::secondJobRefusedWhileRunning()
{
    QTemporaryDir dir;
    bigFile(dir, 4 * Chunk);
    QSemaphore started;
    QSemaphore proceed;
    Compress c;
    QSignalSpy finished(&c, &Compress::finished);
    connect(
            &c, &Compress::compressInfo, &c,
            [&](auto...) {
                started.release();
                proceed.acquire();
            },
            Qt::DirectConnection);
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, dir.path(), "r");
    QVERIFY(started.tryAcquire(1, 30000));

    QByteArray other;
    QBuffer otherSink(&other);
    otherSink.open(QIODevice::WriteOnly);
    c.compress(&otherSink, QString(), FileList(), {memoryEntry("x", "y")}, "");
    QVERIFY(c.isRunning());
    proceed.release();

    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QVERIFY(other.isEmpty());
    QCOMPARE(namesOf(entriesOf(archive)), QStringList({"r/", "r/big.bin"}));
    QTRY_COMPARE(finished.count(), 1);
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
}

// A symbolic link back to an ancestor would make the walk endless.
void tst_Compress::linkCycle()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a/file.txt"), "x");
    QVERIFY(QFile::link(dir.filePath("a"), dir.filePath("a/loop")));
    writeFile(dir.filePath("b/other.txt"), "y");
    QVERIFY(QFile::link(dir.filePath("b"), dir.filePath("a/tob")));
    Compress c;
    const FileList list = c.directoryFileList(dir.path(), true);
    QStringList paths;
    for (const Compress::FileInformations &fi : list)
        paths.append(QDir(dir.path()).relativeFilePath(fi.inputFileName));
    // The link to b is followed once, b itself is not listed again.
    QCOMPARE(paths, QStringList({"a/file.txt", "a/tob/other.txt"}));
}

void tst_Compress::heartbeat()
{
    static std::atomic<int> beats {0};
    beats = 0;
    const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg && text == "still alive ...")
                    ++beats;
            });
    {
        Compress c;
        QTRY_COMPARE_WITH_TIMEOUT(beats.load(), 2, 10000);
    }
    qInstallMessageHandler(previous);
}

void tst_Compress::memoryLimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("error"); // the whole failure text, or empty

    // The records a, d/ and b: each holds itself, its name as text and bytes, and its data.
    const qint64 record = qint64(sizeof(Compress::FileInformations));
    const qint64 a = record + 2 * 1 + 1 + 600;
    const qint64 d = record + 2 * 3 + 2; // named "d//" as text
    const qint64 b = a;
    const QString data = QStringLiteral("Entry %1 of 600 bytes does not fit into the memory limit "
                                        "of %2 bytes");
    QTest::newRow("fits exactly") << a + d + b << QString();
    QTest::newRow("a byte short for the last name")
            << a + d + b - 1
            << QStringLiteral("Entry b of %1 bytes with its names does not fit into the memory "
                              "limit of %2 bytes")
                       .arg(b)
                       .arg(a + d + b - 1);
    QTest::newRow("second entry's data passes") << a + d + 599 << data.arg("b").arg(a + d + 599);
    QTest::newRow("first entry's data passes") << qint64(599) << data.arg("a").arg(599);
    QTest::newRow("no bound") << qint64(-1) << QString();
}

// The bound counts what the records hold so far and refuses an entry before reading it.
void tst_Compress::memoryLimit()
{
    QFETCH(qint64, limit);
    QFETCH(QString, error);
    const QByteArray archive = bzip2Archive([](TarFilter &tar) {
        return tar.addData("a", pattern(600), false) && tar.addData("d/", QByteArray(), true)
                && tar.addData("b", pattern(600, 1), false);
    });
    Compress c;
    QVERIFY(c.memoryLimit() > 0);
    c.setMemoryLimit(limit);
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source);
    const bool ok = c.waitForFinished();
    QCOMPARE(ok, error.isEmpty());
    if (!ok)
        QCOMPARE(c.errorString(), error);
}

// A huge entry unpacked into memory runs out of memory: the job fails with a text instead of
// throwing out of waitForFinished(). Runs in a child process with a bounded address space.
void tst_Compress::outOfMemoryFailsTheJob()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("sanitizers reserve address space beyond any limit set here");
#endif
    QTemporaryDir dir;
    const QString archivePath = dir.filePath("bomb.tar.bz2");
    {
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        TarFilter tar(&bzip, {});
        TarFilter::FileInformations fi;
        fi.fileName = "zeros";
        fi.fileSize = 2 * MemoryHeadroom;
        QFile zeros("/dev/zero");
        QVERIFY(zeros.open(QIODevice::ReadOnly));
        QVERIFY(tar.addData(fi, &zeros));
        QVERIFY(tar.writeEOS());
        bzip.close();
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--unpack-into-memory", archivePath});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray said = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(said.startsWith("failed: Out of memory"),
             (said + child.readAllStandardError()).constData());
}

void tst_Compress::gnuTarReadsOurArchive()
{
    const QString tar = findTool("tar");
    if (tar.isEmpty())
        QSKIP("GNU tar is not installed");
    QTemporaryDir dir;
    makeTree(dir.filePath("tree"));
    writeFile(dir.filePath("tree/sub1/big.bin"), noise(Chunk + 7));
    QFile archive(dir.filePath("out.tar.bz2"));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    Compress c;
    c.compress(&archive, dir.filePath("tree"), "root");
    QVERIFY(c.waitForFinished());
    archive.close();

    QDir().mkpath(dir.filePath("x"));
    QVERIFY(run(tar, {"-xjf", archive.fileName(), "-C", dir.filePath("x")}));
    QMap<QString, QByteArray> expected = filesBelow(dir.filePath("tree"));
    expected.remove(".hidden");
    QCOMPARE(filesBelow(dir.filePath("x/root")), expected);
}

void tst_Compress::weReadGnuTarArchive()
{
    const QString tar = findTool("tar");
    if (tar.isEmpty())
        QSKIP("GNU tar is not installed");
    QTemporaryDir dir;
    makeTree(dir.filePath("tree"));
    writeFile(dir.filePath("tree/" + QString(120, 'n') + "/long.txt"), "long name");
    QVERIFY(run(tar, {"-cjf", dir.filePath("gnu.tar.bz2"), "-C", dir.filePath("tree"), "."}));

    QFile archive(dir.filePath("gnu.tar.bz2"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    Compress c;
    c.uncompress(&archive, dir.filePath("out"));
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(filesBelow(dir.filePath("out")), filesBelow(dir.filePath("tree")));
    QVERIFY(QDir(dir.filePath("out/empty")).exists());
}

// The child of outOfMemoryFailsTheJob: unpacks into memory with a bounded address space.
static int unpackIntoMemoryBounded(const QString &archivePath)
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    qint64 vmSizeKiB = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            vmSizeKiB = line.mid(7).trimmed().split(' ').first().toLongLong();
    }
    const rlim_t limit = rlim_t(vmSizeKiB) * 1024 + rlim_t(MemoryHeadroom);
    const struct rlimit bound = {limit, limit};
    setrlimit(RLIMIT_AS, &bound);

    QFile archive(archivePath);
    archive.open(QIODevice::ReadOnly);
    Compress c;
    c.uncompress(&archive);
    const bool ok = c.waitForFinished();
    std::printf("%s: %s\n", ok ? "succeeded" : "failed", qPrintable(c.errorString()));
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    if (argc == 3 && qstrcmp(argv[1], "--unpack-into-memory") == 0)
        return unpackIntoMemoryBounded(QString::fromLocal8Bit(argv[2]));
    tst_Compress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compress.moc"
