// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2reader_p.h"

#include <algorithm>
#include <cstring>

namespace TOV {

BZip2Reader::BZip2Reader(BZip2State &state)
    : m_state(state)
{
    std::memset(&m_stream, 0, sizeof(m_stream));
}

BZip2Reader::~BZip2Reader() = default;

bool BZip2Reader::initializeStream()
{
    std::memset(&m_stream, 0, sizeof(m_stream));
    const int result = m_decoder.init();
    m_initialized = result == BZ_OK;
    if (!m_initialized) {
        m_state.setError(QStringLiteral("Error initializing bzip2: %1")
                                 .arg(BZip2IODevice::bzipError2String(result)),
                         result == BZ_MEM_ERROR ? Failure::OutOfMemory : Failure::Internal);
    }
    return m_initialized;
}

bool BZip2Reader::initializeDecompress(int threads)
{
    m_threads = threads;
    m_sequential = m_threads <= 1;
    m_fallback = false;
    m_feed.clear();
    m_feedAt = 0;
    m_skipOutput = 0;
    m_streamEnd = false;
    m_afterStream = false;
    m_trailingGarbage = false;
    if (!m_sequential) {
        // The threads' own state starts afresh; the decoder here only when they hand over.
        m_parallel.reset();
        m_parallel = std::make_unique<BZip2Blocks::ParallelDecompressor>(
                m_state.device, m_state.bufferSize, m_threads, &m_state.m_abortRequested,
                m_handover);
        m_initialized = true;
        return true;
    }
    return m_initialized || initializeStream();
}

void BZip2Reader::finish()
{
    if (m_initialized) {
        m_decoder.end();
        m_initialized = false;
    }
    m_parallel.reset();
    m_handover.spare.clear();
    m_feed.clear();
    m_feedAt = 0;
}

void BZip2Reader::abort()
{
    // Under the lock, so that no worker misses it between its check and its wait.
    { std::lock_guard<std::mutex> lock(m_handover.mutex); }
    m_handover.wakeWorkers();
}

bool BZip2Reader::inputConsumed() const
{
    return m_trailingGarbage
            || (m_state.device->atEnd() && m_stream.avail_in == 0 && m_feed.isEmpty());
}

qint64 BZip2Reader::read(char *data, qint64 maxSize)
{
    // Reading with threads stops with them; reading in one thread goes on.
    if (m_threads > 1 && m_state.aborted())
        return -1;
    if (!m_sequential && !m_streamEnd && m_initialized && maxSize > 0
        && maxSize <= BZip2IODevice::MaximumTransferSize)
        return parallelRead(data, maxSize);
    if (m_sequential || m_streamEnd || !m_initialized)
        return decompress(data, maxSize);
    if (maxSize == 0)
        return 0;
    finish();
    m_state.setError(QStringLiteral("Currently can't handle more than 2GB!"));
    return -1;
}

// Refills the input from the underlying device; the count read, 0 at its end, -1 on its failure.
qint64 BZip2Reader::fillInput()
{
    if (m_fallback)
        return fillFromFeed();
    const qint64 got = m_state.device->read(m_state.buffer.data(), m_state.bufferSize);
    if (got > 0) {
        m_stream.next_in = m_state.buffer.data();
        m_stream.avail_in = static_cast<unsigned int>(got);
    }
    return got;
}

// The realigned input of a hand-over, then the device's bytes (realigned as well).
qint64 BZip2Reader::fillFromFeed()
{
    if (m_feedAt < m_feed.size()) {
        const qint64 n = std::min<qint64>(m_feed.size() - m_feedAt, m_state.bufferSize);
        std::memcpy(m_state.buffer.data(), m_feed.constData() + m_feedAt, size_t(n));
        m_feedAt += n;
        if (m_feedAt == m_feed.size()) {
            m_feed.clear();
            m_feedAt = 0;
        }
        m_stream.next_in = m_state.buffer.data();
        m_stream.avail_in = static_cast<unsigned int>(n);
        return n;
    }
    if (m_inputFailed)
        return -1;
    if (m_inputEnded)
        return 0;
    const qint64 got = m_state.device->read(m_state.buffer.data(), m_state.bufferSize);
    if (got > 0) {
        m_stream.next_in = m_state.buffer.data();
        m_stream.avail_in = static_cast<unsigned int>(got);
    }
    return got;
}

// Concatenated streams (parallel compressors write one per chunk) read as one, as bzip2 -d
// reads them: a fresh decompressor starts on the bytes right after the stream that ended.
// The decoder's result of starting it.
int BZip2Reader::startNextStream()
{
    char *const nextIn = m_stream.next_in;
    const unsigned int availIn = m_stream.avail_in;
    char *const nextOut = m_stream.next_out;
    const unsigned int availOut = m_stream.avail_out;
    std::memset(&m_stream, 0, sizeof(m_stream));
    // Started afresh; the block buffer of the last stream is kept for the next.
    const int result = m_decoder.init();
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
qint64 BZip2Reader::readFailure(qint64 produced, const QString &text, Failure::Kind kind,
                                const QString &reason)
{
    finish();
    m_state.setError(text, kind, reason);
    return produced > 0 ? produced : -1;
}

qint64 BZip2Reader::streamFailure(qint64 produced, int code)
{
    finish();
    m_state.setStreamError(code);
    return produced > 0 ? produced : -1;
}

qint64 BZip2Reader::decompress(char *data, qint64 maxSize)
{
    if (m_streamEnd)
        return 0;
    if (!m_initialized) {
        if (!m_state.hasError)
            m_state.setError(QStringLiteral("Internal Error - bzip not initialized"));
        return -1;
    }
    if (maxSize > BZip2IODevice::MaximumTransferSize) {
        finish();
        m_state.setError(QStringLiteral("Currently can't handle more than 2GB!"));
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
                                           .arg(m_state.device->errorString()),
                                   Failure::ReadError, m_state.device->errorString());
            }
            if (got == 0) {
                // The input may end after a complete stream, not inside one.
                const bool started = m_stream.total_in_lo32 != 0 || m_stream.total_in_hi32 != 0;
                if (!m_afterStream || started)
                    return streamFailure(produced(), BZ_UNEXPECTED_EOF);
                finish();
                m_streamEnd = true;
                return produced();
            }
        }
        const int result = m_decoder.decompress(&m_stream);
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
            finish();
            m_streamEnd = true;
            m_trailingGarbage = true;
            return produced();
        }
        if (result == BZ_STREAM_END) {
            const int next = startNextStream();
            if (next != BZ_OK) {
                return readFailure(produced(),
                                   QStringLiteral("Error initializing bzip2: %1")
                                           .arg(BZip2IODevice::bzipError2String(next)),
                                   next == BZ_MEM_ERROR ? Failure::OutOfMemory : Failure::Internal);
            }
            if (m_stream.avail_out == 0)
                return produced();
            continue;
        }
        if (result != BZ_OK)
            return streamFailure(produced(), result);
        if (m_stream.avail_out == 0)
            return produced();
    }
}

