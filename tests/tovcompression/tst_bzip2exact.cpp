// SPDX-License-Identifier: BSD-3-Clause
// Our bzip2 coder against libbz2 on real and pathological data: our encoder must write
// libbz2's bytes (same block size, work factor 0), and our decoder must give the input back.
// The device must write the same bytes with one thread and with two.

#include "tovcomp_libbz2encoder.h"

#include <tovcompression/tovcomp_bzip2decoder_p.h>
#include <tovcompression/tovcomp_bzip2encoder_p.h>
#include <tovcompression/tovcomp_bzip2iodevice.h>

#include <QtCore/QBuffer>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <bzlib.h>

#include <algorithm>
#include <cstring>

using TOV::BZip2IODevice;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers make the coders several times slower: a smaller corpus still covers the paths.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

constexpr qsizetype MiB = 1024 * 1024;
// System files compressed per run, and how many at most.
constexpr qsizetype CorpusBytes = Sanitized ? 4 * MiB : 24 * MiB;
constexpr int CorpusFiles = Sanitized ? 60 : 300;
// Size of each generated pathological input.
constexpr qsizetype Pathological = Sanitized ? MiB / 2 : 3 * MiB;

// The first-stage length of a full block.
qsizetype blockLimit(int blockSize)
{
    return qsizetype(100000) * blockSize - 19;
}


using OurEncoder = TOV::BZip2Coder::Encoder;

using OurDecoder = TOV::BZip2Coder::Decoder;

