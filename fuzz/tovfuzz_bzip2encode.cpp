// SPDX-License-Identifier: BSD-3-Clause
// Our bzip2 encoder against libbz2: the same input, at the same block size, given by the same
// calls, must give the same bytes. Both are fed in pieces and drained into output buffers of
// sizes taken from the input, and given the last bytes with BZ_FINISH or not. The stream is
// then decoded by our decoder and must give the input back.
//
// The first bytes choose what is encoded. A short input is expanded into a long one where the
// coder's corners need it: runs around the first stage's limits (4 and 255), every byte value,
// periodic blocks (equal rotations: the origin pointer's place among them), blocks that end
// exactly at the first stage's limit or with a run across it, and empty or one-byte inputs.
//
//   byte 0: mode  byte 1: block size  byte 2-3: feed (piece and buffer sizes, the bytes given
//   with BZ_FINISH, calls that must be refused)
//   byte 4: length  byte 5-: payload

#include "tovfuzz_support.h"

#include "tovcomp_libbz2encoder.h"

#include <tovcompression/tovcomp_bzip2decoder_p.h>
#include <tovcompression/tovcomp_bzip2encoder_p.h>

#include <QtCore/QByteArray>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>


namespace {

// Inputs stay below this: a few expanded inputs a second, also under the sanitizers.
constexpr qsizetype MaxExpanded = 250 * 1000;

class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    {
    }
    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    quint32 below(quint32 bound) { return bound ? quint32(next() % bound) : 0; }
    uchar byte() { return uchar(next()); }

private:
    quint64 m_state;
};

quint64 seedOf(const uchar *data, size_t size)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ULL;
    return hash;
}

// The longest first-stage block (bytes of runs written as 4 bytes and a count).
qsizetype firstStageLimit(int blockSize)
{
    return qsizetype(100000) * blockSize - 19;
}

// Run lengths where the first stage changes its mind: 4 starts a run, 255 is the longest one.
constexpr int RunLengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 251, 252, 253, 254, 255, 256, 257,
                              258, 259, 260, 262, 508, 509, 510, 511, 512, 513, 514, 1020, 1024};
constexpr int Periods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 27, 63, 100, 189, 255, 256, 257,
                           999, 1000, 1001, 3703, 4096, 33327};

// A byte other than \a previous: a run never grows by accident.
uchar otherThan(Random &random, int previous)
{
    uchar b = random.byte();
    if (b == previous)
        b = uchar(b + 1 + random.below(255));
    return b;
}

QByteArray runs(const uchar *payload, size_t size, qsizetype length)
{
    QByteArray out;
    if (size < 2)
        return QByteArray(qMin<qsizetype>(length, 600), payload && size ? char(payload[0]) : 'r');
    for (size_t i = 0; out.size() < length; i = (i + 2) % (size & ~size_t(1))) {
        const uchar code = payload[i + 1];
        const int run = code < 2 * std::size(RunLengths) ? RunLengths[code % std::size(RunLengths)]
                                                          : code;
        out.append(qMin<qsizetype>(run, length - out.size()), char(payload[i]));
    }
    return out;
}

QByteArray allBytes(Random &random, const uchar *payload, size_t size)
{
    // Every value, in an order of the payload's choosing, some repeated into short runs.
    uchar order[256];
    for (int i = 0; i < 256; ++i)
        order[i] = uchar(i);
    for (int i = 255; i > 0; --i)
        std::swap(order[i], order[random.below(i + 1)]);
    QByteArray out;
    const int rounds = 1 + random.below(8);
    for (int round = 0; round < rounds; ++round) {
        for (uchar b : order)
            out.append(qsizetype(1 + (random.below(4) == 0 ? random.below(6) : 0)), char(b));
    }
    out.append(reinterpret_cast<const char *>(payload), qsizetype(size));
    return out;
}

QByteArray periodic(Random &random, const uchar *payload, size_t size, int blockSize,
                    qsizetype length)
{
    int period = Periods[random.below(std::size(Periods))];
    if (size >= 2 && payload[0] >= 0xf0)
        period = 1 + ((payload[0] & 0x0f) << 8 | payload[1]);
    QByteArray unit;
    for (int i = 0; i < period; ++i)
        unit.append(char(size_t(i) < size ? payload[i] : random.byte()));
    // The block exactly periodic, or not; a whole first-stage block where it fits.
    switch (random.below(4)) {
    case 0:
        length = std::max<qsizetype>(length / period, 1) * period;
        break;
    case 1:
        length = firstStageLimit(blockSize);
        break;
    case 2:
        length = firstStageLimit(blockSize) + period / 2 + 1;
        break;
    default:
        break;
    }
    length = std::min(length, std::max<qsizetype>(MaxExpanded / period, 1) * period);
    QByteArray out;
    out.reserve(length);
    while (out.size() < length)
        out.append(unit.constData(), std::min(unit.size(), length - out.size()));
    return out;
}

