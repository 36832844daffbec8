// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarfilter.h"

#include "tovcomp_devicecheck_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QHash>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace TOV {

namespace {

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

// The writer's magic and version: "ustar" and three blanks. The reader accepts any header whose
// magic is "ustar" and a blank, as GNU tar's default format has it; POSIX "ustar\0" is refused.
constexpr char WrittenMagic[] = {'u', 's', 't', 'a', 'r', ' ', ' ', ' '};
constexpr char AcceptedMagic[] = {'u', 's', 't', 'a', 'r', ' '};
// POSIX ustar's magic and version, read with tar compatibility.
constexpr char PosixMagic[] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

// Type bytes that are no FileType of their own.
constexpr char OldRegularFileType = 0;
constexpr char ContiguousFileType = '7';
constexpr char ExtendedHeaderType = 'x';
constexpr char GlobalHeaderType = 'g';
constexpr char GnuSparseType = 'S';
constexpr char VolumeLabelType = 'V';
constexpr char MultiVolumeType = 'M';

constexpr char Blank = ' ';
constexpr int OctalBase = 8;
constexpr int HexBase = 16;
// Value of the digit 'a' in bases above ten.
constexpr int FirstLetterDigit = 10;
// GNU tar's base-256 numbers, for values octal digits cannot hold: the first byte has its high
// bit set and its next bit is the sign; its six low bits and the further bytes hold the value in
// two's complement, big-endian. The writer's first byte is 0x80, or 0xff for a negative value.
constexpr uchar Base256Flag = 0x80;
constexpr uchar Base256SignBit = 0x40;
constexpr uchar Base256FirstBits = 0x3f;
constexpr uchar Base256Negative = 0xff;
constexpr uchar AllBits = 0xff;
constexpr int BitsPerByte = 8;
constexpr quint64 TopByte = quint64(AllBits) << (64 - BitsPerByte);
// The type byte holds the low byte of a FileType.
constexpr qint32 TypeByteMask = 0xff;
// A mode's user, group and other digits: three bits each in octal, four in Qt's flags.
constexpr int PermissionDigits = 3;
constexpr int OctalDigitBits = 3;
constexpr int QtDigitBits = 4;
constexpr mode_t OctalDigitMask = 07;
// The mode field's permission and set-id bits.
constexpr quint32 ModeBits = 07777;

constexpr qint64 EndOfArchiveSize = 2 * TarFilter::BlockSize;
// Account lookup buffers: enough for common entries, doubled on ERANGE up to the limit.
constexpr qsizetype InitialAccountBufferSize = 1024;
constexpr qsizetype MaximumAccountBufferSize = 1024 * 1024;
constexpr quint32 PermissionMask = 0x0fff;
constexpr quint32 FilePermissions = 0x644;
constexpr quint32 DirectoryPermissions = 0x755;
constexpr char LongLinkName[] = "././@LongLink";

// pax extended header records: "<length> <key>=<value>\n", the length counting the whole record.
constexpr int DecimalBase = 10;
constexpr int NanosecondDigits = 9;
constexpr qint32 NanosecondsPerSecond = 1000000000;
// Digits of a number in a sparse map of pax format 1.0: more would overflow 64 bits anyway.
constexpr int MaximumMapNumberDigits = 20;
constexpr uchar Utf8ContinuationMask = 0xc0;
constexpr uchar Utf8Continuation = 0x80;

using HeaderBlock = char[TarFilter::BlockSize];

// Name bytes as stored: UTF-8, one leading '/' dropped.
QByteArray storedName(const QString &fileName)
{
    QByteArray name = fileName.toUtf8();
    if (name.startsWith('/'))
        name.remove(0, 1);
    return name;
}

// Zero bytes that fill the last block of size bytes of entry data.
qint64 paddingFor(qint64 size)
{
    const qint64 rest = size % TarFilter::BlockSize;
    return rest == 0 ? 0 : TarFilter::BlockSize - rest;
}

// Zero-filled digits of the given width, then a zero byte. The caller has checked the range.
void putNumber(char *field, int digits, quint64 value, int base)
{
    static constexpr char Digits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) {
        field[i] = Digits[value % base];
        value /= base;
    }
    field[digits] = '\0';
}

// The largest number the given count of octal digits holds.
constexpr quint64 maxOctal(int digits)
{
    return (quint64(1) << (digits * OctalDigitBits)) - 1;
}

/*
    A numeric field of width bytes: octal digits and a zero byte while the value fits them, as
    GNU tar writes, and GNU tar's base-256 form beyond (sizes of 8 GiB and more, times before
    1970 or after 2242), which GNU tar and bsdtar read. Every 64-bit value fits a size or time
    field, every 32-bit value an id field.
*/
void putNumberField(char *field, int width, qint64 value)
{
    if (value >= 0 && quint64(value) <= maxOctal(width - 1)) {
        putNumber(field, width - 1, quint64(value), OctalBase);
        return;
    }
    const bool negative = value < 0;
    quint64 bits = quint64(value);
    for (int i = width - 1; i > 0; --i) {
        field[i] = char(bits & AllBits);
        bits = (bits >> BitsPerByte) | (negative ? TopByte : 0);
    }
    field[0] = char(negative ? Base256Negative : Base256Flag);
}

// At most width - 1 bytes, always followed by a zero byte.
void putString(char *field, int width, const QByteArray &text)
{
    const int length = std::min<int>(text.size(), width - 1);
    std::memcpy(field, text.constData(), length);
    field[length] = '\0';
}

// The digit c in base, or -1 when c is none.
int digitValue(char c, int base)
{
    int value;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + FirstLetterDigit;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + FirstLetterDigit;
    else
        return -1;
    return value < base ? value : -1;
}

// GNU tar's base-256 form (see Base256Flag); fails for values outside min..max.
bool parseBase256(const char *field, int width, qint64 min, qint64 max, qint64 *result)
{
    // A negative value's bits, inverted, are the magnitude of -1 - value.
    const uchar invert = (uchar(field[0]) & Base256SignBit) ? AllBits : 0;
    quint64 magnitude = (uchar(field[0]) ^ invert) & Base256FirstBits;
    for (int i = 1; i < width; ++i) {
        if (magnitude > (quint64(INT64_MAX) >> BitsPerByte))
            return false;
        magnitude = (magnitude << BitsPerByte) | (uchar(field[i]) ^ invert);
    }
    const qint64 value = invert ? -1 - qint64(magnitude) : qint64(magnitude);
    if (value < min || value > max)
        return false;
    *result = value;
    return true;
}

/*
    Parses a whole number field: blanks, digits of the base, blanks, then a zero byte or the
    field's end. With allowBase256 a first byte with the high bit set starts GNU tar's base-256
    form. With emptyIsZero a field that is empty (a zero byte after the blanks) is 0, as GNU tar
    reads it. Fails on anything else, on no digits and outside min..max (max is not negative).
*/
bool parseNumber(const char *field, int width, int base, qint64 min, qint64 max, bool allowBase256,
                 qint64 *result, bool emptyIsZero = false)
{
    if (allowBase256 && (uchar(field[0]) & Base256Flag))
        return parseBase256(field, width, min, max, result);

    int i = 0;
    while (i < width && field[i] == Blank)
        ++i;
    if (emptyIsZero && i < width && field[i] == '\0' && min <= 0) {
        *result = 0;
        return true;
    }
    quint64 value = 0;
    int digits = 0;
    for (; i < width; ++i, ++digits) {
        const int digit = digitValue(field[i], base);
        if (digit < 0)
            break;
        if (value > (quint64(max) - digit) / base)
            return false;
        value = value * base + digit;
    }
    if (digits == 0)
        return false;
    while (i < width && field[i] == Blank)
        ++i;
    if (i < width && field[i] != '\0')
        return false;
    if (qint64(value) < min)
        return false;
    *result = qint64(value);
    return true;
}

// As parseNumber, but a field that does not parse gives 0.
qint64 numberOrZero(const char *field, int width, int base, qint64 min, qint64 max,
                    bool allowBase256)
{
    qint64 value = 0;
    return parseNumber(field, width, base, min, max, allowBase256, &value) ? value : 0;
}

// The bytes of a text field up to its first zero byte or its end.
QByteArray bytesField(const char *field, int width)
{
    const char *end = static_cast<const char *>(std::memchr(field, '\0', width));
    return QByteArray(field, end ? int(end - field) : width);
}

