// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_testsupport.h"

#include <QtCore/QBuffer>
#include <QtCore/QProcess>
#include <QtTest/QTest>

#include <bzlib.h>

#include <chrono>
#include <thread>

using TOV::BZip2IODevice;
using namespace TestSupport;

class tst_BZip2IODevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openModes_data();
    void openModes();
    void blockSizes_data();
    void blockSizes();
    void blockSizeIgnoredWhileOpen();
    void bufferSize_data();
    void bufferSize();
    void errorTexts_data();
    void errorTexts();
    void roundTrip_data();
    void roundTrip();
    void readsStreamOfBzip2Tool();
    void emptyStream();
    void atEndAfterStreamEnd();
    void followingBytes_data();
    void followingBytes();
    void damagedStream_data();
    void damagedStream();
    void failureAfterDeliveredBytes();
    void notBzip2_data();
    void notBzip2();
    void refusingDevice_data();
    void refusingDevice();
    void shortWrites_data();
    void shortWrites();
    void errorAfterClose_data();
    void errorAfterClose();
    void abortStopsWriting();
    void transfersAbove2GiBRefused();
    void parallelWriteMatches_data();
    void parallelWriteMatches();
    void parallelThreadCount();
    void parallelReadMatches_data();
    void parallelReadMatches();
    void parallelAbort();
    void parallelDestroyedMidStream();
    void parallelStopsWaitingWorkers_data();
    void parallelStopsWaitingWorkers();
    void parallelPeakBounded();
};

void tst_BZip2IODevice::openModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("underlyingMode"); // -1: no underlying device
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("error");

    const int ro = QIODevice::ReadOnly;
    const int wo = QIODevice::WriteOnly;
    const int rw = QIODevice::ReadWrite;
    QTest::newRow("NotOpen") << int(QIODevice::NotOpen) << rw << false << "Unsupported OpenMode 0";
    QTest::newRow("Append alone") << int(QIODevice::Append) << rw << false
                                  << "Unsupported OpenMode 4";
    QTest::newRow("ReadWrite") << rw << rw << false << "Can't read and write simultaniously";
    QTest::newRow("read, no device") << ro << -1 << false << "No QIODevice for reading available";
    QTest::newRow("read, write-only device")
            << ro << wo << false << "QIODevice not opened for reading";
    QTest::newRow("write, no device") << wo << -1 << false << "No QIODevice for writing available";
    QTest::newRow("write, read-only device")
            << wo << ro << false << "QIODevice not opened for writing";
    QTest::newRow("read over ReadWrite") << ro << rw << true << QString();
    QTest::newRow("write over ReadWrite") << wo << rw << true << QString();
    QTest::newRow("write with Truncate and Unbuffered")
            << int(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) << wo << true
            << QString();
}

void tst_BZip2IODevice::openModes()
{
    QFETCH(int, mode);
    QFETCH(int, underlyingMode);
    QFETCH(bool, opens);
    QFETCH(QString, error);

    QBuffer underlying;
    if (underlyingMode >= 0)
        QVERIFY(underlying.open(QIODevice::OpenMode(underlyingMode)));
    BZip2IODevice bzip(underlyingMode >= 0 ? &underlying : nullptr,
                       BZip2IODevice::DefaultBlockSize);
    const QString noErrorText = bzip.errorString();

    QCOMPARE(bzip.open(QIODevice::OpenMode(mode)), opens);
    QCOMPARE(bzip.error(), !opens);
    if (opens) {
        QCOMPARE(int(bzip.openMode()), mode); // every flag stays set
        QCOMPARE(bzip.errorString(), noErrorText);
    } else {
        QVERIFY(!bzip.isOpen());
        QCOMPARE(bzip.errorString(), error);
    }
}

void tst_BZip2IODevice::blockSizes_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<bool>("opens");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("9") << 9 << true;
    QTest::newRow("10") << 10 << false;
    QTest::newRow("-1") << -1 << false;
}

void tst_BZip2IODevice::blockSizes()
{
    QFETCH(int, blockSize);
    QFETCH(bool, opens);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, blockSize);
    QCOMPARE(bzip.open(QIODevice::WriteOnly), opens);
    QCOMPARE(bzip.error(), !opens);
    if (opens) {
        QCOMPARE(bzip2Compress("abc", blockSize).isEmpty(), false);
        return;
    }
    QCOMPARE(bzip.errorString(), QStringLiteral("Error initializing bzip2 Parameter not correct"));
    // A successful open starts afresh.
    bzip.setBlockSize(BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    QVERIFY(!bzip.error());
}

void tst_BZip2IODevice::blockSizeIgnoredWhileOpen()
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, BZip2IODevice::DefaultBlockSize);
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    bzip.setBlockSize(0);
    bzip.close();
    QVERIFY2(bzip.open(QIODevice::WriteOnly), qPrintable(bzip.errorString()));
    bzip.close();
    bzip.setBlockSize(0);
    QVERIFY(!bzip.open(QIODevice::WriteOnly));
}

void tst_BZip2IODevice::bufferSize_data()
{
    QTest::addColumn<bool>("setWhileOpen");
    QTest::newRow("closed") << false;
    QTest::newRow("open") << true;
}

