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
    void dataAfterBzip2StreamFails();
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

// A second bzip2 stream after the archive's own must not pass for a complete archive.
void tst_TarBZip2::dataAfterBzip2StreamFails()
{
    const QByteArray first = RawHeader("first", 1, '0').finished() + padded("1") + endBlocks();
    const QByteArray second = RawHeader("second", 1, '0').finished() + padded("2") + endBlocks();
    QByteArray input = bzip2Compress(first) + bzip2Compress(second);
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    BZip2IODevice bzip(&device, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::ReadOnly));
    QList<Entry> entries;
    QString error;
    QVERIFY(!readArchive(&bzip, &entries, &error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(error, QStringLiteral("Error reading from QIODevice! needed: 512, got: 0"));
}

QTEST_GUILESS_MAIN(tst_TarBZip2)
#include "tst_tarbzip2.moc"
