// SPDX-License-Identifier: BSD-3-Clause
// Writes small crafted tar.bz2 archives that expand to gigabytes of names, entries or zeros.
//
//   tovcomp_hostile_gen <kind> <archive.tar.bz2> [count or size]
//
// Kinds: mem-names, long-names, same-folder, nested, after-end, bomb (see usage()).
//
// Compressing gigabytes with libbz2 takes minutes, so the stream is put together from blocks:
// a bzip2 block is decoded on its own, and the stream only chains the block CRCs. Each
// repeated piece of the tar (a run of zeros, the same header a million times) is compressed
// once and its block written as often as needed, bit for bit.

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <bzlib.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int TarBlock = 512;
constexpr int TarRecord = 20 * TarBlock; // tar's default: archives end on a 10 KiB record
// bzip2 -9 holds up to 899,981 bytes after its first run-length stage; stay well below, as a
// piece is measured alone and joining pieces can add a byte at each seam.
constexpr qint64 BlockBudget = 800000;

// The CRC of bzip2 blocks: CRC-32, polynomial 0x04c11db7, most significant bit first.
quint32 blockCrc(const QByteArray &data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
            table[i] = c;
        }
        ready = true;
    }
    quint32 crc = 0xffffffffu;
    for (char ch : data)
        crc = (crc << 8) ^ table[(crc >> 24) ^ quint8(ch)];
    return ~crc;
}

// Bytes that bzip2's first stage makes of data: runs of 4 to 255 equal bytes become 5.
qint64 runLengthSize(const char *data, qint64 size)
{
    qint64 out = 0;
    for (qint64 i = 0; i < size;) {
        qint64 j = i + 1;
        while (j < size && data[j] == data[i] && j - i < 255)
            ++j;
        out += j - i < 4 ? j - i : 5;
        i = j;
    }
    return out;
}

qint64 runLengthSize(const QByteArray &data)
{
    return runLengthSize(data.constData(), data.size());
}

// One bzip2 block: its bits from the block magic to the end of its Huffman data.
struct Block
{
    QByteArray bits; // most significant bit first
    qint64 bitCount = 0;
    quint32 crc = 0;
};

quint64 readBits(const QByteArray &bytes, qint64 at, int count)
{
    quint64 v = 0;
    for (int k = 0; k < count; ++k, ++at)
        v = (v << 1) | ((quint8(bytes[at >> 3]) >> (7 - (at & 7))) & 1);
    return v;
}

// Compresses data, which must fit in one block, and lifts the block out of the stream.
bool compressBlock(const QByteArray &data, Block *block, QString *error)
{
    QByteArray out(data.size() + data.size() / 100 + 600, Qt::Uninitialized);
    unsigned int size = uint(out.size());
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(data.constData()),
                                            uint(data.size()), 9, 0, 0);
    if (rc != BZ_OK) {
        *error = QStringLiteral("libbz2 failed: %1").arg(rc);
        return false;
    }
    out.truncate(size);

    // "BZh9", block magic, block CRC ... end magic, stream CRC, up to 7 bits of padding.
    const qint64 total = size * 8;
    if (!out.startsWith("BZh9") || readBits(out, 32, 48) != 0x314159265359ull) {
        *error = QStringLiteral("not a bzip2 block");
        return false;
    }
    const quint32 crc = quint32(readBits(out, 80, 32));
    for (int pad = 0; pad < 8; ++pad) {
        const qint64 end = total - pad - 80;
        // With one block the stream CRC is the block's, and that is the CRC of the data.
        if (readBits(out, end, 48) == 0x177245385090ull && readBits(out, end + 48, 32) == crc
            && crc == blockCrc(data)) {
            block->bitCount = end - 32;
            block->bits = QByteArray((block->bitCount + 7) / 8, '\0');
            for (qint64 i = 0; i < block->bitCount; ++i) {
                if (readBits(out, 32 + i, 1))
                    block->bits[i >> 3] = char(quint8(block->bits[i >> 3]) | (0x80 >> (i & 7)));
            }
            block->crc = crc;
            return true;
        }
    }
    *error = QStringLiteral("%1 bytes did not fit in one bzip2 block").arg(data.size());
    return false;
}

