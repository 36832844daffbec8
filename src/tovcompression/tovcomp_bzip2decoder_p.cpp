// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2decoder_p.h"

#include "tovcomp_bzip2crc_p.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

// Blocks that old encoders "randomised" flip bits after a fixed table of distances. libbz2
// exports that table; reading it from there keeps us byte for byte where libbz2 is.
extern "C" int BZ2_rNums[512];

namespace TOV {
namespace BZip2Coder {

namespace {

constexpr int GroupSize = 50;
constexpr int MaxGroups = 6;
constexpr int MaxAlphabet = 258;
constexpr int LongestCode = 20;
// libbz2 1.0.8 reads any count of selectors but keeps this many: enough for 900k symbols.
constexpr int KeptSelectors = 2 + 900000 / GroupSize;
constexpr int LookupBits = 10;
constexpr int RunA = 0;
constexpr int RunB = 1;
// A run of RUNA/RUNB symbols whose weight reaches this is refused, as libbz2 refuses it.
constexpr int LongestRunShift = 21;
constexpr int BlockUnit = 100000;
// Four equal bytes and a count of up to 255 more.
constexpr unsigned int LongestOutputRun = 4 + 255;

// Results of decoding one symbol that are not a symbol.
constexpr int SymbolBad = -1;
constexpr int SymbolNeedsBits = -2;

// A lookup entry: symbol in the low 9 bits, code length above; length 0 means "longer than the
// lookup", symbol BadEntry a bit string that fails.
constexpr quint16 BadEntry = 511;

constexpr uchar BlockHeader[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr uchar EndHeader[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

inline quint64 loadBig64(const uchar *p)
{
    quint64 v;
    std::memcpy(&v, p, sizeof(v));
    return qFromBigEndian(v);
}

inline quint32 peekBits(quint64 bits, int count, int n)
{
    return quint32((bits >> (count - n)) & ((quint64(1) << n) - 1));
}

// One coding table: libbz2's canonical limits, bases and symbol order, and a lookup built by
// the same rule so that both agree on every bit string, the ones that fail included.
struct Group
{
    quint16 lookup[1 << LookupBits];
    qint32 limit[LongestCode + 2];
    qint32 base[LongestCode + 2];
    quint16 perm[MaxAlphabet];
    int minLength = 0;

    void build(const uchar *lengths, int alphabet);
};

void Group::build(const uchar *lengths, int alphabet)
{
    int shortest = 32;
    int longest = 0;
    int perLength[LongestCode + 2] = {};
    for (int i = 0; i < alphabet; ++i) {
        shortest = std::min<int>(shortest, lengths[i]);
        longest = std::max<int>(longest, lengths[i]);
        ++perLength[lengths[i]];
    }
    minLength = shortest;
    int next = 0;
    for (int length = shortest; length <= longest; ++length) {
        for (int i = 0; i < alphabet; ++i) {
            if (lengths[i] == length)
                perm[next++] = quint16(i);
        }
    }
    std::fill(perm + next, perm + MaxAlphabet, quint16(0));
    // below[n]: symbols with codes shorter than n.
    int below[LongestCode + 2] = {};
    for (int n = 1; n <= LongestCode + 1; ++n)
        below[n] = below[n - 1] + perLength[n - 1];
    qint32 codes = 0;
    for (int n = 0; n <= LongestCode + 1; ++n) {
        limit[n] = 0;
        base[n] = below[n];
    }
    for (int n = shortest; n <= longest; ++n) {
        codes += perLength[n];
        limit[n] = codes - 1;
        codes <<= 1;
    }
    for (int n = shortest + 1; n <= longest; ++n)
        base[n] = ((limit[n - 1] + 1) << 1) - below[n];

    for (int v = 0; v < (1 << LookupBits); ++v) {
        quint16 entry = 0;
        for (int n = shortest; n <= LookupBits; ++n) {
            const qint32 code = v >> (LookupBits - n);
            if (code <= limit[n]) {
                const qint32 index = code - base[n];
                const quint16 symbol = (index < 0 || index >= MaxAlphabet) ? BadEntry : perm[index];
                entry = quint16(symbol | (n << 9));
                break;
            }
        }
        lookup[v] = entry;
    }
}

// The canonical rule bit by bit, as far as \a count bits allow; \a used is set to the bits a
// symbol or a failure took.
int decodeCanonical(const Group &g, quint64 bits, int count, int *used)
{
    int n = g.minLength;
    if (count < n)
        return SymbolNeedsBits;
    qint32 code = qint32(peekBits(bits, count, n));
    for (;;) {
        if (n > LongestCode) {
            *used = n;
            return SymbolBad;
        }
        if (code <= g.limit[n])
            break;
        ++n;
        if (count < n)
            return SymbolNeedsBits;
        code = qint32(peekBits(bits, count, n));
    }
    *used = n;
    const qint32 index = code - g.base[n];
    if (index < 0 || index >= MaxAlphabet)
        return SymbolBad;
    return g.perm[index];
}

enum class Phase {
    Magic1,
    Magic2,
    Magic3,
    Magic4,
    BlockHeader,
    BlockCrc,
    RandomBit,
    OrigPtr,
    MapHigh,
    MapLow,
    GroupCount,
    SelectorCount,
    Selectors,
    CodingStart,
    CodingLengths,
    Symbols,
    Output,
    EndHeader,
    StreamCrc,
    Idle,
};

struct FreeDeleter
{
    void operator()(quint32 *p) const { std::free(p); }
};

// The block's entries are read in the order of the output, all over the buffer: a big block
// lies in huge pages where the system gives them, saving a page walk on most reads.
quint32 *allocateBlock(int entries)
{
    constexpr size_t HugePage = 2 * 1024 * 1024;
    const size_t bytes = size_t(entries) * sizeof(quint32);
#ifdef MADV_HUGEPAGE
    if (bytes >= HugePage) {
        // Rounded up to whole huge pages when that adds at most a fifth (block sizes 5 and 9),
        // else only the whole huge pages inside the buffer are asked for.
        const size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
        const size_t size = (rounded - bytes) * 5 <= bytes ? rounded : bytes;
        void *p = nullptr;
        if (posix_memalign(&p, HugePage, size) != 0)
            return nullptr;
        madvise(p, size / HugePage * HugePage, MADV_HUGEPAGE);
        return static_cast<quint32 *>(p);
    }
#endif
    return static_cast<quint32 *>(std::malloc(bytes));
}

void addTotal(unsigned int *lo, unsigned int *hi, qint64 delta)
{
    quint64 total = (quint64(*hi) << 32) | *lo;
    total += quint64(delta);
    *lo = unsigned(total & 0xffffffffu);
    *hi = unsigned(total >> 32);
}

} // namespace

struct Decoder::Private
{
    int decodeStep(bz_stream *s);
    int readHeaders(bz_stream *s);
    bool getBits(bz_stream *s, int n, quint32 *value);
    int readSymbols(bz_stream *s);
    int finishBlock();
    bool writeRuns(bz_stream *s);
    bool writeRandomised(bz_stream *s);
    void startBlockTables();
    inline quint32 fetch()
    {
        // Positions past the block are refused as libbz2 refuses them; the inverse built in
        // finishBlock() never leads there.
        const quint32 entry = m_tt[m_tPos];
        m_tPos = entry >> 8;
        return entry & 0xff;
    }
    inline uchar randomMask()
    {
        if (m_randToGo == 0) {
            m_randToGo = BZ2_rNums[m_randPos];
            if (++m_randPos == 512)
                m_randPos = 0;
        }
        --m_randToGo;
        return m_randToGo == 1 ? 1 : 0;
    }

    Phase m_phase = Phase::Magic1;
    quint64 m_bits = 0;
    int m_count = 0;

    int m_level = 0;
    std::unique_ptr<quint32[], FreeDeleter> m_tt;
    int m_ttSize = 0;

    int m_index = 0;
    int m_j = 0;
    int m_t = 0;
    int m_curr = 0;
    bool m_adjusting = false;

    quint32 m_storedBlockCrc = 0;
    quint32 m_storedStreamCrc = 0;
    quint32 m_streamCrc = 0;
    bool m_randomised = false;
    qint32 m_origPtr = 0;
    quint32 m_used16 = 0;
    bool m_inUse[256] = {};
    uchar m_seqToUnseq[256] = {};
    int m_nInUse = 0;
    int m_alphabet = 0;
    int m_nGroups = 0;
    int m_nSelectors = 0;
    uchar m_selectorMtf[KeptSelectors] = {};
    uchar m_selectors[KeptSelectors] = {};
    uchar m_lengths[MaxGroups][MaxAlphabet] = {};
    Group m_groups[MaxGroups];

    // The symbols of a block.
    const Group *m_group = nullptr;
    int m_groupNo = -1;
    int m_groupPos = 0;
    int m_nblock = 0;
    int m_blockMax = 0;
    int m_runLength = 0;
    int m_runShift = 0;
    uchar m_mtf[256] = {};
    qint32 m_counts[256] = {};

    // The inverse transform and the run-length tail.
    quint32 m_tPos = 0;
    int m_usedCount = 0;
    int m_outLength = 0;
    uchar m_outByte = 0;
    int m_k0 = 0;
    int m_randToGo = 0;
    int m_randPos = 0;
    quint32 m_blockCrc = 0;
};

bool Decoder::Private::getBits(bz_stream *s, int n, quint32 *value)
{
    while (m_count < n) {
        if (s->avail_in == 0)
            return false;
        m_bits = (m_bits << 8) | quint8(*s->next_in);
        m_count += 8;
        ++s->next_in;
        --s->avail_in;
        addTotal(&s->total_in_lo32, &s->total_in_hi32, 1);
    }
    *value = peekBits(m_bits, m_count, n);
    m_count -= n;
    return true;
}

void Decoder::Private::startBlockTables()
{
    for (int t = 0; t < m_nGroups; ++t)
        m_groups[t].build(m_lengths[t], m_alphabet);
    m_blockMax = BlockUnit * m_level;
    m_groupNo = -1;
    m_groupPos = 0;
    m_group = nullptr;
    std::fill(std::begin(m_counts), std::end(m_counts), 0);
    for (int i = 0; i < 256; ++i)
        m_mtf[i] = i < m_nInUse ? m_seqToUnseq[i] : uchar(i);
    m_nblock = 0;
    m_runLength = 0;
    m_runShift = 0;
}

// The stream and block headers and the tables, one field at a time as input comes; BZ_OK
// with Phase::Symbols when the symbols start, BZ_OK when input is needed, or a result.
int Decoder::Private::readHeaders(bz_stream *s)
{
    quint32 v = 0;
    for (;;) {
        switch (m_phase) {
        case Phase::Magic1:
        case Phase::Magic2:
        case Phase::Magic3: {
            static constexpr char Magic[3] = {'B', 'Z', 'h'};
            const int at = int(m_phase) - int(Phase::Magic1);
            if (!getBits(s, 8, &v))
                return BZ_OK;
            if (v != quint32(uchar(Magic[at])))
                return BZ_DATA_ERROR_MAGIC;
            m_phase = Phase(int(m_phase) + 1);
            break;
        }
        case Phase::Magic4: {
            if (!getBits(s, 8, &v))
                return BZ_OK;
            if (v < '1' || v > '9')
                return BZ_DATA_ERROR_MAGIC;
            m_level = int(v - '0');
            const int size = m_level * BlockUnit;
            if (m_ttSize != size) {
                m_tt.reset();
                m_ttSize = 0;
                m_tt.reset(allocateBlock(size));
                if (!m_tt)
                    return BZ_MEM_ERROR;
                m_ttSize = size;
            }
            m_phase = Phase::BlockHeader;
            m_index = 0;
            break;
        }
        case Phase::BlockHeader:
            if (!getBits(s, 8, &v))
                return BZ_OK;
            if (m_index == 0 && v == EndHeader[0]) {
                m_phase = Phase::EndHeader;
                m_index = 1;
                break;
            }
            if (v != BlockHeader[m_index])
                return BZ_DATA_ERROR;
            if (++m_index == 6)
                m_phase = Phase::BlockCrc;
            break;
        case Phase::BlockCrc:
            if (!getBits(s, 32, &v))
                return BZ_OK;
            m_storedBlockCrc = v;
            m_phase = Phase::RandomBit;
            break;
        case Phase::RandomBit:
            if (!getBits(s, 1, &v))
                return BZ_OK;
            m_randomised = v != 0;
            m_phase = Phase::OrigPtr;
            break;
        case Phase::OrigPtr:
            if (!getBits(s, 24, &v))
                return BZ_OK;
            m_origPtr = qint32(v);
            if (m_origPtr > 10 + BlockUnit * m_level)
                return BZ_DATA_ERROR;
            m_phase = Phase::MapHigh;
            break;
        case Phase::MapHigh:
            if (!getBits(s, 16, &v))
                return BZ_OK;
            m_used16 = v;
            m_index = 0;
            std::fill(std::begin(m_inUse), std::end(m_inUse), false);
            m_phase = Phase::MapLow;
            break;
        case Phase::MapLow:
            for (; m_index < 16; ++m_index) {
                if (!(m_used16 & (0x8000u >> m_index)))
                    continue;
                if (!getBits(s, 16, &v))
                    return BZ_OK;
                for (int j = 0; j < 16; ++j) {
                    if (v & (0x8000u >> j))
                        m_inUse[m_index * 16 + j] = true;
                }
            }
            m_nInUse = 0;
            for (int i = 0; i < 256; ++i) {
                if (m_inUse[i])
                    m_seqToUnseq[m_nInUse++] = uchar(i);
            }
            if (m_nInUse == 0)
                return BZ_DATA_ERROR;
            m_alphabet = m_nInUse + 2;
            m_phase = Phase::GroupCount;
            break;
        case Phase::GroupCount:
            if (!getBits(s, 3, &v))
                return BZ_OK;
            m_nGroups = int(v);
            if (m_nGroups < 2 || m_nGroups > MaxGroups)
                return BZ_DATA_ERROR;
            m_phase = Phase::SelectorCount;
            break;
        case Phase::SelectorCount:
            if (!getBits(s, 15, &v))
                return BZ_OK;
            m_nSelectors = int(v);
            if (m_nSelectors < 1)
                return BZ_DATA_ERROR;
            m_index = 0;
            m_j = 0;
            m_phase = Phase::Selectors;
            break;
        case Phase::Selectors: {
            while (m_index < m_nSelectors) {
                if (!getBits(s, 1, &v))
                    return BZ_OK;
                if (v == 0) {
                    // Selectors past what a block can use are read and dropped.
                    if (m_index < KeptSelectors)
                        m_selectorMtf[m_index] = uchar(m_j);
                    ++m_index;
                    m_j = 0;
                } else if (++m_j >= m_nGroups) {
                    return BZ_DATA_ERROR;
                }
            }
            m_nSelectors = std::min(m_nSelectors, KeptSelectors);
            uchar order[MaxGroups];
            for (int i = 0; i < m_nGroups; ++i)
                order[i] = uchar(i);
            for (int i = 0; i < m_nSelectors; ++i) {
                int at = m_selectorMtf[i];
                const uchar front = order[at];
                for (; at > 0; --at)
                    order[at] = order[at - 1];
                order[0] = front;
                m_selectors[i] = front;
            }
            m_t = 0;
            m_phase = Phase::CodingStart;
            break;
        }
        case Phase::CodingStart:
            if (m_t == m_nGroups) {
                startBlockTables();
                m_phase = Phase::Symbols;
                return BZ_OK;
            }
            if (!getBits(s, 5, &v))
                return BZ_OK;
            m_curr = int(v);
            m_index = 0;
            m_adjusting = false;
            m_phase = Phase::CodingLengths;
            break;
        case Phase::CodingLengths:
            while (m_index < m_alphabet) {
                if (!m_adjusting) {
                    if (m_curr < 1 || m_curr > LongestCode)
                        return BZ_DATA_ERROR;
                    if (!getBits(s, 1, &v))
                        return BZ_OK;
                    if (v == 0) {
                        m_lengths[m_t][m_index++] = uchar(m_curr);
                        continue;
                    }
                    m_adjusting = true;
                }
                if (!getBits(s, 1, &v))
                    return BZ_OK;
                m_curr += v ? -1 : 1;
                m_adjusting = false;
            }
            ++m_t;
            m_phase = Phase::CodingStart;
            break;
        case Phase::EndHeader:
            if (!getBits(s, 8, &v))
                return BZ_OK;
            if (v != EndHeader[m_index])
                return BZ_DATA_ERROR;
            if (++m_index == 6)
                m_phase = Phase::StreamCrc;
            break;
        case Phase::StreamCrc:
            if (!getBits(s, 32, &v))
                return BZ_OK;
            m_storedStreamCrc = v;
            m_phase = Phase::Idle;
            return BZ_STREAM_END;
        case Phase::Symbols:
        case Phase::Output:
        case Phase::Idle:
            return BZ_OK;
        }
    }
}

namespace {
enum SymbolsResult { SymbolsNeedInput, SymbolsDone, SymbolsBad };
}

// The Huffman-coded symbols of a block, undone from move-to-front and runs into m_tt. Input is
// taken ahead into the bit buffer; decompress() hands back whole bytes not used.
int Decoder::Private::readSymbols(bz_stream *s)
{
    const uchar *const start = reinterpret_cast<const uchar *>(s->next_in);
    const uchar *in = start;
    unsigned int avail = s->avail_in;
    quint64 bits = m_bits;
    int count = m_count;
    int groupNo = m_groupNo;
    int groupPos = m_groupPos;
    const Group *group = m_group;
    int nblock = m_nblock;
    int runLength = m_runLength;
    int runShift = m_runShift;
    quint32 *const tt = m_tt.get();
    const int blockMax = m_blockMax;
    const int eob = m_nInUse + 1;
    uchar *const mtf = m_mtf;
    int result = SymbolsNeedInput;

    for (;;) {
        if (groupPos == 0) {
            if (++groupNo >= m_nSelectors) {
                result = SymbolsBad;
                break;
            }
            groupPos = GroupSize;
            group = &m_groups[m_selectors[groupNo]];
        }
        if (count < 32) {
            if (avail >= 8) {
                const int take = (63 - count) >> 3;
                bits = (bits << (take * 8)) | (loadBig64(in) >> (64 - take * 8));
                count += take * 8;
                in += take;
                avail -= unsigned(take);
            } else {
                while (count <= 56 && avail > 0) {
                    bits = (bits << 8) | *in++;
                    --avail;
                    count += 8;
                }
            }
        }
        int symbol;
        int used = 0;
        if (count >= LookupBits) {
            const quint16 entry = group->lookup[peekBits(bits, count, LookupBits)];
            used = entry >> 9;
            symbol = entry & 511;
            if (used == 0)
                symbol = decodeCanonical(*group, bits, count, &used);
            else if (symbol == BadEntry)
                symbol = SymbolBad;
        } else {
            symbol = decodeCanonical(*group, bits, count, &used);
        }
        if (symbol == SymbolNeedsBits)
            break;
        count -= used;
        if (symbol == SymbolBad) {
            result = SymbolsBad;
            break;
        }
        --groupPos;

        if (symbol <= RunB) {
            if (runShift >= LongestRunShift) {
                result = SymbolsBad;
                break;
            }
            runLength += (symbol + 1) << runShift;
            ++runShift;
            continue;
        }
        if (runShift > 0) {
            if (runLength > blockMax - nblock) {
                result = SymbolsBad;
                break;
            }
            const uchar c = mtf[0];
            m_counts[c] += runLength;
            std::fill(tt + nblock, tt + nblock + runLength, quint32(c));
            nblock += runLength;
            runLength = 0;
            runShift = 0;
        }
        if (symbol == eob) {
            result = SymbolsDone;
            break;
        }
        if (nblock >= blockMax) {
            result = SymbolsBad;
            break;
        }
        int at = symbol - 1;
        const uchar c = mtf[at];
        if (at < 16) {
            for (; at > 0; --at)
                mtf[at] = mtf[at - 1];
        } else {
            std::memmove(mtf + 1, mtf, size_t(at));
        }
        mtf[0] = c;
        ++m_counts[c];
        tt[nblock++] = c;
    }

    const qint64 taken = in - start;
    s->next_in += taken;
    s->avail_in = avail;
    addTotal(&s->total_in_lo32, &s->total_in_hi32, taken);
    m_bits = bits;
    m_count = count;
    m_groupNo = groupNo;
    m_groupPos = groupPos;
    m_group = group;
    m_nblock = nblock;
    m_runLength = runLength;
    m_runShift = runShift;
    return result;
}

// The block's symbols are all read: the inverse transform, and the first byte of the output.
int Decoder::Private::finishBlock()
{
    const int nblock = m_nblock;
    if (m_origPtr < 0 || m_origPtr >= nblock)
        return BZ_DATA_ERROR;
    qint32 next[256];
    qint32 sum = 0;
    for (int i = 0; i < 256; ++i) {
        next[i] = sum;
        sum += m_counts[i];
    }
    quint32 *const tt = m_tt.get();
    for (int i = 0; i < nblock; ++i) {
        const uchar c = uchar(tt[i] & 0xff);
        tt[next[c]++] |= quint32(i) << 8;
    }
    m_tPos = tt[m_origPtr] >> 8;
    m_randToGo = 0;
    m_randPos = 0;
    m_k0 = int(fetch());
    if (m_randomised)
        m_k0 ^= randomMask();
    m_usedCount = 1;
    m_outLength = 0;
    m_outByte = 0;
    m_blockCrc = 0xffffffffu;
    m_phase = Phase::Output;
    return BZ_OK;
}

// The run-length tail undone into the output; false when the block's runs are damaged. As in
// libbz2, what this call put out before such damage is not counted as output.
bool Decoder::Private::writeRuns(bz_stream *s)
{
    uchar *const start = reinterpret_cast<uchar *>(s->next_out);
    uchar *out = start;
    unsigned int avail = s->avail_out;
    int outLength = m_outLength;
    uchar outByte = m_outByte;
    int used = m_usedCount;
    int k0 = m_k0;
    quint32 tPos = m_tPos;
    const quint32 *const tt = m_tt.get();
    const int end = m_nblock + 1;
    const quint32 limit = quint32(m_blockMax);
    bool damaged = false;

    for (;;) {
        if (outLength > 0) {
            if (avail == 0)
                break;
            const unsigned int n = std::min(unsigned(outLength), avail);
            std::memset(out, outByte, n);
            out += n;
            avail -= n;
            outLength -= int(n);
            if (outLength > 0)
                break;
        }
        if (used > end) {
            damaged = true;
            break;
        }
        if (used == end) {
            outLength = 0;
            break;
        }
        // Far from the block's end and with room for the longest run, none of the checks
        // below can decide anything: the same steps without them. Every position the inverse
        // built in finishBlock() leads to is inside the block.
        if (avail >= LongestOutputRun && end - used > 4) {
            while (avail >= LongestOutputRun && end - used > 4) {
                const uchar c = uchar(k0);
                quint32 entry = tt[tPos];
                tPos = entry >> 8;
                k0 = int(entry & 0xff);
                if (k0 != c) {
                    *out++ = c;
                    --avail;
                    ++used;
                    continue;
                }
                entry = tt[tPos];
                tPos = entry >> 8;
                k0 = int(entry & 0xff);
                if (k0 != c) {
                    out[0] = out[1] = c;
                    out += 2;
                    avail -= 2;
                    used += 2;
                    continue;
                }
                entry = tt[tPos];
                tPos = entry >> 8;
                k0 = int(entry & 0xff);
                if (k0 != c) {
                    out[0] = out[1] = out[2] = c;
                    out += 3;
                    avail -= 3;
                    used += 3;
                    continue;
                }
                entry = tt[tPos];
                tPos = entry >> 8;
                const int n = int(entry & 0xff) + 4;
                entry = tt[tPos];
                tPos = entry >> 8;
                k0 = int(entry & 0xff);
                std::memset(out, c, size_t(n));
                out += n;
                avail -= unsigned(n);
                used += 5;
            }
            continue;
        }
        if (tPos >= limit) {
            damaged = true;
            break;
        }
        outByte = uchar(k0);
        quint32 entry = tt[tPos];
        tPos = entry >> 8;
        int k1 = int(entry & 0xff);
        ++used;
        outLength = 1;
        if (k1 != k0) {
            k0 = k1;
            continue;
        }
        if (used == end)
            continue;
        if (tPos >= limit) {
            damaged = true;
            break;
        }
        entry = tt[tPos];
        tPos = entry >> 8;
        k1 = int(entry & 0xff);
        ++used;
        outLength = 2;
        if (used == end)
            continue;
        if (k1 != k0) {
            k0 = k1;
            continue;
        }
        if (tPos >= limit) {
            damaged = true;
            break;
        }
        entry = tt[tPos];
        tPos = entry >> 8;
        k1 = int(entry & 0xff);
        ++used;
        outLength = 3;
        if (used == end)
            continue;
        if (k1 != k0) {
            k0 = k1;
            continue;
        }
        if (tPos >= limit) {
            damaged = true;
            break;
        }
        entry = tt[tPos];
        tPos = entry >> 8;
        ++used;
        outLength = int(entry & 0xff) + 4;
        if (tPos >= limit) {
            damaged = true;
            break;
        }
        entry = tt[tPos];
        tPos = entry >> 8;
        k0 = int(entry & 0xff);
        ++used;
    }
    if (damaged)
        return false;
    const size_t produced = size_t(out - start);
    m_blockCrc = crcStretch(m_blockCrc, start, qint64(produced));
    s->next_out += produced;
    s->avail_out = avail;
    addTotal(&s->total_out_lo32, &s->total_out_hi32, qint64(produced));
    m_outLength = outLength;
    m_outByte = outByte;
    m_usedCount = used;
    m_k0 = k0;
    m_tPos = tPos;
    return true;
}

// A randomised block: libbz2 counts every byte as it goes here, damage or not, and stops as
// soon as the output is full.
bool Decoder::Private::writeRandomised(bz_stream *s)
{
    uchar *const start = reinterpret_cast<uchar *>(s->next_out);
    uchar *out = start;
    unsigned int avail = s->avail_out;
    const int end = m_nblock + 1;
    const quint32 limit = quint32(m_blockMax);
    bool damaged = false;
    const auto next = [&](int *value) {
        if (m_tPos >= limit)
            return false;
        *value = int(fetch()) ^ randomMask();
        ++m_usedCount;
        return true;
    };

    for (;;) {
        while (avail > 0 && m_outLength > 0) {
            *out++ = m_outByte;
            --avail;
            --m_outLength;
        }
        if (avail == 0)
            break;
        if (m_usedCount == end)
            break;
        if (m_usedCount > end) {
            damaged = true;
            break;
        }
        m_outLength = 1;
        m_outByte = uchar(m_k0);
        int k1 = 0;
        if (!next(&k1)) {
            damaged = true;
            break;
        }
        if (m_usedCount == end)
            continue;
        if (k1 != m_k0) {
            m_k0 = k1;
            continue;
        }
        m_outLength = 2;
        if (!next(&k1)) {
            damaged = true;
            break;
        }
        if (m_usedCount == end)
            continue;
        if (k1 != m_k0) {
            m_k0 = k1;
            continue;
        }
        m_outLength = 3;
        if (!next(&k1)) {
            damaged = true;
            break;
        }
        if (m_usedCount == end)
            continue;
        if (k1 != m_k0) {
            m_k0 = k1;
            continue;
        }
        if (!next(&k1)) {
            damaged = true;
            break;
        }
        m_outLength = k1 + 4;
        if (!next(&m_k0)) {
            damaged = true;
            break;
        }
    }
    const size_t produced = size_t(out - start);
    m_blockCrc = crcStretch(m_blockCrc, start, qint64(produced));
    s->next_out += produced;
    s->avail_out = avail;
    addTotal(&s->total_out_lo32, &s->total_out_hi32, qint64(produced));
    return !damaged;
}

// Headers and symbols until a block is ready for output, input runs out, the stream ends or
// it fails.
int Decoder::Private::decodeStep(bz_stream *s)
{
    if (m_phase != Phase::Symbols) {
        const int result = readHeaders(s);
        if (result != BZ_OK || m_phase != Phase::Symbols)
            return result;
    }
    switch (readSymbols(s)) {
    case SymbolsNeedInput:
        return BZ_OK;
    case SymbolsBad:
        return BZ_DATA_ERROR;
    default:
        return finishBlock();
    }
}

Decoder::Decoder() = default;

Decoder::~Decoder() = default;

int Decoder::init()
{
    // A buffer of the same block size is kept for the next stream.
    std::unique_ptr<quint32[], FreeDeleter> tt;
    int ttSize = 0;
    if (d) {
        tt = std::move(d->m_tt);
        ttSize = d->m_ttSize;
    }
    d.reset(new (std::nothrow) Private);
    if (!d)
        return BZ_MEM_ERROR;
    d->m_tt = std::move(tt);
    d->m_ttSize = d->m_tt ? ttSize : 0;
    crcTables();
    return BZ_OK;
}

int Decoder::decompress(bz_stream *stream)
{
    if (!stream || !d)
        return BZ_PARAM_ERROR;
    Private &p = *d;
    const char *const inStart = stream->next_in;
    int result = BZ_OK;
    bool starved = false;
    for (;;) {
        if (p.m_phase == Phase::Idle) {
            result = BZ_SEQUENCE_ERROR;
            break;
        }
        if (p.m_phase == Phase::Output) {
            const bool ok = p.m_randomised ? p.writeRandomised(stream) : p.writeRuns(stream);
            if (!ok) {
                result = BZ_DATA_ERROR;
                break;
            }
            if (p.m_usedCount != p.m_nblock + 1 || p.m_outLength != 0) {
                result = BZ_OK;
                break;
            }
            const quint32 crc = ~p.m_blockCrc;
            if (crc != p.m_storedBlockCrc) {
                result = BZ_DATA_ERROR;
                break;
            }
            p.m_streamCrc = ((p.m_streamCrc << 1) | (p.m_streamCrc >> 31)) ^ crc;
            p.m_phase = Phase::BlockHeader;
            p.m_index = 0;
        }
        result = p.decodeStep(stream);
        if (result == BZ_STREAM_END) {
            if (p.m_streamCrc != p.m_storedStreamCrc)
                result = BZ_DATA_ERROR;
            break;
        }
        if (p.m_phase != Phase::Output) {
            starved = result == BZ_OK;
            break;
        }
    }
    if (!starved) {
        // libbz2 takes a byte only when it needs its bits: whole bytes taken ahead go back.
        const int back = int(std::min<qint64>(p.m_count / 8, stream->next_in - inStart));
        if (back > 0) {
            stream->next_in -= back;
            stream->avail_in += unsigned(back);
            addTotal(&stream->total_in_lo32, &stream->total_in_hi32, -back);
            p.m_count -= back * 8;
            p.m_bits >>= back * 8;
        }
    }
    return result;
}

void Decoder::end()
{
    d.reset();
}

} // namespace BZip2Coder
} // namespace TOV
