// SPDX-License-Identifier: BSD-3-Clause
// The archive jobs under faults of the devices and the file system: every fault must end in a
// failed job with a text, never in a success, a crash or a file outside the target.

#include "tovcomp_jobsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>

using namespace TestSupport;
using TOV::Compress;
using FileList = QList<Compress::FileInformations>;

namespace {

constexpr qint64 FileSizeLimit = 64 * 1024;

// Serves reads from a buffer or takes writes, and fails (or shortens) after a byte budget.
class FaultDevice : public QIODevice
{
public:
    enum Fault { FailingWrites, ShortWrites, FailingReads, OneByteReads };

    FaultDevice(Fault fault, qint64 budget, const QByteArray &source = QByteArray())
        : m_fault(fault)
        , m_budget(budget)
        , m_source(source)
    {
        open(fault == FailingWrites || fault == ShortWrites ? QIODevice::WriteOnly
                                                            : QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    QByteArray written() const { return m_written; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_fault == FailingReads && m_position >= m_budget)
            return -1;
        qint64 count = std::min(maxSize, qint64(m_source.size()) - m_position);
        if (m_fault == OneByteReads)
            count = std::min<qint64>(count, 1);
        else
            count = std::min(count, m_budget - m_position);
        std::memcpy(data, m_source.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 room = m_budget - m_written.size();
        if (m_fault == FailingWrites && size > room)
            return -1;
        const qint64 taken = std::min(size, room);
        m_written.append(data, taken);
        return taken;
    }

private:
    const Fault m_fault;
    const qint64 m_budget;
    const QByteArray m_source;
    QByteArray m_written;
    qint64 m_position = 0;
};

// Files on disk with a fixed time, so that every packing of them gives the same bytes: a long
// name, data ending on and just past a block, an empty file, a folder.
FileList onDisk(const QString &root, const QList<QPair<QString, QByteArray>> &files)
{
    const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1700000000);
    FileList list;
    for (const auto &[name, data] : files) {
        const QString path = root + "/" + name;
        if (name.endsWith('/')) {
            QDir().mkpath(path);
        } else {
            writeFile(path, data);
            QFile file(path);
            file.open(QIODevice::Append);
            file.setFileTime(fixed, QFileDevice::FileModificationTime);
        }
        Compress::FileInformations fi;
        fi.inputFileName = path;
        fi.outputFileName = name;
        list.append(fi);
    }
    return list;
}

FileList boundaryEntries(const QString &root)
{
    return onDisk(root,
                  {{QString(150, 'n') + "/long.txt", pattern(100)},
                   {"block.bin", pattern(Block)},
                   {"past.bin", pattern(Block + 1)},
                   {"empty.txt", QByteArray()},
                   {"folder/", QByteArray()}});
}

// More than one bzip2 block, so compressed bytes leave during the job and not only at its end.
FileList twoBlockEntries(const QString &root)
{
    return onDisk(root, {{"noise.bin", noise(1500 * 1000)}});
}

bool pack(Compress &c, QIODevice *device, const FileList &files)
{
    c.compress(device, QString(), files, {}, QString());
    return c.waitForFinished();
}

// The archive of \a files (on disk) and \a memFiles, or nothing when packing fails.
QByteArray packed(const FileList &files, const FileList &memFiles = {})
{
    Compress c;
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, QString(), files, memFiles, QString());
    return c.waitForFinished() ? archive : QByteArray();
}

// Cut points over a compressed archive: its first and last bytes one by one, a spread between.
// A bzip2 block decodes only whole, so the points between behave alike; a big archive, slow
// to pack, gets fewer.
QList<qint64> cutPoints(qint64 size, bool small)
{
    const qint64 Edge = small ? 16 : 2;
    const int Spread = small ? 24 : 8;
    QList<qint64> points;
    for (qint64 n = 0; n < std::min(Edge, size); ++n)
        points.append(n);
    for (int i = 1; i < Spread; ++i)
        points.append(size * i / Spread);
    for (qint64 n = std::max(Edge, size - Edge); n < size; ++n)
        points.append(n);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Names of everything directly in \a path.
QStringList entriesIn(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Mounted by the system call rather than mount(8): no program is started while jobs' pool
// threads exist (see TestSupport::run).
bool mountSmallFileSystem(const QString &path)
{
    QDir().mkpath(path);
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=256k") == 0;
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packingDeviceFails_data();
    void packingDeviceFails();
    void unpackingDeviceFails_data();
    void unpackingDeviceFails();
    void oneByteReads();
    void truncatedStreamFooter();
    void fullFileSystem();
    void fileSizeLimit_data();
    void fileSizeLimit();
};

void tst_Faults::packingDeviceFails_data()
{
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("fault");
    QTest::newRow("small archive, writes refused") << true << int(FaultDevice::FailingWrites);
    QTest::newRow("small archive, writes cut short") << true << int(FaultDevice::ShortWrites);
    QTest::newRow("two blocks, writes refused") << false << int(FaultDevice::FailingWrites);
    QTest::newRow("two blocks, writes cut short") << false << int(FaultDevice::ShortWrites);
}

void tst_Faults::packingDeviceFails()
{
    QFETCH(bool, small);
    QFETCH(int, fault);
    const QTemporaryDir dir;
    const FileList entries = small ? boundaryEntries(dir.path()) : twoBlockEntries(dir.path());
    const QByteArray complete = packed(entries);
    QVERIFY(!complete.isEmpty());

    for (qint64 budget : cutPoints(complete.size(), small)) {
        Compress c;
        FaultDevice device(FaultDevice::Fault(fault), budget);
        const bool ok = pack(c, &device, entries);
        QVERIFY2(!ok,
                 qPrintable(
                         QString("success with %1 of %2 bytes").arg(budget).arg(complete.size())));
        QVERIFY2(!c.errorString().isEmpty(), qPrintable(QString("no text at %1").arg(budget)));
    }
    Compress c;
    FaultDevice enough(FaultDevice::Fault(fault), complete.size());
    QVERIFY(pack(c, &enough, entries));
    QCOMPARE(enough.written(), complete);
}

void tst_Faults::unpackingDeviceFails_data()
{
    QTest::addColumn<bool>("small");
    QTest::addColumn<bool>("intoMemory");
    QTest::newRow("small archive into a folder") << true << false;
    QTest::newRow("small archive into memory") << true << true;
    QTest::newRow("two blocks into a folder") << false << false;
    QTest::newRow("two blocks into memory") << false << true;
}

void tst_Faults::unpackingDeviceFails()
{
    QFETCH(bool, small);
    QFETCH(bool, intoMemory);
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    const QByteArray archive = packed(small ? boundaryEntries(source) : twoBlockEntries(source));
    QVERIFY(!archive.isEmpty());
    const QString target = dir.filePath("target");

    for (qint64 budget : cutPoints(archive.size(), small)) {
        Compress c;
        FaultDevice device(FaultDevice::FailingReads, budget, archive);
        if (intoMemory)
            c.uncompress(&device);
        else
            c.uncompress(&device, target);
        QVERIFY2(
                !c.waitForFinished(),
                qPrintable(QString("success with %1 of %2 bytes").arg(budget).arg(archive.size())));
        QVERIFY2(!c.errorString().isEmpty(), qPrintable(QString("no text at %1").arg(budget)));
        for (const QString &name : entriesIn(dir.path()))
            QVERIFY2(name == "source" || name == "target", qPrintable(name));
    }
}

// A device that hands out one byte per read is slow, not broken.
void tst_Faults::oneByteReads()
{
    const QTemporaryDir dir;
    const FileList entries = boundaryEntries(dir.path());
    const QByteArray archive = packed(entries);
    Compress c;
    FaultDevice device(FaultDevice::OneByteReads, 0, archive);
    c.uncompress(&device);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(c.m_uncompressedFiles.size(), entries.size());
    QCOMPARE(c.m_uncompressedFiles.at(2).outputFileName, QString("past.bin"));
    QCOMPARE(c.m_uncompressedFiles.at(2).data, pattern(Block + 1));
}

// The tar end arrives before the compressed stream's own end: a stream cut after it is still
// a damaged archive.
void tst_Faults::truncatedStreamFooter()
{
    QTemporaryDir dir;
    const QByteArray archive = packed(boundaryEntries(dir.filePath("source")));
    for (int cut = 1; cut <= 10; ++cut) {
        QBuffer source;
        source.setData(archive.left(archive.size() - cut));
        source.open(QIODevice::ReadOnly);
        Compress c;
        c.uncompress(&source, dir.path());
        QVERIFY2(!c.waitForFinished(), qPrintable(QString("success with %1 bytes cut").arg(cut)));
    }
}

void tst_Faults::fullFileSystem()
{
    QTemporaryDir dir;
    const QString small = dir.filePath("small");
    if (!mountSmallFileSystem(small))
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(small).constData()); });