// The work buffer bounds every write to the underlying device.
void tst_BZip2IODevice::bufferSize()
{
    QFETCH(bool, setWhileOpen);

    LimitedDevice sink;
    BZip2IODevice bzip(&sink, 1);
    if (!setWhileOpen)
        bzip.setBufferSize(10);
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    if (setWhileOpen)
        bzip.setBufferSize(10);
    const QByteArray data = noise(300 * 1000);
    QCOMPARE(bzip.write(data), data.size());
    bzip.close();

    if (setWhileOpen)
        QVERIFY2(sink.largestWrite() > BZip2IODevice::MinimumBufferSize,
                 QByteArray::number(sink.largestWrite()).constData());
    else
        QCOMPARE(sink.largestWrite(), qint64(BZip2IODevice::MinimumBufferSize));

    QByteArray written = sink.written();
    QBuffer source(&written);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    reader.setBufferSize(10);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = 0;
    QCOMPARE(readAll(reader, &last), data);
    QCOMPARE(last, qint64(0));
}

void tst_BZip2IODevice::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("sequence") << BZ_SEQUENCE_ERROR << "Sequence error";
    QTest::newRow("param") << BZ_PARAM_ERROR << "Parameter not correct";
    QTest::newRow("mem") << BZ_MEM_ERROR << "Memory allocation error";
    QTest::newRow("data") << BZ_DATA_ERROR << "Invalid input data";
    QTest::newRow("magic") << BZ_DATA_ERROR_MAGIC << "Not a bzip2 file";
    QTest::newRow("io") << BZ_IO_ERROR << "I/O error";
    QTest::newRow("eof") << BZ_UNEXPECTED_EOF << "Unexpected end of file";
    QTest::newRow("outbuff") << BZ_OUTBUFF_FULL << "Output buffer full";
    QTest::newRow("config") << BZ_CONFIG_ERROR << "Wrong config parameter";
    QTest::newRow("ok") << BZ_OK << "0";
    QTest::newRow("unknown") << -10 << "-10";
}

void tst_BZip2IODevice::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(BZip2IODevice::bzipError2String(code), text);
}

void tst_BZip2IODevice::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("one byte") << QByteArray("x") << 9;
    QTest::newRow("text") << QByteArray("hello bzip2 ").repeated(1000) << 9;
    QTest::newRow("above one buffer and one block")
            << noise(qsizetype(BZip2IODevice::DefaultBufferSize) + 200 * 1000) << 1;
}

void tst_BZip2IODevice::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(int, blockSize);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    {
        BZip2IODevice bzip(&sink, blockSize);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        QCOMPARE(bzip.write(data), data.size());
    } // the destructor ends the stream
    const QByteArray compressed = sink.data();

    QBuffer source(&sink.buffer());
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = -1;
    QCOMPARE(readAll(reader, &last, 100 * 1000), data);
    QCOMPARE(last, qint64(0));
    QCOMPARE(reader.read(1), QByteArray()); // stays at the end
    QVERIFY(!reader.error()); // the end of the stream is no failure

    const QString bzip2 = findTool("bzip2");
    if (bzip2.isEmpty())
        QSKIP("bzip2 not installed; checked the round trip only");
    QProcess tool;
    tool.start(bzip2, {QStringLiteral("-dc")});
    tool.write(compressed);
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(ToolTimeoutMs));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(tool.readAllStandardOutput(), data);
}

void tst_BZip2IODevice::readsStreamOfBzip2Tool()
{
    const QString bzip2 = findTool("bzip2");
    if (bzip2.isEmpty())
        QSKIP("bzip2 not installed");
    const QByteArray data = noise(700 * 1000, 7) + QByteArray("tail").repeated(50000);
    QProcess tool;
    tool.start(bzip2, {QStringLiteral("-c"), QStringLiteral("-1")});
    tool.write(data);
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(ToolTimeoutMs));
    QByteArray compressed = tool.readAllStandardOutput();

    QBuffer source(&compressed);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = -1;
    QCOMPARE(readAll(reader, &last), data);
    QCOMPARE(last, qint64(0));
    QVERIFY(reader.atEnd());
}

void tst_BZip2IODevice::emptyStream()
{
    const QByteArray compressed = bzip2Compress(QByteArray());
    QCOMPARE(compressed.size(), 14);

    QByteArray copy = compressed;
    QBuffer source(&copy);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    char byte;
    QCOMPARE(reader.read(&byte, 1), qint64(0));
    QVERIFY(reader.atEnd());
}

void tst_BZip2IODevice::atEndAfterStreamEnd()
{
    const QByteArray data = QByteArray("0123456789").repeated(100);
    QByteArray compressed = bzip2Compress(data);
    QBuffer source(&compressed);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(!reader.atEnd());
    QCOMPARE(reader.read(data.size() - 1), data.left(data.size() - 1));
    QVERIFY(!reader.atEnd()); // one decompressed byte left
    QCOMPARE(reader.read(10), data.right(1));
    QCOMPARE(reader.read(10), QByteArray());
    QVERIFY(reader.atEnd());
}

