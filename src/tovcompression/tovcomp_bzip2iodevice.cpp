#include "tovcomp_bzip2iodevice.h"

#include "tovcomp_bzip2blocks_p.h"
#include "tovcomp_devicecheck_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QThread>

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace TOV {

namespace {
constexpr int VerbosityQuiet = 0;
constexpr int DefaultWorkFactor = 0;
constexpr int NotSmallDecompress = 0;
constexpr int MinimumBlockSize = 1;
constexpr int MaximumBlockSize = 9;
// Handed to libbz2 for a block size outside 1..9, so that it fails with BZ_PARAM_ERROR.
constexpr int RejectedBlockSize = 0;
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
        BZ2_bzDecompressEnd(&m_stream);
        m_initialized = false;
    }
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
    return d->m_trailingGarbage || (d->m_device->atEnd() && d->m_stream.avail_in == 0);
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
    return d->doDecompress(data, maxSize);
}

qint64 BZip2IODevice::writeData(const char *data, qint64 size)
{
    return d->doCompress(data, size);
}

} // namespace TOV