/*
    Compresses \a input in pieces of 1 MiB into buffers of 64 KiB: all but the last \a finishTail
    bytes with BZ_RUN, those with BZ_FINISH. The split matters to libbz2, and so to ours: a
    block filled by BZ_RUN is compressed at once, while BZ_FINISH first adds the run it holds.
*/
template <class Coder>
QByteArray encode(const QByteArray &input, int blockSize, qsizetype finishTail = 0)
{
    Coder coder;
    if (coder.init(blockSize) != BZ_OK)
        return QByteArray();
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    QByteArray out;
    char buffer[64 * 1024];
    const qsizetype head = input.size() - std::min(finishTail, input.size());
    qsizetype fed = 0;
    int result = BZ_RUN_OK;
    while (result == BZ_RUN_OK || result == BZ_FINISH_OK) {
        if (stream.avail_in == 0) {
            const qsizetype end = fed < head ? head : input.size();
            stream.next_in = const_cast<char *>(input.constData()) + fed;
            stream.avail_in = unsigned(std::min(end - fed, fed < head ? MiB : end - fed));
            fed += stream.avail_in;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        const bool running = fed < head || (fed == head && stream.avail_in > 0);
        result = coder.compress(&stream, running ? BZ_RUN : BZ_FINISH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    coder.end();
    return result == BZ_STREAM_END ? out : QByteArray();
}

// Ours, in pieces of 64 KiB into buffers of 1 MiB; an empty result with *ok false on failure.
QByteArray ourDecode(const QByteArray &input, bool *ok)
{
    OurDecoder decoder;
    *ok = false;
    if (decoder.init() != BZ_OK)
        return QByteArray();
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    QByteArray out;
    QByteArray buffer(MiB, Qt::Uninitialized);
    qsizetype fed = 0;
    int result = BZ_OK;
    while (result == BZ_OK) {
        if (stream.avail_in == 0) {
            if (fed == input.size())
                break;
            stream.next_in = const_cast<char *>(input.constData()) + fed;
            stream.avail_in = unsigned(std::min<qsizetype>(input.size() - fed, 64 * 1024));
            fed += stream.avail_in;
        }
        stream.next_out = buffer.data();
        stream.avail_out = unsigned(buffer.size());
        result = decoder.decompress(&stream);
        out.append(buffer.constData(), buffer.size() - stream.avail_out);
    }
    decoder.end();
    *ok = result == BZ_STREAM_END && stream.avail_in == 0 && fed == input.size();
    return out;
}

// Where two byte arrays first differ, for a message that says more than "not equal".
QByteArray difference(const QByteArray &actual, const QByteArray &expected)
{
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return QByteArray::number(actual.size()) + " bytes against " + QByteArray::number(expected.size())
            + ", first difference at byte " + QByteArray::number(at.first - actual.begin());
}

#define COMPARE_BYTES(actual, expected)                                                          \
    QVERIFY2((actual) == (expected), difference(actual, expected).constData())

// Ours writes libbz2's bytes, and our decoder reads them back.
void checkExact(const QByteArray &input, int blockSize, qsizetype finishTail = 0)
{
    const QByteArray reference = encode<Libbz2Encoder>(input, blockSize, finishTail);
    QVERIFY(!reference.isEmpty());
    const QByteArray ours = encode<OurEncoder>(input, blockSize, finishTail);
    COMPARE_BYTES(ours, reference);
    bool ok = false;
    const QByteArray decoded = ourDecode(ours, &ok);
    QVERIFY(ok);
    COMPARE_BYTES(decoded, input);
}

// Bytes without runs: the first stage leaves them as they are, so their length is the block's.
QByteArray noRuns(QRandomGenerator &random, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    int previous = -1;
    for (char &c : out) {
        int b = int(random.bounded(256u));
        if (b == previous)
            b = (b + 1) % 256;
        c = char(b);
        previous = b;
    }
    return out;
}

QByteArray repeated(const QByteArray &unit, qsizetype size)
{
    QByteArray out = unit.repeated(size / unit.size() + 1);
    out.truncate(size);
    return out;
}

// Text-like data with runs and a random stretch: something of everything for every block size.
QByteArray mixed(qsizetype size)
{
    static const char *const Words[] = {"static ", "const ", "int ", "return ", "{\n", "}\n",
                                        "    ", "QByteArray ", "size", "(", ")", ";\n", "if ",
                                        "for ", "0x", "ff", "data", "->", "::", "#include <"};
    QRandomGenerator random(42);
    QByteArray out;
    while (out.size() < size) {
        switch (random.bounded(40u)) {
        case 0:
            out.append(qsizetype(random.bounded(1u, 600u)), char(random.bounded(256u)));
            break;
        case 1:
            out.append(noRuns(random, random.bounded(1, 4000)));
            break;
        default:
            out.append(Words[random.bounded(uint(std::size(Words)))]);
        }
    }
    out.truncate(size);
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint64 nameHash(const QString &path)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char c : path.toUtf8())
        hash = (hash ^ uchar(c)) * 0x100000001b3ULL;
    return hash;
}

QByteArray tarOf(const QString &parent, const QStringList &names)
{
    QProcess tar;
    tar.start("tar", QStringList {"--sort=name", "-cf", "-", "-C", parent} + names);
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0)
        return QByteArray();
    return tar.readAllStandardOutput();
}

} // namespace

class tst_BZip2Exact : public QObject
{
    Q_OBJECT

private slots:
    void systemFiles_data();
    void systemFiles();
    void pathological_data();
    void pathological();
    void blockSizes_data();
    void blockSizes();
    void device_data();
    void device();
};

/*
    Files of /usr/share and /usr/lib up to 4 MiB, in the order of a hash of their paths (the same
    choice every run on one machine, from every kind of file there is), until the budget is spent.
*/
void tst_BZip2Exact::systemFiles_data()
{
    QTest::addColumn<QString>("path");
    QList<QPair<quint64, QString>> candidates;
    for (const char *root : {"/usr/share", "/usr/lib"}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (!info.isSymLink() && info.size() > 0 && info.size() <= 4 * MiB)
                candidates.append({nameHash(path), path});
        }
    }
    std::sort(candidates.begin(), candidates.end());
    qsizetype budget = CorpusBytes;
    int files = 0;
    for (const auto &[hash, path] : std::as_const(candidates)) {
        const qint64 size = QFileInfo(path).size();
        if (size > budget)
            continue;
        QTest::newRow(qPrintable(path)) << path;
        budget -= size;
        if (++files == CorpusFiles || budget < 4096)
            break;
    }
    if (files == 0)
        QTest::newRow("no system files") << QString();
}

