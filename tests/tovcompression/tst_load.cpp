// SPDX-License-Identifier: BSD-3-Clause
// Many archive jobs at once on the global pool, aborted and destroyed at random moments: every
// result is right or cleanly failed, and nothing is left running.

#include "tovcomp_jobsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

#include <memory>

using namespace TestSupport;
using TOV::Compress;
using FileList = QList<Compress::FileInformations>;

namespace {

constexpr int Jobs = 16;
constexpr int Rounds = 3;
constexpr int LatestInterventionMs = 40;

enum class Kind { PackBuffers, PackFolder, UnpackToMemory, UnpackToFolder };
enum class Intervention { None, Abort, Destroy };

// The object is declared last, so that it dies (and waits for its body) before the device.
struct Job
{
    QByteArray bytes; // the archive written, or read
    std::unique_ptr<QBuffer> device;
    QString target;
    Kind kind = Kind::PackBuffers;
    Intervention intervention = Intervention::None;
    bool finished = false;
    std::unique_ptr<Compress> compress;
};

FileList buffers()
{
    return {memoryEntry("a.bin", pattern(300 * 1000)), memoryEntry("b/c.bin", noise(200 * 1000)),
            memoryEntry("b/empty", QByteArray())};
}

// What an unpack of the packed buffers must give, by entry name.
QMap<QString, QByteArray> expectedEntries()
{
    QMap<QString, QByteArray> expected;
    for (const Compress::FileInformations &fi : buffers())
        expected.insert(fi.inputFileName, fi.data);
    return expected;
}

QMap<QString, QByteArray> entriesInMemory(const FileList &files)
{
    QMap<QString, QByteArray> entries;
    for (const Compress::FileInformations &fi : files) {
        if (!fi.outputFileName.endsWith('/'))
            entries.insert(fi.outputFileName, fi.data);
    }
    return entries;
}

QMap<QString, QByteArray> entriesOfArchive(const QByteArray &archive)
{
    Compress c;
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    c.uncompress(&source);
    return c.waitForFinished() ? entriesInMemory(c.m_uncompressedFiles)
                               : QMap<QString, QByteArray>();
}

} // namespace

class tst_Load : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manyJobsAtOnce();
};

void tst_Load::manyJobsAtOnce()
{
    QTemporaryDir dir;
    for (const Compress::FileInformations &fi : buffers())
        QVERIFY(writeFile(dir.filePath("tree/" + fi.inputFileName), fi.data));
    QByteArray archive;
    {
        Compress c;
        QBuffer sink(&archive);
        sink.open(QIODevice::WriteOnly);
        QVERIFY(packBuffers(c, &sink, buffers(), QString()));
    }
    const QMap<QString, QByteArray> expected = expectedEntries();
    QRandomGenerator random(20261216);

    for (int round = 0; round < Rounds; ++round) {
        std::vector<Job> jobs(Jobs);
        for (int i = 0; i < Jobs; ++i) {
            Job &job = jobs[size_t(i)];
            job.compress = std::make_unique<Compress>();
            job.kind = Kind(random.bounded(4));
            job.intervention = Intervention(random.bounded(3));
            job.target = dir.filePath(QString("out-%1-%2").arg(round).arg(i));
            connect(job.compress.get(), &Compress::finished, this, [&job] { job.finished = true; });
            job.device = std::make_unique<QBuffer>(&job.bytes);
            if (job.kind == Kind::UnpackToMemory || job.kind == Kind::UnpackToFolder) {
                job.bytes = archive;
                job.device->open(QIODevice::ReadOnly);
            } else {
                job.device->open(QIODevice::WriteOnly);
            }
            switch (job.kind) {
            case Kind::PackBuffers:
                job.compress->compress(job.device.get(), QString(), {}, buffers(), QString());
                break;
            case Kind::PackFolder:
                job.compress->compress(job.device.get(), dir.filePath("tree"), QString());
                break;
            case Kind::UnpackToMemory:
                job.compress->uncompress(job.device.get());
                break;
            case Kind::UnpackToFolder:
                job.compress->uncompress(job.device.get(), job.target);
                break;
            }
            const int delay = random.bounded(LatestInterventionMs);
            if (job.intervention == Intervention::Abort)
                QTimer::singleShot(delay, job.compress.get(), &Compress::abort);
            else if (job.intervention == Intervention::Destroy)
                QTimer::singleShot(delay, this, [&job] { job.compress.reset(); });
        }

        QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(jobs.begin(), jobs.end(),
                            [](const Job &job) { return job.finished || !job.compress; }),
                60000);

        for (int i = 0; i < Jobs; ++i) {
            const Job &job = jobs[size_t(i)];
            if (!job.compress)
                continue; // destroyed: its destructor waited for the body
            const QString where = QString("round %1, job %2").arg(round).arg(i);
            if (!job.compress->success()) {
                QVERIFY2(job.intervention == Intervention::Abort, qPrintable(where));
                QCOMPARE(job.compress->errorString(), QString("Aborted"));
                continue;
            }
            switch (job.kind) {
            case Kind::PackBuffers:
            case Kind::PackFolder:
                QVERIFY2(entriesOfArchive(job.bytes) == expected, qPrintable(where));
                break;
            case Kind::UnpackToMemory:
                QVERIFY2(entriesInMemory(job.compress->m_uncompressedFiles) == expected,
                         qPrintable(where));
                break;
            case Kind::UnpackToFolder:
                QVERIFY2(filesBelow(job.target) == expected, qPrintable(where));
                break;
            }
        }
        jobs.clear(); // the objects before the devices they use
    }
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Load test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_load.moc"
