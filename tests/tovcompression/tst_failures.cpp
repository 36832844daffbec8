// SPDX-License-Identifier: BSD-3-Clause
// Why a job failed, as a program reads it: the kind, what was being done, the entry, the path
// and the system's error number, for the failures the hostile and fault tests provoke; and the
// same record on the per-entry signal.

#include "tovcomp_jobsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

using namespace TestSupport;
using TOV::Compress;
using TOV::Failure;

namespace {

QByteArray entry(const QByteArray &name, const QByteArray &data, char type = '0')
{
    return RawHeader(name, data.size(), type).finished() + padded(data);
}

QByteArray linkEntry(const QByteArray &name, const QByteArray &target, char type)
{
    return RawHeader(name, 0, type).set(LinkNameOffset, target).finished();
}

QByteArray archive(const QByteArray &tar)
{
    return bzip2Compress(tar + endBlocks());
}

// How a row's job runs: into a folder (made ready by prepare), into memory, or a listing.
enum class Form { Folder, Memory, List };

// Makes the target folder ready before the job; target does not exist yet.
using Prepare = std::function<void(const QString &target)>;

struct Expected
{
    Failure::Kind kind = Failure::None;
    Failure::Operation operation = Failure::NoOperation;
    QString entry;
    QString pathEnd; // the path on disk ends with this; empty: no path
    int systemError = 0;
    QString linkTarget;
    qint64 offset = -1;
};

} // namespace

Q_DECLARE_METATYPE(Form)
Q_DECLARE_METATYPE(Prepare)
Q_DECLARE_METATYPE(Expected)

class tst_Failures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unpacking_data();
    void unpacking();
    void packing_data();
    void packing();
    void skippedEntryDoesNotFail();
    void abortedAndInvalidDevice();
};