// A bzip2 stream written block by block; tar bytes go in through add() and repeat().
class StreamWriter
{
public:
    bool open(const QString &path)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_errorString = m_file.errorString();
            return false;
        }
        m_out = "BZh9";
        return true;
    }

    // Appends tar bytes; they are compressed when the pending block is full or flushed.
    bool add(const QByteArray &bytes)
    {
        for (qint64 at = 0; at < bytes.size(); at += 65536) {
            const QByteArray slice = bytes.mid(at, 65536);
            const qint64 cost = runLengthSize(slice);
            if (m_pendingCost + cost > BlockBudget && !flush())
                return false;
            m_pending += slice;
            m_pendingCost += cost;
            m_tarBytes += slice.size();
        }
        return true;
    }

    // Appends unit count times: as many units as fit go in one block, compressed once.
    bool repeat(const QByteArray &unit, qint64 count)
    {
        if (count <= 0)
            return true;
        if (!flush())
            return false;
        const qint64 cost = runLengthSize(unit) + 1;
        if (cost > BlockBudget) {
            for (qint64 i = 0; i < count; ++i) {
                if (!add(unit) || !flush())
                    return false;
            }
            return true;
        }
        const qint64 perBlock = std::min<qint64>(count, BlockBudget / cost);
        // Pieces come back, such as the long stretch of each long name: compress them once.
        if (m_lastCount != perBlock || m_lastUnit != unit) {
            if (!compressBlock(unit.repeated(perBlock), &m_lastBlock, &m_errorString))
                return false;
            m_lastUnit = unit;
            m_lastCount = perBlock;
        }
        const Block &full = m_lastBlock;
        for (qint64 i = 0; i < count / perBlock; ++i)
            writeBlock(full);
        m_tarBytes += count / perBlock * perBlock * unit.size();
        if (count % perBlock != 0) {
            Block rest;
            if (!compressBlock(unit.repeated(count % perBlock), &rest, &m_errorString))
                return false;
            writeBlock(rest);
            m_tarBytes += count % perBlock * unit.size();
        }
        return m_errorString.isEmpty();
    }

    bool zeros(qint64 bytes)
    {
        static const QByteArray chunk(65536, '\0');
        return repeat(chunk, bytes / chunk.size()) && add(QByteArray(bytes % chunk.size(), '\0'));
    }

    // Pads the tar to a whole record, ends the stream and closes the file.
    bool finish()
    {
        if (m_tarBytes % TarRecord != 0
            && !add(QByteArray(TarRecord - m_tarBytes % TarRecord, '\0')))
            return false;
        if (!flush())
            return false;
        putBits(0x177245385090ull, 48);
        putBits(m_streamCrc, 32);
        if (m_bitCount > 0)
            putBits(0, 8 - m_bitCount);
        if (!drain())
            return false;
        m_file.close();
        return true;
    }

    qint64 tarBytes() const { return m_tarBytes; }
    QString errorString() const { return m_errorString; }

private:
    bool flush()
    {
        if (m_pending.isEmpty())
            return true;
        Block block;
        if (!compressBlock(m_pending, &block, &m_errorString))
            return false;
        writeBlock(block);
        m_pending.clear();
        m_pendingCost = 0;
        return drain();
    }

    void writeBlock(const Block &block)
    {
        const qint64 whole = block.bitCount / 8;
        for (qint64 i = 0; i < whole; ++i)
            putBits(quint8(block.bits[i]), 8);
        const int rest = int(block.bitCount % 8);
        if (rest != 0)
            putBits(quint8(block.bits[whole]) >> (8 - rest), rest);
        m_streamCrc = ((m_streamCrc << 1) | (m_streamCrc >> 31)) ^ block.crc;
        if (m_out.size() > (1 << 20))
            drain();
    }

    void putBits(quint64 value, int count)
    {
        for (int k = count - 1; k >= 0; --k) {
            m_acc = quint8((m_acc << 1) | ((value >> k) & 1));
            if (++m_bitCount == 8) {
                m_out.append(char(m_acc));
                m_acc = 0;
                m_bitCount = 0;
            }
        }
    }

    bool drain()
    {
        if (!m_errorString.isEmpty())
            return false;
        if (m_file.write(m_out) != m_out.size()) {
            m_errorString = m_file.errorString();
            return false;
        }
        m_out.clear();
        return true;
    }

    QFile m_file;
    QByteArray m_out;
    quint8 m_acc = 0;
    int m_bitCount = 0;
    quint32 m_streamCrc = 0;
    QByteArray m_pending;
    qint64 m_pendingCost = 0;
    qint64 m_tarBytes = 0;
    QByteArray m_lastUnit;
    qint64 m_lastCount = 0;
    Block m_lastBlock;
    QString m_errorString;
};

