#include "tovcomp_testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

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
};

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

QTEST_GUILESS_MAIN(tst_Interop)
#include "tst_interop.moc"
