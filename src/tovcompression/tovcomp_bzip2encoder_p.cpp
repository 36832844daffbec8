// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2encoder_p.h"

#include "tovcomp_bzip2blocks_p.h"
#include "tovcomp_bzip2crc_p.h"

#include <QtCore/QtEndian>

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace TOV {
namespace BZip2Coder {

namespace {

using BZip2Blocks::BlockMagic;
using BZip2Blocks::EndMagic;
using BZip2Blocks::LongestRun;
using BZip2Blocks::ShortestCountedRun;

constexpr int BlockUnit = 100000;
// A block is closed this many bytes short of its nominal size.
constexpr int BlockSlack = 19;

// The second stage's alphabet: two run symbols, up to 255 move-to-front positions, the end.
constexpr int RunA = 0;
constexpr int RunB = 1;
constexpr int MaxAlphabet = 258;
constexpr int MaxTables = 6;
constexpr int GroupSize = 50;
constexpr int RefinementPasses = 4;
constexpr int LongestCode = 17;
// The costs the initial tables give to the symbols in and outside their part.
constexpr int CheapCost = 0;
constexpr int DearCost = 15;

// Bits, most significant first, into a growing byte array.
class BitSink
{
public:
    void reserve(qint64 more)
    {
        if (m_bytes.size() - m_size < more + 8)
            m_bytes.resize(std::max<qint64>(m_size + more + 8, m_bytes.size() * 3 / 2));
    }
    // count <= 32; value holds no bits above count.
    void put(int count, quint32 value)
    {
        m_acc = (m_acc << count) | value;
        m_count += count;
        if (m_count >= 32) {
            m_count -= 32;
            const quint32 word = quint32(m_acc >> m_count);
            auto *to = reinterpret_cast<uchar *>(m_bytes.data()) + m_size;
            to[0] = uchar(word >> 24);
            to[1] = uchar(word >> 16);
            to[2] = uchar(word >> 8);
            to[3] = uchar(word);
            m_size += 4;
        }
    }
    void putBlock(const EncodedBlock &block)
    {
        const auto *bytes = reinterpret_cast<const uchar *>(block.bytes.constData());
        const quint64 whole = block.bits / 8;
        reserve(qint64(whole) + 8);
        for (quint64 i = 0; i < whole; ++i)
            put(8, bytes[i]);
        const int rest = int(block.bits % 8);
        if (rest > 0)
            put(rest, quint32(bytes[whole] >> (8 - rest)));
    }
    void put48(quint64 value)
    {
        put(24, quint32(value >> 24));
        put(24, quint32(value & 0xffffff));
    }
    quint64 bits() const { return quint64(m_size) * 8 + quint64(m_count); }
    // The whole bytes written; the bits of a byte not yet full stay.
    QByteArray takeWholeBytes()
    {
        moveWholeBytes();
        QByteArray taken = m_bytes.left(m_size);
        m_size = 0;
        return taken;
    }
    // Everything, the last byte padded with zeros.
    QByteArray takeAll()
    {
        reserve(8);
        if (m_count % 8 != 0)
            put(8 - m_count % 8, 0);
        QByteArray taken = takeWholeBytes();
        m_acc = 0;
        return taken;
    }

private:
    void moveWholeBytes()
    {
        reserve(8);
        auto *to = reinterpret_cast<uchar *>(m_bytes.data()) + m_size;
        while (m_count >= 8) {
            m_count -= 8;
            *to++ = uchar(m_acc >> m_count);
            ++m_size;
        }
    }

    QByteArray m_bytes;
    qint64 m_size = 0;
    quint64 m_acc = 0;
    int m_count = 0;
};

/*
    Code lengths for frequencies, the way bzip2 builds them: a Huffman tree over weights that
    carry the subtree's depth in their low byte, so that among equal weights the shallower
    subtree is taken first; when a code comes out longer than maxLength, the weights are
    flattened (halved, plus one) and the tree built again.
*/
void makeCodeLengths(uchar *lengths, const qint32 *freq, int alphabet, int maxLength)
{
    qint32 heap[MaxAlphabet + 2];
    qint32 weight[MaxAlphabet * 2];
    qint32 parent[MaxAlphabet * 2];
    for (int i = 0; i < alphabet; ++i)
        weight[i + 1] = (freq[i] == 0 ? 1 : freq[i]) << 8;

    const auto up = [&](int at) {
        const qint32 node = heap[at];
        while (weight[node] < weight[heap[at >> 1]]) {
            heap[at] = heap[at >> 1];
            at >>= 1;
        }
        heap[at] = node;
    };
    for (;;) {
        int nodes = alphabet;
        int heapSize = 0;
        heap[0] = 0;
        weight[0] = 0;
        parent[0] = -2;
        for (int i = 1; i <= alphabet; ++i) {
            parent[i] = -1;
            heap[++heapSize] = i;
            up(heapSize);
        }
        const auto popSmallest = [&] {
            const qint32 smallest = heap[1];
            heap[1] = heap[heapSize--];
            int at = 1;
            const qint32 node = heap[at];
            for (;;) {
                int child = at << 1;
                if (child > heapSize)
                    break;
                if (child < heapSize && weight[heap[child + 1]] < weight[heap[child]])
                    ++child;
                if (weight[node] < weight[heap[child]])
                    break;
                heap[at] = heap[child];
                at = child;
            }
            heap[at] = node;
            return smallest;
        };
        while (heapSize > 1) {
            const qint32 a = popSmallest();
            const qint32 b = popSmallest();
            ++nodes;
            parent[a] = parent[b] = nodes;
            const qint32 depth = 1 + std::max(weight[a] & 0xff, weight[b] & 0xff);
            weight[nodes] = ((weight[a] & ~0xff) + (weight[b] & ~0xff)) | depth;
            parent[nodes] = -1;
            heap[++heapSize] = nodes;
            up(heapSize);
        }
        bool tooLong = false;
        for (int i = 1; i <= alphabet; ++i) {
            int depth = 0;
            for (int k = i; parent[k] >= 0; k = parent[k])
                ++depth;
            lengths[i - 1] = uchar(depth);
            tooLong = tooLong || depth > maxLength;
        }
        if (!tooLong)
            return;
        for (int i = 1; i <= alphabet; ++i)
            weight[i] = (1 + (weight[i] >> 8) / 2) << 8;
    }
}

// Canonical codes: shortest first, and in symbol order within a length.
void assignCodes(quint32 *codes, const uchar *lengths, int alphabet)
{
    int shortest = 32;
    int longest = 0;
    for (int i = 0; i < alphabet; ++i) {
        shortest = std::min<int>(shortest, lengths[i]);
        longest = std::max<int>(longest, lengths[i]);
    }
    quint32 next = 0;
    for (int length = shortest; length <= longest; ++length) {
        for (int i = 0; i < alphabet; ++i) {
            if (lengths[i] == length)
                codes[i] = next++;
        }
        next <<= 1;
    }
}

} // namespace


/*
    One block from its run-length form to its bits. The block sort of bzip2 orders the cyclic
    rotations of the block. Rotated to its least rotation, a block that is no power of a shorter
    string is a Lyndon word, whose suffixes sort as its rotations do: a suffix sorter gives the
    order. A block u^k has k equal copies of each rotation of u, and where libbz2's sort leaves
    the original among its copies depends on how it got there (for 0001 repeated k times it is
    near the middle, for abcde last): libbz2 encodes such blocks, which long runs of one byte
    make.
*/
class BlockEncoder
{
public:
    bool encode(const uchar *runs, qint32 size, quint32 crc, int blockSize, BitSink &out);

private:
    bool sortRotations(const uchar *runs, qint32 size);
    enum class PairSort { Sorted, Periodic, GaveUp };
    PairSort sortByPairs(qint32 size);
    void moveToFront();
    void sendSymbols(BitSink &out);

    // Scratch of one block, kept between blocks.
    std::unique_ptr<uchar[]> m_doubled;
    std::unique_ptr<saidx_t[]> m_work; // the suffix array, then the symbols
    std::vector<qint32> m_buckets;
    qint32 m_capacity = 0;
    // The block from its least rotation on, and where the block itself starts in it.
    const uchar *m_rotated = nullptr;
    qint32 m_size = 0;
    qint32 m_originPosition = 0;

    qint32 m_origin = 0;
    bool m_inUse[256];
    int m_inUseCount = 0;
    quint16 *m_symbols = nullptr;
    qint32 m_symbolCount = 0;
    qint32 m_freq[MaxAlphabet];
};

bool BlockEncoder::sortRotations(const uchar *runs, qint32 n)
{
    if (n > m_capacity) {
        // The block twice over, so that any rotation is a plain stretch; a word's slack.
        m_doubled.reset(new uchar[size_t(n) * 2 + sizeof(quint64)]);
        m_work.reset(new saidx_t[size_t(n)]);
        m_capacity = n;
    }
    uchar *const doubled = m_doubled.get();
    std::memcpy(doubled, runs, size_t(n));
    std::memcpy(doubled + n, runs, size_t(n));
    std::memset(doubled + 2 * qint64(n), 0, sizeof(quint64));
    switch (sortByPairs(n)) {
    case PairSort::Sorted:
        m_rotated = doubled;
        m_originPosition = 0;
        m_size = n;
        return true;
    case PairSort::Periodic:
        return false;
    case PairSort::GaveUp:
        break;
    }

    // The least rotation: two candidates compared, a word at a time, until one loses. Only a
    // block that is a power of a shorter string has two equal rotations (k reaches n): their
    // order, and so the origin pointer, is an artifact of libbz2's sort, which encodes them.
    qint32 i = 0;
    qint32 j = 1;
    qint32 k = 0;
    while (i < n && j < n && k < n) {
        // Most challengers lose on their first byte: passed over in a tight loop.
        if (j > i) {
            const uchar first = doubled[i];
            while (j < n && doubled[j] > first)
                ++j;
            if (j >= n)
                break;
        } else {
            const uchar first = doubled[j];
            while (i < n && doubled[i] > first)
                ++i;
            if (i >= n)
                break;
        }
        const uchar *a = doubled + i;
        const uchar *b = doubled + j;
        while (k + 8 <= n) {
            quint64 wa;
            quint64 wb;
            std::memcpy(&wa, a + k, sizeof(wa));
            std::memcpy(&wb, b + k, sizeof(wb));
            if (wa != wb)
                break;
            k += 8;
        }
        while (k < n && a[k] == b[k])
            ++k;
        if (k >= n)
            break;
        if (a[k] > b[k])
            i += k + 1;
        else
            j += k + 1;
        if (i == j)
            ++j;
        k = 0;
    }
    if (k >= n)
        return false;
    const qint32 start = std::min(i, j);
    m_rotated = doubled + start;
    m_originPosition = n - start == n ? 0 : n - start;
    saidx_t *const sa = m_work.get();
    divsufsort(m_rotated, sa, n);
    m_size = n;
    return true;
}

/*
    Bytes with little repetition in them (compressed or random data) sort faster by their first
    two bytes and short comparisons of whole rotations than by the suffix sorter, which is for
    the rest: given up on a block with a large bucket, or when comparisons run long.
*/
BlockEncoder::PairSort BlockEncoder::sortByPairs(qint32 n)
{
    constexpr qint32 LargestBucket = 64;
    constexpr qint64 WordComparesPerByte = 8;
    const uchar *const d = m_doubled.get();
    m_buckets.assign(65536 + 1, 0);
    qint32 *const bucket = m_buckets.data();
    for (qint32 i = 0; i < n; ++i)
        ++bucket[(d[i] << 8 | d[i + 1]) + 1];
    for (int key = 1; key <= 65536; ++key) {
        if (bucket[key] > LargestBucket)
            return PairSort::GaveUp;
        bucket[key] += bucket[key - 1];
    }
    saidx_t *const sa = m_work.get();
    for (qint32 i = 0; i < n; ++i)
        sa[bucket[d[i] << 8 | d[i + 1]]++] = i;

    // Within a bucket the rotations agree on two bytes; the rest is compared a word at a time,
    // as big-endian numbers. Two rotations that agree on all n bytes make the block periodic.
    qint64 budget = WordComparesPerByte * qint64(n);
    bool equal = false;
    const auto less = [&](qint32 a, qint32 b) {
        const uchar *pa = d + a;
        const uchar *pb = d + b;
        qint32 k = 2;
        for (; k + 8 <= n; k += 8) {
            --budget;
            const quint64 wa = qFromBigEndian<quint64>(pa + k);
            const quint64 wb = qFromBigEndian<quint64>(pb + k);
            if (wa != wb)
                return wa < wb;
        }
        for (; k < n; ++k) {
            if (pa[k] != pb[k])
                return pa[k] < pb[k];
        }
        equal = true;
        return false;
    };
    qint32 from = 0;
    for (int key = 0; key < 65536; ++key) {
        const qint32 to = bucket[key];
        for (qint32 x = from + 1; x < to; ++x) {
            const saidx_t moving = sa[x];
            qint32 y = x;
            while (y > from && less(moving, sa[y - 1])) {
                sa[y] = sa[y - 1];
                --y;
            }
            sa[y] = moving;
            if (equal)
                return PairSort::Periodic;
            if (budget < 0)
                return PairSort::GaveUp;
        }
        from = to;
    }
    return PairSort::Sorted;
}

void BlockEncoder::moveToFront()
{
    uchar toSeq[256];
    m_inUseCount = 0;
    for (int c = 0; c < 256; ++c) {
        if (m_inUse[c])
            toSeq[c] = uchar(m_inUseCount++);
    }
    const int endOfBlock = m_inUseCount + 1;
    std::fill(m_freq, m_freq + MaxAlphabet, 0);
    uchar order[256];
    for (int c = 0; c < 256; ++c)
        order[c] = uchar(c);

    // The symbols overwrite the suffix array, which is done with: 2 bytes each against 4.
    m_symbols = reinterpret_cast<quint16 *>(m_work.get());
    quint16 *out = m_symbols;
    qint32 zeros = 0;
    const auto flushZeros = [&] {
        // A run of zeros as a bijective base-2 number in RUNA (1) and RUNB (2).
        --zeros;
        for (;;) {
            const quint16 symbol = (zeros & 1) ? RunB : RunA;
            *out++ = symbol;
            ++m_freq[symbol];
            if (zeros < 2)
                break;
            zeros = (zeros - 2) / 2;
        }
        zeros = 0;
    };
    // The transform is read off the sorted order as it goes: each symbol written lies below
    // the entry of the suffix array still to be read.
    const saidx_t *const order0 = m_work.get();
    const uchar *const rotated = m_rotated;
    const qint32 n = m_size;
    for (qint32 r = 0; r < n; ++r) {
        const qint32 s = order0[r];
        if (s == m_originPosition)
            m_origin = r;
        const uchar c = toSeq[rotated[s == 0 ? n - 1 : s - 1]];
        if (order[0] == c) {
            ++zeros;
            continue;
        }
        if (zeros > 0)
            flushZeros();
        // Text finds most symbols among the first few; noise anywhere, where a vectorised
        // search and move beat a byte at a time.
        int pos;
        if (order[1] == c) {
            pos = 1;
        } else if (order[2] == c) {
            pos = 2;
        } else if (order[3] == c) {
            pos = 3;
        } else {
            pos = int(static_cast<const uchar *>(std::memchr(order + 4, c, 256 - 4)) - order);
        }
        std::memmove(order + 1, order, size_t(pos));
        order[0] = c;
        *out++ = quint16(pos + 1);
        ++m_freq[pos + 1];
    }
    if (zeros > 0)
        flushZeros();
    *out++ = quint16(endOfBlock);
    ++m_freq[endOfBlock];
    m_symbolCount = qint32(out - m_symbols);
}

void BlockEncoder::sendSymbols(BitSink &out)
{
    const int alphabet = m_inUseCount + 2;
    const qint32 count = m_symbolCount;
    const quint16 *const symbols = m_symbols;
    int tables;
    if (count < 200)
        tables = 2;
    else if (count < 600)
        tables = 3;
    else if (count < 1200)
        tables = 4;
    else if (count < 2400)
        tables = 5;
    else
        tables = 6;

    uchar lengths[MaxTables][MaxAlphabet];
    for (int t = 0; t < tables; ++t)
        std::fill(lengths[t], lengths[t] + alphabet, uchar(DearCost));

    // Initial tables: the alphabet cut into parts of about equal frequency.
    {
        int partsLeft = tables;
        qint32 remaining = count;
        int first = 0;
        while (partsLeft > 0) {
            const qint32 target = remaining / partsLeft;
            int last = first - 1;
            qint32 got = 0;
            while (got < target && last < alphabet - 1) {
                ++last;
                got += m_freq[last];
            }
            if (last > first && partsLeft != tables && partsLeft != 1
                && (tables - partsLeft) % 2 == 1) {
                got -= m_freq[last];
                --last;
            }
            for (int v = 0; v < alphabet; ++v)
                lengths[partsLeft - 1][v] = uchar(v >= first && v <= last ? CheapCost : DearCost);
            --partsLeft;
            first = last + 1;
            remaining -= got;
        }
    }

    const qint32 groups = (count + GroupSize - 1) / GroupSize;
    std::unique_ptr<uchar[]> selectors(new uchar[size_t(groups)]);
    qint32 freq[MaxTables][MaxAlphabet];
    for (int pass = 0; pass < RefinementPasses; ++pass) {
        for (int t = 0; t < tables; ++t)
            std::fill(freq[t], freq[t] + alphabet, 0);
        // The costs of three tables in 16-bit lanes of one word: a group costs at most 850.
        quint64 packed[2][MaxAlphabet];
        for (int v = 0; v < alphabet; ++v) {
            packed[0][v] = quint64(lengths[0][v]) | quint64(lengths[1][v]) << 16
                    | (tables > 2 ? quint64(lengths[2][v]) << 32 : 0);
            packed[1][v] = (tables > 3 ? quint64(lengths[3][v]) : 0)
                    | (tables > 4 ? quint64(lengths[4][v]) << 16 : 0)
                    | (tables > 5 ? quint64(lengths[5][v]) << 32 : 0);
        }
        for (qint32 grp = 0; grp < groups; ++grp) {
            const qint32 from = grp * GroupSize;
            const qint32 to = std::min(from + GroupSize, count);
            quint64 low = 0;
            quint64 high = 0;
            for (qint32 i = from; i < to; ++i) {
                low += packed[0][symbols[i]];
                high += packed[1][symbols[i]];
            }
            const quint32 cost[MaxTables] = { quint32(low & 0xffff), quint32((low >> 16) & 0xffff),
                                              quint32((low >> 32) & 0xffff), quint32(high & 0xffff),
                                              quint32((high >> 16) & 0xffff),
                                              quint32((high >> 32) & 0xffff) };
            int best = 0;
            for (int t = 1; t < tables; ++t) {
                if (cost[t] < cost[best])
                    best = t;
            }
            selectors[grp] = uchar(best);
            for (qint32 i = from; i < to; ++i)
                ++freq[best][symbols[i]];
        }
        for (int t = 0; t < tables; ++t)
            makeCodeLengths(lengths[t], freq[t], alphabet, LongestCode);
    }

    quint32 codes[MaxTables][MaxAlphabet];
    for (int t = 0; t < tables; ++t)
        assignCodes(codes[t], lengths[t], alphabet);

    // Bounds: symbols of at most 17 bits, selectors of at most 6, code lengths moving by up to
    // 16 steps of 2 bits, and the map.
    out.reserve(qint64(count) * LongestCode / 8 + groups + tables * alphabet * 33 / 8 + 1024);
    // Which byte values occur: sixteen ranges, then the values of each range that occurs.
    quint32 ranges = 0;
    for (int r = 0; r < 16; ++r) {
        bool any = false;
        for (int c = r * 16; c < r * 16 + 16; ++c)
            any = any || m_inUse[c];
        ranges = (ranges << 1) | (any ? 1 : 0);
    }
    out.put(16, ranges);
    for (int r = 0; r < 16; ++r) {
        if (!(ranges & (0x8000u >> r)))
            continue;
        quint32 bits = 0;
        for (int c = r * 16; c < r * 16 + 16; ++c)
            bits = (bits << 1) | (m_inUse[c] ? 1 : 0);
        out.put(16, bits);
    }

    // The selectors, move-to-front coded in unary.
    out.put(3, quint32(tables));
    out.put(15, quint32(groups));
    uchar tableOrder[MaxTables];
    for (int t = 0; t < tables; ++t)
        tableOrder[t] = uchar(t);
    for (qint32 grp = 0; grp < groups; ++grp) {
        const uchar wanted = selectors[grp];
        int pos = 0;
        while (tableOrder[pos] != wanted)
            ++pos;
        std::memmove(tableOrder + 1, tableOrder, size_t(pos));
        tableOrder[0] = wanted;
        if (pos > 0)
            out.put(pos, (1u << pos) - 1);
        out.put(1, 0);
    }

    // Each table's code lengths, as differences from the one before.
    for (int t = 0; t < tables; ++t) {
        int current = lengths[t][0];
        out.put(5, quint32(current));
        for (int v = 0; v < alphabet; ++v) {
            while (current < lengths[t][v]) {
                out.put(2, 2);
                ++current;
            }
            while (current > lengths[t][v]) {
                out.put(2, 3);
                --current;
            }
            out.put(1, 0);
        }
    }

    for (qint32 grp = 0; grp < groups; ++grp) {
        const uchar *len = lengths[selectors[grp]];
        const quint32 *code = codes[selectors[grp]];
        const qint32 from = grp * GroupSize;
        const qint32 to = std::min(from + GroupSize, count);
        for (qint32 i = from; i < to; ++i)
            out.put(len[symbols[i]], code[symbols[i]]);
    }
}

bool BlockEncoder::encode(const uchar *runs, qint32 size, quint32 crc, int blockSize,
                          BitSink &out)
{
    if (!sortRotations(runs, size)) {
        EncodedBlock block;
        quint32 libbz2Crc = 0;
        const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(runs), size);
        if (!BZip2Blocks::libbz2Block(data, blockSize, &block, &libbz2Crc) || libbz2Crc != crc)
            return false;
        out.putBlock(block);
        return true;
    }
    std::fill(m_inUse, m_inUse + 256, false);
    for (qint32 i = 0; i < size; ++i)
        m_inUse[runs[i]] = true;
    moveToFront();
    out.reserve(64);
    out.put48(BlockMagic);
    out.put(32, crc);
    out.put(1, 0); // not randomised
    out.put(24, quint32(m_origin));
    sendSymbols(out);
    return true;
}

namespace {
// Worker threads keep their scratch for the device's life; they end with it.
BlockEncoder &threadBlockEncoder()
{
    thread_local BlockEncoder encoder;
    return encoder;
}
} // namespace

bool encodeBlock(const uchar *runs, qint32 size, quint32 crc, int blockSize, EncodedBlock *block)
{
    BitSink sink;
    if (!threadBlockEncoder().encode(runs, size, crc, blockSize, sink))
        return false;
    block->bits = sink.bits();
    block->bytes = sink.takeAll();
    return true;
}

BlockSplitter::BlockSplitter(int blockSize)
    : m_limit(qint32(BlockUnit) * blockSize - BlockSlack)
{
    m_block.reset(new uchar[size_t(m_limit + ShortestCountedRun + 1)]);
}

void BlockSplitter::emitRun()
{
    uchar *to = m_block.get() + m_used;
    if (m_runLength < ShortestCountedRun) {
        for (int i = 0; i < m_runLength; ++i)
            to[i] = uchar(m_runByte);
        m_used += m_runLength;
    } else {
        std::memset(to, m_runByte, ShortestCountedRun);
        to[ShortestCountedRun] = uchar(m_runLength - ShortestCountedRun);
        m_used += ShortestCountedRun + 1;
    }
}

qint64 BlockSplitter::take(const uchar *data, qint64 size)
{
    const uchar *p = data;
    const uchar *const end = data + size;
    uchar *const block = m_block.get();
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
        if (m_runLength == 1) {
            // Text and binary data are mostly runs of one: eight at a time while no two
            // neighbours are equal and the block cannot fill.
            const uchar *const from = p;
            while (end - p >= 8 && m_used + 8 < m_limit) {
                const quint64 next = qFromLittleEndian<quint64>(p);
                const quint64 before = (next << 8) | quint64(m_runByte);
                const quint64 same = next ^ before;
                if (((same - 0x0101010101010101ULL) & ~same & 0x8080808080808080ULL) != 0)
                    break;
                qToLittleEndian(before, block + m_used);
                m_used += 8;
                m_runByte = int(next >> 56);
                p += 8;
            }
            if (p != from)
                continue;
            block[m_used++] = uchar(m_runByte);
        } else if (m_runLength > 0) {
            emitRun();
        }
        m_runByte = c;
        m_runLength = 1;
        ++p;
        if (m_used >= m_limit)
            break;
    }
    const qint64 taken = p - data;
    // The open run's bytes count for the block that it ends in; all before it are in blocks.
    const qint64 open = std::min<qint64>(m_runLength, taken);
    if (m_runLength <= taken) {
        crcDeferred();
        m_crc = crcStretch(m_crc, data, taken - open);
    }
    m_deferred += int(open);
    return taken;
}