void tst_Failures::unpacking_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<Expected>("expected");

    const Prepare nothing = [](const QString &) {};
    const auto expect = [](Failure::Kind kind, Failure::Operation operation, const QString &entry,
                           const QString &pathEnd = QString(), int error = 0) {
        Expected e;
        e.kind = kind;
        e.operation = operation;
        e.entry = entry;
        e.pathEnd = pathEnd;
        e.systemError = error;
        return e;
    };
    const QByteArray one = entry("one", "1");

    // Names and links.
    QTest::newRow("climbing name") << archive(one + entry("a/../../escaped", "x")) << Form::Folder
                                   << false << nothing
                                   << expect(Failure::UnsafeName, Failure::CreatingFile,
                                             "a/../../escaped");
    QTest::newRow("climbing name, into memory")
            << archive(entry("../escaped", "x")) << Form::Memory << false << nothing
            << expect(Failure::UnsafeName, Failure::ReadingArchive, "../escaped");
    {
        Expected e = expect(Failure::LinkOutside, Failure::CreatingLink, "h");
        e.linkTarget = "../outside";
        QTest::newRow("hard link outside") << archive(linkEntry("h", "../outside", '1'))
                                           << Form::Folder << true << nothing << e;
        e.operation = Failure::ReadingArchive;
        QTest::newRow("hard link outside, into memory")
                << archive(linkEntry("h", "../outside", '1')) << Form::Memory << true << nothing
                << e;
    }
    {
        Expected e = expect(Failure::LinkTargetMissing, Failure::CreatingLink, "h");
        e.linkTarget = "never";
        QTest::newRow("hard link to an entry not unpacked")
                << archive(linkEntry("h", "never", '1')) << Form::Folder << true << nothing << e;
    }
    QTest::newRow("through a symbolic link")
            << archive(linkEntry("l", "/tmp", '2') + entry("l/f", "x")) << Form::Folder << true
            << nothing << expect(Failure::ThroughLink, Failure::CreatingFile, "l/f", "/l");
    QTest::newRow("a file where a folder goes")
            << archive(entry("d/f", "x")) << Form::Folder << false
            << Prepare([](const QString &target) {
                   QDir().mkpath(target);
                   writeFile(target + QStringLiteral("/d"), "file");
               })
            << expect(Failure::NotADirectory, Failure::CreatingFolder, "d/f", "/d", ENOTDIR);
    QTest::newRow("name component too long")
            << archive(gnuLongName(QByteArray(300, 'c')) + entry("cut", "x")) << Form::Folder
            << false << nothing
            << expect(Failure::TooLong, Failure::CreatingFile, QString(300, QLatin1Char('c')),
                      QLatin1Char('/') + QString(300, QLatin1Char('c')), ENAMETOOLONG);
    QTest::newRow("over the memory limit")
            << archive(entry("big", QByteArray(4096, 'b'))) << Form::Memory << false << nothing
            << expect(Failure::MemoryLimit, Failure::ReadingArchive, "big");

    // The archive itself.
    QByteArray noMagic = RawHeader("two", 1, '0').finished();
    noMagic.replace(MagicOffset, 8, QByteArray(8, '\0'));
    for (const Form form : {Form::Folder, Form::Memory, Form::List}) {
        const char *name = form == Form::Folder ? "folder" : form == Form::Memory ? "memory" : "list";
        Expected damaged = expect(Failure::DamagedArchive, Failure::ReadingArchive, QString());
        damaged.offset = 1024;
        QTest::addRow("damaged header after an entry, %s", name)
                << archive(one + noMagic + padded("2")) << form << false << nothing << damaged;
        QTest::addRow("no tar inside, %s", name)
                << bzip2Compress(QByteArray(3000, 'x')) << form << false << nothing
                << expect(Failure::NotTar, Failure::ReadingArchive, QString());
        QTest::addRow("not bzip2, %s", name)
                << entry("a", "a") + endBlocks() << form << false << nothing
                << expect(Failure::NotBzip2, Failure::ReadingArchive, QString());
    }
    const QByteArray tar = entry("a", pattern(3000)) + entry("b", "b") + endBlocks();
    QByteArray flipped = bzip2Compress(tar);
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x08);
    QTest::newRow("damaged bzip2 block") << flipped << Form::Folder << false << nothing
                                         << expect(Failure::DamagedArchive,
                                                   Failure::ReadingArchive, QString());
    QTest::newRow("stream cut short") << bzip2Compress(tar).chopped(4) << Form::List << false
                                      << nothing
                                      << expect(Failure::DamagedArchive, Failure::ReadingArchive,
                                                QString());
    Expected symlink = expect(Failure::UnsupportedEntry, Failure::ReadingArchive, "link");
    QTest::newRow("link without tar compatibility")
            << archive(linkEntry("link", "t", '2')) << Form::Folder << false << nothing << symlink;
}

