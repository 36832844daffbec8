// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2parallel_p.h"

#include "tovcomp_bzip2state_p.h"

#include <QtCore/QIODevice>

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace TOV {
namespace BZip2Blocks {

namespace {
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

// A block candidate decoded as a one-block stream on a worker.
struct ParallelDecompressor::DecodeJob
{
    quint64 start = 0;
    quint64 end = 0;
    int level = 0;
    quint32 crc = 0;
    BlockStream block; // the worker's
    // Under the handover's mutex: output not taken yet, and the end.
    std::deque<QByteArray> pieces;
    DecodedBlock result;
    bool done = false;
    bool dropped = false;
    // The reading thread's: output taken.
    qint64 delivered = 0;
};

ParallelDecompressor::ParallelDecompressor(QIODevice *device, qint64 readSize, int threads,
                                           const std::atomic<qint32> *abort, Handover &handover)
    : m_device(device)
    , m_readSize(readSize)
    , m_threads(threads)
    , m_abort(abort)
    , m_handover(handover)
{
    {
        std::lock_guard<std::mutex> lock(m_handover.mutex);
        m_handover.closing = false;
    }
    // Every block in flight gets an equal share of the budget, in pieces of at most
    // LargestPiece: more threads, smaller pieces.
    const qint64 jobs = 2 * qint64(m_threads);
    m_pieceBytes = std::clamp(DecodedBudget / jobs, SmallestPiece, LargestPiece);
    m_maxPieces = size_t(std::clamp(DecodedBudget / (jobs * m_pieceBytes), qint64(1),
                                    MostPiecesPerBlock));
    m_pool = std::make_unique<WorkerPool>(m_threads);
}

ParallelDecompressor::~ParallelDecompressor()
{
    // Workers waiting for their output to be taken stop; the pool waits for them.
    {
        std::lock_guard<std::mutex> lock(m_handover.mutex);
        m_handover.closing = true;
    }
    m_handover.wakeWorkers();
    m_decodeJobs.clear();
    m_current.reset();
    m_pool.reset();
}

bool ParallelDecompressor::aborted() const
{
    return m_abort->load(std::memory_order_relaxed) != 0;
}

qint64 ParallelDecompressor::take(char *data, qint64 maxSize)
{
    const qint64 n = std::min(maxSize, m_ready.size() - m_readyAt);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_ready.constData() + m_readyAt, size_t(n));
    m_readyAt += n;
    if (m_readyAt == m_ready.size()) {
        recycle();
        m_readyAt = 0;
    }
    return n;
}

bool ParallelDecompressor::readMore()
{
    if (m_inEnded)
        return false;
    const qsizetype at = m_in.size();
    m_in.resize(at + m_readSize);
    const qint64 got = m_device->read(m_in.data() + at, m_readSize);
    m_in.resize(at + std::max<qint64>(got, 0));
    if (got <= 0) {
        m_inEnded = true;
        m_inFailed = got < 0;
    }
    scan();
    return got > 0;
}

void ParallelDecompressor::scan()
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
        for (const quint64 magic : {BlockMagic, EndMagic}) {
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
            if (value != BlockMagic && value != EndMagic)
                continue;
            const quint64 bit = quint64(i) * 8 + quint64(shift);
            if (bit + MagicBits <= endBit)
                m_marks.push_back({(m_inBase * 8) + bit, value == EndMagic});
        }
    }
    m_scanned = m_inBase + quint64(std::max<qint64>(i, qint64(m_scanned - m_inBase)));
}

// Whether the input holds \a bit (exclusive end), reading ahead for it; false when it ends first.
bool ParallelDecompressor::available(quint64 bit)
{
    // Searched up to the bit as well, so that a magic starting before it is known.
    while (inputEndBit() < bit + 64 || m_scanned * 8 + 64 < bit) {
        if (!readMore())
            break;
    }
    return bit <= inputEndBit();
}