void BlockSplitter::crcDeferred()
{
    const auto &t = crcTables().table[0];
    for (; m_deferred > 0; --m_deferred)
        m_crc = crcByte(t, m_crc, uchar(m_deferredByte));
    m_deferredByte = m_runByte;
}

quint32 BlockSplitter::crc() const
{
    return ~m_crc;
}

void BlockSplitter::clearBlock()
{
    m_used = 0;
    m_crc = 0xffffffffu;
}

void BlockSplitter::closeRun()
{
    crcDeferred();
    if (m_runLength > 0)
        emitRun();
    m_runLength = 0;
    m_runByte = -1;
}

struct Encoder::Private
{
    enum class Mode { Idle, Running, Finishing };

    explicit Private(int size)
        : blockSize(size)
        , splitter(size)
    {
    }

    enum class Step { Nothing, Progress, Failed };
    Step work(bz_stream *stream, bool finishing);
    bool encodePending();

    const int blockSize;
    BlockSplitter splitter;
    BlockEncoder blocks;
    BitSink sink;
    QByteArray pending;
    qint64 pendingAt = 0;
    quint32 combinedCrc = 0;
    unsigned int expectedInput = 0;
    bool ended = false;
    Mode mode = Mode::Running;
};

bool Encoder::Private::encodePending()
{
    const quint32 crc = splitter.crc();
    if (!blocks.encode(splitter.block(), splitter.size(), crc, blockSize, sink))
        return false;
    combinedCrc = ((combinedCrc << 1) | (combinedCrc >> 31)) ^ crc;
    splitter.clearBlock();
    pending = sink.takeWholeBytes();
    pendingAt = 0;
    return true;
}