void tst_BZip2IODevice::followingBytes_data()
{
    QTest::addColumn<QByteArray>("following");
    QTest::addColumn<unsigned int>("bufferSize"); // 1: the source serves a byte a read
    QTest::addColumn<QByteArray>("expected"); // after the first stream's bytes
    QTest::addColumn<QString>("error"); // empty: reading ends with 0
    QTest::addColumn<bool>("garbage");

    const unsigned int whole = BZip2IODevice::DefaultBufferSize;
    const unsigned int small = BZip2IODevice::MinimumBufferSize;
    const QByteArray second = noise(20000, 3);
    const QString cut = QStringLiteral("Error executing BZ2_bzCompress: Unexpected end of file");
    // Small inputs land in the work buffer with the first read, so the underlying device is at
    // its end and only the bytes left in the buffer tell that something follows.
    QTest::newRow("nothing") << QByteArray() << whole << QByteArray() << QString() << false;
    QTest::newRow("second stream, in the work buffer")
            << bzip2Compress("second") << whole << QByteArray("second") << QString() << false;
    QTest::newRow("second stream, still in the device")
            << bzip2Compress(second) << small << second << QString() << false;
    QTest::newRow("empty second stream")
            << bzip2Compress(QByteArray()) << whole << QByteArray() << QString() << false;
    QTest::newRow("three streams") << bzip2Compress("2") + bzip2Compress("3", 1) << whole
                                   << QByteArray("23") << QString() << false;
    // As bzip2 -d: trailing garbage ends reading, and is told apart.
    QTest::newRow("garbage, in the work buffer")
            << QByteArray("garbage") << whole << QByteArray() << QString() << true;
    QTest::newRow("garbage, still in the device")
            << "x" + noise(20000, 3) << small << QByteArray() << QString() << true;
    QTest::newRow("one byte of garbage")
            << QByteArray("x") << whole << QByteArray() << QString() << true;
    QTest::newRow("zero padding") << QByteArray(4 * Block, '\0') << whole << QByteArray()
                                  << QString() << true;
    QTest::newRow("second stream's first byte")
            << QByteArray("B") << whole << QByteArray() << cut << false;
    QTest::newRow("second stream's header alone")
            << QByteArray("BZh9") << whole << QByteArray() << cut << false;
    QTest::newRow("second stream cut short")
            << bzip2Compress(second).chopped(20) << small << QByteArray() << cut << false;
    QTest::newRow("second stream's header, then garbage")
            << QByteArray("BZh9garbage garbage") << whole << QByteArray()
            << "Error executing BZ2_bzCompress: Invalid input data" << false;
    // A byte a read: the answer must not depend on where the reads of the input end.
    QTest::newRow("garbage like a stream's start, a byte a read")
            << QByteArray("BZx") << 1u << QByteArray() << QString() << true;
    QTest::newRow("second stream, a byte a read")
            << bzip2Compress("second") << 1u << QByteArray("second") << QString() << false;
    QTest::newRow("second stream's header alone, a byte a read")
            << QByteArray("BZh9") << 1u << QByteArray() << cut << false;
}

void tst_BZip2IODevice::followingBytes()
{
    QFETCH(QByteArray, following);
    QFETCH(unsigned int, bufferSize);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    QFETCH(bool, garbage);

    const QByteArray first = QByteArray("first stream").repeated(10);
    const QByteArray input = bzip2Compress(first) + following;
    FailingSource source(input, input.size() + 1, bufferSize == 1 ? 1 : input.size());
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    reader.setBufferSize(bufferSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = -2;
    const QByteArray read = readAll(reader, &last);
    QCOMPARE(read, first + expected);
    QCOMPARE(last, error.isEmpty() ? qint64(0) : qint64(-1));
    QCOMPARE(reader.error(), !error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(reader.errorString(), error);
    QCOMPARE(reader.atEnd(), error.isEmpty());
    QCOMPARE(reader.hasTrailingGarbage(), garbage);
    QCOMPARE(reader.read(1), QByteArray()); // stays where it ended
}

namespace {
// Several blocks of size 1: most of the stream leaves before close(), and a fault near the end
// leaves whole blocks before it.
QByteArray severalBlocks()
{
    return noise(250 * 1000, 11);
}
} // namespace

void tst_BZip2IODevice::damagedStream_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qint64>("budget"); // bytes the source serves before its reads fail
    QTest::addColumn<qint64>("delivered"); // at least this much of severalBlocks()
    QTest::addColumn<QString>("error");

    const QByteArray data = severalBlocks();
    const QByteArray compressed = bzip2Compress(data, 1);
    const qint64 all = compressed.size();
    const qint64 lastBlockAhead = data.size() - 100 * 1000;
    const QString cut = QStringLiteral("Error executing BZ2_bzCompress: Unexpected end of file");
    QByteArray damaged = compressed;
    damaged[all - 2000] = char(damaged[all - 2000] ^ 0x10);

    QTest::newRow("empty") << QByteArray() << all << qint64(0) << cut;
    QTest::newRow("stream end marker cut")
            << compressed.chopped(3) << all << qint64(data.size()) << cut;
    QTest::newRow("last block cut") << compressed.chopped(2000) << all << lastBlockAhead << cut;
    QTest::newRow("last block damaged") << damaged << all << lastBlockAhead
                                        << "Error executing BZ2_bzCompress: Invalid input data";
    QTest::newRow("device fails in the last block")
            << compressed << all - 2000 << lastBlockAhead
            << QStringLiteral("Error reading from QIODevice (%1)")
                       .arg(QLatin1String(FailingSource::ReadFailureText));
}

// Every byte decoded before a fault is delivered, then the fault with its text.
void tst_BZip2IODevice::damagedStream()
{
    QFETCH(QByteArray, input);
    QFETCH(qint64, budget);
    QFETCH(qint64, delivered);
    QFETCH(QString, error);

    FailingSource source(input, budget);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = 0;
    // Reads larger than the whole stream: each one meets the fault.
    const QByteArray read = readAll(reader, &last, 2 * severalBlocks().size());
    QVERIFY2(read.size() >= delivered, qPrintable(QString::number(read.size())));
    QVERIFY(severalBlocks().startsWith(read.left(delivered)));
    QCOMPARE(last, qint64(-1));
    QVERIFY(reader.error());
    QCOMPARE(reader.errorString(), error);
    QVERIFY(!reader.atEnd());
    QCOMPARE(reader.read(1), QByteArray()); // the failure stays
    QCOMPARE(reader.errorString(), error);
}

// The read that meets the failure returns the bytes before it and tells the failure; the read
// after it fails.
void tst_BZip2IODevice::failureAfterDeliveredBytes()
{
    const QByteArray data = QByteArray("abc").repeated(1000);
    QByteArray input = bzip2Compress(data).chopped(3);
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray buffer(2 * data.size(), Qt::Uninitialized);
    QCOMPARE(reader.read(buffer.data(), buffer.size()), qint64(data.size()));
    QCOMPARE(buffer.left(data.size()), data);
    const QString cut = QStringLiteral("Error executing BZ2_bzCompress: Unexpected end of file");
    QVERIFY(reader.error());
    QCOMPARE(reader.errorString(), cut);
    QCOMPARE(reader.read(buffer.data(), buffer.size()), qint64(-1));
    QCOMPARE(reader.errorString(), cut);
}

void tst_BZip2IODevice::notBzip2_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");
    QTest::newRow("plain text") << QByteArray("this is not bzip2 data at all")
                                << "Error executing BZ2_bzCompress: Not a bzip2 file";
    QByteArray corrupt = bzip2Compress(noise(50000, 9));
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x55);
    QTest::newRow("corrupt block")
            << corrupt << "Error executing BZ2_bzCompress: Invalid input data";
}