void tst_Failures::unpacking()
{
    QFETCH(QByteArray, input);
    QFETCH(Form, form);
    QFETCH(bool, compatible);
    QFETCH(Prepare, prepare);
    QFETCH(Expected, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString target = root.filePath(QStringLiteral("target"));
    prepare(target);
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    Compress c;
    c.setTarCompatible(compatible);
    c.setMemoryLimit(1024);
    QList<Failure> signalled;
    QObject::connect(
            &c, &Compress::entryFailed, &c,
            [&](const Failure &failure) { signalled.append(failure); }, Qt::DirectConnection);
    switch (form) {
    case Form::Folder:
        c.uncompress(&source, target);
        break;
    case Form::Memory:
        c.uncompress(&source);
        break;
    case Form::List:
        c.list(&source);
        break;
    }
    QVERIFY(!c.waitForFinished());

    const Failure failure = c.failure();
    QCOMPARE(failure.text, c.errorString());
    QVERIFY(failure.failsJob);
    QCOMPARE(failure.kind, expected.kind);
    QCOMPARE(failure.operation, expected.operation);
    QCOMPARE(failure.entry, expected.entry);
    if (expected.pathEnd.isEmpty())
        QVERIFY2(failure.path.isEmpty(), qPrintable(failure.path));
    else
        QVERIFY2(failure.path.endsWith(expected.pathEnd), qPrintable(failure.path));
    QCOMPARE(failure.systemError, expected.systemError);
    QCOMPARE(failure.linkTarget, expected.linkTarget);
    QCOMPARE(failure.offset, expected.offset);
    if (expected.kind == Failure::UnsupportedEntry)
        QCOMPARE(failure.typeFlag, int('2'));

    // A failure of an entry also comes as the entry's signal, the same record.
    if (!failure.entry.isEmpty()) {
        QCOMPARE(signalled.size(), 1);
        QCOMPARE(signalled.first().kind, failure.kind);
        QCOMPARE(signalled.first().entry, failure.entry);
        QCOMPARE(signalled.first().path, failure.path);
        QCOMPARE(signalled.first().text, failure.text);
    }
}

void tst_Failures::packing_data()
{
    QTest::addColumn<QString>("file"); // below the files root; made unless missing
    QTest::addColumn<QString>("make"); // "file", "missing" or "fifo"
    QTest::addColumn<bool>("shortWrite");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("systemError");

    QTest::newRow("file removed before it was read")
            << "gone" << "missing" << false << int(Failure::NotFound) << int(Failure::OpeningFile)
            << ENOENT;
    QTest::newRow("no longer a file") << "pipe" << "fifo" << false
                                      << int(Failure::UnsupportedEntry)
                                      << int(Failure::OpeningFile) << 0;
    QTest::newRow("name too long for the archive")
            << nameOfLength(600) << "file" << false << int(Failure::TooLong)
            << int(Failure::WritingArchive) << 0;
    QTest::newRow("archive device fails") << "f" << "file" << true << int(Failure::WriteError)
                                          << int(Failure::WritingArchive) << 0;
}

void tst_Failures::packing()
{
    QFETCH(QString, file);
    QFETCH(QString, make);
    QFETCH(bool, shortWrite);
    QFETCH(int, kind);
    QFETCH(int, operation);
    QFETCH(int, systemError);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (make == QLatin1String("file"))
        QVERIFY(writeFile(path, noise(200000)));
    else if (make == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ShortWriteDevice full(1 << 16, 1000); // a file system that runs full at once
    QIODevice *out = shortWrite ? static_cast<QIODevice *>(&full) : &buffer;
    Compress c;
    Compress::FileInformations fi;
    fi.inputFileName = path;
    c.compress(out, root.path(), {fi}, {}, QStringLiteral("r"));
    QVERIFY(!c.waitForFinished());

    const Failure failure = c.failure();
    QCOMPARE(failure.text, c.errorString());
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(int(failure.operation), operation);
    QCOMPARE(failure.systemError, systemError);
    if (failure.kind != Failure::WriteError)
        QCOMPARE(failure.path, path);
}

void tst_Failures::skippedEntryDoesNotFail()
{
    QByteArray input = archive(entry("fifo", QByteArray(), '6') + entry("after", "a"));
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    QTemporaryDir target;
    Compress c;
    c.setTarCompatible(true);
    QList<Failure> signalled;
    QObject::connect(
            &c, &Compress::entryFailed, &c,
            [&](const Failure &failure) { signalled.append(failure); }, Qt::DirectConnection);
    c.uncompress(&source, target.path());
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QCOMPARE(c.failure().kind, Failure::None);
    QCOMPARE(signalled.size(), 1);
    QCOMPARE(signalled.first().kind, Failure::UnsupportedEntry);
    QCOMPARE(signalled.first().typeFlag, int('6'));
    QCOMPARE(signalled.first().entry, QStringLiteral("fifo"));
    QVERIFY(!signalled.first().failsJob);
}

void tst_Failures::abortedAndInvalidDevice()
{
    QBuffer closed;
    Compress c;
    c.uncompress(&closed, QString());
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.failure().kind, Failure::InvalidDevice);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    c.compress(&sink, QString(), {}, {memoryEntry(QStringLiteral("big"), noise(8 << 20))},
               QStringLiteral("r"));
    c.abort();
    QVERIFY(!c.waitForFinished());
    QCOMPARE(c.failure().kind, Failure::Aborted);
    QCOMPARE(c.failure().text, QStringLiteral("Aborted"));

    c.reset();
    QCOMPARE(c.failure().kind, Failure::None);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_Failures test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_failures.moc"
