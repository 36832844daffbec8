// SPDX-License-Identifier: BSD-3-Clause
// Our bzip2 decoder against libbz2 on regular and irregular streams, call by call: the same
// result, output, input used and totals after every call. The fuzz target does the breadth.
#include <tovcompression/tovcomp_bzip2decoder_p.h>

#include <QtCore/QByteArray>
#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

#include <bzlib.h>

#include <cstring>
#include <vector>

using TOV::BZip2Coder::Decoder;

namespace {

QByteArray compressed(const QByteArray &plain, int level)
{
    unsigned int size = unsigned(plain.size() + plain.size() / 100 + 600);
    QByteArray out(int(size), Qt::Uninitialized);
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.constData()),
                                 unsigned(plain.size()), level, 0, 0)
        != BZ_OK)
        return QByteArray();
    out.resize(int(size));
    return out;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Text in two blocks of block size 1, compressed to a few hundred bytes.
QByteArray twoBlocks()
{
    QByteArray plain;
    for (int i = 0; plain.size() < 130000; ++i)
        plain += "line " + QByteArray::number(i % 97) + " of a text that repeats\n";
    return compressed(plain, 1);
}

QByteArray flipped(QByteArray stream, qint64 bit)
{
    stream[int(bit / 8)] = char(stream[int(bit / 8)] ^ (0x80 >> (bit % 8)));
    return stream;
}

// The bit at which the stream's combined CRC starts: right after the last end magic.
qint64 streamCrcBit(const QByteArray &stream)
{
    constexpr quint64 EndMagic = 0x177245385090ULL;
    const qint64 bits = qint64(stream.size()) * 8;
    for (qint64 at = bits - 48 - 32; at >= 0; --at) {
        quint64 value = 0;
        for (int i = 0; i < 48; ++i) {
            const qint64 bit = at + i;
            value = (value << 1) | ((uchar(stream[int(bit / 8)]) >> (7 - bit % 8)) & 1);
        }
        if (value == EndMagic)
            return at + 48;
    }
    return -1;
}

struct Outcome
{
    int result = BZ_OK;
    QByteArray output;
    unsigned int inputLeft = 0;
};

} // namespace

class tst_BZip2Decoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsLibbz2_data();
    void sameAsLibbz2();
    void cutAtEveryByte();
    void reusedForNextStream();

private:
    // Decodes \a stream with both, in pieces of \a inPiece and room of \a outRoom bytes (0:
    // all at once), comparing after every call; the outcome of ours.
    Outcome compare(const QByteArray &stream, int inPiece, int outRoom);
};

Outcome tst_BZip2Decoder::compare(const QByteArray &stream, int inPiece, int outRoom)
{
    Outcome outcome;
    bz_stream ours;
    bz_stream theirs;
    std::memset(&ours, 0, sizeof(ours));
    std::memset(&theirs, 0, sizeof(theirs));
    Decoder decoder;
    if (decoder.init() != BZ_OK || BZ2_bzDecompressInit(&theirs, 0, 0) != BZ_OK) {
        outcome.result = BZ_MEM_ERROR;
        return outcome;
    }
    const int piece = inPiece > 0 ? inPiece : int(stream.size());
    const unsigned int room = outRoom > 0 ? unsigned(outRoom) : 1u << 20;
    std::vector<char> ourOut(room);
    std::vector<char> theirOut(room);
    qint64 fed = 0;
    for (;;) {
        const bool given = ours.avail_in == 0 && fed < stream.size();
        if (given) {
            const int n = int(std::min<qint64>(piece, stream.size() - fed));
            ours.next_in = theirs.next_in = const_cast<char *>(stream.constData()) + fed;
            ours.avail_in = theirs.avail_in = unsigned(n);
            fed += n;
        }
        ours.next_out = ourOut.data();
        theirs.next_out = theirOut.data();
        ours.avail_out = theirs.avail_out = room;
        const int ourResult = decoder.decompress(&ours);
        const int theirResult = BZ2_bzDecompress(&theirs);
        const unsigned int made = room - ours.avail_out;
        [&] {
            QCOMPARE(ourResult, theirResult);
            QCOMPARE(ours.avail_out, theirs.avail_out);
            QCOMPARE(QByteArray(ourOut.data(), made), QByteArray(theirOut.data(), made));
            QCOMPARE(ours.avail_in, theirs.avail_in);
            QCOMPARE(ours.total_in_lo32, theirs.total_in_lo32);
            QCOMPARE(ours.total_out_lo32, theirs.total_out_lo32);
        }();
        outcome.output.append(ourOut.data(), made);
        outcome.result = ourResult;
        outcome.inputLeft = ours.avail_in;
        if (QTest::currentTestFailed() || ourResult != BZ_OK)
            break;
        if (!given && made == 0 && ours.avail_in == 0)
            break; // cut short: nothing more comes
    }
    BZ2_bzDecompressEnd(&theirs);
    decoder.end();
    return outcome;
}

