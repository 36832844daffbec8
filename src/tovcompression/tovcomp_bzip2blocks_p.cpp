// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2blocks_p.h"
#include "tovcomp_bzip2decoder_p.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace TOV {
namespace BZip2Blocks {

namespace {
// Expanded input handed to libbz2 per call, and compressed output grown per step.
constexpr int ExpandChunk = 64 * 1024;
constexpr int OutputStep = 256 * 1024;
// The bits libbz2 puts after the block: end magic and combined CRC.
constexpr int TrailerBits = MagicBits + CrcBits;
constexpr int HeaderBits = HeaderBytes * 8;
} // namespace

quint64 readBits(const uchar *data, qint64 size, quint64 pos, int count)
{
    quint64 value = 0;
    qint64 byte = qint64(pos / 8);
    int skip = int(pos % 8);
    int taken = 0;
    while (taken < count + skip) {
        value = (value << 8) | (byte < size ? data[byte] : 0);
        ++byte;
        taken += 8;
    }
    value >>= taken - count - skip;
    return count >= 64 ? value : value & ((quint64(1) << count) - 1);
}

void BitWriter::putBits(quint64 value, int count)
{
    while (count > 0) {
        const int now = std::min(count, 8);
        count -= now;
        m_pending = (m_pending << now) | quint32((value >> count) & ((1u << now) - 1));
        m_pendingBits += now;
        if (m_pendingBits >= 8) {
            m_pendingBits -= 8;
            m_bytes.append(char(m_pending >> m_pendingBits));
            m_pending &= (1u << m_pendingBits) - 1;
        }
    }
}

void BitWriter::putBitsFrom(const uchar *src, quint64 startBit, quint64 count)
{
    const int lead = int((8 - startBit % 8) % 8);
    if (lead > 0) {
        const int now = int(std::min<quint64>(count, quint64(lead)));
        putBits((src[startBit / 8] >> (lead - now)) & ((1u << now) - 1), now);
        startBit += now;
        count -= now;
    }
    const uchar *from = src + startBit / 8;
    const qint64 whole = qint64(count / 8);
    const qsizetype at = m_bytes.size();
    m_bytes.resize(at + whole);
    uchar *to = reinterpret_cast<uchar *>(m_bytes.data()) + at;
    if (m_pendingBits == 0) {
        std::memcpy(to, from, size_t(whole));
    } else {
        const int keep = m_pendingBits;
        quint32 pending = m_pending;
        for (qint64 i = 0; i < whole; ++i) {
            const quint32 b = from[i];
            to[i] = uchar((pending << (8 - keep)) | (b >> keep));
            pending = b & ((1u << keep) - 1);
        }
        m_pending = pending;
    }
    const int rest = int(count % 8);
    if (rest > 0)
        putBits(from[whole] >> (8 - rest), rest);
}

void BitWriter::pad()
{
    if (m_pendingBits > 0)
        putBits(0, 8 - m_pendingBits);
}

QByteArray BitWriter::takeBytes()
{
    QByteArray taken;
    taken.swap(m_bytes);
    return taken;
}

WorkerPool::WorkerPool(int threads)
{
    m_threads.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkerPool::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

quint64 streamBits(const QByteArray &stream, quint32 crc)
{
    const auto *data = reinterpret_cast<const uchar *>(stream.constData());
    const qint64 size = stream.size();
    const quint64 total = quint64(size) * 8;
    for (int padding = 0; padding < 8; ++padding) {
        const quint64 end = total - quint64(padding);
        if (end < quint64(HeaderBits + TrailerBits))
            break;
        if (padding > 0 && readBits(data, size, end, padding) != 0)
            continue;
        if (readBits(data, size, end - TrailerBits, MagicBits) == EndMagic
            && readBits(data, size, end - CrcBits, CrcBits) == crc)
            return end;
    }
    return 0;
}

bool compressRuns(const QByteArray &runs, int blockSize, QByteArray *stream)
{
    bz_stream bz;
    std::memset(&bz, 0, sizeof(bz));
    if (BZ2_bzCompressInit(&bz, blockSize, VerbosityQuiet, DefaultWorkFactor) != BZ_OK)
        return false;
    stream->resize(runs.size() + runs.size() / 64 + OutputStep);
    qint64 produced = 0;
    const auto compress = [&](char *in, int length, int action) {
        bz.next_in = in;
        bz.avail_in = unsigned(length);
        for (;;) {
            if (stream->size() - produced < OutputStep)
                stream->resize(stream->size() + OutputStep);
            bz.next_out = stream->data() + produced;
            bz.avail_out = unsigned(stream->size() - produced);
            const int result = BZ2_bzCompress(&bz, action);
            produced = stream->size() - bz.avail_out;
            if (result == BZ_STREAM_END)
                return true;
            if (result != BZ_RUN_OK && result != BZ_FINISH_OK)
                return false;
            if (action == BZ_RUN && bz.avail_in == 0)
                return true;
        }
    };
    // Expands the run-length form again: four equal bytes are followed by a count.
    char chunk[ExpandChunk + LongestRun + 8];
    int used = 0;
    int previous = -1;
    int same = 0;
    bool ok = true;
    for (const char c : runs) {
        const auto byte = uchar(c);
        if (same == ShortestCountedRun) {
            std::memset(chunk + used, previous, byte);
            used += byte;
            previous = -1;
            same = 0;
        } else {
            chunk[used++] = char(byte);
            same = byte == previous ? same + 1 : 1;
            previous = byte;
        }
        if (used >= ExpandChunk) {
            ok = compress(chunk, used, BZ_RUN);
            used = 0;
            if (!ok)
                break;
        }
    }
    ok = ok && compress(chunk, used, BZ_FINISH);
    BZ2_bzCompressEnd(&bz);
    stream->resize(produced);
    return ok;
}

bool libbz2Block(const QByteArray &runs, int blockSize, BZip2Coder::EncodedBlock *block,
                 quint32 *crc)
{
    QByteArray stream;
    if (!compressRuns(runs, blockSize, &stream))
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(stream.constData());
    if (stream.size() <= HeaderBytes + MagicBits / 8 + 4
        || readBits(bytes, stream.size(), HeaderBits, MagicBits) != BlockMagic)
        return false;
    *crc = quint32(readBits(bytes, stream.size(), HeaderBits + MagicBits, CrcBits));
    const quint64 end = streamBits(stream, *crc);
    if (end <= quint64(HeaderBits + TrailerBits))
        return false;
    block->bits = end - HeaderBits - TrailerBits;
    block->bytes = stream.mid(HeaderBytes);
    return true;
}

// ---- reading ---------------------------------------------------------------------------------

const FillerBlock &fillerBlock(int remainder)
{
    // Short texts give blocks of all lengths modulo 8 within the first few tries.
    static const std::vector<FillerBlock> fillers = [] {
        std::vector<FillerBlock> found(8);
        int missing = 7;
        for (int i = 1; missing > 0 && i < 1000; ++i) {
            // No four equal bytes in a row: compressRuns() would take the fifth for a count.
            const QByteArray plain = QByteArray::number(i) + QByteArray(i % 3 + 1, 'q');
            FillerBlock filler;
            if (!compressRuns(plain, 1, &filler.stream))
                continue;
            const auto *bytes = reinterpret_cast<const uchar *>(filler.stream.constData());
            const quint32 crc =
                    quint32(readBits(bytes, filler.stream.size(), HeaderBits + MagicBits, CrcBits));
            const quint64 end = streamBits(filler.stream, crc);
            if (end <= quint64(HeaderBits + TrailerBits))
                continue;
            filler.bits = end - HeaderBits - TrailerBits;
            filler.crc = crc;
            filler.plainBytes = int(plain.size());
            const int r = int(filler.bits % 8);
            if (r != 0 && found[size_t(r)].bits == 0) {
                found[size_t(r)] = filler;
                --missing;
            }
        }
        return found;
    }();
    return fillers[size_t(remainder & 7)];
}

BlockStream wrapBlock(const uchar *input, quint64 startBit, quint64 bits, int level, quint32 crc)
{
    BlockStream block;
    BitWriter writer;
    writer.bytes().reserve(qsizetype(bits / 8 + 64));
    writer.putBits('B', 8);
    writer.putBits('Z', 8);
    writer.putBits('h', 8);
    writer.putBits(quint64('0' + level), 8);
    quint32 combined = crc;
    const int remainder = int((8 - bits % 8) % 8);
    const FillerBlock *filler = remainder != 0 ? &fillerBlock(remainder) : nullptr;
    if (filler && filler->bits > 0) {
        writer.putBitsFrom(reinterpret_cast<const uchar *>(filler->stream.constData()), HeaderBits,
                           filler->bits);
        block.fillerBytes = filler->plainBytes;
        combined = combineCrc(filler->crc, crc);
    }
    writer.putBitsFrom(input, startBit, bits);
    const bool aligned = !filler || filler->bits > 0;
    block.ownBytes = writer.bytes().size();
    writer.putBits(EndMagic >> 24, 24);
    writer.putBits(EndMagic & 0xffffff, 24);
    writer.putBits(combined, CrcBits);
    writer.pad();
    block.stream = writer.takeBytes();
    // Without a filler the candidate's end shares a byte with the stream's end: no check.
    if (!aligned)
        block.ownBytes = block.stream.size();
    return block;
}

DecodedBlock decodeBlock(const BlockStream &block, QByteArray piece, qint64 pieceBytes,
                         const std::atomic<qint32> *abort, const PieceSink &sink)
{
    DecodedBlock decoded;
    bz_stream bz;
    std::memset(&bz, 0, sizeof(bz));
    BZip2Coder::Decoder decoder;
    decoded.result = decoder.init();
    if (decoded.result != BZ_OK)
        return decoded;
    const qint64 size = block.stream.size();
    // The decoder reads no bit past a block's last symbol before it puts out the block: given only
    // the candidate's bytes at first, output that starts once the rest is given came from
    // symbols that ran on into the appended end.
    bool fedAll = block.ownBytes >= size;
    bz.next_in = const_cast<char *>(block.stream.constData());
    bz.avail_in = unsigned(fedAll ? size : block.ownBytes);
    qint64 skip = block.fillerBytes;
    bool started = false;
    bool stopped = false;
    qint64 filled = 0;
    for (;;) {
        if (abort && abort->load(std::memory_order_relaxed) != 0) {
            stopped = true;
            break;
        }
        if (filled == 0 && piece.size() != pieceBytes)
            piece.resize(pieceBytes);
        const qint64 room = pieceBytes - filled;
        bz.next_out = piece.data() + filled;
        bz.avail_out = unsigned(room);
        decoded.result = decoder.decompress(&bz);
        qint64 got = room - bz.avail_out;
        if (skip > 0 && got > 0) {
            const qint64 drop = std::min(skip, got);
            std::memmove(piece.data() + filled, piece.data() + filled + drop, size_t(got - drop));
            got -= drop;
            skip -= drop;
        }
        if (got > 0) {
            if (!started && fedAll && block.ownBytes < size) {
                // Not this block's output: the candidate ends inside the block.
                decoded.result = BZ_DATA_ERROR;
                break;
            }
            started = true;
        }
        filled += got;
        if (decoded.result == BZ_STREAM_END) {
            decoded.ok = bz.avail_in == 0;
            break;
        }
        if (decoded.result != BZ_OK)
            break;
        if (filled == pieceBytes) {
            if (!sink(piece, false)) {
                stopped = true;
                break;
            }
            filled = 0;
            continue;
        }
        if (bz.avail_in == 0 && bz.avail_out > 0) {
            // Input used up without the end, and nothing more to give.
            if (fedAll)
                break;
            // The candidate's own bytes are used up; the stream's end follows.
            bz.avail_in = unsigned(size - block.ownBytes);
            fedAll = true;
        }
    }
    decoder.end();
    if (decoded.ok && !stopped) {
        piece.resize(filled);
        decoded.ok = sink(piece, true);
    }
    return decoded;
}

} // namespace BZip2Blocks
} // namespace TOV
