// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_testsupport.h"

#include <QtCore/QBuffer>
#include <QtTest/QTest>

using TOV::BZip2IODevice;
using TOV::TarFilter;
using namespace TestSupport;

// TarFilter stacked on BZip2IODevice, as the archive job uses them.
class tst_TarBZip2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void streamsInChunks();
    void roundTrip_data();
    void roundTrip();
    void concatenatedStreams_data();
    void concatenatedStreams();
    void damagedBlockKeepsEarlierBytes();
};

// An entry larger than the buffer moves in buffer-sized chunks, through both classes, and is
// never held whole.
void tst_TarBZip2::streamsInChunks()
{
    const qint64 size = 5 * qint64(TarFilter::DefaultBufferSize) + 3;
    QBuffer compressedArchive;
    compressedArchive.open(QIODevice::WriteOnly);
    GeneratorDevice source(size);
    int chunks = 0;
    {
        BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        TarFilter writer(&bzip, [&](qint64) { ++chunks; });
        TarFilter::FileInformations fi;
        fi.fileName = QStringLiteral("big.bin");
        fi.fileSize = size;
        QVERIFY2(writer.addData(fi, &source), qPrintable(writer.lastError()));
        QVERIFY(writer.writeEOS());
    }
    QCOMPARE(chunks, 6);
    QCOMPARE(source.largestRead(), qint64(TarFilter::DefaultBufferSize));

    compressedArchive.close();
    compressedArchive.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    EndGuardDevice guarded(&bzip); // the last getData() reads at the end
    TarFilter reader(&guarded, {});
    VerifyingSink sink;
    TarFilter::FileInformations fi;
    QVERIFY2(reader.getData(fi, &sink), qPrintable(reader.lastError()));
    QCOMPARE(fi.fileSize, size);
    QCOMPARE(sink.received(), size);
    QVERIFY(sink.matches());
    QCOMPARE(sink.largestWrite(), qint64(TarFilter::DefaultBufferSize));
    QVERIFY(!reader.getData(fi));
    QVERIFY2(!reader.error(), qPrintable(reader.lastError()));
}

void tst_TarBZip2::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("isDirectory");
    QTest::newRow("100-byte name, empty") << nameOfLength(100) << 0 << false;
    QTest::newRow("101-byte name, one block") << nameOfLength(101) << Block << false;
    QTest::newRow("512-byte name, a block and a byte") << nameOfLength(512) << Block + 1 << false;
    QTest::newRow("512-byte UTF-8 name")
            << nameOfLength(512, QStringLiteral("\u20ac")) << 3 << false;
    QTest::newRow("short directory") << QStringLiteral("dir/") << 0 << true;
    QTest::newRow("long directory") << nameOfLength(300) + QLatin1Char('/') << 0 << true;
}

void tst_TarBZip2::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(bool, isDirectory);

    const QByteArray data = pattern(size, 5);
    TarFilter::FileInformations fi;
    fi.fileName = name;
    fi.fileSize = size;
    fi.fileType = isDirectory ? TarFilter::directory : TarFilter::regularFile;
    fi.permissions = 0x751;
    fi.uid = 4242;
    fi.gid = 77;
    fi.userName = QStringLiteral("\u00fcser");
    fi.groupName = QStringLiteral("grp");
    fi.modificationTime = 1234567890;

    QBuffer compressedArchive;
    compressedArchive.open(QIODevice::WriteOnly);
    {
        BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        TarFilter writer(&bzip, {});
        QByteArray copy = data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        QVERIFY2(writer.addData(fi, &source), qPrintable(writer.lastError()));
        QVERIFY(writer.addData(QStringLiteral("last"), "end", false));
        QVERIFY(writer.writeEOS());
        bzip.close();
    }

    compressedArchive.close();
    compressedArchive.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&compressedArchive, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&bzip, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 2);
    const TarFilter::FileInformations &read = entries[0].info;
    QCOMPARE(read.fileName, name);
    QCOMPARE(read.fileSize, isDirectory ? 0 : size);
    QCOMPARE(read.fileType, fi.fileType);
    QCOMPARE(read.permissions, fi.permissions);
    QCOMPARE(read.uid, fi.uid);
    QCOMPARE(read.gid, fi.gid);
    QCOMPARE(read.userName, fi.userName);
    QCOMPARE(read.groupName, fi.groupName);
    QCOMPARE(read.modificationTime, fi.modificationTime);
    QCOMPARE(entries[0].data, isDirectory ? QByteArray() : data);
    QCOMPARE(entries[1].info.fileName, QStringLiteral("last"));
    QCOMPARE(entries[1].data, QByteArray("end"));
}