// The bytes up to the first zero byte: a name ends there, in a header as in a record.
QByteArray untilZero(QByteArray bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

/*
    The length of the valid UTF-8 sequence at data[0] (size bytes left), with its code point in
    *codePoint, or 0 when none starts there: overlong forms, surrogates and code points above
    U+10FFFF are not valid.
*/
int utf8Sequence(const uchar *data, qsizetype size, char32_t *codePoint)
{
    const uchar lead = data[0];
    int length;
    char32_t value;
    char32_t smallest;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
        smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (size < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((data[i] & Utf8ContinuationMask) != Utf8Continuation)
            return 0;
        value = (value << 6) | (data[i] & ~Utf8ContinuationMask);
    }
    if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *codePoint = value;
    return length;
}

/*
    Name bytes as text: valid UTF-8 as it is. Otherwise every byte outside a valid sequence
    becomes \xNN, and a backslash \x5c, so that distinct byte names never give one text.
*/
QString decodedName(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return text;

    static constexpr char HexDigits[] = "0123456789abcdef";
    const auto escape = [](QString *result, uchar byte) {
        const QChar escaped[] = {QLatin1Char('\\'), QLatin1Char('x'),
                                 QLatin1Char(HexDigits[byte >> 4]),
                                 QLatin1Char(HexDigits[byte & 0x0f])};
        result->append(escaped, 4);
    };
    QString result;
    result.reserve(bytes.size());
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = utf8Sequence(data + i, bytes.size() - i, &codePoint);
        if (length == 0 || codePoint == '\\') {
            escape(&result, data[i]);
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            result.append(QChar(QChar::highSurrogate(codePoint)));
            result.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            result.append(QChar(char16_t(codePoint)));
        }
        i += length;
    }
    return result;
}

// A text field read as decodedName() reads names.
QString stringField(const char *field, int width)
{
    return decodedName(bytesField(field, width));
}

// A decimal number of a pax record or a sparse map: digits only, within 0..max.
bool parseDecimal(QByteArrayView text, qint64 max, qint64 *result)
{
    if (text.isEmpty())
        return false;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        if (value > (max - digit) / DecimalBase)
            return false;
        value = value * DecimalBase + digit;
    }
    *result = value;
    return true;
}

/*
    A pax time: an optional '-', seconds, and an optional fraction after a '.'. The value is
    decimal, so -1.25 is 1.25 seconds before 1970: *seconds -2 and *nanoseconds 750000000.
    Digits past the nanoseconds are dropped.
*/
bool parsePaxTime(QByteArrayView text, qint64 *seconds, qint32 *nanoseconds)
{
    const bool negative = text.startsWith('-');
    if (negative)
        text = text.sliced(1);
    const qsizetype dot = text.indexOf('.');
    const QByteArrayView whole = dot < 0 ? text : text.first(dot);
    const QByteArrayView fraction = dot < 0 ? QByteArrayView() : text.sliced(dot + 1);
    qint64 value = 0;
    if (!whole.isEmpty() && !parseDecimal(whole, INT64_MAX, &value))
        return false;
    if (whole.isEmpty() && fraction.isEmpty())
        return false;
    qint32 nanos = 0;
    for (qsizetype i = 0; i < NanosecondDigits; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9')
            return false;
        nanos = nanos * DecimalBase + (c - '0');
    }
    for (qsizetype i = NanosecondDigits; i < fraction.size(); ++i) {
        if (fraction[i] < '0' || fraction[i] > '9')
            return false;
    }
    if (negative) {
        // -value - fraction, with the fraction counted upwards from the second below.
        value = -value;
        if (nanos > 0) {
            if (value == INT64_MIN)
                return false;
            value -= 1;
            nanos = NanosecondsPerSecond - nanos;
        }
    }
    *seconds = value;
    *nanoseconds = nanos;
    return true;
}

// The header checksum: the unsigned sum of all bytes of the block.
quint32 byteSum(const char *block)
{
    quint32 sum = 0;
    for (int i = 0; i < TarFilter::BlockSize; ++i)
        sum += uchar(block[i]);
    return sum;
}

/*
    Whether the block's checksum field holds the sum of its bytes with that field counted as
    blanks. Old tar programs summed signed bytes; GNU tar accepts either sum, and so does this
    reader. *stored gets the field, *computed the unsigned sum.
*/
bool checksumMatches(const char *block, qint64 *stored, quint32 *computed)
{
    *stored = numberOrZero(block + ChecksumOffset, ChecksumWidth, OctalBase, 0, UINT32_MAX, false);
    quint32 sum = 0;
    qint64 signedSum = 0;
    for (int i = 0; i < TarFilter::BlockSize; ++i) {
        const bool inField = i >= ChecksumOffset && i < ChecksumOffset + ChecksumWidth;
        const char c = inField ? Blank : block[i];
        sum += uchar(c);
        signedSum += qint8(c);
    }
    *computed = sum;
    return *stored == sum || *stored == signedSum;
}

/*
    Reads until count bytes have arrived or a read brings none, since a sequential device may
    hand out less than asked. The count read; -1 when the first read failed.
*/
qint64 readFully(QIODevice *device, char *data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 got = device->read(data + done, count - done);
        if (got <= 0)
            return done > 0 ? done : got;
        done += got;
    }
    return done;
}

// The mode's user, group and other bits as Qt's permission digits (0644 gives 0x644).
quint32 qtPermissions(mode_t mode)
{
    quint32 permissions = 0;
    for (int digit = 0; digit < PermissionDigits; ++digit) {
        permissions |= quint32((mode >> (digit * OctalDigitBits)) & OctalDigitMask)
                << (digit * QtDigitBits);
    }
    return permissions;
}

/*
    The content of the symbolic link at path, sizeHint (lstat's size) bytes long unless the link
    changed. A content past MaximumLinkTargetLength is returned cut after more than that many
    bytes, for the writer to refuse.
*/
bool readLinkTarget(const char *path, qint64 sizeHint, QByteArray *target)
{
    constexpr qint64 SmallestGuess = 256;
    qint64 size =
            std::min<qint64>(std::max(sizeHint, SmallestGuess), TarFilter::MaximumLinkTargetLength)
            + 1;
    for (;;) {
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t got = ::readlink(path, buffer.data(), size_t(buffer.size()));
        if (got < 0)
            return false;
        // A full buffer may mean a cut content: a larger one tells.
        if (got < buffer.size() || size > TarFilter::MaximumLinkTargetLength) {
            buffer.truncate(got);
            *target = buffer;
            return true;
        }
        size = std::min<qint64>(size * 2, TarFilter::MaximumLinkTargetLength + 1);
    }
}

/*
    The name of account id (a user through getpwuid_r, a group through getgrgid_r), empty when
    it has none. Looked up once per id: a tree has few owners but many files.
*/
template <typename Id, typename Entry>
QString accountName(QHash<Id, QString> &cache, Id id,
                    int (*lookup)(Id, Entry *, char *, size_t, Entry **), char *Entry::*name)
{
    auto it = cache.constFind(id);
    if (it != cache.constEnd())
        return *it;
    QByteArray buffer(InitialAccountBufferSize, Qt::Uninitialized);
    Entry entry;
    Entry *found = nullptr;
    int result;
    while ((result = lookup(id, &entry, buffer.data(), size_t(buffer.size()), &found)) == ERANGE
           && buffer.size() < MaximumAccountBufferSize)
        buffer.resize(buffer.size() * 2);
    const QString text = result == 0 && found ? QString::fromLocal8Bit(found->*name) : QString();
    cache.insert(id, text);
    return text;
}

bool isRegularFileType(qint32 type)
{
    return type == OldRegularFileType || type == TarFilter::regularFile;
}

bool isAcceptedEntryType(qint32 type)
{
    return isRegularFileType(type) || type == TarFilter::directory;
}