const ParallelDecompressor::Mark *ParallelDecompressor::markAt(quint64 bit)
{
    available(bit + MagicBits);
    while (!m_marks.empty() && m_marks.front().bit < bit)
        m_marks.pop_front();
    return !m_marks.empty() && m_marks.front().bit == bit ? &m_marks.front() : nullptr;
}

// The first magic after \a bit, reading ahead up to \a limit.
const ParallelDecompressor::Mark *ParallelDecompressor::markAfter(quint64 bit, quint64 limit)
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

std::shared_ptr<ParallelDecompressor::DecodeJob>
ParallelDecompressor::makeJob(quint64 start, quint64 end, int level)
{
    auto job = std::make_shared<DecodeJob>();
    job->start = start;
    job->end = end;
    job->level = level;
    const quint64 from = start - m_inBase * 8;
    job->crc = quint32(readBits(inputBytes(), m_in.size(),
                                             from + MagicBits, CrcBits));
    job->block = wrapBlock(inputBytes(), from, end - start, level, job->crc);
    return job;
}

void ParallelDecompressor::post(const std::shared_ptr<DecodeJob> &job)
{
    const std::atomic<qint32> *abort = m_abort;
    Handover *handover = &m_handover;
    const qint64 pieceBytes = m_pieceBytes;
    const size_t maxPieces = m_maxPieces;
    m_pool->post([job, abort, handover, pieceBytes, maxPieces] {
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
        DecodedBlock result;
        if (!skip)
            result = decodeBlock(job->block, std::move(first), pieceBytes, abort, sink);
        job->block = BlockStream();
        {
            std::lock_guard<std::mutex> lock(handover->mutex);
            job->result = result;
            job->done = true;
        }
        handover->produced.notify_all();
    });
}

void ParallelDecompressor::Handover::wakeWorkers()
{
    taken.notify_all();
    produced.notify_all();
}

// A job whose output is no longer wanted: its worker stops at its next piece.
void ParallelDecompressor::drop(const std::shared_ptr<DecodeJob> &job)
{
    {
        std::lock_guard<std::mutex> lock(m_handover.mutex);
        job->dropped = true;
        job->pieces.clear();
    }
    m_handover.taken.notify_all();
}

// The piece just read goes back to the workers, as long as the budget has room for it.
void ParallelDecompressor::recycle()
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

void ParallelDecompressor::dropJobs()
{
    for (const std::shared_ptr<DecodeJob> &job : m_decodeJobs)
        drop(job);
    m_decodeJobs.clear();
    if (m_current)
        drop(m_current);
    m_current.reset();
}