/*
    A block whose first stage ends exactly at the limit, or a few bytes before or after, with a
    run after that: the run goes whole into the next block (the block is full only between two
    runs), unless the input ends with it under BZ_FINISH, when libbz2 adds it to the full block.
    The first-stage length is counted as the prefix is made: a run of 4 to 255 bytes is 5 bytes
    there, a single byte one.
*/
QByteArray atLimit(Random &random, int blockSize, bool withRuns)
{
    // 0: the block exactly full, then one last byte or run; 1: a last run across the limit;
    // 2: near the limit, a run and more bytes.
    const int shape = int(random.below(3));
    const qsizetype limit = firstStageLimit(blockSize);
    const qsizetype target = shape == 0 ? limit
            : shape == 1                ? limit - 1 - random.below(5)
                                        : limit + qsizetype(random.below(17)) - 8;
    QByteArray out;
    qsizetype firstStage = 0;
    int last = -1;
    while (firstStage < target) {
        const uchar b = otherThan(random, last);
        if (withRuns && firstStage + 5 <= target && random.below(8) == 0) {
            out.append(qsizetype(4 + (random.below(4) == 0 ? random.below(252) : random.below(4))),
                       char(b));
            firstStage += 5;
        } else {
            out.append(char(b));
            ++firstStage;
        }
        last = b;
    }
    // One byte after an exactly full block is the input whose end decides the block.
    int run = shape == 0 && random.below(2) ? 1 : RunLengths[random.below(std::size(RunLengths))];
    if (shape == 2 && random.below(5) == 0)
        run = 0;
    const char runByte = char(otherThan(random, last));
    out.append(qsizetype(run), runByte);
    const qsizetype tail = shape < 2 || random.below(3) == 0 ? 0 : random.below(1000);
    for (qsizetype i = 0; i < tail; ++i)
        out.append(char(random.below(2) ? runByte : char(random.byte())));
    return out;
}

QByteArray generate(int mode, int *blockSize, Random &random, quint8 lengthCode,
                    const uchar *payload, size_t size)
{
    const qsizetype length = qsizetype(lengthCode) * (MaxExpanded / 255);
    switch (mode) {
    case 1:
        return runs(payload, size, std::max<qsizetype>(length, 1));
    case 2:
        return allBytes(random, payload, size);
    case 3:
        // A whole block needs the small sizes to stay short.
        *blockSize = 1 + (*blockSize - 1) % 2;
        return periodic(random, payload, size, *blockSize, std::max<qsizetype>(length, 1));
    case 4:
        *blockSize = 1 + (*blockSize - 1) % 2;
        return atLimit(random, *blockSize, lengthCode & 1);
    case 5:
        return QByteArray(reinterpret_cast<const char *>(payload), qsizetype(std::min<size_t>(size, lengthCode % 3)));
    default:
        return QByteArray(reinterpret_cast<const char *>(payload), qsizetype(size));
    }
}

constexpr unsigned PieceSizes[] = {1, 2, 3, 17, 512, 4096, 65536, 1u << 20};

unsigned pieceSize(Random &random)
{
    return PieceSizes[random.below(std::size(PieceSizes))];
}

quint64 total(unsigned lo, unsigned hi)
{
    return quint64(hi) << 32 | lo;
}


using OurEncoder = TOV::BZip2Coder::Encoder;

using OurDecoder = TOV::BZip2Coder::Decoder;

