// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2writer_p.h"

#include "tovcomp_bzip2parallel_p.h"

#include <cstring>

namespace TOV {

namespace {
constexpr int MinimumBlockSize = 1;
constexpr int MaximumBlockSize = 9;
// Handed to libbz2 for a block size outside 1..9, so that it fails with BZ_PARAM_ERROR.
constexpr int RejectedBlockSize = 0;
} // namespace

BZip2Writer::BZip2Writer(BZip2State &state)
    : m_state(state)
{
    std::memset(&m_stream, 0, sizeof(m_stream));
}

BZip2Writer::~BZip2Writer() = default;

bool BZip2Writer::initializeCompress(int blockSize, int threads, bool libbz2)
{
    if (m_initialized)
        return true;
    const bool valid = blockSize >= MinimumBlockSize && blockSize <= MaximumBlockSize;
    if (threads > 1) {
        if (!valid) {
            m_state.setError(QStringLiteral("Error initializing bzip2 %1")
                                     .arg(BZip2IODevice::bzipError2String(BZ_PARAM_ERROR)));
            return false;
        }
        m_compressor = std::make_unique<BZip2Blocks::ParallelCompressor>(
                threads, blockSize, libbz2, &m_state.m_abortRequested,
                [this](const char *data, qint64 size) { return writeBytes(data, size); });
        m_initialized = true;
        return true;
    }
    std::memset(&m_stream, 0, sizeof(m_stream));
    m_libbz2 = libbz2;
    const int result = m_libbz2
            ? BZ2_bzCompressInit(&m_stream, valid ? blockSize : RejectedBlockSize,
                                 BZip2Blocks::VerbosityQuiet, BZip2Blocks::DefaultWorkFactor)
            : m_encoder.init(valid ? blockSize : RejectedBlockSize);
    if (result != BZ_OK) {
        m_state.setError(QStringLiteral("Error initializing bzip2 %1")
                                 .arg(BZip2IODevice::bzipError2String(result)));
        return false;
    }
    m_initialized = true;
    return true;
}

void BZip2Writer::end()
{
    if (m_compressor)
        m_compressor.reset();
    else if (m_libbz2)
        BZ2_bzCompressEnd(&m_stream);
    else
        m_encoder.end();
    m_initialized = false;
}

int BZip2Writer::compressStep(int action)
{
    return m_libbz2 ? BZ2_bzCompress(&m_stream, action) : m_encoder.compress(&m_stream, action);
}

// Pipes, sockets and a file system running full may take fewer bytes than offered: the rest
// is offered again until the device takes nothing, so that a failure leaves its reason there.
bool BZip2Writer::writeBytes(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = m_state.device->write(data + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool BZip2Writer::finishCompress()
{
    if (!m_initialized)
        return true;
    if (m_state.aborted()) {
        end();
        return true;
    }
    if (m_compressor) {
        const bool finished = m_compressor->finish();
        const bool aborted = m_state.aborted();
        end();
        if (!finished && !aborted)
            m_state.setError(QStringLiteral("Error writing to QIODevice"), Failure::WriteError);
        return finished || aborted;
    }
    int result;
    do {
        m_stream.next_out = m_state.buffer.data();
        m_stream.avail_out = m_state.bufferSize;
        result = compressStep(BZ_FINISH);
        if (result != BZ_FINISH_OK && result != BZ_STREAM_END) {
            end();
            m_state.setStreamError(result);
            return false;
        }
        if (!writeBytes(m_state.buffer.constData(),
                        qint64(m_state.bufferSize) - m_stream.avail_out)) {
            end();
            m_state.setError(QStringLiteral("Error writing to QIODevice"), Failure::WriteError);
            return false;
        }
    } while (result != BZ_STREAM_END);
    end();
    return true;
}

qint64 BZip2Writer::doCompress(const char *data, qint64 size)
{
    if (!m_initialized) {
        if (!m_state.hasError)
            m_state.setError(QStringLiteral("Internal Error - bzip not initialized"));
        return -1;
    }
    // libbz2 would refuse a run without input; nothing to do.
    if (size == 0)
        return 0;
    if (size > BZip2IODevice::MaximumTransferSize) {
        finishCompress();
        m_state.setError(QStringLiteral("Currently can't handle more than 2GB!"));
        return -1;
    }
    if (m_compressor) {
        if (m_state.aborted())
            return 0;
        if (m_compressor->write(reinterpret_cast<const uchar *>(data), size))
            return size;
        if (m_state.aborted())
            return 0;
        end();
        m_state.setError(QStringLiteral("Error writing to QIODevice"), Failure::WriteError);
        return -1;
    }
    // libbz2 never writes through next_in; the cast only satisfies its C interface.
    m_stream.next_in = const_cast<char *>(data);
    m_stream.avail_in = static_cast<unsigned int>(size);
    for (;;) {
        if (m_state.aborted())
            return 0;
        m_stream.next_out = m_state.buffer.data();
        m_stream.avail_out = m_state.bufferSize;
        const int result = compressStep(BZ_RUN);
        if (result != BZ_RUN_OK) {
            finishCompress();
            m_state.setStreamError(result);
            return -1;
        }
        const qint64 produced = qint64(m_state.bufferSize) - m_stream.avail_out;
        if (produced > 0 && !writeBytes(m_state.buffer.constData(), produced)) {
            finishCompress();
            m_state.setError(QStringLiteral("Error writing to QIODevice"), Failure::WriteError);
            return -1;
        }
        if (m_stream.avail_in == 0)
            return size;
    }
}

} // namespace TOV
