// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cerrno>
#include <cstring>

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
    void toolArchives_data();
    void toolArchives();
    void toolsUnpackStoredLinks();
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

namespace {

constexpr qint64 SparseSize = 3 * 1024 * 1024;
// Which entries of an archive keep the fraction of their time.
enum Fractions { NoFraction, EveryFraction, SomeFractions };

QString ustarLongName()
{
    // 141 bytes: a POSIX ustar header holds it split into prefix and name.
    return QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(80, QLatin1Char('n'));
}

bool setTimes(const QString &path, qint64 seconds, long nanoseconds)
{
    const struct timespec times[2] = {{time_t(seconds), nanoseconds},
                                      {time_t(seconds), nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
            == 0;
}

/*
    Plain files (one with set-id bits), long names (one that ustar splits, one only GNU and pax
    headers hold), a UTF-8 name, a symbolic link, a hard link and a sparse file, with times that
    have a fraction. \a longNames: 0, 1 or 2 of the long names.
*/
QStringList makeTree(const QString &root, int longNames)
{
    QStringList members {QStringLiteral("dir"), QStringLiteral("dir/plain.txt"),
                         QStringLiteral("run.sh")};
    writeFile(root + QStringLiteral("/dir/plain.txt"), "plain");
    ::chmod(QFile::encodeName(root + QStringLiteral("/dir/plain.txt")).constData(), 0640);
    writeFile(root + QStringLiteral("/run.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(root + QStringLiteral("/run.sh")).constData(), 04750);
    const QStringList longs {ustarLongName(), nameOfLength(300)};
    for (int i = 0; i < longNames; ++i) {
        writeFile(root + QLatin1Char('/') + longs[i], pattern(700, i));
        members.append(longs[i]);
    }
    const QString utf8 = QStringLiteral("gr\u00fc\u00dfe \u65e5\u672c.txt");
    writeFile(root + QLatin1Char('/') + utf8, "utf-8");
    members.append(utf8);
    QFile::link(QStringLiteral("dir/plain.txt"), root + QStringLiteral("/link"));
    if (::link(QFile::encodeName(root + QStringLiteral("/dir/plain.txt")).constData(),
               QFile::encodeName(root + QStringLiteral("/hard")).constData()) != 0)
        qWarning("link: %s", strerror(errno));
    QFile sparse(root + QStringLiteral("/sparse.bin"));
    if (sparse.open(QIODevice::WriteOnly) && sparse.resize(SparseSize) && sparse.seek(1 << 20))
        sparse.write(pattern(4096, 7));
    if (sparse.seek(2 << 20))
        sparse.write("end");
    sparse.close();
    members << QStringLiteral("link") << QStringLiteral("hard") << QStringLiteral("sparse.bin");
    for (int i = members.size() - 1; i >= 0; --i)
        setTimes(root + QLatin1Char('/') + members[i], 1600000000 + i, 500000000);
    return members;
}

// The target of the symbolic link at path, as stored.
QString readLink(const QString &path)
{
    char buffer[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(size)));
}

} // namespace

void tst_Interop::toolArchives_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("longNames");
    QTest::addColumn<int>("fractions"); // which times keep their fraction
    QTest::addColumn<QString>("offError"); // without tar compatibility
    QTest::addColumn<int>("offEntries");

    const QString link = QStringLiteral("Unsupported fileType 50");
    const QString posix = QStringLiteral("The archive is not supported");
    // Three entries before the link, the long names and the UTF-8 name.
    QTest::newRow("GNU tar, gnu") << "tar" << QStringList {"--format=gnu", "-S"} << 2
                                  << int(NoFraction) << link << 6;
    QTest::newRow("GNU tar, oldgnu")
            << "tar" << QStringList {"--format=oldgnu", "-S"} << 2 << int(NoFraction) << link << 6;
    QTest::newRow("GNU tar, ustar")
            << "tar" << QStringList {"--format=ustar"} << 1 << int(NoFraction) << posix << 0;
    QTest::newRow("GNU tar, posix") << "tar" << QStringList {"--format=posix", "-S"} << 2
                                    << int(EveryFraction) << posix << 0;
    // Without magic every header is skipped; the sparse file's data then fail.
    QTest::newRow("GNU tar, v7") << "tar" << QStringList {"--format=v7"} << 0 << int(NoFraction)
                                 << posix << 0;
    // Restricted pax: a pax header, with the time's fraction, only where ustar falls short.
    QTest::newRow("bsdtar") << "bsdtar" << QStringList() << 2 << int(SomeFractions) << posix << 0;
    QTest::newRow("bsdtar, ustar")
            << "bsdtar" << QStringList {"--format", "ustar"} << 1 << int(NoFraction) << posix << 0;
    QTest::newRow("bsdtar, pax") << "bsdtar" << QStringList {"--format", "pax"} << 2
                                 << int(EveryFraction) << posix << 0;
    QTest::newRow("bsdtar, gnutar")
            << "bsdtar" << QStringList {"--format", "gnutar"} << 2 << int(NoFraction) << link << 6;
}

/*
    With tar compatibility the entries GNU tar lists, each as the tree on disk has it: type, link
    target, data (a sparse file's holes as zeros), size, time, mode and owner. Without it, the
    texts these formats always failed with.
*/
void tst_Interop::toolArchives()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, longNames);
    QFETCH(int, fractions);
    QFETCH(QString, offError);
    QFETCH(int, offEntries);