void tst_BZip2IODevice::notBzip2()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);

    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = 0;
    readAll(reader, &last, 100 * 1000);
    QCOMPARE(last, qint64(-1));
    QCOMPARE(reader.errorString(), error);
    QVERIFY(reader.error());
    char byte;
    QCOMPARE(reader.read(&byte, 1), qint64(-1)); // the decompressor is gone
    QCOMPARE(reader.errorString(), error);
}

void tst_BZip2IODevice::shortWrites_data()
{
    QTest::addColumn<qint64>("perWrite");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("fails");
    const qint64 whole = bzip2Compress(severalBlocks(), 1).size();
    QTest::newRow("a pipe's share per write") << qint64(4096) << whole << false;
    QTest::newRow("one byte per write") << qint64(1) << whole << false;
    QTest::newRow("full in the middle") << qint64(4096) << whole / 2 << true;
    QTest::newRow("full one byte short of the end") << qint64(4096) << whole - 1 << true;
}

// A device that takes part of a write is offered the rest; one that takes nothing fails it.
void tst_BZip2IODevice::shortWrites()
{
    QFETCH(qint64, perWrite);
    QFETCH(qint64, budget);
    QFETCH(bool, fails);

    const QByteArray data = severalBlocks();
    ShortWriteDevice sink(perWrite, budget);
    BZip2IODevice bzip(&sink, 1);
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    bzip.write(data); // may fail already; the state after close() is what counts
    bzip.close();
    QCOMPARE(bzip.error(), fails);
    if (fails) {
        QCOMPARE(bzip.errorString(), QStringLiteral("Error writing to QIODevice"));
        QCOMPARE(sink.written().size(), budget);
    } else {
        QCOMPARE(sink.written(), bzip2Compress(data, 1));
    }
}

void tst_BZip2IODevice::refusingDevice_data()
{
    QTest::addColumn<qint64>("inputSize");
    QTest::addColumn<bool>("writeFails");
    // Below one block libbz2 produces nothing before the stream is finished.
    QTest::newRow("below one block: close fails") << qint64(1000) << false;
    QTest::newRow("several blocks: the write fails") << qint64(400 * 1000) << true;
}

void tst_BZip2IODevice::refusingDevice()
{
    QFETCH(qint64, inputSize);
    QFETCH(bool, writeFails);

    LimitedDevice sink(0);
    {
        BZip2IODevice bzip(&sink, 1);
        QVERIFY(bzip.open(QIODevice::WriteOnly));
        const QByteArray data = noise(inputSize);
        QCOMPARE(bzip.write(data), writeFails ? qint64(-1) : inputSize);
        if (writeFails) {
            QCOMPARE(bzip.errorString(), QStringLiteral("Error writing to QIODevice"));
            QCOMPARE(bzip.write("more"), qint64(-1)); // the compressor is gone
        }
        bzip.close();
        QVERIFY(bzip.error());
        QCOMPARE(bzip.errorString(), QStringLiteral("Error writing to QIODevice"));
    }
    QVERIFY(sink.written().isEmpty());
}

void tst_BZip2IODevice::errorAfterClose_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("fails");
    const qint64 full = bzip2Compress(severalBlocks(), 1).size();
    QVERIFY(full > 0);
    QTest::newRow("nothing accepted") << qint64(0) << true;
    QTest::newRow("refused in the middle") << full / 2 << true;
    // write() succeeds here; only the end of the stream, written by close(), is refused.
    QTest::newRow("one byte short of the end") << full - 1 << true;
    QTest::newRow("whole stream accepted") << full << false;
}

// close() has no result: error() must tell a stream that did not reach the device whole.
void tst_BZip2IODevice::errorAfterClose()
{
    QFETCH(qint64, budget);
    QFETCH(bool, fails);

    const QByteArray data = severalBlocks();
    LimitedDevice sink(budget);
    BZip2IODevice bzip(&sink, 1);
    bzip.setBufferSize(BZip2IODevice::MinimumBufferSize); // many writes: the budget ends inside one
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    QVERIFY(!bzip.error());
    bzip.write(data); // may fail already; the state after close() is what counts
    bzip.close();
    QCOMPARE(bzip.error(), fails);
    if (fails)
        QCOMPARE(bzip.errorString(), QStringLiteral("Error writing to QIODevice"));
    else
        QCOMPARE(sink.written(), bzip2Compress(data, 1));

    // A successful open clears the state.
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    QVERIFY(!bzip.error());
}

