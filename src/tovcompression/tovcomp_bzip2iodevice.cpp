#include "tovcomp_bzip2iodevice.h"

#include "tovcomp_devicecheck_p.h"

#include <QtCore/QByteArray>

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
    void endCompress();
    void setError(const QString &text);
    void setStreamError(int code);

    std::atomic<qint32> m_abortRequested {0};
    BZip2IODevice *const q;
    QIODevice *const m_device;
    quint32 m_bufferSize = DefaultBufferSize;
    int m_blockSize;
    bool m_initialized = false;
    bool m_streamEnd = false;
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
void BZip2IODevice::Private::setStreamError(int code)
{
    setError(QStringLiteral("Error executing BZ2_bzCompress: %1").arg(bzipError2String(code)));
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

bool BZip2IODevice::Private::initializeCompress()
{
    if (m_initialized)
        return true;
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
    return m_initialized;
}

void BZip2IODevice::Private::endCompress()
{
    BZ2_bzCompressEnd(&m_stream);
    m_initialized = false;
}

// One write per buffer of output; a short write is not retried, the stream is broken then.
bool BZip2IODevice::Private::writeToDevice(qint64 produced)
{
    return m_device->write(m_buffer.constData(), produced) == produced;
}

bool BZip2IODevice::Private::finishCompress()
{
    if (!m_initialized)
        return true;
    if (m_abortRequested.load(std::memory_order_relaxed) != 0) {
        endCompress();
        return true;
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

qint64 BZip2IODevice::Private::doDecompress(char *data, qint64 maxSize)
{
    if (!m_initialized) {
        if (!m_hasError)
            setError(QStringLiteral("Internal Error - bzip not initialized"));
        return -1;
    }
    if (m_streamEnd)
        return 0;
    if (maxSize > MaximumTransferSize) {
        finishDecompress();
        setError(QStringLiteral("Currently can't handle more than 2GB!"));
        return -1;
    }
    m_stream.next_out = data;
    m_stream.avail_out = static_cast<unsigned int>(maxSize);
    for (;;) {
        if (m_stream.avail_in == 0) {
            const qint64 got = m_device->read(m_buffer.data(), m_bufferSize);
            // The stream ends early (truncated input or a device error): no text, the caller
            // sees -1 where more data was due, and error() tells it from the regular end.
            if (got <= 0) {
                m_hasError = true;
                return -1;
            }
            m_stream.next_in = m_buffer.data();
            m_stream.avail_in = static_cast<unsigned int>(got);
        }
        const int result = BZ2_bzDecompress(&m_stream);
        if (result == BZ_OK || result == BZ_STREAM_END) {
            if (m_stream.avail_out == 0 || result == BZ_STREAM_END) {
                m_streamEnd = (result == BZ_STREAM_END);
                return maxSize - m_stream.avail_out;
            }
            continue;
        }
        setStreamError(result);
        finishDecompress();
        return -1;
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
    if (!d->m_device->atEnd())
        return false;
    return d->m_streamEnd && QIODevice::atEnd() && d->m_stream.avail_in == 0;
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