    Compress c;
    QFile archive(small + "/a.tar.bz2");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QVERIFY(!packBuffers(c, &archive, {memoryEntry("big.bin", noise(1024 * 1024))}));
    QVERIFY(!c.errorString().isEmpty());
    archive.close();
    archive.remove();

    const QByteArray big = packed({}, {memoryEntry("big.bin", noise(1024 * 1024))});
    QBuffer source;
    source.setData(big);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source, small);
    QVERIFY(!c.waitForFinished());
    QVERIFY2(c.errorString().contains(small + "/big.bin"), qPrintable(c.errorString()));
}

void tst_Faults::fileSizeLimit_data()
{
    QTest::addColumn<QString>("direction");
    QTest::newRow("packing") << "pack";
    QTest::newRow("unpacking") << "unpack";
}

// Past RLIMIT_FSIZE a write fails with EFBIG (SIGXFSZ ignored, as a server would): the job must
// fail with a text. Runs in a child that sets the limit on itself.
void tst_Faults::fileSizeLimit()
{
    QFETCH(QString, direction);
    QTemporaryDir dir;
    const QString archivePath = dir.filePath("big.tar.bz2");
    {
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(packed({}, {memoryEntry("big.bin", noise(4 * FileSizeLimit))})) > 0);
    }
    waitForPoolThreadsToEnd();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--file-size-limit", direction, archivePath, dir.filePath("out")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray said = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(said.startsWith("failed: ") && said.trimmed().size() > 8,
             (said + child.readAllStandardError()).constData());
    if (direction == "unpack")
        QVERIFY2(said.contains("big.bin"), said.constData());
}

// The child of fileSizeLimit.
static int runWithFileSizeLimit(const QString &direction, const QString &archivePath,
                                const QString &target)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit bound = {rlim_t(FileSizeLimit), rlim_t(FileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &bound);
    Compress c;
    bool ok;
    if (direction == "pack") {
        QFile out(target + ".tar.bz2");
        out.open(QIODevice::WriteOnly);
        ok = packBuffers(c, &out, {memoryEntry("big.bin", noise(4 * FileSizeLimit))});
    } else {
        QFile in(archivePath);
        in.open(QIODevice::ReadOnly);
        c.uncompress(&in, target);
        ok = c.waitForFinished();
    }
    std::printf("%s: %s\n", ok ? "succeeded" : "failed", qPrintable(c.errorString()));
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    if (argc == 5 && qstrcmp(argv[1], "--file-size-limit") == 0)
        return runWithFileSizeLimit(QString::fromLocal8Bit(argv[2]),
                                    QString::fromLocal8Bit(argv[3]),
                                    QString::fromLocal8Bit(argv[4]));
    tst_Faults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