// Starts workers on the block candidates after the last one started, up to two per thread.
void ParallelDecompressor::dispatch()
{
    const qsizetype maximumJobs = 2 * m_threads;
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
                    qint64(alignedToByte(start->bit + MagicBits + CrcBits)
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

void ParallelDecompressor::compact()
{
    const quint64 keep = std::min(m_pos / 8, m_scanned);
    if (keep < m_inBase + quint64(CompactThreshold))
        return;
    const qint64 drop = qint64(keep - m_inBase);
    m_in.remove(0, drop);
    m_inBase = keep;
}

// Hands the rest to the decoder of one thread from \a bit: at a stream's start as it is, inside
// a stream behind a header of its own with the rest of the input realigned.
ParallelDecompressor::Step ParallelDecompressor::fallBack(quint64 bit)
{
    dropJobs();
    m_marks.clear();
    m_fallback = Fallback();
    const qint64 from = qint64(bit / 8 - m_inBase);
    if (!m_inStream) {
        m_fallback.feed = m_in.mid(from);
    } else {
        BitWriter writer;
        writer.putBits('B', 8);
        writer.putBits('Z', 8);
        writer.putBits('h', 8);
        writer.putBits(quint64('0' + m_level), 8);
        // A filler block ahead of the rest puts it at the bit offset it has in the input, so
        // that the input's bytes follow as they are, with no bit made up at the end.
        const int offset = int(bit % 8);
        qint64 next = from;
        if (offset != 0) {
            const FillerBlock &filler = fillerBlock(offset);
            writer.putBitsFrom(reinterpret_cast<const uchar *>(filler.stream.constData()),
                               HeaderBytes * 8, filler.bits);
            writer.putBitsFrom(inputBytes(), bit - m_inBase * 8, quint64(8 - offset));
            m_fallback.skipOutput = filler.plainBytes;
            ++next;
        }
        writer.bytes().append(m_in.constData() + next, m_in.size() - next);
        m_fallback.feed = writer.takeBytes();
    }
    m_in.clear();
    m_fallback.afterStream = !m_inStream && !m_firstStream;
    m_fallback.inputEnded = m_inEnded;
    m_fallback.inputFailed = m_inFailed;
    return Step::Fallback;
}

ParallelDecompressor::Step ParallelDecompressor::advance()
{
    if (m_current)
        return nextPiece();
    if (!m_inStream) {
        const quint64 headerEnd = m_pos + HeaderBytes * 8;
        const bool whole = available(headerEnd + MagicBits);
        const qint64 at = qint64(m_pos / 8 - m_inBase);
        if (!m_firstStream && !m_inFailed && at >= m_in.size() && m_inEnded)
            return Step::End;
        const char *h = m_in.constData() + at;
        if (whole && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9'
            && markAt(headerEnd)) {
            m_level = h[3] - '0';
            m_combinedCrc = 0;
            m_pos = headerEnd;
            m_inStream = true;
            return Step::Progress;
        }
        return fallBack(m_pos);
    }
    const Mark *mark = markAt(m_pos);
    if (!mark)
        return fallBack(m_pos);
    if (mark->end) {
        const quint64 crcEnd = m_pos + MagicBits + CrcBits;
        if (!available(crcEnd))
            return fallBack(m_pos);
        const quint32 stored = quint32(
                readBits(inputBytes(), m_in.size(), m_pos - m_inBase * 8 + MagicBits, CrcBits));
        if (stored != m_combinedCrc) {
            m_failure = BZip2State::streamErrorText(BZ_DATA_ERROR);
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
ParallelDecompressor::Step ParallelDecompressor::nextPiece()
{
    const std::shared_ptr<DecodeJob> job = m_current;
    {
        std::unique_lock<std::mutex> lock(m_handover.mutex);
        m_handover.produced.wait(lock, [&] {
            return !job->pieces.empty() || job->done
                    || aborted();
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
    if (aborted())
        return Step::Failed;
    m_current.reset();
    if (job->result.ok) {
        m_combinedCrc = combineCrc(m_combinedCrc, job->crc);
        m_pos = job->end;
        compact();
        dispatch();
        return Step::Progress;
    }
    if (job->delivered > 0) {
        // Output comes only from the block's own bits: the decoder of one thread fails on
        // them as well, after the same bytes.
        const Step step = fallBack(m_pos);
        m_fallback.skipOutput += job->delivered;
        return step;
    }
    return retryBlock(job);
}

/*
    The block at m_pos did not decode as a candidate: a magic inside the block by chance, or a
    job with another stream's block size. Decoded here with the next few ends, the output
    dropped; a candidate that decodes is decoded again by a worker for its output.
*/
ParallelDecompressor::Step ParallelDecompressor::retryBlock(const std::shared_ptr<DecodeJob> &failed)
{
    quint64 end = failed ? failed->end : m_pos;
    std::shared_ptr<DecodeJob> job;
    const auto discard = [](QByteArray &, bool) { return true; };
    for (int attempt = 0; attempt <= MaximumExtensions; ++attempt) {
        const Mark *next = markAfter(end, m_pos + MaximumBlockBytes * 8);
        if (!next)
            break;
        end = next->bit;
        auto candidate = makeJob(m_pos, end, m_level);
        if (decodeBlock(candidate->block, QByteArray(), m_pieceBytes, m_abort, discard)
                    .ok) {
            job = candidate;
            break;
        }
    }
    if (aborted())
        return Step::Failed;
    if (!job)
        return fallBack(m_pos);
    dropJobs();
    post(job);
    m_current = job;
    dispatch();
    return nextPiece();
}

} // namespace BZip2Blocks
} // namespace TOV