void tst_BZip2IODevice::abortStopsWriting()
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, 1);
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    QCOMPARE(bzip.write(noise(300 * 1000)), qint64(300 * 1000));
    const qint64 before = sink.size();
    QVERIFY(before > 0);

    bzip.abort();
    QCOMPARE(bzip.write(noise(300 * 1000, 2)), qint64(0));
    bzip.close();
    QCOMPARE(sink.size(), before); // no end of stream written
    QVERIFY(!bzip.error()); // an abort is the caller's choice, no failure of the device

    // Aborting is for good, across reopening.
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    QCOMPARE(bzip.write("x"), qint64(0));
    bzip.close();
    QCOMPARE(sink.size(), before);
    QVERIFY(!bzip.error());

    QBuffer source(&sink.buffer());
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    qint64 last = 0;
    readAll(reader, &last);
    QCOMPARE(last, qint64(-1)); // the stream lacks its end
}

void tst_BZip2IODevice::transfersAbove2GiBRefused()
{
    // The guard answers before any byte is touched, so a small buffer stands in for 2 GiB.
    char small[16] = {};
    const qint64 tooMuch = BZip2IODevice::MaximumTransferSize + 1;

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice writer(&sink, BZip2IODevice::DefaultBlockSize);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(writer.write("abc"), qint64(3));
    QCOMPARE(writer.write(small, tooMuch), qint64(-1));
    QCOMPARE(writer.errorString(), QStringLiteral("Currently can't handle more than 2GB!"));
    // The stream was finished first: what was written so far is a complete stream.
    QCOMPARE(sink.data(), bzip2Compress("abc"));

    QByteArray compressed = bzip2Compress("abc");
    QBuffer source(&compressed);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    QVERIFY(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(reader.read(small, tooMuch), qint64(-1));
    QCOMPARE(reader.errorString(), QStringLiteral("Currently can't handle more than 2GB!"));
}

namespace {
// libbz2 closes a block once its run-length stage has put out this many bytes.
constexpr int BlockLimit1 = 100000 - 19;

// \a size bytes, no two neighbours equal: the run-length stage passes them through one to one.
QByteArray withoutRuns(qsizetype size, quint32 seed = 5)
{
    QByteArray data = noise(size, seed);
    for (qsizetype i = 1; i < size; ++i) {
        if (data[i] == data[i - 1])
            data[i] = char(data[i] + 1);
    }
    return data;
}

// A run of \a length bytes of one value starting \a before bytes ahead of the first block's
// limit (block size 1), then more bytes without runs.
QByteArray runAcrossLimit(int length, int before)
{
    QByteArray data = withoutRuns(BlockLimit1 - before);
    data.append(length, char(data.back() ^ 0x55));
    return data + withoutRuns(5000, 6);
}

QByteArray compressWith(const QByteArray &data, int blockSize, int threads, qint64 chunk,
                        bool libbz2 = false)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, blockSize);
    bzip.setThreadCount(threads);
    bzip.setLibbz2Writer(libbz2);
    if (!bzip.open(QIODevice::WriteOnly))
        return "open failed: " + bzip.errorString().toUtf8();
    for (qint64 at = 0; at < data.size(); at += chunk) {
        const qint64 length = std::min<qint64>(chunk, data.size() - at);
        if (bzip.write(data.constData() + at, length) != length)
            return "write failed: " + bzip.errorString().toUtf8();
    }
    bzip.close();
    if (bzip.error())
        return "close failed: " + bzip.errorString().toUtf8();
    return sink.data();
}
} // namespace

void tst_BZip2IODevice::parallelWriteMatches_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<qint64>("chunk"); // bytes per write

    const qint64 whole = std::numeric_limits<int>::max();
    QTest::newRow("empty") << QByteArray() << 1 << whole;
    QTest::newRow("one byte") << QByteArray("x") << 1 << whole;
    for (int offset : {-1, 0, 1})
        QTest::addRow("ends %d from the limit", offset)
                << withoutRuns(BlockLimit1 + offset) << 1 << whole;
    // The run open when the block fills starts the next block; runs stop at 255 bytes. A run
    // adds up to 5 bytes to the block when it ends, or at 255 bytes.
    for (int length : {3, 4, 255, 256, 600, 1000}) {
        for (int before : {0, 1, 3, 4, 5, 6, 254}) {
            if (before <= length + 1)
                QTest::addRow("run of %d, %d before the limit", length, before)
                        << runAcrossLimit(length, before) << 1 << whole;
        }
    }
    // A block holds about 5 MB of one byte value at block size 1.
    QTest::newRow("runs only") << QByteArray(12 * 1000 * 1000, '\0') << 1 << whole;
    QTest::newRow("incompressible") << noise(1000 * 1000, 4) << 1 << whole;
    QByteArray text;
    for (int i = 0; text.size() < 1500 * 1000; ++i)
        text += "line " + QByteArray::number(i) + ": the quick brown fox jumps over it\n";
    QTest::newRow("text") << text << 9 << whole;
    // Several blocks at the small block sizes, one at the large ones.
    const QByteArray mixed = pattern(250 * 1000) + QByteArray(700, 'a') + noise(150 * 1000)
            + QByteArray(100 * 1000, 'b') + pattern(100 * 1000, 3);
    for (int blockSize = 1; blockSize <= 9; ++blockSize)
        QTest::addRow("block size %d", blockSize) << mixed << blockSize << whole;
    for (qint64 chunk : {1, 7, 4095, 65537})
        QTest::addRow("writes of %lld", chunk)
                << mixed.left(chunk == 1 ? 300 * 1000 : -1) << 1 << chunk;
}

