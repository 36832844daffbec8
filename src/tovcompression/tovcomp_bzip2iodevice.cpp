// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2iodevice.h"

#include "tovcomp_bzip2reader_p.h"
#include "tovcomp_bzip2state_p.h"
#include "tovcomp_bzip2writer_p.h"
#include "tovcomp_devicecheck_p.h"

#include <QtCore/QThread>

#include <bzlib.h>

#include <algorithm>

namespace TOV {

int BZip2State::effectiveThreads(int count)
{
    return count == 0 ? std::max(1, QThread::idealThreadCount()) : std::max(1, count);
}

QString BZip2State::streamErrorText(int code)
{
    return QStringLiteral("Error executing BZ2_bzCompress: %1")
            .arg(BZip2IODevice::bzipError2String(code));
}

void BZip2State::setStreamError(int code)
{
    Failure::Kind kind = Failure::Internal;
    switch (code) {
    case BZ_DATA_ERROR_MAGIC:
        kind = Failure::NotBzip2;
        break;
    case BZ_DATA_ERROR:
    case BZ_UNEXPECTED_EOF:
        kind = Failure::DamagedArchive;
        break;
    case BZ_MEM_ERROR:
        kind = Failure::OutOfMemory;
        break;
    default:
        break;
    }
    setError(streamErrorText(code), kind, BZip2IODevice::bzipError2String(code));
}

class BZip2IODevice::Private
{
public:
    Private(BZip2IODevice *owner, QIODevice *device, int blockSize)
        : m_state(device, [owner](const QString &text) { owner->setErrorString(text); })
        , m_blockSize(blockSize)
    { }

    // Declared first: both sides hold it.
    BZip2State m_state;
    int m_blockSize;
    int m_threadCount = 1;
    bool m_libbz2Writer = false;
    BZip2Writer m_writer {m_state};
    BZip2Reader m_reader {m_state};
};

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
    d->m_state.bufferSize = std::max(size, MinimumBufferSize);
    d->m_state.buffer.resize(d->m_state.bufferSize);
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

void BZip2IODevice::setLibbz2Writer(bool libbz2)
{
    if (!isOpen())
        d->m_libbz2Writer = libbz2;
}

bool BZip2IODevice::libbz2Writer() const
{
    return d->m_libbz2Writer;
}

int BZip2IODevice::threadCount() const
{
    return d->m_threadCount;
}

void BZip2IODevice::abort()
{
    d->m_state.m_abortRequested.store(1, std::memory_order_relaxed);
    d->m_reader.abort();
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
        d->m_state.setError(QStringLiteral("Unsupported OpenMode %1").arg(uint(mode.toInt())),
                            Failure::InvalidDevice);
        return false;
    }
    if (reading && writing) {
        d->m_state.setError(QStringLiteral("Can't read and write simultaniously"),
                            Failure::InvalidDevice);
        return false;
    }
    d->m_state.direction = reading ? Failure::ReadingArchive : Failure::WritingArchive;
    const QString problem = deviceProblem(d->m_state.device,
                                          reading ? QIODevice::ReadOnly : QIODevice::WriteOnly);
    if (!problem.isEmpty()) {
        d->m_state.setError(problem, Failure::InvalidDevice);
        return false;
    }
    const int threads = BZip2State::effectiveThreads(d->m_threadCount);
    if (!(reading ? d->m_reader.initializeDecompress(threads) : d->m_writer.initializeCompress(d->m_blockSize, threads, d->m_libbz2Writer)))
        return false;
    setErrorString(QString());
    d->m_state.hasError = false;
    d->m_state.failureKind = Failure::None;
    d->m_state.failureReason.clear();
    setOpenMode(mode);
    return QIODevice::open(mode);
}

void BZip2IODevice::close()
{
    if (!isOpen())
        return;
    if (openMode().testFlag(QIODevice::ReadOnly))
        d->m_reader.finish();
    else
        d->m_writer.finishCompress();
    QIODevice::close();
}

bool BZip2IODevice::atEnd() const
{
    if (!d->m_state.device)
        return true;
    return d->m_reader.streamEnded() && QIODevice::atEnd() && d->m_reader.inputConsumed();
}

bool BZip2IODevice::hasTrailingGarbage() const
{
    return d->m_reader.hasTrailingGarbage();
}

bool BZip2IODevice::error() const
{
    return d->m_state.hasError;
}

Failure BZip2IODevice::failure() const
{
    Failure failure;
    if (!d->m_state.hasError)
        return failure;
    failure.kind = d->m_state.failureKind;
    failure.operation = d->m_state.direction;
    failure.reason = d->m_state.failureReason;
    failure.text = errorString();
    return failure;
}

QString BZip2IODevice::bzipError2String(int code)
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

qint64 BZip2IODevice::readData(char *data, qint64 maxSize)
{
    return d->m_reader.read(data, maxSize);
}

qint64 BZip2IODevice::writeData(const char *data, qint64 size)
{
    return d->m_writer.doCompress(data, size);
}

} // namespace TOV