    const QString program = findTool(qPrintable(tool));
    const QString gnuTar = findTool("tar");
    if (program.isEmpty() || gnuTar.isEmpty())
        QSKIP("needs the tool and tar");
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("src"));
    const QStringList members = makeTree(root, longNames);
    const QString archivePath = dir.filePath(QStringLiteral("a.tar"));
    QVERIFY(run(program,
                arguments
                        + QStringList {QStringLiteral("--no-recursion"), QStringLiteral("-cf"),
                                       archivePath, QStringLiteral("-C"), root}
                        + members));

    QFile file(archivePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY(!readArchive(&file, false, &entries, &error) || offError.isEmpty());
    QCOMPARE(error, offError);
    QCOMPARE(entries.size(), offEntries);

    QVERIFY(file.seek(0));
    entries.clear();
    QVERIFY2(readArchive(&file, true, &entries, &error), qPrintable(error));
    QByteArray listing;
    QVERIFY(run(gnuTar,
                {QStringLiteral("--quoting-style=literal"), QStringLiteral("-tf"), archivePath},
                &listing));
    QStringList names;
    for (const Entry &entry : std::as_const(entries))
        names.append(entry.info.fileName);
    QCOMPARE(names, nonEmptyLines(listing));

    for (const Entry &entry : std::as_const(entries)) {
        const TarFilter::FileInformations &fi = entry.info;
        const QString path = root + QLatin1Char('/') + fi.fileName;
        struct stat status;
        QVERIFY2(::lstat(QFile::encodeName(path).constData(), &status) == 0, qPrintable(path));
        QCOMPARE(fi.mode, quint32(status.st_mode & 07777));
        QCOMPARE(fi.uid, quint32(status.st_uid));
        QCOMPARE(fi.gid, quint32(status.st_gid));
        QCOMPARE(fi.modificationTime, qint64(status.st_mtim.tv_sec));
        const bool hasFraction = fractions == EveryFraction
                || (fractions == SomeFractions && fi.modificationNanoseconds != 0);
        QCOMPARE(fi.modificationNanoseconds, hasFraction ? qint32(status.st_mtim.tv_nsec) : 0);
        if (S_ISDIR(status.st_mode)) {
            QCOMPARE(fi.fileType, TarFilter::directory);
            QVERIFY(fi.fileName.endsWith(QLatin1Char('/')));
        } else if (S_ISLNK(status.st_mode)) {
            QCOMPARE(fi.fileType, TarFilter::symbolicLink);
            QCOMPARE(fi.linkTarget, readLink(path));
        } else if (fi.fileType == TarFilter::hardLink) {
            // The second name of a file already in the archive.
            QVERIFY(names.indexOf(fi.linkTarget) < names.indexOf(fi.fileName));
            struct stat first;
            QVERIFY(::lstat(QFile::encodeName(root + QLatin1Char('/') + fi.linkTarget).constData(),
                            &first)
                    == 0);
            QCOMPARE(first.st_ino, status.st_ino);
            QCOMPARE(fi.fileSize, 0);
        } else {
            QVERIFY(fi.fileType == TarFilter::regularFile || qint32(fi.fileType) == 0);
            QFile original(path);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCOMPARE(fi.fileSize, qint64(status.st_size));
            QVERIFY2(entry.data == original.readAll(), qPrintable(fi.fileName));
        }
    }
}

