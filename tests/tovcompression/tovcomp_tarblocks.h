// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVCOMPRESSION_TOVCOMP_TARBLOCKS_H
#define TESTS_TOVCOMPRESSION_TOVCOMP_TARBLOCKS_H

// Tar blocks written byte by byte, as other programs write them or as damage leaves them, for
// the compression tests (through tovcomp_testsupport.h) and the fuzz targets' seeds alike.
// Header only; nothing to link but Qt Core.

#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QByteArray>

#include <utility>

namespace TestSupport {

constexpr int Block = int(TOV::TarFilter::BlockSize);

// Header fields, stated here on their own rather than taken from the codec.
constexpr int ModeOffset = 100;
constexpr int UidOffset = 108;
constexpr int GidOffset = 116;
constexpr int SizeOffset = 124;
constexpr int MtimeOffset = 136;
constexpr int ChecksumOffset = 148;
constexpr int TypeOffset = 156;
constexpr int LinkNameOffset = 157;
constexpr int MagicOffset = 257;
constexpr int UserNameOffset = 265;
constexpr int GroupNameOffset = 297;
constexpr int PrefixOffset = 345;
//! GNU tar's magic and version: "ustar", two blanks, a zero byte.
const QByteArray GnuMagic("ustar  \0", 8);
//! POSIX ustar's magic and version: "ustar", a zero byte, "00".
const QByteArray PosixMagic = QByteArray("ustar", 6) + "00";
//! A V7 header has no magic.
const QByteArray NoMagic(8, '\0');

//! \a value in \a digits octal digits and a zero byte, as a header field holds it.
inline QByteArray octal(quint64 value, int digits)
{
    return QByteArray::number(value, 8).rightJustified(digits, '0') + '\0';
}

//! The unsigned sum of all bytes, the tar checksum of a block whose checksum field is blank.
inline quint32 byteSum(const QByteArray &block)
{
    quint32 sum = 0;
    for (char c : block)
        sum += uchar(c);
    return sum;
}

//! A header block as GNU tar writes one; fields can be replaced before the checksum is set.
struct RawHeader
{
    QByteArray block = QByteArray(Block, '\0');

    RawHeader(const QByteArray &name, qint64 size, char type, const QByteArray &magic = GnuMagic)
    {
        set(0, name.left(100));
        set(ModeOffset, "0000644");
        set(UidOffset, "0001750");
        set(GidOffset, "0000144");
        set(SizeOffset, octal(size, 11));
        set(MtimeOffset, octal(1700000000, 11));
        block[TypeOffset] = type;
        set(MagicOffset, magic);
        set(UserNameOffset, "user");
        set(GroupNameOffset, "users");
    }
    RawHeader &set(int offset, const QByteArray &bytes)
    {
        block.replace(offset, bytes.size(), bytes);
        return *this;
    }
    //! The block with its checksum.
    QByteArray finished() const
    {
        QByteArray result = block;
        result.replace(ChecksumOffset, 8, QByteArray(8, ' '));
        result.replace(ChecksumOffset, 7, octal(byteSum(result), 6));
        return result;
    }
};

//! \a data followed by zeros up to the next block boundary.
inline QByteArray padded(const QByteArray &data)
{
    const int rest = data.size() % Block;
    return rest == 0 ? data : data + QByteArray(Block - rest, '\0');
}

//! GNU tar's long-name entry for \a name: header, then the name, its zero and padding.
inline QByteArray gnuLongName(const QByteArray &name)
{
    return RawHeader("././@LongLink", name.size() + 1, 'L').finished() + padded(name + '\0');
}

//! The two zero blocks that end an archive.
inline QByteArray endBlocks()
{
    return QByteArray(2 * Block, '\0');
}

//! \a block with its checksum summed over signed bytes, as old tar programs wrote it.
inline QByteArray withSignedChecksum(QByteArray block)
{
    block.replace(ChecksumOffset, 8, QByteArray(8, ' '));
    qint64 sum = 0;
    for (char c : std::as_const(block))
        sum += qint8(c);
    block.replace(ChecksumOffset, 7, octal(quint64(sum), 6));
    return block;
}

//! One pax record, "<length> <key>=<value>\n", the length counting the whole record.
inline QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    const QByteArray body = ' ' + key + '=' + value + '\n';
    int length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        ++length;
    return QByteArray::number(length) + body;
}

//! A pax header of \a type ('x' or 'g') holding \a records, and its padded data.
inline QByteArray paxHeader(const QByteArray &records, char type = 'x')
{
    return RawHeader("PaxHeader/f", records.size(), type, PosixMagic).finished() + padded(records);
}

//! GNU tar's long-link entry for \a target, as gnuLongName() is for names.
inline QByteArray gnuLongLink(const QByteArray &target)
{
    return RawHeader("././@LongLink", target.size() + 1, 'K').finished() + padded(target + '\0');
}

} // namespace TestSupport

#endif // TESTS_TOVCOMPRESSION_TOVCOMP_TARBLOCKS_H
