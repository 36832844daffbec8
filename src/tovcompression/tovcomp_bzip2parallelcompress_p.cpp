// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2parallel_p.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace TOV {
namespace BZip2Blocks {

struct ParallelCompressor::Job
{
    QByteArray runs; // the block in run-length form
    BZip2Coder::EncodedBlock block;
    quint32 crc = 0;
    bool done = false;
    bool ok = false;
};

ParallelCompressor::ParallelCompressor(int threads, int blockSize, bool libbz2,
                                       const std::atomic<qint32> *abort, Sink sink)
    : m_blockSize(blockSize)
    , m_libbz2(libbz2)
    , m_maxJobs(2 * threads)
    , m_abort(abort)
    , m_sink(std::move(sink))
    , m_splitter(blockSize)
    , m_pool(threads)
{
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

bool ParallelCompressor::write(const uchar *data, qint64 size)
{
    if (m_failed)
        return false;
    while (size > 0) {
        const qint64 taken = m_splitter.take(data, size);
        data += taken;
        size -= taken;
        if (m_splitter.full() && !cutBlock())
            return false;
    }
    return true;
}

bool ParallelCompressor::cutBlock()
{
    auto job = std::make_shared<Job>();
    job->runs = QByteArray(reinterpret_cast<const char *>(m_splitter.block()), m_splitter.size());
    job->crc = m_splitter.crc();
    m_splitter.clearBlock();
    const int blockSize = m_blockSize;
    const bool libbz2 = m_libbz2;
    const std::atomic<qint32> *abort = m_abort;
    WorkerPool *pool = &m_pool;
    m_pool.post([job, blockSize, libbz2, abort, pool] {
        bool ok = false;
        if (abort->load(std::memory_order_relaxed) == 0) {
            if (libbz2) {
                quint32 crc = 0;
                ok = libbz2Block(job->runs, blockSize, &job->block, &crc) && crc == job->crc;
            } else {
                const auto *runs = reinterpret_cast<const uchar *>(job->runs.constData());
                ok = BZip2Coder::encodeBlock(runs, qint32(job->runs.size()), job->crc, blockSize,
                                             &job->block);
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
        m_out.putBitsFrom(reinterpret_cast<const uchar *>(job->block.bytes.constData()), 0,
                          job->block.bits);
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
    m_splitter.closeRun();
    if (m_splitter.size() > 0 && !cutBlock())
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