void tst_BZip2Exact::systemFiles()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP("no readable files under /usr/share and /usr/lib");
    const QByteArray input = readFile(path);
    if (input.isEmpty())
        QSKIP("unreadable");
    checkExact(input, 9);
}

/*
    The inputs where a block sorter works hardest and where the first stage's runs decide the
    block's length. Periodic inputs whose period divides the block's first-stage length give
    blocks that are exactly u^k: their rotations fall into classes of equal ones, and the origin
    must come last in its class, as libbz2's sorts leave it.
*/
void tst_BZip2Exact::pathological_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<qint64>("finishTail");

    QRandomGenerator random(7);
    const qsizetype size = Pathological;
    QTest::newRow("zeros") << QByteArray(size, '\0') << 9 << qint64(0);
    QTest::newRow("one byte value, block size 1") << QByteArray(size, '\xa5') << 1 << qint64(0);
    QByteArray runs;
    for (int length = 1; runs.size() < size; length = length % 1030 + 1)
        runs.append(qsizetype(length), char('a' + length % 3));
    QTest::newRow("runs of every length to 1030") << runs << 9 << qint64(0);
    QTest::newRow("random") << noRuns(random, size) << 9 << qint64(0);
    QByteArray randomBytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(randomBytes.data()), size / 4);
    QTest::newRow("random with runs") << randomBytes << 9 << qint64(0);

    // Periods dividing the block (99981 = 3^3 * 7 * 23^2, 799981 = 7 * 13 * 59 * 149): every
    // block is exactly periodic; several blocks each.
    const std::pair<int, int> dividing[] = {{3, 1}, {7, 1}, {21, 1}, {189, 1}, {529, 1}, {7, 8}, {91, 8}};
    for (const auto &[period, blockSize] : dividing) {
        const qsizetype length = std::max(size / blockLimit(blockSize), qsizetype(2))
                * blockLimit(blockSize);
        QTest::newRow(qPrintable(QString("period %1 dividing the block, block size %2")
                                         .arg(period).arg(blockSize)))
                << repeated(noRuns(random, period), length) << blockSize << qint64(0);
    }
    // Periods that do not divide it: the blocks after the first start inside the unit.
    for (const int period : {2, 100, 1000, 4096}) {
        QTest::newRow(qPrintable(QString("period %1 not dividing the block").arg(period)))
                << repeated(noRuns(random, period), size) << 1 << qint64(0);
    }
    // One block, exactly u^k, of units with and without runs.
    for (const int period : {2, 3, 7, 100, 1000, 65536}) {
        const qsizetype length = (std::min(size, blockLimit(9)) / period) * period;
        QTest::newRow(qPrintable(QString("one block u^k, |u| = %1").arg(period)))
                << repeated(noRuns(random, period), length) << 9 << qint64(0);
    }
    // libbz2 leaves the origin second of its three equal rotations here, not last.
    const QByteArray unit25("\xec\x4a\xc4\x30\xf6\x20\x23\x85\x6c\xfb\xb2\x07\x04\xf4\xec\x0b\xb9"
                            "\x20\xba\x86\xc3\x3e\x05\xf1\xec", 25);
    QTest::newRow("u^3, |u| = 25, origin in the middle of its class")
            << unit25.repeated(3) << 9 << qint64(0);
    QTest::newRow("one block u^k, u with a run of 5") << repeated("aaaaab", 600000) << 9 << qint64(0);
    QTest::newRow("one block u^k, u a run of 255") << repeated(QByteArray(255, 'z') + 'y', 500000) << 9 << qint64(0);
    QTest::newRow("one block u^k, u ending as it starts") << repeated("abcab", 400000) << 9 << qint64(0);
    // Blocks that end at the first stage's limit: exactly full, full and one byte more, runs
    // across the limit. libbz2 ends a block filled under BZ_RUN at once, but under BZ_FINISH it
    // first adds the run it is counting, so a last block may pass the limit by a few bytes:
    // each with the last bytes given by BZ_RUN and by BZ_FINISH.
    const QByteArray full = noRuns(random, blockLimit(1));
    const char other = char(full.back() ^ 1);
    QList<QPair<QString, QByteArray>> limits {
            {"first stage exactly full", full},
            {"first stage full and one byte", full + other},
            {"first stage full and a run of 4", full + QByteArray(4, other)},
    };
    for (const int before : {1, 4, 5}) {
        const QByteArray head = full.left(blockLimit(1) - before);
        const char runByte = char(head.back() ^ 1);
        limits.append({QString("run of 255 across the limit, %1 before it").arg(before),
                       head + QByteArray(255, runByte)});
        limits.append({QString("run of 255 across the limit, %1 before it, more after").arg(before),
                       head + QByteArray(255, runByte) + full.left(1000)});
    }
    for (const auto &[name, input] : std::as_const(limits)) {
        for (const qint64 tail : {qint64(0), qint64(1), qint64(300), qint64(input.size())}) {
            QTest::newRow(qPrintable(QString("%1, last %2 bytes finishing").arg(name).arg(tail)))
                    << input << 1 << tail;
        }
    }
    QTest::newRow("empty") << QByteArray() << 9 << qint64(0);
    QTest::newRow("one byte") << QByteArray("x") << 1 << qint64(0);
}