bool isZeroes(const char *data, qsizetype size)
{
    return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

// Types whose headers have no data of their own (POSIX stores none for them).
bool isDatalessType(qint32 type)
{
    return type == TarFilter::hardLink || type == TarFilter::symbolicLink
            || type == TarFilter::characterDevice || type == TarFilter::blockDevice
            || type == TarFilter::directory || type == TarFilter::fifo;
}

// Whether the writer stores an entry's data: directories and links have none.
bool writesData(qint32 type)
{
    return type != TarFilter::directory && type != TarFilter::symbolicLink
            && type != TarFilter::hardLink;
}

enum class HeaderFormat { Gnu, Posix, V7 };

// One run of data of a sparse file: its place in the whole file and its length.
struct SparseRegion
{
    qint64 offset = 0;
    qint64 size = 0;
};

// What the pax extended headers before an entry say about it; a later record replaces an
// earlier one, an empty value drops it.
struct ExtendedHeader
{
    std::optional<QByteArray> path;
    std::optional<QByteArray> linkPath;
    std::optional<QByteArray> userName;
    std::optional<QByteArray> groupName;
    std::optional<qint64> size;
    std::optional<qint64> uid;
    std::optional<qint64> gid;
    std::optional<QPair<qint64, qint32>> mtime;
    // GNU tar's sparse files: format 0.0 lists offset and numbytes records in turn, 0.1 a map
    // record, 1.0 (major 1, minor 0) puts the map at the start of the data.
    std::optional<qint64> sparseMajor;
    std::optional<qint64> sparseMinor;
    std::optional<QByteArray> sparseName;
    std::optional<qint64> sparseSize;
    std::optional<qint64> sparseRealSize;
    std::optional<qint64> sparseRegionCount;
    std::optional<QList<SparseRegion>> sparseMap;
    QList<SparseRegion> sparseOffsets;

    bool isSparse() const
    {
        return sparseMajor || sparseMinor || sparseMap || !sparseOffsets.isEmpty() || sparseSize
                || sparseRealSize || sparseRegionCount;
    }
};

/*
    The regions of a sparse map in order, apart and inside realSize, and their sizes add up to
    the stored bytes. Only the last region with data may end off a block boundary: GNU tar
    starts every region's data on a block of its own, bsdtar right after the previous one, so
    with such a region the two would find the next header in different places.
*/
bool isValidSparseMap(const QList<SparseRegion> &map, qint64 realSize, qint64 stored)
{
    qint64 end = 0;
    qint64 total = 0;
    bool unaligned = false;
    for (const SparseRegion &region : map) {
        if (region.offset < end || region.size < 0 || region.offset > realSize
            || region.size > realSize - region.offset || region.size > stored - total)
            return false;
        if (region.size > 0) {
            if (unaligned)
                return false;
            unaligned = region.size % TarFilter::BlockSize != 0;
        }
        end = region.offset + region.size;
        total += region.size;
    }
    return total == stored;
}

// "offset,size,offset,size,..." of pax sparse format 0.1.
bool parseSparseMapValue(QByteArrayView value, QList<SparseRegion> *map)
{
    map->clear();
    if (value.isEmpty())
        return true;
    qsizetype start = 0;
    bool isOffset = true;
    SparseRegion region;
    for (;;) {
        qsizetype comma = value.indexOf(',', start);
        const QByteArrayView number =
                comma < 0 ? value.sliced(start) : value.sliced(start, comma - start);
        qint64 parsed = 0;
        if (!parseDecimal(number, INT64_MAX, &parsed))
            return false;
        if (isOffset) {
            region.offset = parsed;
        } else {
            region.size = parsed;
            if (map->size() >= TarFilter::MaximumSparseRegions)
                return false;
            map->append(region);
        }
        isOffset = !isOffset;
        if (comma < 0)
            break;
        start = comma + 1;
    }
    return isOffset;
}

} // namespace

class TarFilter::Private
{
public:
    Private(QIODevice *device, const std::function<void(qint64)> &progress)
        : m_device(device)
        , m_progress(progress)
    { }

    bool checkDevice(QIODevice *reading, QIODevice *writing);
    bool fi2tph(const FileInformations &fi, qint64 mtime, const QByteArray &link);
    bool addLongEntry(FileType type, const QByteArray &bytes);
    bool addHeader(const FileInformations &fi, qint64 mtime, const QByteArray &link = {});
    bool addEntry(const FileInformations &fi, QIODevice *source, qint64 mtime);
    bool addLinkEntry(const FileInformations &fi, const QByteArray &target, qint64 mtime);
    bool copyData(QIODevice *from, QIODevice *to, qint64 count, qint64 after = 0);
    bool writeZeros(qint64 count);
    qint64 readBytes(char *data, qint64 count);
    bool readBlock(qint64 *got);
    bool damaged(qint64 stored, quint32 computed);
    bool readHeaderBlock();
    bool tph2fi(FileInformations &fi);
    bool getHeader(FileInformations &fi);
    bool readLongName(qint64 size, QByteArray *name);
    bool readExtendedHeader(qint64 size, const QString &entry, ExtendedHeader *extended);
    bool applyExtendedRecord(QByteArrayView key, QByteArrayView value, const QString &entry,
                             ExtendedHeader *extended);
    bool readGnuSparseMap(const QString &entry, qint64 *realSize);
    bool readSparseMapNumber(const QString &entry, qint64 *value);
    bool readPaxSparseMap(const QString &entry, const ExtendedHeader &extended, qint64 *realSize);
    bool skipPadding(qint64 size);
    bool skipEntryData();
    bool nextHeader(FileInformations &fi);
    bool copySparse(QIODevice *target);
    bool writeHole(QIODevice *target, qint64 count, qint64 after);

    bool aborted() const { return m_aborted.load(std::memory_order_relaxed) != 0; }
    QString ownerName(uid_t uid);
    QString groupName(gid_t gid);

    QIODevice *const m_device;
    QString m_lastError;
    quint32 m_bufferSize = DefaultBufferSize;
    std::atomic<qint32> m_aborted {0};
    const std::function<void(qint64)> m_progress;
    bool m_tarCompatible = false;
    bool m_storeLinks = false;
    bool m_fileChanged = false;
    // Chunk buffer of copyData, allocated on first use and reused.
    QByteArray m_chunk;
    // Account names by id, filled by ownerName() and groupName().
    QHash<uid_t, QString> m_ownerNames;
    QHash<gid_t, QString> m_groupNames;
    // Writing with stored links: the first stored name of every file with several links.
    QHash<QPair<quint64, quint64>, QByteArray> m_linkedFiles;

    // Reading: the last header block, where it starts in the tar stream and how it was
    // recognised; the bytes read from the device so far.
    HeaderBlock m_block;
    qint64 m_blockOffset = 0;
    HeaderFormat m_format = HeaderFormat::Gnu;
    qint64 m_position = 0;
    // With tar compatibility, two zero blocks ended the archive: nothing more is read.
    bool m_ended = false;
    // What was passed over since the caller last took them.
    QList<Notice> m_notices;
    // The entry whose header was read last: the bytes getData(QIODevice *) delivers (-1: no
    // entry), the bytes of it still in the archive (without their padding), and the map of a
    // sparse entry (empty for others).
    qint64 m_nextChunkSize = -1;
    qint64 m_dataSize = 0;
    bool m_isSparse = false;
    QList<SparseRegion> m_sparseMap;
    // Where the 1.0 sparse map reader stands in its current block.
    qsizetype m_mapPosition = BlockSize;
    qint64 m_mapBlocks = 0;
    qint64 m_mapBlockLimit = 0;
};

QString TarFilter::Private::ownerName(uid_t uid)
{
    return accountName(m_ownerNames, uid, getpwuid_r, &passwd::pw_name);
}

QString TarFilter::Private::groupName(gid_t gid)
{
    return accountName(m_groupNames, gid, getgrgid_r, &group::gr_name);
}

// Both devices must exist and be open in their direction; the source is checked first.
bool TarFilter::Private::checkDevice(QIODevice *reading, QIODevice *writing)
{
    QString problem = deviceProblem(reading, QIODevice::ReadOnly);
    if (problem.isEmpty())
        problem = deviceProblem(writing, QIODevice::WriteOnly);
    if (problem.isEmpty())
        return true;
    m_lastError = problem;
    return false;
}

/*
    Encodes fi as one header block, with mtime in place of fi.modificationTime and link (its
    first bytes) in the link name field, and writes it.
*/
bool TarFilter::Private::fi2tph(const FileInformations &fi, qint64 mtime, const QByteArray &link)
{
    HeaderBlock block = {};
    const QByteArray name = storedName(fi.fileName);
    std::memcpy(block + NameOffset, name.constData(), std::min<int>(name.size(), NameFieldLength));
    // Qt's permission digits carry the 4-2-1 bits of an octal mode, so hex digits read as octal.
    putNumber(block + ModeOffset, ModeWidth - 1, fi.permissions & PermissionMask, HexBase);
    putNumberField(block + UidOffset, UidWidth, fi.uid);
    putNumberField(block + GidOffset, GidWidth, fi.gid);
    putNumberField(block + SizeOffset, SizeWidth, writesData(fi.fileType) ? fi.fileSize : 0);
    putNumberField(block + MtimeOffset, MtimeWidth, mtime);
    std::memset(block + ChecksumOffset, Blank, ChecksumWidth);
    block[TypeOffset] = char(fi.fileType & TypeByteMask);
    std::memcpy(block + LinkNameOffset, link.constData(),
                std::min<int>(link.size(), NameFieldLength));
    std::memcpy(block + MagicOffset, WrittenMagic, sizeof(WrittenMagic));
    putString(block + UserNameOffset, OwnerNameWidth, fi.userName.toUtf8());
    putString(block + GroupNameOffset, OwnerNameWidth, fi.groupName.toUtf8());
    // Six digits and a zero byte; the eighth byte stays a blank.
    putNumber(block + ChecksumOffset, ChecksumDigits, byteSum(block), OctalBase);

    if (m_device->write(block, BlockSize) != BlockSize) {
        m_lastError = QStringLiteral("Error writing to QIODevice");
        return false;
    }
    return true;
}