void tst_TarBZip2::concatenatedStreams_data()
{
    QTest::addColumn<QList<int>>("cuts"); // where the tar bytes are split into streams
    QTest::addColumn<bool>("twoArchives"); // a second archive follows the first, end blocks and all

    QTest::newRow("cut inside a header") << QList<int> {100} << false;
    QTest::newRow("cut at a block boundary") << QList<int> {Block} << false;
    QTest::newRow("cut inside data") << QList<int> {Block + 7} << false;
    QTest::newRow("empty stream between") << QList<int> {Block, Block} << false;
    QTest::newRow("cut in the end blocks") << QList<int> {-Block} << false;
    QTest::newRow("many streams") << QList<int> {1, 2, 3, Block, 3 * Block, -1} << false;
    QTest::newRow("two archives in a row") << QList<int>() << true;
}

// Parallel compressors write one stream per chunk, cut anywhere in the tar stream.
void tst_TarBZip2::concatenatedStreams()
{
    QFETCH(QList<int>, cuts);
    QFETCH(bool, twoArchives);

    const QByteArray tar = RawHeader("first", 600, '0').finished() + padded(pattern(600))
            + RawHeader("second", 2, '0').finished() + padded("22") + endBlocks();
    QByteArray input;
    int from = 0;
    for (int cut : std::as_const(cuts)) {
        const int to = cut < 0 ? tar.size() + cut : cut;
        input += bzip2Compress(tar.mid(from, to - from));
        from = to;
    }
    input += bzip2Compress(tar.mid(from));
    if (twoArchives)
        input += bzip2Compress(RawHeader("third", 1, '0').finished() + padded("3") + endBlocks());

    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&device, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY2(readArchive(&bzip, &entries, &error), qPrintable(error));
    QStringList names;
    for (const Entry &entry : std::as_const(entries))
        names.append(entry.info.fileName);
    // End blocks are skipped like any zero block, so a second archive reads on.
    QCOMPARE(names,
             twoArchives ? QStringList({"first", "second", "third"})
                         : QStringList({"first", "second"}));
    QCOMPARE(entries[0].data, pattern(600));
    QVERIFY(bzip.atEnd());
}

// Every byte before a damaged bzip2 block reaches the entry's target, also within one read of
// a chunk; then the reader fails and the device tells why.
void tst_TarBZip2::damagedBlockKeepsEarlierBytes()
{
    constexpr int BigSize = 1500 * 1000; // one and a half chunks, fifteen blocks of size 1
    const QByteArray big = noise(BigSize, 2);
    QByteArray compressed =
            bzip2Compress(writeArchive([&](TarFilter &tar) {
                              return tar.addData(QStringLiteral("a"), "small", false)
                                      && tar.addData(QStringLiteral("big"), big, false)
                                      && tar.addData(QStringLiteral("c"), "after", false)
                                      && tar.writeEOS();
                          }),
                          1);
    const qsizetype damage = compressed.size() - 50 * 1000; // in big's last block
    compressed[damage] = char(compressed[damage] ^ 0x21);

    QBuffer device(&compressed);
    device.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&device, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    TarFilter tar(&bzip, {});
    TarFilter::FileInformations fi;
    QByteArray data;
    QVERIFY(tar.getData(fi, data));
    QCOMPARE(data, QByteArray("small"));
    QVERIFY(!tar.getData(fi, data));
    QCOMPARE(fi.fileName, QStringLiteral("big"));
    // The whole blocks before the damaged one, nearly a chunk more than a lost read leaves.
    QVERIFY2(data.size() >= BigSize - 200 * 1000, qPrintable(QString::number(data.size())));
    QVERIFY(big.startsWith(data.left(BigSize - 200 * 1000)));
    QVERIFY(tar.lastError().startsWith(QLatin1String("Could not read")));
    QVERIFY(bzip.error());
    QCOMPARE(bzip.errorString(),
             QStringLiteral("Error executing BZ2_bzCompress: Invalid input data"));
}

QTEST_GUILESS_MAIN(tst_TarBZip2)
#include "tst_tarbzip2.moc"