void tst_BZip2Exact::pathological()
{
    QFETCH(QByteArray, input);
    QFETCH(int, blockSize);
    QFETCH(qint64, finishTail);
    checkExact(input, blockSize, finishTail);
}

void tst_BZip2Exact::blockSizes_data()
{
    QTest::addColumn<int>("blockSize");
    for (int blockSize = 1; blockSize <= 9; ++blockSize)
        QTest::addRow("%d", blockSize) << blockSize;
}

void tst_BZip2Exact::blockSizes()
{
    QFETCH(int, blockSize);
    static const QByteArray input = mixed(Sanitized ? MiB : 2 * MiB);
    checkExact(input, blockSize);
}

/*
    Through the device, as the archive jobs write and read: with one thread and two, the bytes of
    libbz2 (the parallel writer splices blocks made apart into one stream), and the input back
    in either reader. A plain tar of some of /usr/include as tar makes it, and mixed data at
    block size 1 for many blocks.
*/
void tst_BZip2Exact::device_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("threads");

    const QByteArray tar = tarOf("/usr/include", {"linux"}).left(Sanitized ? 2 * MiB : 8 * MiB);
    const QByteArray data = mixed(Sanitized ? MiB : 3 * MiB);
    for (const int threads : {1, 2}) {
        if (!tar.isEmpty())
            QTest::addRow("tar of /usr/include/linux, %d threads", threads) << tar << 9 << threads;
        QTest::addRow("mixed, block size 1, %d threads", threads) << data << 1 << threads;
        QTest::addRow("zeros, %d threads", threads) << QByteArray(Pathological, '\0') << 1 << threads;
    }
}

void tst_BZip2Exact::device()
{
    QFETCH(QByteArray, input);
    QFETCH(int, blockSize);
    QFETCH(int, threads);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    {
        BZip2IODevice writer(&sink, blockSize);
        writer.setThreadCount(threads);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        // Writes of uneven sizes, as the tar writer makes them.
        for (qsizetype at = 0, piece = 1; at < input.size(); at += piece, piece = piece * 7 % 100003)
            QCOMPARE(writer.write(input.mid(at, piece)), std::min(piece, input.size() - at));
        writer.close();
        QVERIFY2(!writer.error(), qPrintable(writer.errorString()));
    }
    COMPARE_BYTES(sink.data(), encode<Libbz2Encoder>(input, blockSize));

    QBuffer source(&sink.buffer());
    source.open(QIODevice::ReadOnly);
    BZip2IODevice reader(&source, blockSize);
    reader.setThreadCount(threads);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const QByteArray back = reader.readAll();
    QVERIFY2(!reader.error(), qPrintable(reader.errorString()));
    QVERIFY(reader.atEnd());
    COMPARE_BYTES(back, input);
}

QTEST_GUILESS_MAIN(tst_BZip2Exact)
#include "tst_bzip2exact.moc"