// A GNU long-name ('L') or long-link ('K') entry holding bytes and their terminating zero.
bool TarFilter::Private::addLongEntry(FileType type, const QByteArray &bytes)
{
    FileInformations longNameInfo;
    longNameInfo.fileName = QLatin1String(LongLinkName);
    // The bytes and their terminating zero, as GNU tar writes and reads them.
    longNameInfo.fileSize = bytes.size() + 1;
    longNameInfo.uid = 0;
    longNameInfo.gid = 0;
    longNameInfo.fileType = type;
    longNameInfo.userName = ownerName(0);
    longNameInfo.groupName = groupName(0);
    if (!fi2tph(longNameInfo, 0, QByteArray()))
        return false;

    QByteArray nameBlocks(longNameInfo.fileSize + paddingFor(longNameInfo.fileSize), '\0');
    std::memcpy(nameBlocks.data(), bytes.constData(), bytes.size());
    if (m_device->write(nameBlocks) != nameBlocks.size()) {
        m_lastError = QStringLiteral("Error writing to QIODevice");
        return false;
    }
    return true;
}

/*
    Writes fi's header, preceded by a long-link entry when link does not fit its field and by a
    long-name entry when the name does not, in the order GNU tar writes them.
*/
bool TarFilter::Private::addHeader(const FileInformations &fi, qint64 mtime, const QByteArray &link)
{
    const QByteArray name = storedName(fi.fileName);
    if (name.size() > MaximumNameLength) {
        m_lastError = QStringLiteral("Can't handle filenames with more then 512 bytes");
        return false;
    }
    if (link.size() > MaximumLinkTargetLength) {
        m_lastError = QStringLiteral("Can't handle link targets with more than %1 bytes")
                              .arg(MaximumLinkTargetLength);
        return false;
    }
    if (writesData(fi.fileType) && fi.fileSize < 0) {
        m_lastError = QStringLiteral("Can't add %1: size %2 does not fit into a tar header")
                              .arg(fi.fileName)
                              .arg(fi.fileSize);
        return false;
    }
    if (link.size() > NameFieldLength && !addLongEntry(longLinkName, link))
        return false;
    if (name.size() > NameFieldLength && !addLongEntry(longName, name))
        return false;
    return fi2tph(fi, mtime, link);
}

bool TarFilter::Private::addEntry(const FileInformations &fi, QIODevice *source, qint64 mtime)
{
    if (aborted())
        return false;
    if (!checkDevice(source, m_device))
        return false;
    if (!addHeader(fi, mtime))
        return false;
    // A directory's header says 0 whatever its record holds, so no data may follow it.
    const qint64 size = fi.fileType == directory ? 0 : fi.fileSize;
    if (size == 0)
        return true;
    return copyData(source, m_device, size) && writeZeros(paddingFor(size));
}

// A link's header with target as its link name; no data follow.
bool TarFilter::Private::addLinkEntry(const FileInformations &fi, const QByteArray &target,
                                      qint64 mtime)
{
    if (aborted())
        return false;
    const QString problem = deviceProblem(m_device, QIODevice::WriteOnly);
    if (!problem.isEmpty()) {
        m_lastError = problem;
        return false;
    }
    if (target.isEmpty()) {
        m_lastError = QStringLiteral("Can't add the link %1 without a target").arg(fi.fileName);
        return false;
    }
    return addHeader(fi, mtime, target);
}

/*
    Copies count bytes; with no target they are read and dropped, without progress calls. The
    progress counts after more bytes of the entry beyond these.
*/
bool TarFilter::Private::copyData(QIODevice *from, QIODevice *to, qint64 count, qint64 after)
{
    if (count <= 0)
        return true;
    if (m_chunk.size() != qsizetype(m_bufferSize))
        m_chunk.resize(m_bufferSize);
    qint64 remaining = count;
    while (remaining > 0) {
        if (aborted())
            return false;
        const qint64 chunk = std::min<qint64>(m_bufferSize, remaining);
        const qint64 got = from->read(m_chunk.data(), chunk);
        if (aborted())
            return false;
        if (got > 0 && from == m_device)
            m_position += got;
        if (got <= 0) {
            m_lastError = QStringLiteral("Could not read %1 bytes from QIODevice").arg(chunk);
            return false;
        }
        remaining -= got;
        if (!to)
            continue;
        if (to->write(m_chunk.constData(), got) != got) {
            m_lastError = QStringLiteral("Could not write %1 bytes to QIODevice").arg(got);
            return false;
        }
        if (m_progress)
            m_progress(remaining + after);
    }
    return true;
}

bool TarFilter::Private::writeZeros(qint64 count)
{
    static const char Zeros[BlockSize] = {};
    if (count > 0 && m_device->write(Zeros, count) != count) {
        m_lastError = QStringLiteral("Error writing to QIODevice");
        return false;
    }
    return true;
}

// Reads from the archive, counting the bytes for the offsets that messages name.
qint64 TarFilter::Private::readBytes(char *data, qint64 count)
{
    const qint64 got = readFully(m_device, data, count);
    if (got > 0)
        m_position += got;
    return got;
}

/*
    Reads one block into m_block, at m_blockOffset. False at the device's end (*got 0, no
    text) and on a short or failed read (with a text).
*/
bool TarFilter::Private::readBlock(qint64 *got)
{
    m_blockOffset = m_position;
    *got = readBytes(m_block, BlockSize);
    if (*got == BlockSize)
        return true;
    if (*got == 0 && m_device->atEnd()) {
        m_lastError = QString();
        return false;
    }
    m_lastError = QStringLiteral("Error reading from QIODevice! needed: %1, got: %2")
                          .arg(BlockSize)
                          .arg(*got);
    return false;
}

// A block where a header belongs that is none: damage, named by where it starts.
bool TarFilter::Private::damaged(qint64 stored, quint32 computed)
{
    m_lastError = QStringLiteral("Damaged header at byte %1 (checksum does not match! needed: "
                                 "%2, got: %3)")
                          .arg(m_blockOffset)
                          .arg(stored)
                          .arg(computed);
    return false;
}

/*
    Reads the next header block into m_block and recognises its format. Only what is surely no
    entry is passed over in silence: zero blocks (the end blocks and GNU tar's record fill),
    except that with tar compatibility two in a row end the archive, as GNU tar and bsdtar end
    there, and a lone one is noted. A block without magic is a V7 header (or GNU tar's volume
    label in some forms) when its checksum is right. Any other block with a wrong checksum is
    damage, named by its offset; at the very start it is no tar archive (or, with magic, a
    header whose checksum does not match). False with no text at the device's end and at the
    archive's end.
*/
bool TarFilter::Private::readHeaderBlock()
{
    qint64 got = 0;
    qint64 zeroRun = 0;
    for (;;) {
        if (!readBlock(&got))
            return false;
        if (!isZeroes(m_block, BlockSize))
            break;
        if (!m_tarCompatible) {
            zeroRun += BlockSize;
            if (zeroRun < MaximumZeroRun)
                continue;
            m_notices.append({Notice::ZeroRunEnds, m_blockOffset + BlockSize - zeroRun});
            m_ended = true;
            return false;
        }
        const qint64 zeroBlock = m_blockOffset;
        const bool more = readBlock(&got);
        if (!more && !m_lastError.isEmpty())
            return false;
        if (!more || !isZeroes(m_block, BlockSize))
            m_notices.append({Notice::LoneZeroBlock, zeroBlock});
        if (more && !isZeroes(m_block, BlockSize))
            break;
        m_ended = true;
        return false;
    }

    qint64 stored = 0;
    quint32 computed = 0;
    const bool checksumValid = checksumMatches(m_block, &stored, &computed);
    if (!checksumValid && m_blockOffset > 0)
        return damaged(stored, computed);
    if (isZeroes(m_block + MagicOffset, MagicWidth) && checksumValid) {
        m_format = HeaderFormat::V7;
    } else if (std::memcmp(m_block + MagicOffset, AcceptedMagic, sizeof(AcceptedMagic)) == 0) {
        m_format = HeaderFormat::Gnu;
    } else if (m_tarCompatible
               && std::memcmp(m_block + MagicOffset, PosixMagic, sizeof(PosixMagic)) == 0) {
        m_format = HeaderFormat::Posix;
    } else {
        m_lastError = QStringLiteral("The archive is not supported");
        return false;
    }
    return true;
}

