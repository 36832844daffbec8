// SPDX-License-Identifier: BSD-3-Clause
// Encodes or decodes one file with our bzip2 coder or with libbz2, through the same bz_stream
// calls, for run.sh and for stages.sh under callgrind; and makes the inputs run.sh times.
//
//   tovcomp_coder_bench encode ours|libbz2 [-1 ... -9] INPUT OUTPUT
//   tovcomp_coder_bench decode ours|libbz2 INPUT OUTPUT
//   tovcomp_coder_bench random SIZE OUTPUT            incompressible bytes, the same every run
//   tovcomp_coder_bench files FOLDER COUNT MAX_SIZE   COUNT small files of 0 to MAX_SIZE bytes
//
// The input is read whole before the clock starts and the output written after it stops; the
// time, the throughput and the peak resident memory go to standard error.

#include "../procstatus.h"

#include "tovcomp_libbz2encoder.h"

#include <tovcompression/tovcomp_bzip2decoder_p.h>
#include <tovcompression/tovcomp_bzip2encoder_p.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <bzlib.h>

#include <cstdio>
#include <cstring>

namespace {

// The stream positions a wrapper hands on to libbz2's own stream and back.
void passPositions(const bz_stream *from, bz_stream *to)
{
    to->next_in = from->next_in;
    to->avail_in = from->avail_in;
    to->next_out = from->next_out;
    to->avail_out = from->avail_out;
}

class Libbz2Decoder
{
public:
    ~Libbz2Decoder() { end(); }
    int init()
    {
        std::memset(&m_stream, 0, sizeof m_stream);
        m_started = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
        return m_started ? BZ_OK : BZ_MEM_ERROR;
    }
    int decompress(bz_stream *stream)
    {
        passPositions(stream, &m_stream);
        const int result = BZ2_bzDecompress(&m_stream);
        passPositions(&m_stream, stream);
        return result;
    }
    void end()
    {
        if (m_started)
            BZ2_bzDecompressEnd(&m_stream);
        m_started = false;
    }

private:
    bz_stream m_stream;
    bool m_started = false;
};

using OurDecoder = TOV::BZip2Coder::Decoder;

constexpr qsizetype Chunk = 1024 * 1024;

// Never inlined: stages.sh counts only what runs inside encode<> and decode<>.
template <class Coder>
Q_NEVER_INLINE bool encode(const QByteArray &input, int blockSize, QByteArray *out)
{
    Coder coder;
    if (coder.init(blockSize) != BZ_OK)
        return false;
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    QByteArray buffer(Chunk, Qt::Uninitialized);
    qsizetype fed = 0;
    int result = BZ_RUN_OK;
    while (result == BZ_RUN_OK || result == BZ_FINISH_OK) {
        if (stream.avail_in == 0 && fed < input.size()) {
            stream.next_in = const_cast<char *>(input.constData()) + fed;
            stream.avail_in = unsigned(qMin(Chunk, input.size() - fed));
            fed += stream.avail_in;
        }
        stream.next_out = buffer.data();
        stream.avail_out = unsigned(buffer.size());
        result = coder.compress(&stream, stream.avail_in > 0 ? BZ_RUN : BZ_FINISH);
        out->append(buffer.constData(), buffer.size() - stream.avail_out);
    }
    coder.end();
    return result == BZ_STREAM_END;
}

template <class Coder>
Q_NEVER_INLINE bool decode(const QByteArray &input, QByteArray *out)
{
    Coder coder;
    if (coder.init() != BZ_OK)
        return false;
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.next_in = const_cast<char *>(input.constData());
    stream.avail_in = unsigned(input.size());
    QByteArray buffer(Chunk, Qt::Uninitialized);
    int result = BZ_OK;
    while (result == BZ_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = unsigned(buffer.size());
        result = coder.decompress(&stream);
        if (result == BZ_OK && stream.avail_out == unsigned(buffer.size()))
            break; // no progress: a cut stream
        out->append(buffer.constData(), buffer.size() - stream.avail_out);
    }
    coder.end();
    return result == BZ_STREAM_END;
}

class SplitMix
{
public:
    explicit SplitMix(quint64 seed)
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

private:
    quint64 m_state;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool makeRandom(qint64 size, const QString &path)
{
    SplitMix random(0x5eed);
    QByteArray data(size, Qt::Uninitialized);
    qint64 at = 0;
    for (; at + 8 <= size; at += 8) {
        const quint64 word = random.next();
        std::memcpy(data.data() + at, &word, 8);
    }
    for (; at < size; ++at)
        data[at] = char(random.next());
    return writeFile(path, data);
}

// Text-like small files, 100 to a folder: sizes spread evenly from 0 to maxSize.
bool makeFiles(const QString &folder, int count, int maxSize)
{
    static const char *const Words[] = {"alpha ", "beta ", "gamma ", "delta ", "value ", "size ",
                                        "return ", "int ", "const ", "the ", "of ", "\n", "= ",
                                        "0x", "{ ", "} ", "#define ", "struct ", "; ", "  "};
    SplitMix random(0xf11e5);
    for (int i = 0; i < count; ++i) {
        const QString dir = QString("%1/d%2").arg(folder).arg(i / 100, 3, 10, QChar('0'));
        if (i % 100 == 0 && !QDir().mkpath(dir))
            return false;
        const int size = int(random.next() % quint64(maxSize + 1));
        QByteArray data;
        while (data.size() < size)
            data.append(Words[random.next() % std::size(Words)]);
        data.truncate(size);
        if (!writeFile(QString("%1/f%2.txt").arg(dir).arg(i), data))
            return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: tovcomp_coder_bench encode ours|libbz2 [-1 ... -9] INPUT OUTPUT\n"
                 "       tovcomp_coder_bench decode ours|libbz2 INPUT OUTPUT\n"
                 "       tovcomp_coder_bench random SIZE OUTPUT\n"
                 "       tovcomp_coder_bench files FOLDER COUNT MAX_SIZE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 3 && args[0] == "random")
        return makeRandom(args[1].toLongLong(), args[2]) ? 0 : 1;
    if (args.size() == 4 && args[0] == "files")
        return makeFiles(args[1], args[2].toInt(), args[3].toInt()) ? 0 : 1;

    if (args.size() < 4 || (args[0] != "encode" && args[0] != "decode")
        || (args[1] != "ours" && args[1] != "libbz2"))
        return usage();
    const bool encoding = args[0] == "encode";
    const bool ours = args[1] == "ours";
    int blockSize = 9;
    if (encoding && args.size() == 5) {
        blockSize = -args[2].toInt();
        if (blockSize < 1 || blockSize > 9)
            return usage();
        args.removeAt(2);
    }
    if (args.size() != 4)
        return usage();

    QFile in(args[2]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 1;
    }
    const QByteArray input = in.readAll();
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    bool ok;
    if (encoding)
        ok = ours ? encode<TOV::BZip2Coder::Encoder>(input, blockSize, &output)
                  : encode<Libbz2Encoder>(input, blockSize, &output);
    else
        ok = ours ? decode<OurDecoder>(input, &output) : decode<Libbz2Decoder>(input, &output);
    const qint64 ms = timer.elapsed();
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", encoding ? "encoding" : "decoding");
        return 1;
    }
    if (!writeFile(args[3], output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    const qint64 plain = encoding ? input.size() : output.size();
    std::fprintf(stderr, "%s %s: %lld bytes in %lld ms, %.1f MB/s of plain bytes, peak RSS %lld KiB\n",
                 qPrintable(args[1]), qPrintable(args[0]), qlonglong(plain), qlonglong(ms),
                 ms > 0 ? double(plain) / 1000.0 / double(ms) : 0.0,
                 qlonglong(statusKiB("VmHWM")));
    return 0;
}
