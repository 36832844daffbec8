// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2parallel_p.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace TOV {
namespace BZip2Blocks {

namespace {
// libbz2 closes a block this many bytes short of its nominal size.
constexpr int BlockSlack = 19;
constexpr int BlockUnit = 100000;
// The bits libbz2 puts after the block: end magic and combined CRC.
constexpr int TrailerBits = MagicBits + CrcBits;
constexpr int HeaderBits = HeaderBytes * 8;
} // namespace

struct ParallelCompressor::Job
{
    QByteArray runs; // the block in run-length form
    QByteArray stream; // the one-block stream libbz2 made of it
    quint64 bits = 0; // of the block within stream, from bit HeaderBits
    quint32 crc = 0;
    bool done = false;
    bool ok = false;
};

ParallelCompressor::ParallelCompressor(int threads, int blockSize, const std::atomic<qint32> *abort,
                                       Sink sink)
    : m_blockSize(blockSize)
    , m_limit(qint64(BlockUnit) * blockSize - BlockSlack)
    , m_maxJobs(2 * threads)
    , m_abort(abort)
    , m_sink(std::move(sink))
    , m_pool(threads)
{
    m_block.resize(m_limit + ShortestCountedRun + 1);
    m_out.putBits('B', 8);
    m_out.putBits('Z', 8);
    m_out.putBits('h', 8);
    m_out.putBits(quint64('0' + blockSize), 8);
}

ParallelCompressor::~ParallelCompressor() = default;

bool ParallelCompressor::aborted() const
{
    return m_abort->load(std::memory_order_relaxed) != 0;
}

void ParallelCompressor::emitRun()
{
    // The block has room for one run past the limit; written in place, this is the hot path.
    char *to = m_block.data() + m_used;
    if (m_runLength < ShortestCountedRun) {
        for (int i = 0; i < m_runLength; ++i)
            to[i] = char(m_runByte);
        m_used += m_runLength;
    } else {
        std::memset(to, m_runByte, ShortestCountedRun);
        to[ShortestCountedRun] = char(m_runLength - ShortestCountedRun);
        m_used += ShortestCountedRun + 1;
    }
}

bool ParallelCompressor::write(const uchar *data, qint64 size)
{
    if (m_failed)
        return false;
    const uchar *p = data;
    const uchar *const end = data + size;
    while (p < end) {
        const int c = *p;
        if (c == m_runByte && m_runLength < LongestRun) {
            // The block grows only when a run ends, so the limit needs no check here.
            const qint64 room = std::min<qint64>(end - p, LongestRun - m_runLength);
            qint64 same = 1;
            while (same < room && p[same] == c)
                ++same;
            m_runLength += int(same);
            p += same;
            continue;
        }
        if (m_runLength > 0)
            emitRun();
        m_runByte = c;
        m_runLength = 1;
        ++p;
        if (m_used >= m_limit && !cutBlock())
            return false;
    }
    return true;
}

bool ParallelCompressor::cutBlock()
{
    auto job = std::make_shared<Job>();
    job->runs = m_block.left(m_used);
    m_used = 0;
    const int blockSize = m_blockSize;
    const std::atomic<qint32> *abort = m_abort;
    WorkerPool *pool = &m_pool;
    m_pool.post([job, blockSize, abort, pool] {
        bool ok = false;
        if (abort->load(std::memory_order_relaxed) == 0) {
            ok = compressRuns(job->runs, blockSize, &job->stream);
            const auto *bytes = reinterpret_cast<const uchar *>(job->stream.constData());
            ok = ok && job->stream.size() > HeaderBytes + MagicBits / 8 + 4
                    && readBits(bytes, job->stream.size(), HeaderBits, MagicBits) == BlockMagic;
            if (ok) {
                job->crc = quint32(
                        readBits(bytes, job->stream.size(), HeaderBits + MagicBits, CrcBits));
                const quint64 end = streamBits(job->stream, job->crc);
                ok = end > quint64(HeaderBits + TrailerBits);
                job->bits = ok ? end - HeaderBits - TrailerBits : 0;
            }
        }
        QByteArray().swap(job->runs);
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            job->done = true;
            job->ok = ok;
        }
        pool->done.notify_all();
    });
    m_jobs.push_back(std::move(job));
    return writeDone(false);
}

// Splices finished blocks in order and writes them: every block when all is set, else those
// done and as many as keep the jobs in flight below the bound.
bool ParallelCompressor::writeDone(bool all)
{
    while (!m_jobs.empty()) {
        const std::shared_ptr<Job> job = m_jobs.front();
        const bool mustWait = all || int(m_jobs.size()) >= m_maxJobs;
        {
            std::unique_lock<std::mutex> lock(m_pool.mutex);
            if (!job->done && !mustWait)
                return true;
            m_pool.done.wait(lock, [&] { return job->done; });
        }
        m_jobs.pop_front();
        if (aborted())
            return false;
        if (!job->ok) {
            m_failed = true;
            return false;
        }
        m_out.putBitsFrom(reinterpret_cast<const uchar *>(job->stream.constData()), HeaderBits,
                          job->bits);
        m_combinedCrc = combineCrc(m_combinedCrc, job->crc);
        const QByteArray bytes = m_out.takeBytes();
        if (!m_sink(bytes.constData(), bytes.size())) {
            m_failed = true;
            return false;
        }
    }
    return true;
}

bool ParallelCompressor::finish()
{
    if (m_failed)
        return false;
    if (m_runLength > 0)
        emitRun();
    m_runLength = 0;
    if (m_used > 0 && !cutBlock())
        return false;
    if (!writeDone(true))
        return false;
    m_out.putBits(EndMagic >> 24, 24);
    m_out.putBits(EndMagic & 0xffffff, 24);
    m_out.putBits(m_combinedCrc, CrcBits);
    m_out.pad();
    const QByteArray bytes = m_out.takeBytes();
    return m_sink(bytes.constData(), bytes.size());
}

} // namespace BZip2Blocks
} // namespace TOV