// Decodes the next header block; false with no text at the end of the archive.
bool TarFilter::Private::tph2fi(FileInformations &fi)
{
    if (!readHeaderBlock())
        return false;
    const char *block = m_block;
    qint64 stored = 0;
    quint32 computed = 0;
    if (!checksumMatches(block, &stored, &computed)) {
        m_lastError = QStringLiteral("Checksum does not match! needed: %1, got: %2")
                              .arg(stored)
                              .arg(computed);
        return false;
    }

    // Without tar compatibility only GNU tar's volume label may come without magic: a V7 entry
    // passed over would be an entry lost.
    const bool isV7 = m_format == HeaderFormat::V7;
    if (isV7 && !m_tarCompatible && block[TypeOffset] != VolumeLabelType) {
        m_lastError = QStringLiteral("The archive is not supported");
        return false;
    }

    QByteArray name = bytesField(block + NameOffset, NameFieldLength);
    if (m_format == HeaderFormat::Posix) {
        const QByteArray prefix = bytesField(block + PrefixOffset, PrefixWidth);
        if (!prefix.isEmpty())
            name = prefix + '/' + name;
    }
    // A size that does not parse would let the entry's data be read as headers.
    qint64 size = 0;
    if (!parseNumber(block + SizeOffset, SizeWidth, OctalBase, 0, INT64_MAX, true, &size,
                     m_tarCompatible || isV7)) {
        m_lastError =
                QStringLiteral("Invalid size field in the header of %1").arg(decodedName(name));
        return false;
    }

    fi.rawFileName = name;
    fi.fileName = decodedName(name);
    fi.rawLinkTarget = bytesField(block + LinkNameOffset, NameFieldLength);
    fi.linkTarget = decodedName(fi.rawLinkTarget);
    fi.fileSize = size;
    // A mode in base-256 is taken modulo its bits, as GNU tar and bsdtar take it: -1 is 07777.
    qint64 mode = 0;
    if ((uchar(block[ModeOffset]) & Base256Flag)
        && parseNumber(block + ModeOffset, ModeWidth, OctalBase, INT64_MIN, INT64_MAX, true,
                       &mode)) {
        fi.mode = quint32(quint64(mode) & ModeBits);
        fi.permissions = qtPermissions(mode_t(fi.mode));
    } else {
        fi.permissions =
                quint32(numberOrZero(block + ModeOffset, ModeWidth, HexBase, 0, UINT32_MAX, false));
        fi.mode = quint32(numberOrZero(block + ModeOffset, ModeWidth, OctalBase, 0, UINT32_MAX,
                                       false))
                & ModeBits;
    }
    fi.uid = quint32(numberOrZero(block + UidOffset, UidWidth, OctalBase, 0, UINT32_MAX, true));
    fi.gid = quint32(numberOrZero(block + GidOffset, GidWidth, OctalBase, 0, UINT32_MAX, true));
    fi.modificationTime =
            numberOrZero(block + MtimeOffset, MtimeWidth, OctalBase, INT64_MIN, INT64_MAX, true);
    fi.modificationNanoseconds = 0;
    fi.fileType = FileType(qint32(qint8(block[TypeOffset])));
    // V7 headers end before the owner names.
    const bool hasOwnerNames = m_format != HeaderFormat::V7;
    fi.userName = hasOwnerNames ? stringField(block + UserNameOffset, OwnerNameWidth) : QString();
    fi.groupName = hasOwnerNames ? stringField(block + GroupNameOffset, OwnerNameWidth) : QString();
    return true;
}

// Reads the long-name record's data (whole blocks) and keeps the bytes up to the first zero.
bool TarFilter::Private::readLongName(qint64 size, QByteArray *name)
{
    if (size < 1 || size > MaximumLongNameSize) {
        m_lastError = QStringLiteral("Long name of %1 bytes is not supported (at most %2)")
                              .arg(size)
                              .arg(MaximumLongNameSize);
        return false;
    }
    QByteArray data(size + paddingFor(size), '\0');
    if (readBytes(data.data(), data.size()) != data.size()) {
        m_lastError = QStringLiteral("Unexpected end of inputstream");
        return false;
    }
    data.truncate(size);
    *name = untilZero(data);
    return true;
}

/*
    Reads a pax extended header's records, "<length> <key>=<value>\n" each with the length
    counting the whole record, into extended. Zero bytes after the last record are padding.
*/
bool TarFilter::Private::readExtendedHeader(qint64 size, const QString &entry,
                                            ExtendedHeader *extended)
{
    if (size < 0 || size > MaximumExtendedHeaderSize) {
        m_lastError = QStringLiteral("Extended header of %1 bytes is not supported (at most %2)")
                              .arg(size)
                              .arg(MaximumExtendedHeaderSize);
        return false;
    }
    QByteArray data(size + paddingFor(size), Qt::Uninitialized);
    if (readBytes(data.data(), data.size()) != data.size()) {
        m_lastError = QStringLiteral("Unexpected end of inputstream");
        return false;
    }
    data.truncate(size);

    const auto malformed = [&]() {
        m_lastError = QStringLiteral("Malformed extended header record in %1").arg(entry);
        return false;
    };
    qsizetype position = 0;
    while (position < data.size()) {
        if (isZeroes(data.constData() + position, data.size() - position))
            break;
        qsizetype digitsEnd = position;
        qint64 length = 0;
        while (digitsEnd < data.size() && data[digitsEnd] >= '0' && data[digitsEnd] <= '9') {
            length = length * DecimalBase + (data[digitsEnd] - '0');
            if (length > data.size() - position)
                return malformed();
            ++digitsEnd;
        }
        // The digits, a blank, at least "k=" and the newline.
        if (digitsEnd == position || digitsEnd >= data.size() || data[digitsEnd] != Blank
            || length < digitsEnd - position + 4)
            return malformed();
        const qsizetype end = position + length;
        if (data[end - 1] != '\n')
            return malformed();
        const QByteArrayView record(data.constData() + digitsEnd + 1, end - 1 - (digitsEnd + 1));
        const qsizetype equals = record.indexOf('=');
        if (equals <= 0)
            return malformed();
        if (!applyExtendedRecord(record.first(equals), record.sliced(equals + 1), entry, extended))
            return false;
        position = end;
    }
    return true;
}

// Keeps what one pax record says; keys this reader has no use for are passed over.
bool TarFilter::Private::applyExtendedRecord(QByteArrayView key, QByteArrayView value,
                                             const QString &entry, ExtendedHeader *extended)
{
    const auto invalid = [&]() {
        m_lastError = QStringLiteral("Invalid value of %1 in the extended header of %2")
                              .arg(QString::fromLatin1(key), entry);
        return false;
    };
    const auto text = [&](std::optional<QByteArray> *field) {
        if (value.isEmpty())
            field->reset();
        else
            *field = untilZero(value.toByteArray());
        return true;
    };
    const auto number = [&](std::optional<qint64> *field, qint64 max) {
        qint64 parsed = 0;
        if (value.isEmpty())
            field->reset();
        else if (parseDecimal(value, max, &parsed))
            *field = parsed;
        else
            return invalid();
        return true;
    };

    if (key == "path")
        return text(&extended->path);
    if (key == "linkpath")
        return text(&extended->linkPath);
    if (key == "uname")
        return text(&extended->userName);
    if (key == "gname")
        return text(&extended->groupName);
    if (key == "size")
        return number(&extended->size, INT64_MAX);
    if (key == "uid")
        return number(&extended->uid, UINT32_MAX);
    if (key == "gid")
        return number(&extended->gid, UINT32_MAX);
    if (key == "mtime") {
        qint64 seconds = 0;
        qint32 nanoseconds = 0;
        if (value.isEmpty())
            extended->mtime.reset();
        else if (parsePaxTime(value, &seconds, &nanoseconds))
            extended->mtime = qMakePair(seconds, nanoseconds);
        else
            return invalid();
        return true;
    }
    if (!key.startsWith("GNU.sparse."))
        return true;
    if (key == "GNU.sparse.major")
        return number(&extended->sparseMajor, INT64_MAX);
    if (key == "GNU.sparse.minor")
        return number(&extended->sparseMinor, INT64_MAX);
    if (key == "GNU.sparse.name")
        return text(&extended->sparseName);
    if (key == "GNU.sparse.size")
        return number(&extended->sparseSize, INT64_MAX);
    if (key == "GNU.sparse.realsize")
        return number(&extended->sparseRealSize, INT64_MAX);
    if (key == "GNU.sparse.numblocks")
        return number(&extended->sparseRegionCount, MaximumSparseRegions);
    if (key == "GNU.sparse.map") {
        QList<SparseRegion> map;
        if (!parseSparseMapValue(value, &map))
            return invalid();
        extended->sparseMap = map;
        return true;
    }
    // Format 0.0: each offset, then its size.
    QList<SparseRegion> &offsets = extended->sparseOffsets;
    qint64 parsed = 0;
    if (key == "GNU.sparse.offset") {
        if (!parseDecimal(value, INT64_MAX, &parsed) || offsets.size() >= MaximumSparseRegions
            || (!offsets.isEmpty() && offsets.constLast().size < 0))
            return invalid();
        offsets.append({parsed, -1});
    } else if (key == "GNU.sparse.numbytes") {
        if (!parseDecimal(value, INT64_MAX, &parsed) || offsets.isEmpty()
            || offsets.constLast().size >= 0)
            return invalid();
        offsets.last().size = parsed;
    }
    return true;
}

