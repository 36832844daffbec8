#include "tovcomp_testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using TOV::BZip2IODevice;
using TOV::TarFilter;
using namespace TestSupport;

// Archives written here read by GNU tar and bsdtar, and theirs read here.
class tst_Interop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolsReadWrittenArchive();
    void readsGnuTarArchive();
    void refusesOtherFormats_data();
    void refusesOtherFormats();
    void toolsRead9GiBHeader();
    void weRead9GiBHeader_data();
    void weRead9GiBHeader();
    void timesOutsideOctal_data();
    void timesOutsideOctal();
    void parallelCompressors_data();
    void parallelCompressors();
};

namespace {

// A size past the eleven octal digits of the size field: written in base-256.
constexpr qint64 NineGiB = Q_INT64_C(9) << 30;

// A file of \a size zero bytes that takes no room on disk.
bool sparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool setModificationTime(const QString &path, qint64 mtime)
{
    const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint64 modificationTime(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_mtim.tv_sec)
                                                                     : -1;
}

} // namespace

void tst_Interop::toolsReadWrittenArchive()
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
        QStringList listed =
                QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        listed.sort();
        QCOMPARE(listed, names);

        const QString target = dir.filePath(QFileInfo(tool).fileName());
        QVERIFY(QDir().mkpath(target));
        QVERIFY(run(tool, {QStringLiteral("-xjf"), archivePath, QStringLiteral("-C"), target}));
        QCOMPARE(filesBelow(target), expected);
        QVERIFY(QFileInfo(target + QStringLiteral("/root/empty dir")).isDir());
    }
}

void tst_Interop::readsGnuTarArchive()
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
    QVERIFY(run(gnuTar,
                {QStringLiteral("--format=gnu"), QStringLiteral("-cjf"), archivePath,
                 QStringLiteral(".")},
                nullptr, source));

    QList<Entry> entries;
    QString error;
    QVERIFY2(readCompressedArchive(archivePath, &entries, &error), qPrintable(error));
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

void tst_Interop::refusesOtherFormats_data()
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