// The own coder writes what libbz2 writes (and bzip2 -k), in one thread and in several, and so
// does libbz2 spread over threads.
void tst_BZip2IODevice::parallelWriteMatches()
{
    QFETCH(QByteArray, data);
    QFETCH(int, blockSize);
    QFETCH(qint64, chunk);

    const QByteArray expected = compressWith(data, blockSize, 1, data.size() + 1, true);
    struct Writer
    {
        const char *name;
        int threads;
        bool libbz2;
    };
    // Three threads keep six blocks in flight: they finish out of order even on two cores.
    for (const Writer &writer : {Writer {"own coder", 1, false}, Writer {"own coder, 3 threads", 3, false},
                                 Writer {"libbz2, 3 threads", 3, true}}) {
        const QByteArray written = compressWith(data, blockSize, writer.threads, chunk, writer.libbz2);
        if (written == expected)
            continue;
        qsizetype at = 0;
        while (at < std::min(written.size(), expected.size()) && written[at] == expected[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("%1: %2 bytes against %3, first difference at %4%5")
                                 .arg(QLatin1String(writer.name))
                                 .arg(written.size())
                                 .arg(expected.size())
                                 .arg(at)
                                 .arg(written.size() < 80 ? " " + written : QByteArray())));
    }
}

void tst_BZip2IODevice::parallelThreadCount()
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, 0);
    QCOMPARE(bzip.threadCount(), 1);
    bzip.setThreadCount(0);
    QCOMPARE(bzip.threadCount(), 0); // as many as the machine has
    bzip.setThreadCount(-3);
    QCOMPARE(bzip.threadCount(), 1);
    bzip.setThreadCount(4);
    QVERIFY(!bzip.open(QIODevice::WriteOnly)); // the block size is checked as before
    QCOMPARE(bzip.errorString(), QStringLiteral("Error initializing bzip2 Parameter not correct"));
    bzip.setBlockSize(1);
    QVERIFY(bzip.open(QIODevice::WriteOnly));
    bzip.setThreadCount(1); // ignored while open
    QCOMPARE(bzip.threadCount(), 4);
}