/*
    The map of an old GNU sparse header ('S') in m_block, with its extension blocks, into
    m_sparseMap; *realSize gets the file's whole length. An empty entry ends the map.
*/
bool TarFilter::Private::readGnuSparseMap(const QString &entry, qint64 *realSize)
{
    m_sparseMap.clear();
    bool ended = false;
    bool valid = true;
    const auto readEntries = [&](const char *entries, int count) {
        for (int i = 0; i < count && !ended && valid; ++i) {
            const char *field = entries + i * SparseEntryWidth;
            if (field[0] == '\0') {
                ended = true;
                break;
            }
            SparseRegion region;
            valid = parseNumber(field, SparseNumberWidth, OctalBase, 0, INT64_MAX, true,
                                &region.offset)
                    && parseNumber(field + SparseNumberWidth, SparseNumberWidth, OctalBase, 0,
                                   INT64_MAX, true, &region.size);
            if (valid)
                m_sparseMap.append(region);
        }
    };

    readEntries(m_block + SparseOffset, SparseHeaderEntries);
    valid = valid
            && parseNumber(m_block + SparseRealSizeOffset, SparseNumberWidth, OctalBase, 0,
                           INT64_MAX, true, realSize, true);
    bool extended = m_block[SparseIsExtendedOffset] != '\0';
    qint64 entries = SparseHeaderEntries;
    while (extended && valid) {
        entries += SparseExtensionEntries;
        if (entries > MaximumSparseRegions) {
            m_lastError = QStringLiteral("Sparse map of %1 has more than %2 entries")
                                  .arg(entry)
                                  .arg(MaximumSparseRegions);
            return false;
        }
        if (readBytes(m_block, BlockSize) != BlockSize) {
            m_lastError = QStringLiteral("Unexpected end of inputstream");
            return false;
        }
        readEntries(m_block, SparseExtensionEntries);
        extended = m_block[SparseExtensionIsExtendedOffset] != '\0';
    }
    if (!valid) {
        m_lastError = QStringLiteral("Invalid sparse map in %1").arg(entry);
        return false;
    }
    return true;
}

/*
    The next number of a sparse map of pax format 1.0: decimal digits and a newline, read on
    from the entry's data blocks (into m_block), never past m_mapBlockLimit blocks.
*/
bool TarFilter::Private::readSparseMapNumber(const QString &entry, qint64 *value)
{
    qint64 result = 0;
    int digits = 0;
    for (;;) {
        if (m_mapPosition == BlockSize) {
            if (m_mapBlocks >= m_mapBlockLimit) {
                m_lastError = QStringLiteral("Invalid sparse map in %1").arg(entry);
                return false;
            }
            if (readBytes(m_block, BlockSize) != BlockSize) {
                m_lastError = QStringLiteral("Unexpected end of inputstream");
                return false;
            }
            ++m_mapBlocks;
            m_mapPosition = 0;
        }
        const char c = m_block[m_mapPosition++];
        if (c == '\n')
            break;
        const int digit = c - '0';
        if (c < '0' || c > '9' || ++digits > MaximumMapNumberDigits
            || result > (INT64_MAX - digit) / DecimalBase) {
            m_lastError = QStringLiteral("Invalid sparse map in %1").arg(entry);
            return false;
        }
        result = result * DecimalBase + digit;
    }
    if (digits == 0) {
        m_lastError = QStringLiteral("Invalid sparse map in %1").arg(entry);
        return false;
    }
    *value = result;
    return true;
}

/*
    The map of a pax sparse entry into m_sparseMap: from the records (formats 0.0 and 0.1) or
    from the start of the data (1.0, whose blocks m_dataSize then no longer counts).
    *realSize gets the file's whole length.
*/
bool TarFilter::Private::readPaxSparseMap(const QString &entry, const ExtendedHeader &extended,
                                          qint64 *realSize)
{
    const auto invalid = [&]() {
        m_lastError = QStringLiteral("Invalid sparse map in %1").arg(entry);
        return false;
    };
    m_sparseMap.clear();
    if (extended.sparseMajor == 1 && extended.sparseMinor == 0) {
        if (!extended.sparseRealSize)
            return invalid();
        *realSize = *extended.sparseRealSize;
        m_mapPosition = BlockSize;
        m_mapBlocks = 0;
        m_mapBlockLimit = m_dataSize / BlockSize;
        qint64 count = 0;
        if (!readSparseMapNumber(entry, &count))
            return false;
        if (count > MaximumSparseRegions) {
            m_lastError = QStringLiteral("Sparse map of %1 has more than %2 entries")
                                  .arg(entry)
                                  .arg(MaximumSparseRegions);
            return false;
        }
        for (qint64 i = 0; i < count; ++i) {
            SparseRegion region;
            if (aborted() || !readSparseMapNumber(entry, &region.offset)
                || !readSparseMapNumber(entry, &region.size))
                return false;
            m_sparseMap.append(region);
        }
        // The map fills whole blocks; the data follow.
        m_dataSize -= m_mapBlocks * BlockSize;
    } else if (extended.sparseMajor.value_or(0) != 0 || extended.sparseMinor.value_or(0) > 1) {
        m_lastError = QStringLiteral("%1 is a sparse file of an unsupported form").arg(entry);
        return false;
    } else if (extended.sparseMap) {
        m_sparseMap = *extended.sparseMap;
    } else if (!extended.sparseOffsets.isEmpty()) {
        m_sparseMap = extended.sparseOffsets;
        if (m_sparseMap.constLast().size < 0)
            return invalid();
    } else {
        return invalid();
    }
    if (!(extended.sparseMajor == 1)) {
        if (!extended.sparseSize && !extended.sparseRealSize)
            return invalid();
        *realSize = extended.sparseSize ? *extended.sparseSize : *extended.sparseRealSize;
        // GNU tar sizes the map by this count and refuses a map of another length.
        if (extended.sparseRegionCount && *extended.sparseRegionCount != m_sparseMap.size())
            return invalid();
    }
    if (!isValidSparseMap(m_sparseMap, *realSize, m_dataSize))
        return invalid();
    return true;
}