// Links stored by the writer unpack with GNU tar and bsdtar to the tree they came from.
void tst_Interop::toolsUnpackStoredLinks()
{
    const QString gnuTar = findTool("tar");
    const QString bsdtar = findTool("bsdtar");
    if (gnuTar.isEmpty() || bsdtar.isEmpty())
        QSKIP("needs tar and bsdtar");
    QTemporaryDir dir;
    const QString top = dir.filePath(QStringLiteral("src/top"));
    QVERIFY(writeFile(top + QStringLiteral("/file"), "content"));
    QVERIFY(::link(QFile::encodeName(top + QStringLiteral("/file")).constData(),
                   QFile::encodeName(top + QStringLiteral("/hard")).constData())
            == 0);
    const QMap<QString, QString> symbolic {
            {QStringLiteral("relative"), QStringLiteral("file")},
            {QStringLiteral("long"), QStringLiteral("../") + nameOfLength(150)},
            {QStringLiteral("absolute"), QStringLiteral("/nonexistent/target")}};
    for (auto it = symbolic.cbegin(); it != symbolic.cend(); ++it)
        QVERIFY(::symlink(QFile::encodeName(it.value()).constData(),
                          QFile::encodeName(top + QLatin1Char('/') + it.key()).constData())
                == 0);

    const QString archivePath = dir.filePath(QStringLiteral("links.tar"));
    {
        QFile archive(archivePath);
        QVERIFY(archive.open(QIODevice::WriteOnly));
        TarFilter tar(&archive, {});
        tar.setStoreLinks(true);
        QVERIFY2(tar.addFile(top, QStringLiteral("top/")), qPrintable(tar.lastError()));
        for (const QString &name : QStringList {"file", "hard", "relative", "long", "absolute"})
            QVERIFY2(tar.addFile(top + QLatin1Char('/') + name, QStringLiteral("top/") + name),
                     qPrintable(tar.lastError()));
        QVERIFY(tar.writeEOS());
    }

    for (const QString &tool : {gnuTar, bsdtar}) {
        const QString target = dir.filePath(QFileInfo(tool).fileName());
        QVERIFY(QDir().mkpath(target));
        QVERIFY(run(tool, {QStringLiteral("-xf"), archivePath, QStringLiteral("-C"), target}));
        const QString unpacked = target + QStringLiteral("/top/");
        for (auto it = symbolic.cbegin(); it != symbolic.cend(); ++it)
            QCOMPARE(readLink(unpacked + it.key()), it.value());
        struct stat file;
        struct stat hard;
        QVERIFY(::lstat(QFile::encodeName(unpacked + QStringLiteral("file")).constData(), &file)
                == 0);
        QVERIFY(::lstat(QFile::encodeName(unpacked + QStringLiteral("hard")).constData(), &hard)
                == 0);
        QCOMPARE(hard.st_ino, file.st_ino);
        QCOMPARE(filesBelow(target).value(QStringLiteral("top/file")), QByteArray("content"));
    }
}

QTEST_GUILESS_MAIN(tst_Interop)
#include "tst_interop.moc"