void tst_Interop::refusesOtherFormats()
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
    QVERIFY(run(
            gnuTar,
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

/*
    Compressing 9 GiB of zeros takes minutes, so the archive is an uncompressed file built around
    our header: the header written by addFile() for a sparse 9 GiB file, the data as a hole, the
    end blocks. Listing it seeks over the hole.
*/
void tst_Interop::toolsRead9GiBHeader()
{
    const QString gnuTar = findTool("tar");
    const QString bsdtar = findTool("bsdtar");
    if (gnuTar.isEmpty() && bsdtar.isEmpty())
        QSKIP("needs tar or bsdtar");
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    QVERIFY(sparseFile(big, NineGiB));

    LimitedDevice headerOnly(Block); // takes the header, refuses the data
    TarFilter tar(&headerOnly, {});
    QVERIFY(!tar.addFile(big, QStringLiteral("big.bin")));
    QCOMPARE(headerOnly.written().size(), Block);

    const QString archivePath = dir.filePath(QStringLiteral("big.tar"));
    QFile archive(archivePath);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    QCOMPARE(archive.write(headerOnly.written()), qint64(Block));
    QVERIFY(archive.resize(Block + NineGiB));
    QVERIFY(archive.seek(Block + NineGiB));
    QCOMPARE(archive.write(endBlocks()), qint64(endBlocks().size()));
    archive.close();

    for (const QString &tool : {gnuTar, bsdtar}) {
        if (tool.isEmpty())
            continue;
        QByteArray listing;
        QVERIFY(run(tool, {QStringLiteral("-tvf"), archivePath}, &listing));
        QVERIFY2(listing.contains(" " + QByteArray::number(NineGiB) + " ")
                         && listing.trimmed().endsWith("big.bin"),
                 listing.constData());
    }
}

void tst_Interop::weRead9GiBHeader_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("format");
    QTest::newRow("GNU tar") << "tar"
                             << "--format=gnu";
    QTest::newRow("bsdtar") << "bsdtar"
                            << "--format=gnutar";
}

// The tools write the header first: the start of their stream holds it, then the stream is cut.
void tst_Interop::weRead9GiBHeader()
{
    QFETCH(QString, tool);
    QFETCH(QString, format);
    const QString program = findTool(qPrintable(tool));
    const QString shell = findTool("sh");
    if (program.isEmpty() || shell.isEmpty() || findTool("head").isEmpty())
        QSKIP("needs the tool, sh and head");
    QTemporaryDir dir;
    QVERIFY(sparseFile(dir.filePath(QStringLiteral("big.bin")), NineGiB));

    QByteArray start;
    const QString command = QStringLiteral("'%1' %2 -cf - -C '%3' big.bin 2>/dev/null | head -c %4")
                                    .arg(program, format, dir.path())
                                    .arg(3 * Block);
    QVERIFY(run(shell, {QStringLiteral("-c"), command}, &start));
    QCOMPARE(start.size(), 3 * Block);

    QBuffer device(&start);
    device.open(QIODevice::ReadOnly);
    TarFilter reader(&device, {});
    TarFilter::FileInformations fi;
    QVERIFY2(reader.getData(fi), qPrintable(reader.lastError()));
    QCOMPARE(fi.fileName, QStringLiteral("big.bin"));
    QCOMPARE(fi.fileSize, NineGiB);
    LimitedDevice sink;
    QVERIFY(!reader.getData(&sink)); // cut short
    QCOMPARE(sink.written(), QByteArray(2 * Block, '\0'));
}

void tst_Interop::timesOutsideOctal_data()
{
    QTest::addColumn<qint64>("mtime");
    QTest::newRow("second before 1970") << qint64(-1);
    QTest::newRow("1950") << qint64(-631152000);
    QTest::newRow("2300") << qint64(10413792000);
}

// Times before 1970 and after 2242 travel in base-256 both ways.
void tst_Interop::timesOutsideOctal()
{
    QFETCH(qint64, mtime);
    const QString gnuTar = findTool("tar");
    const QString bsdtar = findTool("bsdtar");
    if (gnuTar.isEmpty())
        QSKIP("needs tar");
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src/dated.txt"));
    QVERIFY(writeFile(source, "dated"));
    QVERIFY(setModificationTime(source, mtime));
    if (modificationTime(source) != mtime)
        QSKIP("the file system does not keep this time");

    // GNU tar writes, we read.
    const QString gnuArchive = dir.filePath(QStringLiteral("gnu.tar"));
    QVERIFY(run(gnuTar,
                {QStringLiteral("--format=gnu"), QStringLiteral("-cf"), gnuArchive,
                 QStringLiteral("-C"), dir.filePath(QStringLiteral("src")),
                 QStringLiteral("dated.txt")}));
    QFile gnuFile(gnuArchive);
    QVERIFY(gnuFile.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&gnuFile, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].info.modificationTime, mtime);

    // We write, the tools restore the time. bsdtar writes no negative times in this format,
    // but reads them.
    const QString ourArchive = dir.filePath(QStringLiteral("ours.tar"));
    {
        QFile file(ourArchive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        TarFilter tar(&file, {});
        QVERIFY2(tar.addFile(source, QStringLiteral("dated.txt")), qPrintable(tar.lastError()));
        QVERIFY(tar.writeEOS());
    }
    for (const QString &tool : {gnuTar, bsdtar}) {
        if (tool.isEmpty())
            continue;
        const QString target = dir.filePath(QFileInfo(tool).fileName());
        QVERIFY(QDir().mkpath(target));
        QVERIFY(run(tool, {QStringLiteral("-xf"), ourArchive, QStringLiteral("-C"), target}));
        QCOMPARE(modificationTime(target + QStringLiteral("/dated.txt")), mtime);
    }
}

void tst_Interop::parallelCompressors_data()
{
    QTest::addColumn<QString>("compressor");
    QTest::newRow("pbzip2") << "pbzip2";
    QTest::newRow("lbzip2") << "lbzip2";
}

// tar -I pbzip2 writes one bzip2 stream per chunk of its input; the archive reads as one.
void tst_Interop::parallelCompressors()
{
    QFETCH(QString, compressor);
    const QString gnuTar = findTool("tar");
    if (gnuTar.isEmpty() || findTool(qPrintable(compressor)).isEmpty())
        QSKIP("needs tar and the compressor");
    QTemporaryDir dir;
    QMap<QString, QByteArray> expected;
    // Several chunks of the compressors' 900 000 bytes, so that the archive has several streams
    // (or blocks) and entries run across them.
    expected.insert(QStringLiteral("a.bin"), noise(1500 * 1000, 1));
    expected.insert(QStringLiteral("b.bin"), noise(1200 * 1000, 2));
    expected.insert(QStringLiteral("c.txt"), "last");
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/") + it.key()), it.value()));
    const QString archivePath = dir.filePath(QStringLiteral("p.tar.bz2"));
    QVERIFY(run(gnuTar,
                {QStringLiteral("--format=gnu"), QStringLiteral("-I"), compressor,
                 QStringLiteral("-cf"), archivePath, QStringLiteral("-C"),
                 dir.filePath(QStringLiteral("src")), QStringLiteral("a.bin"),
                 QStringLiteral("b.bin"), QStringLiteral("c.txt")}));

    // The reader ends only where the last stream ends: GNU tar's record fill comes first.
    QList<Entry> entries;
    QString error;
    QVERIFY2(readCompressedArchive(archivePath, &entries, &error), qPrintable(error));
    QMap<QString, QByteArray> read;
    for (const Entry &entry : std::as_const(entries))
        read.insert(entry.info.fileName, entry.data);
    QCOMPARE(read, expected);
}

QTEST_GUILESS_MAIN(tst_Interop)
#include "tst_interop.moc"