/*
    Reads the next entry's header, taking the name from the long-name entry before it. As GNU
    tar and bsdtar do: a later long name replaces an earlier one; a regular file whose name ends
    in '/' is a directory (the form of archives from before the directory type); and the block
    after a directory's header is the next header, whatever its size field says. With tar
    compatibility also long link targets, pax headers (over both) and the further types, see
    TarFilter::setTarCompatible(). Sets the entry's m_dataSize and sparse map.
*/
bool TarFilter::Private::getHeader(FileInformations &fi)
{
    if (m_ended)
        return false;
    if (!tph2fi(fi))
        return false;
    QByteArray longNameBytes;
    QByteArray longLinkBytes;
    bool hasLongName = false;
    bool hasLongLink = false;
    bool hasExtended = false;
    ExtendedHeader extended;
    for (;;) {
        const qint32 type = qint32(fi.fileType);
        if (type == longName) {
            if (!readLongName(fi.fileSize, &longNameBytes))
                return false;
            hasLongName = true;
        } else if (m_tarCompatible && type == longLinkName) {
            if (!readLongName(fi.fileSize, &longLinkBytes))
                return false;
            hasLongLink = true;
        } else if (m_tarCompatible && type == ExtendedHeaderType) {
            if (!readExtendedHeader(fi.fileSize, fi.fileName, &extended))
                return false;
            hasExtended = true;
        } else if ((m_tarCompatible && type == GlobalHeaderType)
                   || (type == VolumeLabelType
                       && (m_tarCompatible || m_format == HeaderFormat::V7))) {
            // Settings for the whole archive and its label: no entry of their own.
            m_dataSize = fi.fileSize;
            if (!skipEntryData())
                return false;
        } else {
            break;
        }
        if (!tph2fi(fi)) {
            // A long name must be followed by its entry, not by the end of the archive.
            if (m_lastError.isEmpty() && (hasLongName || hasLongLink || hasExtended))
                m_lastError = QStringLiteral("Unexpected end of inputstream");
            return false;
        }
    }

    const qint32 type = qint32(fi.fileType);
    m_isSparse = false;
    m_sparseMap.clear();
    if (!m_tarCompatible) {
        if (!isAcceptedEntryType(type)) {
            m_lastError = QStringLiteral("Unsupported fileType %1").arg(type);
            return false;
        }
        if (hasLongName) {
            fi.rawFileName = longNameBytes;
            fi.fileName = decodedName(longNameBytes);
        }
        if (isRegularFileType(type) && fi.rawFileName.endsWith('/'))
            fi.fileType = directory;
        if (fi.fileType == directory)
            fi.fileSize = 0;
        m_dataSize = fi.fileSize;
        return true;
    }

    if (hasLongName)
        fi.rawFileName = longNameBytes;
    if (hasLongLink)
        fi.rawLinkTarget = longLinkBytes;
    if (extended.path)
        fi.rawFileName = *extended.path;
    if (extended.linkPath)
        fi.rawLinkTarget = *extended.linkPath;
    if (extended.uid)
        fi.uid = quint32(*extended.uid);
    if (extended.gid)
        fi.gid = quint32(*extended.gid);
    if (extended.userName)
        fi.userName = decodedName(*extended.userName);
    if (extended.groupName)
        fi.groupName = decodedName(*extended.groupName);
    if (extended.mtime) {
        fi.modificationTime = extended.mtime->first;
        fi.modificationNanoseconds = extended.mtime->second;
    }
    const bool isRegular = isRegularFileType(type) || type == ContiguousFileType;
    const bool isPaxSparse = isRegular && extended.isSparse();
    if (isPaxSparse && extended.sparseName)
        fi.rawFileName = *extended.sparseName;
    fi.fileName = decodedName(fi.rawFileName);
    fi.linkTarget = decodedName(fi.rawLinkTarget);
    const qint64 stored = extended.size ? *extended.size : fi.fileSize;

    if (type == MultiVolumeType) {
        m_lastError = QStringLiteral("%1 is continued from another volume").arg(fi.fileName);
        return false;
    }
    if (type == GnuSparseType || isPaxSparse) {
        m_dataSize = stored;
        qint64 realSize = 0;
        if (type == GnuSparseType) {
            if (!readGnuSparseMap(fi.fileName, &realSize))
                return false;
            if (!isValidSparseMap(m_sparseMap, realSize, m_dataSize)) {
                m_lastError = QStringLiteral("Invalid sparse map in %1").arg(fi.fileName);
                return false;
            }
        } else if (!readPaxSparseMap(fi.fileName, extended, &realSize)) {
            return false;
        }
        m_isSparse = true;
        fi.fileType = regularFile;
        fi.fileSize = realSize;
        return true;
    }
    const bool isOldStyleDirectory = isRegularFileType(type) && fi.rawFileName.endsWith('/');
    if (isRegular && !isOldStyleDirectory) {
        if (type == ContiguousFileType)
            fi.fileType = regularFile;
        fi.fileSize = stored;
        m_dataSize = stored;
        return true;
    }
    if (isOldStyleDirectory || isDatalessType(type)) {
        if (isOldStyleDirectory)
            fi.fileType = directory;
        // No data, unless a pax record gives a size.
        fi.fileSize = 0;
        m_dataSize = extended.size ? *extended.size : 0;
        return true;
    }
    m_lastError = QStringLiteral("Unsupported fileType %1").arg(type);
    return false;
}

// Reads and drops the zeros that fill the last block of size bytes of entry data.
bool TarFilter::Private::skipPadding(qint64 size)
{
    const qint64 padding = paddingFor(size);
    char discard[BlockSize];
    if (padding > 0 && readBytes(discard, padding) != padding) {
        m_lastError = QStringLiteral("Could not read %1 bytes from QIODevice").arg(padding);
        return false;
    }
    return true;
}

// Reads and drops the current entry's data still in the archive, and their padding.
bool TarFilter::Private::skipEntryData()
{
    return copyData(m_device, nullptr, m_dataSize) && skipPadding(m_dataSize);
}

// The next header, after skipping the data of an entry the caller passed over: data are never
// read as headers.
bool TarFilter::Private::nextHeader(FileInformations &fi)
{
    if (m_nextChunkSize >= 0 && m_dataSize > 0 && !skipEntryData())
        return false;
    m_nextChunkSize = -1;
    m_dataSize = 0;
    if (!getHeader(fi))
        return false;
    m_nextChunkSize = fi.fileSize;
    return true;
}

/*
    Writes a sparse entry's whole length: its data regions from the archive and the holes
    between them. A file gets its whole length first and then each region at its place, so that
    the holes stay holes and a length beyond what the file system takes fails at once, with its
    reason in the file's error; a hole is never written out into a file. Other devices get the
    holes as zeros.
*/
bool TarFilter::Private::copySparse(QIODevice *target)
{
    auto *file = qobject_cast<QFileDevice *>(target);
    if (!file || file->isSequential()) {
        const qint64 total = m_nextChunkSize;
        qint64 position = 0;
        for (const SparseRegion &region : std::as_const(m_sparseMap)) {
            // GNU tar marks a hole at the end with an empty region: the last hole fills it.
            if (region.size == 0)
                continue;
            if (!writeHole(target, region.offset - position, total - region.offset)
                || !copyData(m_device, target, region.size, total - region.offset - region.size))
                return false;
            position = region.offset + region.size;
        }
        return writeHole(target, total - position, 0);
    }

    // Appending, writes land at the end whatever the position: the holes are made by growing
    // the file, each in its turn.
    const bool appending = file->openMode().testFlag(QIODevice::Append);
    const qint64 start = appending ? file->size() : file->pos();
    const qint64 end = start + m_nextChunkSize;
    const qint64 before = file->size();
    const auto grow = [&](qint64 length) {
        if (file->size() >= length || file->resize(length))
            return true;
        m_lastError = QStringLiteral("Could not extend the file to %1 bytes (%2)")
                              .arg(length)
                              .arg(file->errorString());
        return false;
    };
    const auto seekTo = [&](qint64 position) {
        if (file->seek(position))
            return true;
        m_lastError =
                QStringLiteral("Could not seek to %1 (%2)").arg(position).arg(file->errorString());
        return false;
    };
    if (!appending && !grow(end))
        return false;
    // Where the data written so far end, and where the region being written starts.
    qint64 reached = start;
    qint64 at = start;
    bool ok = true;
    for (const SparseRegion &region : std::as_const(m_sparseMap)) {
        if (region.size == 0)
            continue;
        at = start + region.offset;
        if (aborted() || !(appending ? grow(at) : seekTo(at))
            || !copyData(m_device, target, region.size, end - at - region.size)) {
            ok = false;
            break;
        }
        reached = at + region.size;
    }
    if (ok) {
        ok = grow(end) && (appending || seekTo(end));
        if (ok && m_progress)
            m_progress(0);
        return ok;
    }
    // Cut short by the archive or stopped: the file ends where its data end, as it would had
    // it been written in order, not at a length that claims it complete.
    if (file->error() == QFileDevice::NoError && !appending) {
        const qint64 position = file->pos();
        file->resize(std::max(before, position > at ? position : reached));
    }
    return false;
}