void tst_BZip2Decoder::sameAsLibbz2_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("inPiece");
    QTest::addColumn<int>("outRoom");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("inputLeft");

    const QByteArray two = twoBlocks();
    const QByteArray one = compressed("a short text, a short text", 9);
    // Block CRC: bytes 10 to 13 of the first block.
    QTest::newRow("two blocks") << two << 0 << 0 << BZ_STREAM_END << 0;
    QTest::newRow("input byte by byte") << two << 1 << 0 << BZ_STREAM_END << 0;
    QTest::newRow("output byte by byte") << two << 0 << 1 << BZ_STREAM_END << 0;
    QTest::newRow("odd pieces") << two << 7 << 4093 << BZ_STREAM_END << 0;
    QTest::newRow("bad block crc") << flipped(two, 13 * 8 + 3) << 0 << 0 << BZ_DATA_ERROR << -1;
    QTest::newRow("bad stream crc")
            << flipped(two, streamCrcBit(two) + 31) << 0 << 0 << BZ_DATA_ERROR << -1;
    QTest::newRow("randomised bit") << flipped(two, 32 + 48 + 32) << 0 << 0 << BZ_DATA_ERROR << -1;
    QTest::newRow("randomised bit, byte by byte")
            << flipped(two, 32 + 48 + 32) << 1 << 1 << BZ_DATA_ERROR << -1;
    QTest::newRow("trailing garbage") << one + "garbage" << 0 << 0 << BZ_STREAM_END << 7;
    QTest::newRow("two streams") << one + two << 0 << 0 << BZ_STREAM_END << int(two.size());
    QTest::newRow("two streams, byte by byte") << one + two << 1 << 0 << BZ_STREAM_END << 0;
    QTest::newRow("bad first magic byte")
            << "xZh9" + one.mid(4) << 0 << 0 << BZ_DATA_ERROR_MAGIC << -1;
    QTest::newRow("block size 0") << "BZh0" + one.mid(4) << 0 << 0 << BZ_DATA_ERROR_MAGIC << -1;
    const QByteArray zeros(1500000, '\0');
    const QByteArray noise = randomBytes(250000);
    for (const int level : {1, 9}) {
        QTest::addRow("zeros, block size %d", level)
                << compressed(zeros, level) << 0 << 0 << BZ_STREAM_END << 0;
        QTest::addRow("random, block size %d", level)
                << compressed(noise, level) << 0 << 0 << BZ_STREAM_END << 0;
        QTest::addRow("random, block size %d, small pieces", level)
                << compressed(noise, level) << 3 << 5 << BZ_STREAM_END << 0;
    }
}

void tst_BZip2Decoder::sameAsLibbz2()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, inPiece);
    QFETCH(int, outRoom);
    QFETCH(int, result);
    QFETCH(int, inputLeft);

    const Outcome outcome = compare(stream, inPiece, outRoom);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(outcome.result, result);
    if (inputLeft >= 0)
        QCOMPARE(int(outcome.inputLeft), inputLeft);
}

// A stream cut anywhere: the same output and the same result at every length.
void tst_BZip2Decoder::cutAtEveryByte()
{
    const QByteArray two = twoBlocks();
    QVERIFY(two.size() > 100);
    for (int length = 0; length < two.size(); ++length) {
        const Outcome outcome = compare(two.left(length), length % 5 + 1, 0);
        if (QTest::currentTestFailed()) {
            qWarning("cut after %d bytes", length);
            return;
        }
        QVERIFY(outcome.result != BZ_STREAM_END);
    }
}

// init() again on a used decoder starts a stream afresh, whatever state the last one left.
void tst_BZip2Decoder::reusedForNextStream()
{
    const QByteArray plain = randomBytes(5000);
    const QByteArray stream = compressed(plain, 1);
    Decoder decoder;
    QByteArray out(10000, '\0');
    for (const int cut : {int(stream.size()) / 2, int(stream.size())}) {
        QCOMPARE(decoder.init(), BZ_OK);
        bz_stream s;
        std::memset(&s, 0, sizeof(s));
        s.next_in = const_cast<char *>(stream.constData());
        s.avail_in = unsigned(cut);
        s.next_out = out.data();
        s.avail_out = unsigned(out.size());
        const int result = decoder.decompress(&s);
        QCOMPARE(result, cut == stream.size() ? BZ_STREAM_END : BZ_OK);
    }
    QCOMPARE(out.left(plain.size()), plain);
    decoder.end();
    bz_stream s;
    std::memset(&s, 0, sizeof(s));
    QCOMPARE(decoder.decompress(&s), BZ_PARAM_ERROR);
}

QTEST_GUILESS_MAIN(tst_BZip2Decoder)
#include "tst_bzip2decoder.moc"