namespace {
// Byte values whose symbol map in a block header reads as the block magic: the block's 16-bit
// map words for the byte ranges 16-31, 32-47 and 48-63 are 0x3141, 0x5926 and 0x5359.
QByteArray magicInHeader(qsizetype size)
{
    const QByteArray alphabet = QByteArray::fromHex("121317191f212324272a2d2e31333637393b3c3f");
    QByteArray data = noise(size, 8);
    for (char &c : data)
        c = alphabet[uchar(c) % alphabet.size()];
    return data;
}

QByteArray toolCompress(const QString &tool, const QStringList &arguments, const QByteArray &data)
{
    QProcess process;
    process.start(tool, arguments);
    process.write(data);
    process.closeWriteChannel();
    if (!process.waitForFinished(ToolTimeoutMs) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

struct ReadOutcome
{
    QByteArray data;
    qint64 last = 0;
    bool error = false;
    QString text;
    bool atEnd = false;
    bool garbage = false;
};

ReadOutcome readWith(const QByteArray &input, int threads, unsigned int bufferSize, qint64 budget)
{
    FailingSource source(input, budget);
    BZip2IODevice reader(&source, BZip2IODevice::DefaultBlockSize);
    reader.setThreadCount(threads);
    reader.setBufferSize(bufferSize);
    ReadOutcome outcome;
    if (!reader.open(QIODevice::ReadOnly)) {
        outcome.text = reader.errorString();
        return outcome;
    }
    outcome.data = readAll(reader, &outcome.last, 100 * 1000);
    outcome.error = reader.error();
    outcome.text = outcome.error ? reader.errorString() : QString();
    outcome.atEnd = reader.atEnd();
    outcome.garbage = reader.hasTrailingGarbage();
    return outcome;
}

// Blocks (block size 1) that decode to about 5 MB each, more than a worker may hold: long runs,
// each ended by a little noise.
const QByteArray &longRuns()
{
    static const QByteArray data = [] {
        QByteArray runs;
        for (int i = 0; i < 5; ++i)
            runs += QByteArray(4 * 1000 * 1000, char('a' + i)) + noise(1000, quint32(30 + i));
        return runs;
    }();
    return data;
}

// Bit positions of the block magics in \a stream.
QList<qint64> blockStarts(const QByteArray &stream)
{
    QList<qint64> starts;
    quint64 window = 0;
    for (qint64 bit = 0; bit < qint64(stream.size()) * 8; ++bit) {
        const int value = (uchar(stream[bit / 8]) >> (7 - bit % 8)) & 1;
        window = ((window << 1) | quint64(value)) & 0xffffffffffffULL;
        if (bit >= 47 && window == 0x314159265359ULL)
            starts.append(bit - 47);
    }
    return starts;
}

QByteArray withBitFlipped(QByteArray data, qint64 bit)
{
    data[bit / 8] = char(data[bit / 8] ^ (0x80 >> (bit % 8)));
    return data;
}
} // namespace

void tst_BZip2IODevice::parallelReadMatches_data()
{
    QTest::addColumn<QByteArray>("input"); // empty with a tool: the tool compresses plain
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<unsigned int>("bufferSize");
    QTest::addColumn<qint64>("budget"); // bytes the source serves before its reads fail
    QTest::addColumn<int>("threads");

    const unsigned int whole = BZip2IODevice::DefaultBufferSize;
    const unsigned int small = BZip2IODevice::MinimumBufferSize;
    const qint64 all = std::numeric_limits<qint64>::max();
    const QByteArray none;
    const QStringList noArguments;
    QByteArray text;
    for (int i = 0; text.size() < 1500 * 1000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 100003) + " of the text\n";
    const QByteArray mixed = text + noise(400 * 1000, 12) + QByteArray(300 * 1000, 'z');
    const QByteArray three = noise(250 * 1000, 13);
    const QByteArray threeBlocks = bzip2Compress(three, 1);
    const qint64 size = threeBlocks.size();

    const auto own = [&](const char *name, const QByteArray &input,
                         unsigned int buffer = BZip2IODevice::DefaultBufferSize,
                         qint64 budget = std::numeric_limits<qint64>::max()) {
        QTest::newRow(name) << input << QByteArray() << QString() << QStringList() << buffer
                            << budget << 2;
    };
    const auto peer = [&](const char *name, const char *tool, const QStringList &arguments,
                          const QByteArray &plain) {
        QTest::newRow(name) << none << plain << QString::fromLatin1(tool) << arguments << whole
                            << all << 2;
    };
    own("empty input", QByteArray());
    own("empty stream", bzip2Compress(QByteArray()));
    own("one byte", bzip2Compress("x"));
    own("three blocks", threeBlocks);
    own("three blocks, small buffer", threeBlocks, small);
    own("runs of one byte", bzip2Compress(QByteArray(3 * 1000 * 1000, 'r'), 1));
    own("block magic in a block's header", bzip2Compress(magicInHeader(250 * 1000), 1));
    own("block magic in the middle block",
        bzip2Compress(withoutRuns(BlockLimit1) + magicInHeader(150 * 1000) + text.left(200000), 1),
        small);
    peer("bzip2 -1", "bzip2", {"-c", "-1"}, mixed);
    peer("bzip2 -9", "bzip2", {"-c", "-9"}, mixed);
    peer("lbzip2", "lbzip2", {"-c", "-9", "-n", "2"}, mixed);
    peer("pbzip2, a stream per 100 kB", "pbzip2", {"-c", "-9", "-b1", "-p2"}, mixed);
    QByteArray flipped = threeBlocks;
    flipped[size / 2] = char(flipped[size / 2] ^ 0x08);
    own("flipped bit in the middle block", flipped);
    QByteArray blockCrc = threeBlocks;
    blockCrc[11] = char(blockCrc[11] ^ 0x01);
    own("first block's CRC wrong", blockCrc);
    QByteArray combinedCrc = threeBlocks;
    combinedCrc[size - 2] = char(combinedCrc[size - 2] ^ 0x01);
    own("combined CRC wrong", combinedCrc);
    QByteArray magic = threeBlocks;
    magic[5] = char(magic[5] ^ 0x01);
    own("first block magic damaged", magic);
    own("cut in the middle block", threeBlocks.left(size / 2));
    own("cut in the middle block, small buffer", threeBlocks.left(size / 2), small);
    own("end marker cut", threeBlocks.chopped(3));
    own("cut after the end magic", threeBlocks.chopped(5));
    // The stream's last byte missing: a few bits of the CRC at some bit offset in the byte.
    for (int k = 1; k <= 4; ++k)
        QTest::addRow("last byte cut, %d", k)
                << bzip2Compress(noise(1000 * k, quint32(k))).chopped(1) << QByteArray()
                << QString() << QStringList() << BZip2IODevice::DefaultBufferSize
                << std::numeric_limits<qint64>::max() << 2;
    own("device fails in the middle block", threeBlocks, whole, size / 2);
    own("device fails in the middle block, small buffer", threeBlocks, small, size / 2);
    own("second stream", threeBlocks + bzip2Compress(text.left(300 * 1000), 2), small);
    own("second stream damaged", threeBlocks + flipped);
    own("empty streams between", bzip2Compress("a") + bzip2Compress("") + bzip2Compress("b"));
    own("trailing garbage", threeBlocks + "garbage", small);
    own("trailing zeros", threeBlocks + QByteArray(2000, '\0'));
    own("second header, then garbage", threeBlocks + "BZh9garbage garbage");
    own("second stream's first byte", threeBlocks + "B");
    own("not bzip2", QByteArray("this is not bzip2 data at all"));

    // Blocks that decode to more than a worker may hold: handed on in pieces, the workers
    // waiting for theirs to be taken. A later block that fails does so after the pieces of
    // those before it, and of itself as far as one thread gets.
    const QByteArray runs = bzip2Compress(longRuns(), 1);
    const QList<qint64> starts = blockStarts(runs);
    const qint64 later = starts.value(2);
    const qint64 afterLater = starts.value(3);
    const struct
    {
        const char *name;
        QByteArray input;
    } pieces[] = {
        {"long runs", runs},
        {"long runs, a later block's data damaged", withBitFlipped(runs, later + 150)},
        {"long runs, a later block's CRC wrong", withBitFlipped(runs, later + 48 + 5)},
        {"long runs, cut in a later block", runs.left((later + afterLater) / 16)},
    };
    for (int threads : {2, 8}) {
        for (const auto &row : pieces) {
            QTest::addRow("%s, %d threads", row.name, threads)
                    << row.input << (row.input == runs ? longRuns() : QByteArray()) << QString()
                    << QStringList() << whole << all << threads;
        }
    }
}

// More threads read what one thread reads: the same bytes, end, failure and text.
void tst_BZip2IODevice::parallelReadMatches()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, plain);
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(unsigned int, bufferSize);
    QFETCH(qint64, budget);
    QFETCH(int, threads);