Encoder::Private::Step Encoder::Private::work(bz_stream *stream, bool finishing)
{
    Step progress = Step::Nothing;
    for (;;) {
        if (pendingAt < pending.size()) {
            const qint64 now = std::min<qint64>(pending.size() - pendingAt, stream->avail_out);
            if (now > 0) {
                std::memcpy(stream->next_out, pending.constData() + pendingAt, size_t(now));
                stream->next_out += now;
                stream->avail_out -= unsigned(now);
                const quint64 total = (quint64(stream->total_out_hi32) << 32)
                        + stream->total_out_lo32 + quint64(now);
                stream->total_out_lo32 = unsigned(total);
                stream->total_out_hi32 = unsigned(total >> 32);
                pendingAt += now;
                progress = Step::Progress;
            }
            if (pendingAt < pending.size())
                return progress;
        }
        if (ended)
            return progress;
        const qint64 taken = stream->avail_in > 0
                ? splitter.take(reinterpret_cast<const uchar *>(stream->next_in), stream->avail_in)
                : 0;
        if (taken > 0) {
            stream->next_in += taken;
            stream->avail_in -= unsigned(taken);
            const quint64 total = (quint64(stream->total_in_hi32) << 32) + stream->total_in_lo32
                    + quint64(taken);
            stream->total_in_lo32 = unsigned(total);
            stream->total_in_hi32 = unsigned(total >> 32);
            if (finishing)
                expectedInput -= unsigned(taken);
            progress = Step::Progress;
        }
        // As libbz2: the input's end decides before a full block, whose room past its limit
        // takes the open run.
        const bool lastBlock = finishing && stream->avail_in == 0;
        if (!lastBlock && splitter.full()) {
            if (!encodePending())
                return Step::Failed;
            continue;
        }
        if (!lastBlock)
            return progress;
        splitter.closeRun();
        if (splitter.size() > 0 && !encodePending())
            return Step::Failed;
        sink.reserve(16);
        sink.put48(EndMagic);
        sink.put(32, combinedCrc);
        pending = pending.mid(pendingAt) + sink.takeAll();
        pendingAt = 0;
        ended = true;
        progress = Step::Progress;
    }
}

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

