// SPDX-License-Identifier: BSD-3-Clause
// Our bzip2 decoder against libbz2, call by call: the same input pieces and output room go to
// both, and every call must give the same result, the same output bytes, the same input used
// and the same totals. Raw fuzz bytes seldom form a stream, so the first byte may instead ask
// for a valid stream compressed by libbz2 from the rest, then damaged in ways that reach deep
// into the decoder: bit flips, cuts, splices, and changes to the randomised bit, origPtr, the
// group and selector counts, the coding tables and the block size.
//
// Input: byte 0 the mode (low 2 bits: 0 raw, 1 made from the data, 2 and 3 made from runs;
// bit 2: a stream rather than garbage to append; bit 3: input byte by byte), byte 1 block
// size, bytes 2-3 the seed of the piece and room sizes; in made mode byte 4 the mutation
// count, then 4 bytes per mutation, then the plain data.

#include "tovfuzz_support.h"

#include <tovcompression/tovcomp_bzip2decoder_p.h>

#include <QtCore/QByteArray>

#include <bzlib.h>

#include <cstring>
#include <vector>

using TOV::BZip2Coder::Decoder;

namespace {

constexpr qint64 OutputBudget = 2 * 1024 * 1024;
constexpr int MaxCalls = 1 << 20;
// Runs made from fuzz bytes stop here: compressing more costs time and finds nothing more.
constexpr qsizetype PlainBudget = 1024 * 1024;

struct Random
{
    quint32 state;
    quint32 next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

QByteArray compress(const QByteArray &plain, int level)
{
    unsigned int size = unsigned(plain.size() + plain.size() / 100 + 600);
    QByteArray out(int(size), Qt::Uninitialized);
    char *const source = const_cast<char *>(plain.constData());
    const int result = BZ2_bzBuffToBuffCompress(out.data(), &size, source, unsigned(plain.size()),
                                                level, 0, 0);
    TOVFuzz::check(result == BZ_OK, "libbz2 compresses");
    out.resize(int(size));
    return out;
}

void flipBit(QByteArray &s, quint64 bit)
{
    if (s.isEmpty())
        return;
    bit %= quint64(s.size()) * 8;
    s[int(bit / 8)] = char(s[int(bit / 8)] ^ (0x80 >> (bit % 8)));
}

void setBits(QByteArray &s, quint64 bit, int count, quint32 value)
{
    for (int i = 0; i < count; ++i) {
        const quint64 at = bit + quint64(i);
        if (at >= quint64(s.size()) * 8)
            return;
        const uchar mask = uchar(0x80 >> (at % 8));
        const bool on = (value >> (count - 1 - i)) & 1;
        uchar &byte = reinterpret_cast<uchar &>(s.data()[at / 8]);
        byte = on ? (byte | mask) : (byte & ~mask);
    }
}

quint32 getBits(const QByteArray &s, quint64 bit, int count)
{
    quint32 v = 0;
    for (int i = 0; i < count; ++i) {
        const quint64 at = bit + quint64(i);
        const bool on = at < quint64(s.size()) * 8 && (uchar(s[int(at / 8)]) & (0x80 >> (at % 8)));
        v = (v << 1) | (on ? 1 : 0);
    }
    return v;
}

// Where the first block's selector count starts: after magic, CRC, randomised bit, origPtr and
// the symbol map.
quint64 selectorCountBit(const QByteArray &s)
{
    quint64 bit = 32 + 48 + 32 + 1 + 24;
    const quint32 used16 = getBits(s, bit, 16);
    bit += 16;
    for (int i = 0; i < 16; ++i) {
        if (used16 & (0x8000u >> i))
            bit += 16;
    }
    return bit + 3;
}

void mutate(QByteArray &s, const uchar *op, const QByteArray &other)
{
    const quint32 arg = (quint32(op[1]) << 16) | (quint32(op[2]) << 8) | op[3];
    switch (op[0] % 11) {
    case 0:
    case 1:
        flipBit(s, arg);
        break;
    case 2: // cut
        if (!s.isEmpty())
            s.truncate(int(arg % quint32(s.size())));
        break;
    case 3: // splice a piece of the stream over another place
        if (s.size() > 2) {
            const int from = int(arg % quint32(s.size()));
            const int to = int((arg >> 8) % quint32(s.size()));
            const int length = std::min<int>(int(op[3]) + 1, s.size() - from);
            s.insert(to, s.mid(from, length));
        }
        break;
    case 4: // the randomised bit
        flipBit(s, 32 + 48 + 32);
        break;
    case 5: // origPtr
        setBits(s, 32 + 48 + 32 + 1, 24, arg);
        break;
    case 6: // selector count
        setBits(s, selectorCountBit(s), 15, arg & 0x7fff);
        break;
    case 7: // a bit of the selectors or code lengths
        flipBit(s, selectorCountBit(s) + 15 + (arg % 4096));
        break;
    case 8: // another stream or garbage after this one
        s.append(other);
        break;
    case 9: // the group count
        setBits(s, selectorCountBit(s) - 3, 3, arg & 7);
        break;
    case 10: // the block size, smaller than the blocks are
        if (s.size() > 3)
            s[3] = char('1' + arg % 9);
        break;
    }
}

// Plain data from fuzz bytes: as given, or as runs (value, length) to reach the run-length
// forms of both stages.
QByteArray plainData(const uchar *data, size_t size, bool runs)
{
    if (!runs)
        return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray plain;
    for (size_t i = 0; i + 1 < size && plain.size() < PlainBudget; i += 2)
        plain.append(qsizetype(data[i + 1]) * (data[i + 1] > 200 ? 64 : 1), char(data[i] & 0x3));
    return plain;
}

struct Side
{
    bz_stream stream;
    std::vector<char> out;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int mode = data[0] & 3;
    const int level = 1 + data[1] % 9;
    Random random {(quint32(data[2]) << 8 | data[3]) * 2654435761u + 1};
    QByteArray input;
    if (mode == 0) {
        input = QByteArray(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
    } else {
        if (size < 5)
            return 0;
        const size_t mutations = std::min<size_t>(data[4] % 8, (size - 5) / 4);
        const uchar *ops = data + 5;
        const size_t plainAt = 5 + mutations * 4;
        const QByteArray plain = plainData(data + plainAt, size - plainAt, mode >= 2);
        input = compress(plain, level);
        const QByteArray other =
                (data[0] & 4) ? compress(plain.left(7), 1) : QByteArray("BZh9garbage", 11);
        for (size_t i = 0; i < mutations; ++i)
            mutate(input, ops + i * 4, other);
    }

    Side ours;
    Side theirs;
    std::memset(&ours.stream, 0, sizeof(ours.stream));
    std::memset(&theirs.stream, 0, sizeof(theirs.stream));
    Decoder decoder;
    TOVFuzz::check(decoder.init() == BZ_OK, "ours starts");
    TOVFuzz::check(BZ2_bzDecompressInit(&theirs.stream, 0, 0) == BZ_OK, "libbz2 starts");

    const bool bytewise = (data[0] & 8) != 0;
    qint64 fed = 0;
    qint64 produced = 0;
    bool lastRoomZero = false;
    for (int call = 0; call < MaxCalls && produced < OutputBudget; ++call) {
        if (ours.stream.avail_in == 0 && fed < input.size()) {
            const qint64 piece = bytewise ? 1 : 1 + qint64(random.next() % 4096);
            const qint64 n = std::min<qint64>(piece, input.size() - fed);
            for (Side *side : {&ours, &theirs}) {
                side->stream.next_in = input.data() + fed;
                side->stream.avail_in = unsigned(n);
            }
            fed += n;
        }
        // Room of 0 now and then, never twice in a row; small and large otherwise.
        unsigned int room;
        const quint32 pick = random.next();
        if (!lastRoomZero && pick % 16 == 0)
            room = 0;
        else if (pick % 8 == 1)
            room = 1 + (pick >> 8) % 7;
        else
            room = 1 + (pick >> 8) % 70000;
        lastRoomZero = room == 0;
        for (Side *side : {&ours, &theirs}) {
            side->out.assign(room + 1, 0);
            side->stream.next_out = side->out.data();
            side->stream.avail_out = room;
        }
        const unsigned int inBefore = ours.stream.avail_in;
        const int r1 = decoder.decompress(&ours.stream);
        const int r2 = BZ2_bzDecompress(&theirs.stream);
        TOVFuzz::check(ours.stream.avail_in == theirs.stream.avail_in, "same input used");
        TOVFuzz::check(ours.stream.avail_out == theirs.stream.avail_out, "same output made");
        TOVFuzz::check(ours.stream.total_in_lo32 == theirs.stream.total_in_lo32
                               && ours.stream.total_in_hi32 == theirs.stream.total_in_hi32,
                       "same input total");
        TOVFuzz::check(ours.stream.total_out_lo32 == theirs.stream.total_out_lo32
                               && ours.stream.total_out_hi32 == theirs.stream.total_out_hi32,
                       "same output total");
        const unsigned int made = room - ours.stream.avail_out;
        TOVFuzz::check(std::memcmp(ours.out.data(), theirs.out.data(), made) == 0,
                       "same output bytes");
        if (r1 != r2)
            std::fprintf(stderr, "call %d: ours %d, libbz2 %d\n", call, r1, r2);
        TOVFuzz::check(r1 == r2, "same result");
        produced += made;
        if (r1 == BZ_STREAM_END) {
            TOVFuzz::check(decoder.decompress(&ours.stream) == BZ_SEQUENCE_ERROR
                                   && BZ2_bzDecompress(&theirs.stream) == BZ_SEQUENCE_ERROR,
                           "nothing after the end");
            break;
        }
        if (r1 != BZ_OK)
            break;
        // The input has ended and nothing moves: a cut stream.
        if (fed == input.size() && ours.stream.avail_in == 0 && inBefore == 0 && made == 0
            && room > 0)
            break;
    }
    BZ2_bzDecompressEnd(&theirs.stream);
    decoder.end();
    return 0;
}
