// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARFORMAT_P_H
#define TOVCOMPRESSION_TOVCOMP_TARFORMAT_P_H

// The tar header block: field layout, numbers, checksum and type bytes, what both the reader and
// the writer build on. Internal to the codec.

#include "tovcomp_tarfilter.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>

namespace TOV {
namespace Tar {

// Header layout: offset and width of each field.
constexpr int NameOffset = 0;
constexpr int ModeOffset = 100;
constexpr int ModeWidth = 8;
constexpr int UidOffset = 108;
constexpr int UidWidth = 8;
constexpr int GidOffset = 116;
constexpr int GidWidth = 8;
constexpr int SizeOffset = 124;
constexpr int SizeWidth = 12;
constexpr int MtimeOffset = 136;
constexpr int MtimeWidth = 12;
constexpr int ChecksumOffset = 148;
constexpr int ChecksumWidth = 8;
constexpr int ChecksumDigits = 6;
constexpr int TypeOffset = 156;
constexpr int LinkNameOffset = 157;
constexpr int MagicOffset = 257;
constexpr int MagicWidth = 6;
constexpr int UserNameOffset = 265;
constexpr int GroupNameOffset = 297;
constexpr int OwnerNameWidth = 32;
constexpr int DeviceMajorOffset = 329;
constexpr int DeviceMinorOffset = 337;
constexpr int DeviceNumberWidth = 8;
// POSIX ustar: the part of a long name before its last fitting '/'.
constexpr int PrefixOffset = 345;
constexpr int PrefixWidth = 155;
// Old GNU sparse header ('S'): four map entries of offset and size, a flag for extension blocks
// of 21 more entries each (flag at their end), and the file's whole length.
constexpr int SparseOffset = 386;
constexpr int SparseHeaderEntries = 4;
constexpr int SparseNumberWidth = 12;
constexpr int SparseEntryWidth = 2 * SparseNumberWidth;
constexpr int SparseIsExtendedOffset = 482;
constexpr int SparseRealSizeOffset = 483;
constexpr int SparseExtensionEntries = 21;
constexpr int SparseExtensionIsExtendedOffset = 504;

// Type bytes that are no FileType of their own.
constexpr char OldRegularFileType = 0;
constexpr char ContiguousFileType = '7';
constexpr char ExtendedHeaderType = 'x';
constexpr char GlobalHeaderType = 'g';
constexpr char GnuSparseType = 'S';
constexpr char VolumeLabelType = 'V';
constexpr char MultiVolumeType = 'M';
// Read past with tar compatibility: Solaris tar's ACL header before its entry and its extended
// header (the forerunner of pax 'x', with the same records), and GNU tar's incremental directory,
// whose data list the folder's names at the time of the dump.
constexpr char AclHeaderType = 'A';
constexpr char SolarisExtendedHeaderType = 'X';
constexpr char DumpDirType = 'D';

constexpr char Blank = ' ';
constexpr int OctalBase = 8;
constexpr int DecimalBase = 10;
constexpr int HexBase = 16;
constexpr qint64 BlockSize = TarFilter::BlockSize;
constexpr qint64 EndOfArchiveSize = 2 * BlockSize;

using HeaderBlock = char[BlockSize];

enum class HeaderFormat { Gnu, Posix, V7 };

// Name bytes as stored: UTF-8, one leading '/' dropped.
QByteArray storedName(const QString &fileName);

// Zero bytes that fill the last block of size bytes of entry data.
inline qint64 paddingFor(qint64 size)
{
    const qint64 rest = size % BlockSize;
    return rest == 0 ? 0 : BlockSize - rest;
}

bool isZeroes(const char *data, qsizetype size);

/*
    Parses a whole number field: blanks, digits of the base, blanks, then a zero byte or the
    field's end. With allowBase256 a first byte with the high bit set starts GNU tar's base-256
    form. With emptyIsZero a field that is empty (a zero byte after the blanks) is 0, as GNU tar
    reads it. Fails on anything else, on no digits and outside min..max (max is not negative).
*/
bool parseNumber(const char *field, int width, int base, qint64 min, qint64 max, bool allowBase256,
                 qint64 *result, bool emptyIsZero = false);

// A decimal number of a pax record or a sparse map: digits only, within 0..max.
bool parseDecimal(QByteArrayView text, qint64 max, qint64 *result);
// A record's number into field: an empty value clears it (a later record undoes an earlier);
// false for a value that is no such number.
bool setDecimalRecord(QByteArrayView value, qint64 max, std::optional<qint64> *field);

// The bytes up to the first zero byte: a name ends there, in a header as in a record.
QByteArray untilZero(QByteArray bytes);

// Name bytes as text: see TarFilter::decodedName().
QString decodedName(const QByteArray &bytes);

// The mode's user, group and other bits as Qt's permission digits (0644 gives 0x644).
quint32 qtPermissions(quint32 mode);
// Qt's permission digits as the mode's user, group and other bits (0x644 gives 0644).
quint32 posixPermissions(quint32 permissions);

inline bool isRegularFileType(qint32 type)
{
    return type == OldRegularFileType || type == TarFilter::regularFile;
}

inline bool isAcceptedEntryType(qint32 type)
{
    return isRegularFileType(type) || type == TarFilter::directory;
}

// Types whose headers have no data of their own (POSIX stores none for them).
inline bool isDatalessType(qint32 type)
{
    return type == TarFilter::hardLink || type == TarFilter::symbolicLink
            || type == TarFilter::characterDevice || type == TarFilter::blockDevice
            || type == TarFilter::directory || type == TarFilter::fifo;
}

// Whether the writer stores an entry's data: directories and links have none.
inline bool writesData(qint32 type)
{
    return type != TarFilter::directory && type != TarFilter::symbolicLink
            && type != TarFilter::hardLink;
}

// How the writer spells its headers.
enum class WrittenFormat {
    // "ustar" and three blanks, the permission bits only: what this library always wrote.
    Own,
    // GNU tar's "ustar  \0", so that GNU tar reads the owner names, and the whole mode with
    // the set-id and sticky bits of fi.mode.
    Gnu
};

/*
    Encodes fi as one header block, with mtime in place of fi.modificationTime and link (its
    first bytes) in the link name field. A device's header holds its major and minor numbers.
    The caller has checked the name, link and size.
*/
void encodeHeader(const TarFilter::FileInformations &fi, qint64 mtime, const QByteArray &link,
                  HeaderBlock &block, WrittenFormat format = WrittenFormat::Own);

/*
    A pax extended header's records for attributes, each "LENGTH SCHILY.xattr.NAME=VALUE\n"
    with LENGTH the record's own length in decimal digits, itself counted. Values are bytes.
*/
QByteArray encodeXattrRecords(const QList<QPair<QByteArray, QByteArray>> &attributes);

/*
    Whether the block's checksum field holds the sum of its bytes with that field counted as
    blanks. Old tar programs summed signed bytes; GNU tar accepts either sum, and so does this
    reader. *stored gets the field, *computed the unsigned sum.
*/
bool checksumMatches(const char *block, qint64 *stored, quint32 *computed);

/*
    The format a header block's magic names: without magic and with a valid checksum V7, GNU
    tar's "ustar " always, POSIX "ustar\0" "00" with tar compatibility only. With it also
    "ustar\0" and a version of blanks and zero bytes (Java archivers write "ustar\0\0\0"), read
    as POSIX, as GNU tar and bsdtar read it. False for any other, a version of other digits
    included: that names a format this reader does not know.
*/
bool recognizeFormat(const char *block, bool checksumValid, bool tarCompatible,
                     HeaderFormat *format);

/*
    Decodes a header block of the given format into fi: the header's own fields (a device's
    major and minor numbers included), before long names, pax records and sparse maps. False with a text in *error when its checksum does not
    match, when it is a V7 header read without tar compatibility (but for a volume label), or
    when its size field does not parse. With tar compatibility a volume label's negative size
    is 0, as bsdtar reads it (GNU tar skips to the next header and fails at the end).
*/
bool decodeHeader(const char *block, HeaderFormat format, bool tarCompatible,
                  TarFilter::FileInformations &fi, QString *error);

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARFORMAT_P_H