// Continues with the decoder here where the threads left off; false when it cannot start.
bool BZip2Reader::startSequential(BZip2Blocks::ParallelDecompressor::Fallback fallback)
{
    m_sequential = true;
    m_fallback = true;
    m_feed = std::move(fallback.feed);
    m_feedAt = 0;
    m_skipOutput = fallback.skipOutput;
    m_inputEnded = fallback.inputEnded;
    m_inputFailed = fallback.inputFailed;
    initializeStream();
    m_afterStream = fallback.afterStream;
    return m_initialized;
}

qint64 BZip2Reader::parallelRead(char *data, qint64 maxSize)
{
    using Step = BZip2Blocks::ParallelDecompressor::Step;
    qint64 produced = 0;
    while (produced < maxSize) {
        const qint64 taken = m_parallel->take(data + produced, maxSize - produced);
        if (taken > 0) {
            produced += taken;
            continue;
        }
        if (m_sequential) {
            const qint64 got = decompress(data + produced, maxSize - produced);
            if (got < 0)
                return produced > 0 ? produced : -1;
            return produced + got;
        }
        if (m_state.aborted())
            return produced > 0 ? produced : -1;
        const Step step = m_parallel->advance();
        if (step == Step::End) {
            m_streamEnd = true;
            break;
        }
        if (step == Step::Fallback && !startSequential(m_parallel->takeFallback()))
            return produced > 0 ? produced : -1;
        if (step == Step::Failed) {
            // Copied: the failure ends the threads' state.
            const QString failure = m_parallel->failure();
            if (!failure.isEmpty())
                readFailure(0, failure, Failure::DamagedArchive,
                            BZip2IODevice::bzipError2String(BZ_DATA_ERROR));
            return produced > 0 ? produced : -1;
        }
    }
    return produced;
}

} // namespace TOV