int Encoder::init(int blockSize)
{
    if (blockSize < 1 || blockSize > 9)
        return BZ_PARAM_ERROR;
    d = std::make_unique<Private>(blockSize);
    d->sink.reserve(8);
    d->sink.put(24, quint32('B') << 16 | quint32('Z') << 8 | quint32('h'));
    d->sink.put(8, quint32('0' + blockSize));
    return BZ_OK;
}

int Encoder::compress(bz_stream *stream, int action)
{
    if (!d || !stream)
        return BZ_PARAM_ERROR;
    switch (d->mode) {
    case Private::Mode::Idle:
        return BZ_SEQUENCE_ERROR;
    case Private::Mode::Running:
        if (action == BZ_RUN) {
            const Private::Step step = d->work(stream, false);
            return step == Private::Step::Progress ? BZ_RUN_OK
                    : step == Private::Step::Failed ? BZ_MEM_ERROR
                                                    : BZ_PARAM_ERROR;
        }
        if (action != BZ_FINISH)
            return BZ_PARAM_ERROR;
        d->expectedInput = stream->avail_in;
        d->mode = Private::Mode::Finishing;
        break;
    case Private::Mode::Finishing:
        break;
    }
    if (action != BZ_FINISH || d->expectedInput != stream->avail_in)
        return BZ_SEQUENCE_ERROR;
    const Private::Step step = d->work(stream, true);
    if (step != Private::Step::Progress)
        return step == Private::Step::Failed ? BZ_MEM_ERROR : BZ_SEQUENCE_ERROR;
    if (d->expectedInput > 0 || !d->ended || d->pendingAt < d->pending.size())
        return BZ_FINISH_OK;
    d->mode = Private::Mode::Idle;
    return BZ_STREAM_END;
}

void Encoder::end()
{
    d.reset();
}

} // namespace BZip2Coder
} // namespace TOV
