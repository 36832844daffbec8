// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2iodevice.h"

#include "tovcomp_bzip2blocks_p.h"
#include "tovcomp_devicecheck_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QThread>

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace TOV {

namespace {
constexpr int VerbosityQuiet = 0;
constexpr int DefaultWorkFactor = 0;
constexpr int NotSmallDecompress = 0;
constexpr int MinimumBlockSize = 1;
constexpr int MaximumBlockSize = 9;
// Handed to libbz2 for a block size outside 1..9, so that it fails with BZ_PARAM_ERROR.
constexpr int RejectedBlockSize = 0;

// A valid block's compressed bits are bounded: at most 900 001 symbols of at most 20 bits, and
// its tables. A block candidate longer than this is no block.
constexpr qint64 MaximumBlockBytes = qint64(900001) * 20 / 8 + 64 * 1024;
// Further ends tried for a block that failed to decode, in case a block magic occurred by
// chance inside its data.
constexpr int MaximumExtensions = 4;
// Consumed input kept before it is dropped from the front of the read-ahead buffer.
constexpr qint64 CompactThreshold = 4 * 1024 * 1024;
// Decoded output the workers of one device hold at most, whatever their count: a block can
// decode to 46 MB, and every thread holds two blocks.
constexpr qint64 DecodedBudget = 16 * 1024 * 1024;
constexpr qint64 LargestPiece = 1024 * 1024;
constexpr qint64 SmallestPiece = 64 * 1024;
constexpr qint64 MostPiecesPerBlock = 4;

quint64 alignedToByte(quint64 bit)
{
    return (bit + 7) / 8 * 8;
}
} // namespace

class BZip2IODevice::Private
{
public:
    Private(BZip2IODevice *owner, QIODevice *device, int blockSize)
        : q(owner)
        , m_device(device)
        , m_blockSize(blockSize)
    {
        m_buffer.resize(m_bufferSize);
        std::memset(&m_stream, 0, sizeof(m_stream));
    }

    bool initializeCompress();
    bool initializeDecompress();
    bool finishCompress();
    void finishDecompress();
    qint64 doCompress(const char *data, qint64 size);
    qint64 doDecompress(char *data, qint64 maxSize);
    static QString bzipError2String(int code);

    bool writeToDevice(qint64 produced);
    bool writeBytes(const char *data, qint64 size);
    int effectiveThreads() const;
    void endCompress();
    void setError(const QString &text);
    static QString streamErrorText(int code);
    void setStreamError(int code);
    qint64 fillInput();
    int startNextStream();
    qint64 readFailure(qint64 produced, const QString &text);

    std::atomic<qint32> m_abortRequested {0};
    BZip2IODevice *const q;
    QIODevice *const m_device;
    quint32 m_bufferSize = DefaultBufferSize;
    int m_blockSize;
    int m_threadCount = 1;
    bool m_initialized = false;
    // Write side with more than one thread.
    std::unique_ptr<BZip2Blocks::ParallelCompressor> m_compressor;
    // Read side: set once the input has ended after a complete stream, or only trailing
    // garbage follows one; reads return 0 from then on.
    bool m_streamEnd = false;
    // Read side: a stream has ended, so another stream or trailing garbage follows.
    bool m_afterStream = false;
    // Read side: what followed the last stream was not a bzip2 stream.
    bool m_trailingGarbage = false;

    // ---- reading with more than one thread ----
    // A block magic or end magic found in the input at a bit position.
    struct Mark
    {
        quint64 bit;
        bool end;
    };
    // A block candidate decoded as a one-block stream on a worker.
    struct DecodeJob
    {
        quint64 start = 0;
        quint64 end = 0;
        int level = 0;
        quint32 crc = 0;
        BZip2Blocks::BlockStream block; // the worker's
        // Under m_handover.mutex: output not taken yet, and the end.
        std::deque<QByteArray> pieces;
        BZip2Blocks::DecodedBlock result;
        bool done = false;
        bool dropped = false;
        // The reading thread's: output taken.
        qint64 delivered = 0;
    };
    // Between the reading thread and its workers. It lives as long as the device, so that
    // abort() from any thread can wake workers that wait for their output to be taken.
    struct Handover
    {
        std::mutex mutex;
        std::condition_variable produced; // a piece or a block's end
        std::condition_variable taken; // a piece taken, jobs dropped, closing or abort
        bool closing = false;
        // Pieces read, for the workers to fill again: no allocation and no fresh pages per
        // piece, and no freed memory left behind in the threads' heaps.
        std::vector<QByteArray> spare;
    };
    qint64 parallelRead(char *data, qint64 maxSize);
    enum class Step { Progress, End, Failed };
    Step advance();
    bool readMore();
    void scan();
    bool available(quint64 bit);
    const Mark *markAt(quint64 bit);
    const Mark *markAfter(quint64 bit, quint64 limit);
    std::shared_ptr<DecodeJob> makeJob(quint64 start, quint64 end, int level);
    void post(const std::shared_ptr<DecodeJob> &job);
    void dispatch();
    Step nextPiece();
    Step retryBlock(const std::shared_ptr<DecodeJob> &failed);
    void drop(const std::shared_ptr<DecodeJob> &job);
    void recycle();
    void dropJobs();
    void wakeWorkers();
    void compact();
    void startSequential(quint64 bit);
    qint64 fillFromFeed();
    const uchar *inputBytes() const { return reinterpret_cast<const uchar *>(m_in.constData()); }
    quint64 inputEndBit() const { return (m_inBase + quint64(m_in.size())) * 8; }

    // Declared before the pool, which its workers use until the pool is gone.
    Handover m_handover;
    std::unique_ptr<BZip2Blocks::WorkerPool> m_readPool;
    int m_readThreads = 1;
    // Output a worker hands on per piece, and the pieces a block may hold untaken.
    qint64 m_pieceBytes = LargestPiece;
    size_t m_maxPieces = 1;
    // Compressed input read ahead; m_in[0] is the input's byte m_inBase.
    QByteArray m_in;
    quint64 m_inBase = 0;
    bool m_inEnded = false;
    bool m_inFailed = false;
    quint64 m_scanned = 0; // input bytes whose bit positions are searched
    std::deque<Mark> m_marks;
    std::deque<std::shared_ptr<DecodeJob>> m_decodeJobs;
    // The block whose output is being taken; it starts at m_pos.
    std::shared_ptr<DecodeJob> m_current;
    // Where the next block, stream end or stream header starts.
    quint64 m_pos = 0;
    bool m_inStream = false;
    bool m_firstStream = true;
    int m_level = 0;
    quint32 m_combinedCrc = 0;
    QByteArray m_ready;
    qint64 m_readyAt = 0;
    // After a fallback to the decoder above: bytes it reads before the device's, and the shift
    // that realigns a stream continued from inside a byte.
    bool m_sequential = false;
    bool m_fallback = false;
    QByteArray m_feed;
    qint64 m_feedAt = 0;
    // Decoded bytes of a filler block at the fallback's start, dropped.
    qint64 m_skipOutput = 0;
    QByteArray m_buffer;
    bz_stream m_stream;
    // QIODevice::errorString() answers "Unknown error" when no text is set, so whether one was
    // set is tracked here.
    bool m_hasError = false;
};

void BZip2IODevice::Private::setError(const QString &text)
{
    q->setErrorString(text);
    m_hasError = true;
}

// A failed BZ2_bzCompress() or BZ2_bzDecompress(); both report under the same text.
QString BZip2IODevice::Private::streamErrorText(int code)
{
    return QStringLiteral("Error executing BZ2_bzCompress: %1").arg(bzipError2String(code));
}

void BZip2IODevice::Private::setStreamError(int code)
{
    setError(streamErrorText(code));
}

QString BZip2IODevice::Private::bzipError2String(int code)
{
    switch (code) {
    case BZ_SEQUENCE_ERROR:
        return QStringLiteral("Sequence error");
    case BZ_PARAM_ERROR:
        return QStringLiteral("Parameter not correct");
    case BZ_MEM_ERROR:
        return QStringLiteral("Memory allocation error");
    case BZ_DATA_ERROR:
        return QStringLiteral("Invalid input data");
    case BZ_DATA_ERROR_MAGIC:
        return QStringLiteral("Not a bzip2 file");
    case BZ_IO_ERROR:
        return QStringLiteral("I/O error");
    case BZ_UNEXPECTED_EOF:
        return QStringLiteral("Unexpected end of file");
    case BZ_OUTBUFF_FULL:
        return QStringLiteral("Output buffer full");
    case BZ_CONFIG_ERROR:
        return QStringLiteral("Wrong config parameter");
    default:
        return QString::number(code);
    }
}

int BZip2IODevice::Private::effectiveThreads() const
{
    return m_threadCount == 0 ? std::max(1, QThread::idealThreadCount())
                              : std::max(1, m_threadCount);
}

bool BZip2IODevice::Private::initializeCompress()
{
    if (m_initialized)
        return true;
    const int threads = effectiveThreads();
    if (threads > 1) {
        if (m_blockSize < MinimumBlockSize || m_blockSize > MaximumBlockSize) {
            setError(QStringLiteral("Error initializing bzip2 %1")
                             .arg(bzipError2String(BZ_PARAM_ERROR)));
            return false;
        }
        m_compressor = std::make_unique<BZip2Blocks::ParallelCompressor>(
                threads, m_blockSize, &m_abortRequested,
                [this](const char *data, qint64 size) { return writeBytes(data, size); });
        m_initialized = true;
        return true;
    }
    std::memset(&m_stream, 0, sizeof(m_stream));
    const int blockSize = (m_blockSize >= MinimumBlockSize && m_blockSize <= MaximumBlockSize)
            ? m_blockSize
            : RejectedBlockSize;
    const int result = BZ2_bzCompressInit(&m_stream, blockSize, VerbosityQuiet, DefaultWorkFactor);
    if (result != BZ_OK) {
        setError(QStringLiteral("Error initializing bzip2 %1").arg(bzipError2String(result)));
        return false;
    }
    m_initialized = true;
    return true;
}

bool BZip2IODevice::Private::initializeDecompress()
{
    m_readThreads = effectiveThreads();
    m_sequential = m_readThreads <= 1;
    m_fallback = false;
    m_feed.clear();
    m_feedAt = 0;
    m_skipOutput = 0;
    if (!m_sequential) {
        {
            std::lock_guard<std::mutex> lock(m_handover.mutex);
            m_handover.closing = false;
        }
        // Every block in flight gets an equal share of the budget, in pieces of at most
        // LargestPiece: more threads, smaller pieces.
        const qint64 jobs = 2 * qint64(m_readThreads);
        m_pieceBytes = std::clamp(DecodedBudget / jobs, SmallestPiece, LargestPiece);
        m_maxPieces = size_t(std::clamp(DecodedBudget / (jobs * m_pieceBytes), qint64(1),
                                        MostPiecesPerBlock));
        m_readPool = std::make_unique<BZip2Blocks::WorkerPool>(m_readThreads);
        m_in.clear();
        m_inBase = 0;
        m_inEnded = false;
        m_inFailed = false;
        m_scanned = 0;
        m_marks.clear();
        m_decodeJobs.clear();
        m_current.reset();
        m_pos = 0;
        m_inStream = false;
        m_firstStream = true;
        m_ready.clear();
        m_readyAt = 0;
        m_streamEnd = false;
        m_afterStream = false;
        m_trailingGarbage = false;
        m_initialized = true;
        return true;
    }
    if (!m_initialized) {
        std::memset(&m_stream, 0, sizeof(m_stream));
        const int result = BZ2_bzDecompressInit(&m_stream, VerbosityQuiet, NotSmallDecompress);
        if (result == BZ_OK) {
            m_initialized = true;
        } else {
            setError(QStringLiteral("Error initializing bzip2: %1").arg(bzipError2String(result)));
        }
    }
    m_streamEnd = false;
    m_afterStream = false;
    m_trailingGarbage = false;
    return m_initialized;
}

void BZip2IODevice::Private::endCompress()
{
    if (m_compressor)
        m_compressor.reset();
    else
        BZ2_bzCompressEnd(&m_stream);
    m_initialized = false;
}

// Pipes, sockets and a file system running full may take fewer bytes than offered: the rest
// is offered again until the device takes nothing, so that a failure leaves its reason there.
bool BZip2IODevice::Private::writeToDevice(qint64 produced)
{
    return writeBytes(m_buffer.constData(), produced);
}

bool BZip2IODevice::Private::writeBytes(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = m_device->write(data + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool BZip2IODevice::Private::finishCompress()
{
    if (!m_initialized)
        return true;
    if (m_abortRequested.load(std::memory_order_relaxed) != 0) {
        endCompress();
        return true;
    }
    if (m_compressor) {
        const bool finished = m_compressor->finish();
        const bool aborted = m_abortRequested.load(std::memory_order_relaxed) != 0;
        endCompress();
        if (!finished && !aborted)
            setError(QStringLiteral("Error writing to QIODevice"));
        return finished || aborted;
    }
    int result;
    do {
        m_stream.next_out = m_buffer.data();
        m_stream.avail_out = m_bufferSize;
        result = BZ2_bzCompress(&m_stream, BZ_FINISH);
        if (result != BZ_FINISH_OK && result != BZ_STREAM_END) {
            endCompress();
            setStreamError(result);
            return false;
        }
        if (!writeToDevice(qint64(m_bufferSize) - m_stream.avail_out)) {
            endCompress();
            setError(QStringLiteral("Error writing to QIODevice"));
            return false;
        }
    } while (result != BZ_STREAM_END);
    endCompress();
    return true;
}

void BZip2IODevice::Private::finishDecompress()
{
    if (m_initialized) {
        // Also when reading in parallel never started libbz2 here: it refuses a zeroed stream.
        BZ2_bzDecompressEnd(&m_stream);
        m_initialized = false;
    }
    if (m_readPool) {
        // Workers waiting for their output to be taken stop; the pool waits for them.
        {
            std::lock_guard<std::mutex> lock(m_handover.mutex);
            m_handover.closing = true;
        }
        wakeWorkers();
    }
    m_decodeJobs.clear();
    m_current.reset();
    m_readPool.reset();
    m_handover.spare.clear();
    m_marks.clear();
    m_in.clear();
    m_ready.clear();
    m_readyAt = 0;
    m_feed.clear();
    m_feedAt = 0;
}

qint64 BZip2IODevice::Private::doCompress(const char *data, qint64 size)
{
    if (!m_initialized) {
        if (!m_hasError)
            setError(QStringLiteral("Internal Error - bzip not initialized"));
        return -1;
    }
    // libbz2 would refuse a run without input; nothing to do.
    if (size == 0)
        return 0;
    if (size > MaximumTransferSize) {
        finishCompress();
        setError(QStringLiteral("Currently can't handle more than 2GB!"));
        return -1;
    }
    if (m_compressor) {
        if (m_abortRequested.load(std::memory_order_relaxed) != 0)
            return 0;
        if (m_compressor->write(reinterpret_cast<const uchar *>(data), size))
            return size;
        if (m_abortRequested.load(std::memory_order_relaxed) != 0)
            return 0;
        endCompress();
        setError(QStringLiteral("Error writing to QIODevice"));
        return -1;
    }
    // libbz2 never writes through next_in; the cast only satisfies its C interface.
    m_stream.next_in = const_cast<char *>(data);
    m_stream.avail_in = static_cast<unsigned int>(size);
    for (;;) {
        if (m_abortRequested.load(std::memory_order_relaxed) != 0)
            return 0;
        m_stream.next_out = m_buffer.data();
        m_stream.avail_out = m_bufferSize;
        const int result = BZ2_bzCompress(&m_stream, BZ_RUN);
        if (result != BZ_RUN_OK) {
            finishCompress();
            setStreamError(result);
            return -1;
        }
        const qint64 produced = qint64(m_bufferSize) - m_stream.avail_out;
        if (produced > 0 && !writeToDevice(produced)) {
            finishCompress();
            setError(QStringLiteral("Error writing to QIODevice"));
            return -1;
        }
        if (m_stream.avail_in == 0)
            return size;
    }
}

// Refills the input from the underlying device; the count read, 0 at its end, -1 on its failure.
qint64 BZip2IODevice::Private::fillInput()
{
    if (m_fallback)
        return fillFromFeed();
    const qint64 got = m_device->read(m_buffer.data(), m_bufferSize);
    if (got > 0) {
        m_stream.next_in = m_buffer.data();
        m_stream.avail_in = static_cast<unsigned int>(got);
    }
    return got;
}

// Concatenated streams (parallel compressors write one per chunk) read as one, as bzip2 -d
// reads them: a fresh decompressor starts on the bytes right after the stream that ended.
// libbz2's result of starting it.
int BZip2IODevice::Private::startNextStream()
{
    char *const nextIn = m_stream.next_in;
    const unsigned int availIn = m_stream.avail_in;
    char *const nextOut = m_stream.next_out;
    const unsigned int availOut = m_stream.avail_out;
    BZ2_bzDecompressEnd(&m_stream);
    std::memset(&m_stream, 0, sizeof(m_stream));
    const int result = BZ2_bzDecompressInit(&m_stream, VerbosityQuiet, NotSmallDecompress);
    if (result != BZ_OK) {
        m_initialized = false;
        return result;
    }
    m_stream.next_in = nextIn;
    m_stream.avail_in = availIn;
    m_stream.next_out = nextOut;
    m_stream.avail_out = availOut;
    m_afterStream = true;
    return BZ_OK;
}

/*
    Ends reading with text. Bytes this read has produced are returned first and the next read
    fails; the text is set at once, so that a reader that stumbles over those bytes (the last
    of a damaged block are decoded before its check sum fails) can learn the cause.
*/
qint64 BZip2IODevice::Private::readFailure(qint64 produced, const QString &text)
{
    finishDecompress();
    setError(text);
    return produced > 0 ? produced : -1;
}

qint64 BZip2IODevice::Private::doDecompress(char *data, qint64 maxSize)
{
    if (m_streamEnd)
        return 0;
    if (!m_initialized) {
        if (!m_hasError)
            setError(QStringLiteral("Internal Error - bzip not initialized"));
        return -1;
    }
    if (maxSize > MaximumTransferSize) {
        finishDecompress();
        setError(QStringLiteral("Currently can't handle more than 2GB!"));
        return -1;
    }
    if (maxSize == 0)
        return 0;
    m_stream.next_out = data;
    m_stream.avail_out = static_cast<unsigned int>(maxSize);
    const auto produced = [&] { return maxSize - m_stream.avail_out; };
    for (;;) {
        if (m_stream.avail_in == 0) {
            const qint64 got = fillInput();
            if (got < 0) {
                return readFailure(produced(),
                                   QStringLiteral("Error reading from QIODevice (%1)")
                                           .arg(m_device->errorString()));
            }
            if (got == 0) {
                // The input may end after a complete stream, not inside one.
                const bool started = m_stream.total_in_lo32 != 0 || m_stream.total_in_hi32 != 0;
                if (!m_afterStream || started)
                    return readFailure(produced(), streamErrorText(BZ_UNEXPECTED_EOF));
                finishDecompress();
                m_streamEnd = true;
                return produced();
            }
        }
        const int result = BZ2_bzDecompress(&m_stream);
        if (m_skipOutput > 0 && produced() > 0) {
            const qint64 skip = std::min(m_skipOutput, produced());
            std::memmove(data, data + skip, size_t(produced() - skip));
            m_stream.next_out -= skip;
            m_stream.avail_out += static_cast<unsigned int>(skip);
            m_skipOutput -= skip;
        }
        // As bzip2 -d does: what follows a complete stream without a stream's magic is
        // trailing garbage, left unread; a stream that starts and then breaks is damaged.
        if (result == BZ_DATA_ERROR_MAGIC && m_afterStream) {
            finishDecompress();
            m_streamEnd = true;
            m_trailingGarbage = true;
            return produced();
        }
        if (result == BZ_STREAM_END) {
            const int next = startNextStream();
            if (next != BZ_OK) {
                return readFailure(
                        produced(),
                        QStringLiteral("Error initializing bzip2: %1").arg(bzipError2String(next)));
            }
            if (m_stream.avail_out == 0)
                return produced();
            continue;
        }
        if (result != BZ_OK)
            return readFailure(produced(), streamErrorText(result));
        if (m_stream.avail_out == 0)
            return produced();
    }
}

// ---- reading with more than one thread ------------------------------------------------------
//
// The input is searched for block and end magics at every bit position. Each block candidate,
// from a block magic to the next magic, is wrapped as a one-block stream and decoded on a
// worker; the blocks are handed out in order, their CRCs combined and checked against the
// stream's. A candidate that fails may end at a magic that occurred by chance inside the block:
// the next few magics are tried as its end. Anything else (a damaged or cut block, a stream
// header that is not followed by a block, what follows the last stream) goes to the decoder of
// one thread, fed from where the last good block ended: it gives the bytes, ends and failure
// texts that reading in one thread gives.

// The realigned input of a fallback, then the device's bytes (realigned as well).
qint64 BZip2IODevice::Private::fillFromFeed()
{
    if (m_feedAt < m_feed.size()) {
        const qint64 n = std::min<qint64>(m_feed.size() - m_feedAt, m_bufferSize);
        std::memcpy(m_buffer.data(), m_feed.constData() + m_feedAt, size_t(n));
        m_feedAt += n;
        if (m_feedAt == m_feed.size()) {
            m_feed.clear();
            m_feedAt = 0;
        }
        m_stream.next_in = m_buffer.data();
        m_stream.avail_in = static_cast<unsigned int>(n);
        return n;
    }
    if (m_inFailed)
        return -1;
    if (m_inEnded)
        return 0;
    const qint64 got = m_device->read(m_buffer.data(), m_bufferSize);
    if (got > 0) {
        m_stream.next_in = m_buffer.data();
        m_stream.avail_in = static_cast<unsigned int>(got);
    }
    return got;
}

// Reads one more buffer of input and searches it; false at the input's end or failure.
bool BZip2IODevice::Private::readMore()
{
    if (m_inEnded)
        return false;
    const qsizetype at = m_in.size();
    m_in.resize(at + m_bufferSize);
    const qint64 got = m_device->read(m_in.data() + at, m_bufferSize);
    m_in.resize(at + std::max<qint64>(got, 0));
    if (got <= 0) {
        m_inEnded = true;
        m_inFailed = got < 0;
    }
    scan();
    return got > 0;
}

void BZip2IODevice::Private::scan()
{
    const uchar *bytes = inputBytes();
    const qint64 size = m_in.size();
    const quint64 endBit = quint64(size) * 8;
    // Until the input ends, a position needs the 8 bytes a window is loaded from.
    const qint64 last = m_inEnded ? size - 6 : size - 8;
    // The byte after the one a magic starts in lies wholly inside the magic: of its 256
    // values, at most 16 (8 offsets, 2 magics) can be one. The filter spares most windows.
    static const std::array<bool, 256> second = [] {
        std::array<bool, 256> table {};
        for (const quint64 magic : {BZip2Blocks::BlockMagic, BZip2Blocks::EndMagic}) {
            for (int shift = 0; shift < 8; ++shift)
                table[size_t(((magic << (16 - shift)) >> 48) & 0xff)] = true;
        }
        return table;
    }();
    qint64 i = qint64(m_scanned - m_inBase);
    for (; i <= last; ++i) {
        if (i + 1 < size && !second[bytes[i + 1]])
            continue;
        quint64 window = 0;
        for (int k = 0; k < 8; ++k)
            window = (window << 8) | (i + k < size ? bytes[i + k] : 0);
        for (int shift = 0; shift < 8; ++shift) {
            const quint64 value = (window >> (16 - shift)) & 0xffffffffffffULL;
            if (value != BZip2Blocks::BlockMagic && value != BZip2Blocks::EndMagic)
                continue;
            const quint64 bit = quint64(i) * 8 + quint64(shift);
            if (bit + BZip2Blocks::MagicBits <= endBit)
                m_marks.push_back({(m_inBase * 8) + bit, value == BZip2Blocks::EndMagic});
        }
    }
    m_scanned = m_inBase + quint64(std::max<qint64>(i, qint64(m_scanned - m_inBase)));
}

// Whether the input holds \a bit (exclusive end), reading ahead for it; false when it ends first.
bool BZip2IODevice::Private::available(quint64 bit)
{
    // Searched up to the bit as well, so that a magic starting before it is known.
    while (inputEndBit() < bit + 64 || m_scanned * 8 + 64 < bit) {
        if (!readMore())
            break;
    }
    return bit <= inputEndBit();
}

const BZip2IODevice::Private::Mark *BZip2IODevice::Private::markAt(quint64 bit)
{
    available(bit + BZip2Blocks::MagicBits);
    while (!m_marks.empty() && m_marks.front().bit < bit)
        m_marks.pop_front();
    return !m_marks.empty() && m_marks.front().bit == bit ? &m_marks.front() : nullptr;
}

// The first magic after \a bit, reading ahead up to \a limit.
const BZip2IODevice::Private::Mark *BZip2IODevice::Private::markAfter(quint64 bit, quint64 limit)
{
    for (;;) {
        const auto found = std::upper_bound(m_marks.begin(), m_marks.end(), bit,
                                            [](quint64 b, const Mark &m) { return b < m.bit; });
        if (found != m_marks.end())
            return found->bit <= limit ? &*found : nullptr;
        if (inputEndBit() >= limit + 64 || !readMore())
            return nullptr;
    }
}

std::shared_ptr<BZip2IODevice::Private::DecodeJob>
BZip2IODevice::Private::makeJob(quint64 start, quint64 end, int level)
{
    auto job = std::make_shared<DecodeJob>();
    job->start = start;
    job->end = end;
    job->level = level;
    const quint64 from = start - m_inBase * 8;
    job->crc = quint32(BZip2Blocks::readBits(inputBytes(), m_in.size(),
                                             from + BZip2Blocks::MagicBits, BZip2Blocks::CrcBits));
    job->block = BZip2Blocks::wrapBlock(inputBytes(), from, end - start, level, job->crc);
    return job;
}

void BZip2IODevice::Private::post(const std::shared_ptr<DecodeJob> &job)
{
    const std::atomic<qint32> *abort = &m_abortRequested;
    Handover *handover = &m_handover;
    const qint64 pieceBytes = m_pieceBytes;
    const size_t maxPieces = m_maxPieces;
    m_readPool->post([job, abort, handover, pieceBytes, maxPieces] {
        const auto stopped = [&] {
            return job->dropped || handover->closing
                    || abort->load(std::memory_order_relaxed) != 0;
        };
        // A block whose untaken output fills its share waits until some is taken.
        const auto sink = [&](QByteArray &piece, bool last) {
            std::unique_lock<std::mutex> lock(handover->mutex);
            if (stopped())
                return false;
            job->pieces.push_back(std::move(piece));
            piece = QByteArray();
            handover->produced.notify_all();
            if (last)
                return true;
            handover->taken.wait(lock, [&] { return job->pieces.size() < maxPieces || stopped(); });
            if (!handover->spare.empty()) {
                piece = std::move(handover->spare.back());
                handover->spare.pop_back();
            }
            return !stopped();
        };
        bool skip;
        QByteArray first;
        {
            std::lock_guard<std::mutex> lock(handover->mutex);
            skip = stopped();
            if (!skip && !handover->spare.empty()) {
                first = std::move(handover->spare.back());
                handover->spare.pop_back();
            }
        }
        BZip2Blocks::DecodedBlock result;
        if (!skip)
            result = BZip2Blocks::decodeBlock(job->block, std::move(first), pieceBytes, abort, sink);
        job->block = BZip2Blocks::BlockStream();
        {
            std::lock_guard<std::mutex> lock(handover->mutex);
            job->result = result;
            job->done = true;
        }
        handover->produced.notify_all();
    });
}

void BZip2IODevice::Private::wakeWorkers()
{
    m_handover.taken.notify_all();
    m_handover.produced.notify_all();
}

// A job whose output is no longer wanted: its worker stops at its next piece.
void BZip2IODevice::Private::drop(const std::shared_ptr<DecodeJob> &job)
{
    {
        std::lock_guard<std::mutex> lock(m_handover.mutex);
        job->dropped = true;
        job->pieces.clear();
    }
    m_handover.taken.notify_all();
}

// The piece just read goes back to the workers, as long as the budget has room for it.
void BZip2IODevice::Private::recycle()
{
    // The last piece of a block keeps the capacity of a whole one.
    if (m_ready.capacity() >= m_pieceBytes) {
        std::lock_guard<std::mutex> lock(m_handover.mutex);
        if (qint64(m_handover.spare.size()) * m_pieceBytes < DecodedBudget) {
            m_handover.spare.push_back(std::move(m_ready));
            m_ready = QByteArray();
            return;
        }
    }
    m_ready.clear();
}

void BZip2IODevice::Private::dropJobs()
{
    for (const std::shared_ptr<DecodeJob> &job : m_decodeJobs)
        drop(job);
    m_decodeJobs.clear();
    if (m_current)
        drop(m_current);
    m_current.reset();
}

// Starts workers on the block candidates after the last one started, up to two per thread.
void BZip2IODevice::Private::dispatch()
{
    const qsizetype maximumJobs = 2 * m_readThreads;
    while (m_decodeJobs.size() + (m_current ? 1 : 0) < size_t(maximumJobs)) {
        const DecodeJob *last = !m_decodeJobs.empty() ? m_decodeJobs.back().get() : m_current.get();
        const quint64 from = last ? last->end : m_pos;
        // Read ahead no further than the jobs may reach.
        const quint64 limit = m_pos + quint64(maximumJobs + 1) * MaximumBlockBytes * 8;
        auto start = std::lower_bound(m_marks.begin(), m_marks.end(), from,
                                      [](const Mark &m, quint64 b) { return m.bit < b; });
        int level = last ? last->level : m_level;
        while (start != m_marks.end() && start->end) {
            // A next stream's block size, from the header after its end and CRC.
            const qint64 digit =
                    qint64(alignedToByte(start->bit + BZip2Blocks::MagicBits + BZip2Blocks::CrcBits)
                           / 8)
                    + 3 - qint64(m_inBase);
            if (digit < m_in.size() && m_in[digit] >= '1' && m_in[digit] <= '9')
                level = m_in[digit] - '0';
            ++start;
        }
        if (start == m_marks.end())
            return;
        const quint64 startBit = start->bit;
        const Mark *next = markAfter(startBit, std::min(limit, startBit + MaximumBlockBytes * 8));
        if (!next)
            return;
        auto job = makeJob(startBit, next->bit, level);
        post(job);
        m_decodeJobs.push_back(std::move(job));
    }
}

void BZip2IODevice::Private::compact()
{
    const quint64 keep = std::min(m_pos / 8, m_scanned);
    if (keep < m_inBase + quint64(CompactThreshold))
        return;
    const qint64 drop = qint64(keep - m_inBase);
    m_in.remove(0, drop);
    m_inBase = keep;
}

// Continues with the decoder of one thread from \a bit: at a stream's start as it is, inside a
// stream behind a header of its own with the rest of the input realigned.
void BZip2IODevice::Private::startSequential(quint64 bit)
{
    dropJobs();
    m_marks.clear();
    m_sequential = true;
    m_fallback = true;
    m_feedAt = 0;
    m_skipOutput = 0;
    const qint64 from = qint64(bit / 8 - m_inBase);
    if (!m_inStream) {
        m_feed = m_in.mid(from);
    } else {
        BZip2Blocks::BitWriter writer;
        writer.putBits('B', 8);
        writer.putBits('Z', 8);
        writer.putBits('h', 8);
        writer.putBits(quint64('0' + m_level), 8);
        // A filler block ahead of the rest puts it at the bit offset it has in the input, so
        // that the input's bytes follow as they are, with no bit made up at the end.
        const int offset = int(bit % 8);
        qint64 next = from;
        if (offset != 0) {
            const BZip2Blocks::FillerBlock &filler = BZip2Blocks::fillerBlock(offset);
            writer.putBitsFrom(reinterpret_cast<const uchar *>(filler.stream.constData()),
                               BZip2Blocks::HeaderBytes * 8, filler.bits);
            writer.putBitsFrom(inputBytes(), bit - m_inBase * 8, quint64(8 - offset));
            m_skipOutput = filler.plainBytes;
            ++next;
        }
        writer.bytes().append(m_in.constData() + next, m_in.size() - next);
        m_feed = writer.takeBytes();
    }
    m_in.clear();
    std::memset(&m_stream, 0, sizeof(m_stream));
    const int result = BZ2_bzDecompressInit(&m_stream, VerbosityQuiet, NotSmallDecompress);
    m_initialized = result == BZ_OK;
    if (!m_initialized)
        setError(QStringLiteral("Error initializing bzip2: %1").arg(bzipError2String(result)));
    m_afterStream = !m_inStream && !m_firstStream;
}

BZip2IODevice::Private::Step BZip2IODevice::Private::advance()
{
    using namespace BZip2Blocks;
    if (m_current)
        return nextPiece();
    if (!m_inStream) {
        const quint64 headerEnd = m_pos + HeaderBytes * 8;
        const bool whole = available(headerEnd + MagicBits);
        const qint64 at = qint64(m_pos / 8 - m_inBase);
        if (!m_firstStream && !m_inFailed && at >= m_in.size() && m_inEnded) {
            m_streamEnd = true;
            return Step::End;
        }
        const char *h = m_in.constData() + at;
        if (whole && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9'
            && markAt(headerEnd)) {
            m_level = h[3] - '0';
            m_combinedCrc = 0;
            m_pos = headerEnd;
            m_inStream = true;
            return Step::Progress;
        }
        startSequential(m_pos);
        return m_initialized ? Step::Progress : Step::Failed;
    }
    const Mark *mark = markAt(m_pos);
    if (!mark) {
        startSequential(m_pos);
        return m_initialized ? Step::Progress : Step::Failed;
    }
    if (mark->end) {
        const quint64 crcEnd = m_pos + MagicBits + CrcBits;
        if (!available(crcEnd)) {
            startSequential(m_pos);
            return m_initialized ? Step::Progress : Step::Failed;
        }
        const quint32 stored = quint32(
                readBits(inputBytes(), m_in.size(), m_pos - m_inBase * 8 + MagicBits, CrcBits));
        if (stored != m_combinedCrc) {
            readFailure(0, streamErrorText(BZ_DATA_ERROR));
            return Step::Failed;
        }
        m_pos = alignedToByte(crcEnd);
        m_inStream = false;
        m_firstStream = false;
        compact();
        return Step::Progress;
    }
    while (!m_decodeJobs.empty() && m_decodeJobs.front()->start < m_pos) {
        drop(m_decodeJobs.front());
        m_decodeJobs.pop_front();
    }
    if (m_decodeJobs.empty() || m_decodeJobs.front()->start != m_pos) {
        dropJobs();
        dispatch();
    }
    if (m_decodeJobs.empty() || m_decodeJobs.front()->start != m_pos)
        return retryBlock(nullptr);
    std::shared_ptr<DecodeJob> job = m_decodeJobs.front();
    m_decodeJobs.pop_front();
    if (job->level != m_level) {
        // Decoded with another stream's block size.
        drop(job);
        return retryBlock(nullptr);
    }
    m_current = job;
    dispatch();
    return nextPiece();
}

// The next piece of the current block's output, or its end.
BZip2IODevice::Private::Step BZip2IODevice::Private::nextPiece()
{
    const std::shared_ptr<DecodeJob> job = m_current;
    {
        std::unique_lock<std::mutex> lock(m_handover.mutex);
        m_handover.produced.wait(lock, [&] {
            return !job->pieces.empty() || job->done
                    || m_abortRequested.load(std::memory_order_relaxed) != 0;
        });
        if (!job->pieces.empty()) {
            m_ready = std::move(job->pieces.front());
            job->pieces.pop_front();
            lock.unlock();
            m_handover.taken.notify_all();
            m_readyAt = 0;
            job->delivered += m_ready.size();
            return Step::Progress;
        }
    }
    if (m_abortRequested.load(std::memory_order_relaxed) != 0)
        return Step::Failed;
    m_current.reset();
    if (job->result.ok) {
        m_combinedCrc = BZip2Blocks::combineCrc(m_combinedCrc, job->crc);
        m_pos = job->end;
        compact();
        dispatch();
        return Step::Progress;
    }
    if (job->delivered > 0) {
        // Output comes only from the block's own bits: the decoder of one thread fails on
        // them as well, after the same bytes.
        startSequential(m_pos);
        m_skipOutput += job->delivered;
        return m_initialized ? Step::Progress : Step::Failed;
    }
    return retryBlock(job);
}

/*
    The block at m_pos did not decode as a candidate: a magic inside the block by chance, or a
    job with another stream's block size. Decoded here with the next few ends, the output
    dropped; a candidate that decodes is decoded again by a worker for its output.
*/
BZip2IODevice::Private::Step
BZip2IODevice::Private::retryBlock(const std::shared_ptr<DecodeJob> &failed)
{
    using namespace BZip2Blocks;
    quint64 end = failed ? failed->end : m_pos;
    std::shared_ptr<DecodeJob> job;
    const auto discard = [](QByteArray &, bool) { return true; };
    for (int attempt = 0; attempt <= MaximumExtensions; ++attempt) {
        const Mark *next = markAfter(end, m_pos + MaximumBlockBytes * 8);
        if (!next)
            break;
        end = next->bit;
        auto candidate = makeJob(m_pos, end, m_level);
        if (decodeBlock(candidate->block, QByteArray(), m_pieceBytes, &m_abortRequested, discard)
                    .ok) {
            job = candidate;
            break;
        }
    }
    if (m_abortRequested.load(std::memory_order_relaxed) != 0)
        return Step::Failed;
    if (!job) {
        startSequential(m_pos);
        return m_initialized ? Step::Progress : Step::Failed;
    }
    dropJobs();
    post(job);
    m_current = job;
    dispatch();
    return nextPiece();
}

qint64 BZip2IODevice::Private::parallelRead(char *data, qint64 maxSize)
{
    qint64 produced = 0;
    while (produced < maxSize) {
        if (m_readyAt < m_ready.size()) {
            const qint64 n = std::min(maxSize - produced, m_ready.size() - m_readyAt);
            std::memcpy(data + produced, m_ready.constData() + m_readyAt, size_t(n));
            m_readyAt += n;
            produced += n;
            if (m_readyAt == m_ready.size()) {
                recycle();
                m_readyAt = 0;
            }
            continue;
        }
        if (m_sequential) {
            const qint64 got = doDecompress(data + produced, maxSize - produced);
            if (got < 0)
                return produced > 0 ? produced : -1;
            return produced + got;
        }
        if (m_abortRequested.load(std::memory_order_relaxed) != 0)
            return produced > 0 ? produced : -1;
        const Step step = advance();
        if (step == Step::End)
            break;
        if (step == Step::Failed)
            return produced > 0 ? produced : -1;
    }
    return produced;
}

BZip2IODevice::BZip2IODevice(QIODevice *device, int blockSize)
    : QIODevice()
    , d(std::make_unique<Private>(this, device, blockSize))
{ }

BZip2IODevice::~BZip2IODevice()
{
    if (isOpen())
        close();
}

void BZip2IODevice::setBufferSize(unsigned int size)
{
    if (isOpen())
        return;
    d->m_bufferSize = std::max(size, MinimumBufferSize);
    d->m_buffer.resize(d->m_bufferSize);
}

void BZip2IODevice::setBlockSize(unsigned int size)
{
    if (!isOpen())
        d->m_blockSize = static_cast<int>(size);
}

void BZip2IODevice::setThreadCount(int count)
{
    if (!isOpen())
        d->m_threadCount = count < 0 ? 1 : count;
}

int BZip2IODevice::threadCount() const
{
    return d->m_threadCount;
}

void BZip2IODevice::abort()
{
    d->m_abortRequested.store(1, std::memory_order_relaxed);
    // Under the lock, so that no worker misses it between its check and its wait.
    { std::lock_guard<std::mutex> lock(d->m_handover.mutex); }
    d->wakeWorkers();
}

bool BZip2IODevice::isSequential() const
{
    return true;
}

bool BZip2IODevice::open(QIODevice::OpenMode mode)
{
    const bool reading = mode.testFlag(QIODevice::ReadOnly);
    const bool writing = mode.testFlag(QIODevice::WriteOnly);
    if (!reading && !writing) {
        d->setError(QStringLiteral("Unsupported OpenMode %1").arg(uint(mode.toInt())));
        return false;
    }
    if (reading && writing) {
        d->setError(QStringLiteral("Can't read and write simultaniously"));
        return false;
    }
    const QString problem =
            deviceProblem(d->m_device, reading ? QIODevice::ReadOnly : QIODevice::WriteOnly);
    if (!problem.isEmpty()) {
        d->setError(problem);
        return false;
    }
    if (!(reading ? d->initializeDecompress() : d->initializeCompress()))
        return false;
    setErrorString(QString());
    d->m_hasError = false;
    setOpenMode(mode);
    return QIODevice::open(mode);
}

void BZip2IODevice::close()
{
    if (!isOpen())
        return;
    if (openMode().testFlag(QIODevice::ReadOnly))
        d->finishDecompress();
    else
        d->finishCompress();
    QIODevice::close();
}

bool BZip2IODevice::atEnd() const
{
    if (!d->m_device)
        return true;
    if (!d->m_streamEnd || !QIODevice::atEnd())
        return false;
    return d->m_trailingGarbage
            || (d->m_device->atEnd() && d->m_stream.avail_in == 0 && d->m_feed.isEmpty());
}

bool BZip2IODevice::hasTrailingGarbage() const
{
    return d->m_trailingGarbage;
}

bool BZip2IODevice::error() const
{
    return d->m_hasError;
}

QString BZip2IODevice::bzipError2String(int code)
{
    return Private::bzipError2String(code);
}

qint64 BZip2IODevice::readData(char *data, qint64 maxSize)
{
    // Reading with threads stops with them; reading in one thread goes on.
    if (d->m_readThreads > 1 && d->m_abortRequested.load(std::memory_order_relaxed) != 0)
        return -1;
    if (!d->m_sequential && !d->m_streamEnd && d->m_initialized && maxSize > 0
        && maxSize <= MaximumTransferSize)
        return d->parallelRead(data, maxSize);
    if (d->m_sequential || d->m_streamEnd || !d->m_initialized)
        return d->doDecompress(data, maxSize);
    if (maxSize == 0)
        return 0;
    d->finishDecompress();
    d->setError(QStringLiteral("Currently can't handle more than 2GB!"));
    return -1;
}

qint64 BZip2IODevice::writeData(const char *data, qint64 size)
{
    return d->doCompress(data, size);
}

} // namespace TOV