/*
    Compresses \a input in pieces, into buffers of sizes \a random chooses, checking the
    contract on the way: BZ_RUN consumes all it is given and reports BZ_RUN_OK; BZ_FINISH takes
    the last \a finishTail bytes and reports BZ_FINISH_OK until the last byte is out; the totals
    count what passed. The split between the two matters: a block filled under BZ_RUN is
    compressed at once, one filled under BZ_FINISH takes the run being counted along.
    \a probes adds calls libbz2 refuses, which must be refused alike.
*/
template <class Coder>
QByteArray encode(const QByteArray &input, int blockSize, qsizetype finishTail, Random random,
                  bool probes)
{
    Coder encoder;
    if (probes) {
        TOVFuzz::check(encoder.init(0) == BZ_PARAM_ERROR && encoder.init(10) == BZ_PARAM_ERROR,
                       "block sizes outside 1 to 9 are refused");
    }
    TOVFuzz::check(encoder.init(blockSize) == BZ_OK, "the encoder starts");
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    QByteArray out;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // Gives the next output buffer; the call it returns keeps what was written into it.
    auto drain = [&](unsigned room) {
        stream.next_out = buffer.data();
        stream.avail_out = room;
        return [&, room] { out.append(buffer.constData(), room - stream.avail_out); };
    };

    const qsizetype head = input.size() - finishTail;
    qsizetype fed = 0;
    while (fed < head) {
        const unsigned piece = unsigned(std::min<qsizetype>(pieceSize(random), head - fed));
        stream.next_in = const_cast<char *>(input.constData()) + fed;
        stream.avail_in = piece;
        while (stream.avail_in > 0) {
            const auto keep = drain(pieceSize(random));
            const int result = encoder.compress(&stream, BZ_RUN);
            keep();
            TOVFuzz::check(result == BZ_RUN_OK, "BZ_RUN gives BZ_RUN_OK");
        }
        fed += piece;
    }
    TOVFuzz::check(total(stream.total_in_lo32, stream.total_in_hi32) == quint64(head),
                   "the input total counts every byte");
    if (probes) {
        const auto keep = drain(1);
        TOVFuzz::check(encoder.compress(&stream, 99) == BZ_PARAM_ERROR,
                       "an unknown action is refused");
        keep();
    }

    stream.next_in = const_cast<char *>(input.constData()) + head;
    stream.avail_in = unsigned(finishTail);
    int result = BZ_FINISH_OK;
    bool probed = false;
    while (result == BZ_FINISH_OK) {
        const auto keep = drain(pieceSize(random));
        result = encoder.compress(&stream, BZ_FINISH);
        keep();
        TOVFuzz::check(result == BZ_FINISH_OK || result == BZ_STREAM_END,
                       "BZ_FINISH gives BZ_FINISH_OK until BZ_STREAM_END");
        if (probes && result == BZ_FINISH_OK && !probed) {
            probed = true;
            const auto keepProbe = drain(1);
            TOVFuzz::check(encoder.compress(&stream, BZ_RUN) == BZ_SEQUENCE_ERROR,
                           "BZ_RUN while finishing is refused");
            keepProbe();
        }
    }
    TOVFuzz::check(stream.avail_in == 0, "BZ_FINISH takes all input");
    TOVFuzz::check(total(stream.total_in_lo32, stream.total_in_hi32) == quint64(input.size()),
                   "the input total counts every byte");
    TOVFuzz::check(total(stream.total_out_lo32, stream.total_out_hi32) == quint64(out.size()),
                   "the output total counts every byte");
    if (probes) {
        const auto keep = drain(1);
        TOVFuzz::check(encoder.compress(&stream, BZ_FINISH) == BZ_SEQUENCE_ERROR,
                       "a finished stream is refused");
        keep();
    }
    encoder.end();
    return out;
}

QByteArray ourDecode(const QByteArray &encoded, Random &random)
{
    OurDecoder decoder;
    TOVFuzz::check(decoder.init() == BZ_OK, "our decoder starts");
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    QByteArray out;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qsizetype fed = 0;
    int result = BZ_OK;
    while (result == BZ_OK) {
        if (stream.avail_in == 0 && fed < encoded.size()) {
            const unsigned piece = unsigned(std::min<qsizetype>(pieceSize(random), encoded.size() - fed));
            stream.next_in = const_cast<char *>(encoded.constData()) + fed;
            stream.avail_in = piece;
            fed += piece;
        }
        const unsigned room = pieceSize(random);
        stream.next_out = buffer.data();
        stream.avail_out = room;
        const unsigned before = stream.avail_in;
        result = decoder.decompress(&stream);
        out.append(buffer.constData(), room - stream.avail_out);
        TOVFuzz::check(result == BZ_OK || result == BZ_STREAM_END, "our decoder reads our stream");
        TOVFuzz::check(result == BZ_STREAM_END || stream.avail_in < before || stream.avail_out < room,
                       "our decoder makes progress");
    }
    TOVFuzz::check(fed == encoded.size() && stream.avail_in == 0, "the stream ends at its end");
    decoder.end();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const int mode = data[0] % 6;
    int blockSize = 1 + data[1] % 9;
    Random random(seedOf(data, size));
    const QByteArray input = generate(mode, &blockSize, random, data[4], data + 5, size - 5);

    // The bytes given with BZ_FINISH: none, a few, or all of them.
    constexpr qsizetype Tails[] = {0, 0, 1, 2, 5, 255, 256, -1};
    const qsizetype tail = Tails[data[3] & 7] < 0 ? input.size()
                                                   : std::min(Tails[data[3] & 7], input.size());
    const bool probes = data[3] & 0x80;
    const Random feed(quint64(data[2]) << 8 | data[3]);
    const QByteArray ours = encode<OurEncoder>(input, blockSize, tail, feed, probes);
    const QByteArray reference = encode<Libbz2Encoder>(input, blockSize, tail, feed, probes);
    if (ours != reference) {
        const auto at = std::mismatch(ours.begin(), ours.end(), reference.begin(), reference.end());
        std::fprintf(stderr, "mode %d, block size %d, %lld bytes (%lld finishing): ours %lld"
                     " bytes, libbz2 %lld, first difference at %lld\n", mode, blockSize,
                     qlonglong(input.size()), qlonglong(tail),
                     qlonglong(ours.size()), qlonglong(reference.size()),
                     qlonglong(at.first - ours.begin()));
        TOVFuzz::check(false, "ours writes libbz2's bytes");
    }
    Random decodeFeed(seedOf(data, 4));
    TOVFuzz::check(ourDecode(ours, decodeFeed) == input, "our decoder gives the input back");
    return 0;
}