// count zero bytes of a hole, written out; after bytes of the entry follow it.
bool TarFilter::Private::writeHole(QIODevice *target, qint64 count, qint64 after)
{
    if (count <= 0)
        return true;
    if (m_chunk.size() != qsizetype(m_bufferSize))
        m_chunk.resize(m_bufferSize);
    m_chunk.fill('\0');
    qint64 remaining = count;
    while (remaining > 0) {
        if (aborted())
            return false;
        const qint64 chunk = std::min<qint64>(m_bufferSize, remaining);
        if (target->write(m_chunk.constData(), chunk) != chunk) {
            m_lastError = QStringLiteral("Could not write %1 bytes to QIODevice").arg(chunk);
            return false;
        }
        remaining -= chunk;
        if (m_progress)
            m_progress(remaining + after);
    }
    return true;
}

TarFilter::TarFilter(QIODevice *device, const std::function<void(qint64)> &progress)
    : d(std::make_unique<Private>(device, progress))
{ }

TarFilter::~TarFilter() = default;

void TarFilter::abort()
{
    d->m_aborted.store(1, std::memory_order_relaxed);
}

void TarFilter::setTarCompatible(bool on)
{
    d->m_tarCompatible = on;
}

void TarFilter::setStoreLinks(bool on)
{
    d->m_storeLinks = on;
}

void TarFilter::setBufferSize(unsigned int size)
{
    d->m_bufferSize = std::max(size, MinimumBufferSize);
}

bool TarFilter::fileChanged() const
{
    return d->m_fileChanged;
}

bool TarFilter::error() const
{
    return !d->m_lastError.isEmpty();
}

QString TarFilter::decodedName(const QByteArray &bytes)
{
    return TOV::decodedName(bytes);
}

QString TarFilter::lastError() const
{
    return d->m_lastError;
}

bool TarFilter::addFile(const QString &fileName, const QString &tarName)
{
    // One stat() (following symbolic links, as QFileInfo does, unless links are stored) gives
    // every field; packing a tree spends little besides compressing then.
    const QByteArray path = QFile::encodeName(fileName);
    d->m_fileChanged = false;
    struct stat status;
    const int result = d->m_storeLinks ? ::lstat(path.constData(), &status)
                                       : ::stat(path.constData(), &status);
    if (result != 0) {
        d->m_lastError = QStringLiteral("File %1 does not exist").arg(fileName);
        return false;
    }
    const bool isDirectory = S_ISDIR(status.st_mode);
    const bool isSymbolicLink = S_ISLNK(status.st_mode);
    if (!isDirectory && !S_ISREG(status.st_mode) && !isSymbolicLink) {
        d->m_lastError = QStringLiteral("%1 isn't a directory or a regular file").arg(fileName);
        return false;
    }

    FileInformations fi;
    fi.fileName = tarName.isEmpty() ? fileName : tarName;
    fi.fileSize = isDirectory || isSymbolicLink ? 0 : qint64(status.st_size);
    fi.permissions = qtPermissions(status.st_mode);
    fi.uid = status.st_uid;
    fi.gid = status.st_gid;
    fi.userName = d->ownerName(status.st_uid);
    fi.groupName = d->groupName(status.st_gid);
    fi.modificationTime = qint64(status.st_mtim.tv_sec);
    fi.fileType = isDirectory ? directory : regularFile;

    // The time on disk is written as it is: -1 there is a second before 1970, not "now".
    if (isSymbolicLink) {
        QByteArray target;
        if (!readLinkTarget(path.constData(), qint64(status.st_size), &target)) {
            d->m_lastError = QStringLiteral("Could not read the link %1").arg(fileName);
            return false;
        }
        fi.fileType = symbolicLink;
        return d->addLinkEntry(fi, target, fi.modificationTime);
    }
    if (isDirectory) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        return d->addEntry(fi, &empty, fi.modificationTime);
    }

    // A file with further names: stored once, then as hard links to its first name.
    const bool mayBeLinked = d->m_storeLinks && status.st_nlink > 1;
    const QPair<quint64, quint64> inode(quint64(status.st_dev), quint64(status.st_ino));
    if (mayBeLinked) {
        const auto first = d->m_linkedFiles.constFind(inode);
        if (first != d->m_linkedFiles.constEnd()) {
            fi.fileType = hardLink;
            fi.fileSize = 0;
            return d->addLinkEntry(fi, *first, fi.modificationTime);
        }
    }

    // Unbuffered: the chunks go straight from read() into the copy buffer.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        d->m_lastError = QStringLiteral("Error opening %1 for reading").arg(fileName);
        return false;
    }
    if (!d->addEntry(fi, &file, fi.modificationTime))
        return false;
    // A file written to while it was read: what was stored is no faithful copy of either state.
    struct stat after;
    d->m_fileChanged = ::fstat(file.handle(), &after) == 0
            && (after.st_size != status.st_size || after.st_mtim.tv_sec != status.st_mtim.tv_sec
                || after.st_mtim.tv_nsec != status.st_mtim.tv_nsec);
    if (mayBeLinked)
        d->m_linkedFiles.insert(inode, storedName(fi.fileName));
    return true;
}

bool TarFilter::addData(const FileInformations &fi, QIODevice *source)
{
    if (fi.fileType == symbolicLink || fi.fileType == hardLink)
        return addLink(fi);
    const qint64 mtime =
            fi.modificationTime == -1 ? qint64(std::time(nullptr)) : fi.modificationTime;
    return d->addEntry(fi, source, mtime);
}

bool TarFilter::addLink(const FileInformations &fi)
{
    if (d->aborted())
        return false;
    if (fi.fileType != symbolicLink && fi.fileType != hardLink) {
        d->m_lastError = QStringLiteral("Can't add %1 as a link: its type is %2")
                                 .arg(fi.fileName)
                                 .arg(qint32(fi.fileType));
        return false;
    }
    const qint64 mtime =
            fi.modificationTime == -1 ? qint64(std::time(nullptr)) : fi.modificationTime;
    // A hard link names an entry, stored as names are; a symbolic link's content is kept.
    const QByteArray target =
            fi.fileType == hardLink ? storedName(fi.linkTarget) : fi.linkTarget.toUtf8();
    return d->addLinkEntry(fi, target, mtime);
}

bool TarFilter::addData(const QString &name, const QByteArray &data, bool isDirectory)
{
    if (d->aborted())
        return false;
    FileInformations fi;
    fi.fileName = name;
    if (isDirectory) {
        fi.permissions = DirectoryPermissions;
        fi.fileType = directory;
        fi.fileSize = 0;
    } else {
        fi.permissions = FilePermissions;
        fi.fileType = regularFile;
        fi.fileSize = data.size();
    }
    fi.uid = getuid();
    fi.gid = getgid();
    fi.userName = d->ownerName(fi.uid);
    fi.groupName = d->groupName(fi.gid);

    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        d->m_lastError = QStringLiteral("Internal Error - can't open QBuffer for reading!");
        return false;
    }
    return addData(fi, &buffer);
}

bool TarFilter::writeEOS()
{
    static const char Zeros[EndOfArchiveSize] = {};
    return d->m_device->write(Zeros, EndOfArchiveSize) == EndOfArchiveSize;
}

bool TarFilter::getData(FileInformations &fi)
{
    if (d->aborted())
        return false;
    return d->nextHeader(fi);
}

bool TarFilter::getData(QIODevice *target)
{
    if (d->aborted())
        return false;
    if (!d->checkDevice(d->m_device, target))
        return false;
    if (d->m_nextChunkSize < 0) {
        d->m_lastError = QStringLiteral("No informations about next chunk size. Did you call "
                                        "getData(FileInformations &fi) before?");
        return false;
    }
    bool copied;
    if (d->m_isSparse)
        copied = d->copySparse(target);
    else if (d->m_nextChunkSize == d->m_dataSize)
        copied = d->copyData(d->m_device, target, d->m_dataSize);
    else // an entry without data of its own: what a pax record announced is dropped
        copied = d->copyData(d->m_device, nullptr, d->m_dataSize);
    if (!copied || !d->skipPadding(d->m_dataSize))
        return false;
    d->m_nextChunkSize = -1;
    d->m_dataSize = 0;
    return true;
}

bool TarFilter::getData(FileInformations &fi, QIODevice *target)
{
    if (d->aborted())
        return false;
    if (!d->nextHeader(fi))
        return false;
    return getData(target);
}

bool TarFilter::getData(FileInformations &fi, QByteArray &target)
{
    if (d->aborted())
        return false;
    // Truncate: the array holds exactly this entry's data, also when it is reused.
    QBuffer buffer(&target);
    buffer.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return getData(fi, &buffer);
}

QList<TarFilter::Notice> TarFilter::takeNotices()
{
    return std::exchange(d->m_notices, {});
}

} // namespace TOV