void putOctal(QByteArray &header, int at, int width, qint64 value)
{
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    header.replace(at, width - 1, digits);
    header[at + width - 1] = '\0';
}

// A ustar header; names longer than the field are cut there (a pax record carries them).
QByteArray tarHeader(const QByteArray &name, char type, qint64 size,
                     const QByteArray &linkName = QByteArray())
{
    QByteArray h(TarBlock, '\0');
    h.replace(0, int(std::min<qsizetype>(name.size(), 100)), name.left(100));
    putOctal(h, 100, 8, type == '5' ? 0755 : type == '2' ? 0777 : 0644);
    putOctal(h, 108, 8, 0);
    putOctal(h, 116, 8, 0);
    putOctal(h, 124, 12, size);
    putOctal(h, 136, 12, 1700000000); // fixed, so that every run writes the same archive
    h[156] = type;
    h.replace(157, int(std::min<qsizetype>(linkName.size(), 100)), linkName.left(100));
    h.replace(257, 8,
              QByteArray("ustar\0"
                         "00",
                         8));
    h.replace(265, 4, "root");
    h.replace(297, 4, "root");
    h.replace(148, 8, QByteArray(8, ' '));
    int sum = 0;
    for (char ch : h)
        sum += quint8(ch);
    putOctal(h, 148, 7, sum);
    h[155] = ' ';
    return h;
}

QByteArray padded(QByteArray bytes)
{
    if (bytes.size() % TarBlock != 0)
        bytes.append(QByteArray(TarBlock - bytes.size() % TarBlock, '\0'));
    return bytes;
}

// "<length> key=value\n", the length counting its own digits.
QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    const qint64 body = key.size() + value.size() + 3; // ' ', '=', '\n'
    qint64 length = body + 1;
    while (QByteArray::number(length).size() + body != length)
        ++length;
    return QByteArray::number(length) + ' ' + key + '=' + value + '\n';
}

// What a record of exactly size bytes for key holds besides its value.
qint64 paxOverhead(const QByteArray &key, qint64 size)
{
    return QByteArray::number(size).size() + key.size() + 3;
}

// A pax extended header and its records, padded; the entry's own header follows it.
QByteArray paxHeader(const QByteArray &records)
{
    return tarHeader("PaxHeaders/entry", 'x', records.size()) + padded(records);
}

QByteArray endOfArchive()
{
    return QByteArray(2 * TarBlock, '\0');
}

// Symbolic links whose pax path and link path records are 512 KiB each: together they fill
// the largest extended header the reader takes, 1 MiB.
bool memNames(StreamWriter &w, qint64 count)
{
    const qint64 record = 512 * 1024;
    const qint64 path = record - paxOverhead("path", record);
    const qint64 target = record - paxOverhead("linkpath", record);
    const QByteArray entry = paxHeader(paxRecord("path", "l/" + QByteArray(path - 2, 'a'))
                                       + paxRecord("linkpath", QByteArray(target, 'b')))
            + tarHeader("l/a", '2', 0, "b");
    return w.repeat(entry, count) && w.add(endOfArchive());
}

// Folders with distinct names of about 1 MiB (a record of 1 MiB, the most the reader takes),
// made of 200-byte components so that each could be made: the same long stretch, then a
// number. The stretch is one repeated piece, the number and the folder's header another, so
// nothing big is compressed twice.
bool longNames(StreamWriter &w, qint64 count)
{
    const qint64 record = 1024 * 1024;
    const qint64 length = record - paxOverhead("path", record);
    const QByteArray component = QByteArray(200, 'a') + '/';
    QByteArray value = "a/";
    const qint64 stretch = length - value.size() - 7 - 1; // 7 digits and the slash
    value += component.repeated(stretch / component.size());
    value += QByteArray(stretch % component.size(), 'a') + "0000000/";
    const QByteArray records = paxRecord("path", value);
    const QByteArray first = paxHeader(records);
    // The pax header and its records up to the number, which starts where the value ends
    // less eight bytes and a newline.
    const qint64 numberAt = TarBlock + records.size() - 9;
    const QByteArray common = first.left(numberAt);
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(7, '0');
        QByteArray tail = first.mid(numberAt);
        tail.replace(0, 7, number);
        const QByteArray name = "a/" + number + '/';
        if (!w.repeat(common, 1) || !w.add(tail + tarHeader(name, '5', 0)))
            return false;
    }
    return w.add(endOfArchive());
}