    if (!tool.isEmpty()) {
        const QString program = findTool(qPrintable(tool));
        if (program.isEmpty())
            QSKIP("the peer program is not installed");
        input = toolCompress(program, arguments, plain);
        QVERIFY(!input.isEmpty());
    }
    const ReadOutcome expected = readWith(input, 1, bufferSize, budget);
    if (!plain.isEmpty())
        QCOMPARE(expected.data, plain);
    const ReadOutcome parallel = readWith(input, threads, bufferSize, budget);
    QCOMPARE(parallel.data.size(), expected.data.size());
    QVERIFY(parallel.data == expected.data);
    QCOMPARE(parallel.last, expected.last);
    QCOMPARE(parallel.error, expected.error);
    QCOMPARE(parallel.text, expected.text);
    QCOMPARE(parallel.atEnd, expected.atEnd);
    QCOMPARE(parallel.garbage, expected.garbage);
}

// Abort stops the workers: nothing more is written, and what was written is the start of the
// stream one thread writes. Reading stops as well, without a failure of its own.
void tst_BZip2IODevice::parallelAbort()
{
    const QByteArray data = noise(1000 * 1000, 21);
    const QByteArray whole = bzip2Compress(data, 1);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice writer(&sink, 1);
    writer.setThreadCount(2);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(writer.write(data.left(500 * 1000)), qint64(500 * 1000));
    // From another thread while the workers run, as the archive job's abort comes.
    std::thread aborter([&writer] { writer.abort(); });
    aborter.join();
    QCOMPARE(writer.write(data.mid(500 * 1000)), qint64(0));
    writer.close();
    QVERIFY(!writer.error());
    QVERIFY(sink.size() < whole.size());
    QVERIFY(whole.startsWith(sink.data()));

    QByteArray input = whole;
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, 1);
    reader.setThreadCount(2);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.read(100 * 1000), data.left(100 * 1000));
    std::thread([&reader] { reader.abort(); }).join();
    qint64 last = 0;
    const QByteArray rest = readAll(reader, &last);
    QVERIFY(data.mid(100 * 1000).startsWith(rest)); // what was decoded may still come
    QCOMPARE(last, qint64(-1));
    QVERIFY(!reader.error());
}

// Workers still busy when the device goes: the writer ends the stream, the reader drops them.
void tst_BZip2IODevice::parallelDestroyedMidStream()
{
    const QByteArray data = noise(600 * 1000, 22);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    {
        BZip2IODevice writer(&sink, 1);
        writer.setThreadCount(3);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        QCOMPARE(writer.write(data), data.size());
    }
    QCOMPARE(sink.data(), bzip2Compress(data, 1));

    QBuffer source(&sink.buffer());
    source.open(QIODevice::ReadOnly);
    {
        BZip2IODevice reader(&source, 1);
        reader.setThreadCount(3);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.read(1000), data.left(1000));
    }
}

void tst_BZip2IODevice::parallelStopsWaitingWorkers_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("abort") << QStringLiteral("abort");
    QTest::newRow("close and open again") << QStringLiteral("close");
    QTest::newRow("destroy") << QStringLiteral("destroy");
}

// Workers that wait for their output to be taken stop when reading does.
void tst_BZip2IODevice::parallelStopsWaitingWorkers()
{
    QFETCH(QString, how);

    const QByteArray &plain = longRuns();
    static QByteArray input = bzip2Compress(plain, 1);
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    auto reader = std::make_unique<BZip2IODevice>(&source, 1);
    reader->setThreadCount(3);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    QCOMPARE(reader->read(1000), plain.left(1000));
    // Time for the workers to fill their shares; the outcome is the same if they have not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (how == QLatin1String("abort")) {
        std::thread([&reader] { reader->abort(); }).join();
        qint64 last = 0;
        const QByteArray rest = readAll(*reader, &last);
        QVERIFY(plain.mid(1000).startsWith(rest));
        QCOMPARE(last, qint64(-1));
        QVERIFY(!reader->error());
    } else if (how == QLatin1String("close")) {
        reader->close();
        source.seek(0);
        QVERIFY(reader->open(QIODevice::ReadOnly));
        qint64 last = 0;
        QVERIFY(readAll(*reader, &last, 100 * 1000) == plain);
        QCOMPARE(last, qint64(0));
        QVERIFY(reader->atEnd());
    }
    reader.reset();
}

/*
    A stream of zeros whose blocks decode to 5 MB each, read with eight threads: the decoded
    output held stays within the device's budget (about 20 MB here), where every block in flight
    used to be held whole (above 50 MB). The bound is loose; the benchmarks measure the figures.
*/
void tst_BZip2IODevice::parallelPeakBounded()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("sanitizers keep freed memory for a while");
#endif
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 Size = 64 * MiB;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    {
        BZip2IODevice writer(&sink, 1);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        const QByteArray zeros(MiB, '\0');
        for (qint64 done = 0; done < Size; done += zeros.size())
            QCOMPARE(writer.write(zeros), zeros.size());
    }
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        QSKIP("the peak resident size can't be reset here");
    clearRefs.close();
    const qint64 before = statusBytes("VmHWM:");
    QVERIFY(before > 0);

    QBuffer source(&sink.buffer());
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, 1);
    reader.setThreadCount(8);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    bool zeros = true;
    for (qint64 got; (got = reader.read(chunk.data(), chunk.size())) > 0; total += got) {
        zeros = zeros
                && std::all_of(chunk.cbegin(), chunk.cbegin() + got, [](char c) { return c == 0; });
    }
    QVERIFY2(!reader.error(), qPrintable(reader.errorString()));
    QCOMPARE(total, Size);
    QVERIFY(zeros);
    const qint64 growth = statusBytes("VmHWM:") - before;
    QVERIFY2(growth < 32 * MiB,
             qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth / MiB)));
}

QTEST_GUILESS_MAIN(tst_BZip2IODevice)
#include "tst_bzip2iodevice.moc"