// The same folder entry, count times.
bool sameFolder(StreamWriter &w, qint64 count)
{
    return w.repeat(tarHeader("d/", '5', 0), count) && w.add(endOfArchive());
}

// d/, d/d/, d/d/d/ ... depth levels; names past the ustar field go in pax path records.
bool nested(StreamWriter &w, qint64 depth)
{
    QByteArray name;
    for (qint64 i = 0; i < depth; ++i) {
        name += "d/";
        QByteArray entry;
        if (name.size() > 100)
            entry = paxHeader(paxRecord("path", name));
        entry += tarHeader(name, '5', 0);
        if (!w.add(entry))
            return false;
    }
    return w.add(endOfArchive());
}

// A small archive as tar writes it (end blocks, record padding), then bytes zeros in the
// same stream.
bool afterEnd(StreamWriter &w, qint64 bytes)
{
    const QByteArray text = "hostile archive: zeros follow the end of this tar\n";
    if (!w.add(tarHeader("small.txt", '0', text.size()) + padded(text) + endOfArchive()))
        return false;
    if (w.tarBytes() % TarRecord != 0 && !w.zeros(TarRecord - w.tarBytes() % TarRecord))
        return false;
    return w.zeros(bytes);
}

// One file of bytes zeros.
bool bomb(StreamWriter &w, qint64 bytes)
{
    return w.add(tarHeader("zeros.bin", '0', bytes)) && w.zeros(bytes)
            && w.zeros((TarBlock - bytes % TarBlock) % TarBlock) && w.add(endOfArchive());
}

// "5G", "512M", "1000": binary units.
qint64 parseCount(const QString &text)
{
    qint64 factor = 1;
    QString digits = text;
    if (text.endsWith(QLatin1Char('K')) || text.endsWith(QLatin1Char('M'))
        || text.endsWith(QLatin1Char('G'))) {
        factor = text.endsWith(QLatin1Char('K'))  ? 1024
                : text.endsWith(QLatin1Char('M')) ? 1024 * 1024
                                                  : 1024 * 1024 * 1024;
        digits.chop(1);
    }
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok && n >= 0 ? n * factor : -1;
}

int usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s <kind> <archive.tar.bz2> [count or size]\n"
                 "  mem-names   [1000]     symbolic links, 512 KiB pax path and linkpath each\n"
                 "  long-names  [200]      folders with distinct 1 MiB pax names\n"
                 "  same-folder [1000000]  the folder entry d/ repeated\n"
                 "  nested      [3000]     folders d/, d/d/, d/d/d/ ...\n"
                 "  after-end   [5G]       a small tar, then that many zeros in the same stream\n"
                 "  bomb        [1G]       one file of that many zeros\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4)
        return usage(argv[0]);
    const QString kind = args.at(1);
    struct Kind
    {
        const char *name;
        bool (*write)(StreamWriter &, qint64);
        const char *defaultCount;
    };
    static const Kind kinds[] = {
            {"mem-names", memNames, "1000"},        {"long-names", longNames, "200"},
            {"same-folder", sameFolder, "1000000"}, {"nested", nested, "3000"},
            {"after-end", afterEnd, "5G"},          {"bomb", bomb, "1G"},
    };
    const Kind *chosen = nullptr;
    for (const Kind &k : kinds) {
        if (kind == QLatin1String(k.name))
            chosen = &k;
    }
    if (!chosen)
        return usage(argv[0]);
    const qint64 count =
            parseCount(args.size() == 4 ? args.at(3) : QString::fromLatin1(chosen->defaultCount));
    if (count < 0)
        return usage(argv[0]);

    StreamWriter w;
    if (!w.open(args.at(2)) || !chosen->write(w, count) || !w.finish()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(args.at(2)), qPrintable(w.errorString()));
        return 1;
    }
    std::printf("%s: %lld bytes of tar in %lld bytes\n", qPrintable(args.at(2)), w.tarBytes(),
                QFile(args.at(2)).size());
    return 0;
}
