// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarformat_p.h"

#include <QtCore/QChar>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace TOV {
namespace Tar {

namespace {

// The writer's magic and version: "ustar" and three blanks. The reader accepts any header whose
// magic is "ustar" and a blank, as GNU tar's default format has it; POSIX "ustar\0" is refused.
constexpr char WrittenMagic[] = {'u', 's', 't', 'a', 'r', ' ', ' ', ' '};
constexpr char AcceptedMagic[] = {'u', 's', 't', 'a', 'r', ' '};
// POSIX ustar's magic and version, read with tar compatibility.
constexpr char PosixMagic[] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
constexpr int VersionOffset = MagicOffset + MagicWidth;
constexpr int VersionWidth = 2;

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
constexpr quint32 OctalDigitMask = 07;
// The mode field's permission and set-id bits.
constexpr quint32 ModeBits = 07777;
constexpr quint32 PermissionMask = 0x0fff;
constexpr uchar Utf8ContinuationMask = 0xc0;
constexpr uchar Utf8Continuation = 0x80;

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

// A text field read as decodedName() reads names.
QString stringField(const char *field, int width)
{
    return decodedName(bytesField(field, width));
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
    A device's major and minor numbers, after the owner names in every format but V7, read as
    the other numbers are (octal, or base-256 beyond); 0 for other entries and for a field that
    does not parse, as GNU tar takes a device it cannot read.
*/
void decodeDeviceNumbers(const char *block, HeaderFormat format, TarFilter::FileInformations &fi)
{
    const bool isDevice = fi.fileType == TarFilter::characterDevice
            || fi.fileType == TarFilter::blockDevice;
    if (!isDevice || format == HeaderFormat::V7) {
        fi.deviceMajor = 0;
        fi.deviceMinor = 0;
        return;
    }
    fi.deviceMajor = quint32(numberOrZero(block + DeviceMajorOffset, DeviceNumberWidth, OctalBase,
                                          0, UINT32_MAX, true));
    fi.deviceMinor = quint32(numberOrZero(block + DeviceMinorOffset, DeviceNumberWidth, OctalBase,
                                          0, UINT32_MAX, true));
}

// The header checksum: the unsigned sum of all bytes of the block.
quint32 byteSum(const char *block)
{
    quint32 sum = 0;
    for (int i = 0; i < BlockSize; ++i)
        sum += uchar(block[i]);
    return sum;
}

} // namespace

QByteArray storedName(const QString &fileName)
{
    QByteArray name = fileName.toUtf8();
    if (name.startsWith('/'))
        name.remove(0, 1);
    return name;
}

bool isZeroes(const char *data, qsizetype size)
{
    return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

bool parseNumber(const char *field, int width, int base, qint64 min, qint64 max, bool allowBase256,
                 qint64 *result, bool emptyIsZero)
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

bool setDecimalRecord(QByteArrayView value, qint64 max, std::optional<qint64> *field)
{
    qint64 parsed = 0;
    if (value.isEmpty())
        field->reset();
    else if (parseDecimal(value, max, &parsed))
        *field = parsed;
    else
        return false;
    return true;
}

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

QByteArray untilZero(QByteArray bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

/*
    Valid UTF-8 as it is. Otherwise every byte outside a valid sequence becomes \xNN, and a
    backslash \x5c, so that distinct byte names never give one text.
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

quint32 qtPermissions(quint32 mode)
{
    quint32 permissions = 0;
    for (int digit = 0; digit < PermissionDigits; ++digit) {
        permissions |= ((mode >> (digit * OctalDigitBits)) & OctalDigitMask)
                << (digit * QtDigitBits);
    }
    return permissions;
}

quint32 posixPermissions(quint32 permissions)
{
    quint32 mode = 0;
    for (int digit = 0; digit < PermissionDigits; ++digit) {
        mode |= ((permissions >> (digit * QtDigitBits)) & OctalDigitMask)
                << (digit * OctalDigitBits);
    }
    return mode;
}

void encodeHeader(const TarFilter::FileInformations &fi, qint64 mtime, const QByteArray &link,
                  HeaderBlock &block, WrittenFormat format)
{
    // GNU tar's magic and version.
    static constexpr char GnuMagic[] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};
    static constexpr quint32 SpecialModeBits = 07000;

    std::memset(block, 0, BlockSize);
    const QByteArray name = storedName(fi.fileName);
    std::memcpy(block + NameOffset, name.constData(),
                std::min<int>(name.size(), TarFilter::NameFieldLength));
    if (format == WrittenFormat::Gnu) {
        const quint32 mode = (fi.mode & SpecialModeBits) | posixPermissions(fi.permissions);
        putNumber(block + ModeOffset, ModeWidth - 1, mode & ModeBits, OctalBase);
    } else {
        // Qt's permission digits carry the 4-2-1 bits of an octal mode, so hex digits read as
        // octal.
        putNumber(block + ModeOffset, ModeWidth - 1, fi.permissions & PermissionMask, HexBase);
    }
    putNumberField(block + UidOffset, UidWidth, fi.uid);
    putNumberField(block + GidOffset, GidWidth, fi.gid);
    putNumberField(block + SizeOffset, SizeWidth, writesData(fi.fileType) ? fi.fileSize : 0);
    putNumberField(block + MtimeOffset, MtimeWidth, mtime);
    std::memset(block + ChecksumOffset, Blank, ChecksumWidth);
    block[TypeOffset] = char(fi.fileType & TypeByteMask);
    std::memcpy(block + LinkNameOffset, link.constData(),
                std::min<int>(link.size(), TarFilter::NameFieldLength));
    if (format == WrittenFormat::Gnu)
        std::memcpy(block + MagicOffset, GnuMagic, sizeof(GnuMagic));
    else
        std::memcpy(block + MagicOffset, WrittenMagic, sizeof(WrittenMagic));
    putString(block + UserNameOffset, OwnerNameWidth, fi.userName.toUtf8());
    putString(block + GroupNameOffset, OwnerNameWidth, fi.groupName.toUtf8());
    if (fi.fileType == TarFilter::characterDevice || fi.fileType == TarFilter::blockDevice) {
        putNumberField(block + DeviceMajorOffset, DeviceNumberWidth, fi.deviceMajor);
        putNumberField(block + DeviceMinorOffset, DeviceNumberWidth, fi.deviceMinor);
    }
    // Six digits and a zero byte; the eighth byte stays a blank.
    putNumber(block + ChecksumOffset, ChecksumDigits, byteSum(block), OctalBase);
}

QByteArray encodeXattrRecords(const QList<QPair<QByteArray, QByteArray>> &attributes)
{
    static constexpr char Key[] = "SCHILY.xattr.";
    QByteArray records;
    for (const auto &[name, value] : attributes) {
        // " KEY=VALUE\n" and the length's own digits, which may need one more digit.
        const qint64 rest = 1 + qint64(sizeof(Key) - 1) + name.size() + 1 + value.size() + 1;
        qint64 length = rest + 1;
        while (rest + QByteArray::number(length).size() != length)
            length = rest + QByteArray::number(length).size();
        records += QByteArray::number(length) + ' ' + Key + name + '=' + value + '\n';
    }
    return records;
}

bool checksumMatches(const char *block, qint64 *stored, quint32 *computed)
{
    *stored = numberOrZero(block + ChecksumOffset, ChecksumWidth, OctalBase, 0, UINT32_MAX, false);
    quint32 sum = 0;
    qint64 signedSum = 0;
    for (int i = 0; i < BlockSize; ++i) {
        const bool inField = i >= ChecksumOffset && i < ChecksumOffset + ChecksumWidth;
        const char c = inField ? Blank : block[i];
        sum += uchar(c);
        signedSum += qint8(c);
    }
    *computed = sum;
    return *stored == sum || *stored == signedSum;
}

bool recognizeFormat(const char *block, bool checksumValid, bool tarCompatible,
                     HeaderFormat *format)
{
    if (isZeroes(block + MagicOffset, MagicWidth) && checksumValid)
        *format = HeaderFormat::V7;
    else if (std::memcmp(block + MagicOffset, AcceptedMagic, sizeof(AcceptedMagic)) == 0)
        *format = HeaderFormat::Gnu;
    else if (tarCompatible && std::memcmp(block + MagicOffset, PosixMagic, sizeof(PosixMagic)) == 0)
        *format = HeaderFormat::Posix;
    else if (tarCompatible && std::memcmp(block + MagicOffset, PosixMagic, MagicWidth) == 0
             && std::all_of(block + VersionOffset, block + VersionOffset + VersionWidth,
                            [](char c) { return c == '\0' || c == Blank; }))
        *format = HeaderFormat::Posix;
    else
        return false;
    return true;
}

bool decodeHeader(const char *block, HeaderFormat format, bool tarCompatible,
                  TarFilter::FileInformations &fi, QString *error)
{
    qint64 stored = 0;
    quint32 computed = 0;
    if (!checksumMatches(block, &stored, &computed)) {
        *error = QStringLiteral("Checksum does not match! needed: %1, got: %2")
                         .arg(stored)
                         .arg(computed);
        return false;
    }

    // Without tar compatibility only GNU tar's volume label may come without magic: a V7 entry
    // passed over would be an entry lost.
    const bool isV7 = format == HeaderFormat::V7;
    if (isV7 && !tarCompatible && block[TypeOffset] != VolumeLabelType) {
        *error = QStringLiteral("The archive is not supported");
        return false;
    }

    QByteArray name = bytesField(block + NameOffset, TarFilter::NameFieldLength);
    if (format == HeaderFormat::Posix) {
        const QByteArray prefix = bytesField(block + PrefixOffset, PrefixWidth);
        if (!prefix.isEmpty())
            name = prefix + '/' + name;
    }
    // A size that does not parse would let the entry's data be read as headers. A volume
    // label's negative size counts no data: none, as bsdtar reads it.
    qint64 size = 0;
    const uchar sizeLead = uchar(block[SizeOffset]);
    const bool negativeSize = (sizeLead & Base256Flag) && (sizeLead & Base256SignBit);
    if (tarCompatible && block[TypeOffset] == VolumeLabelType && negativeSize) {
        size = 0;
    } else if (!parseNumber(block + SizeOffset, SizeWidth, OctalBase, 0, INT64_MAX, true, &size,
                            tarCompatible || isV7)) {
        *error = QStringLiteral("Invalid size field in the header of %1").arg(decodedName(name));
        return false;
    }

    fi.rawFileName = name;
    fi.fileName = decodedName(name);
    fi.rawLinkTarget = bytesField(block + LinkNameOffset, TarFilter::NameFieldLength);
    fi.linkTarget = decodedName(fi.rawLinkTarget);
    fi.fileSize = size;
    // A mode in base-256 is taken modulo its bits, as GNU tar and bsdtar take it: -1 is 07777.
    qint64 mode = 0;
    if ((uchar(block[ModeOffset]) & Base256Flag)
        && parseNumber(block + ModeOffset, ModeWidth, OctalBase, INT64_MIN, INT64_MAX, true,
                       &mode)) {
        fi.mode = quint32(quint64(mode) & ModeBits);
        fi.permissions = qtPermissions(fi.mode);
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
    fi.fileType = TarFilter::FileType(qint32(qint8(block[TypeOffset])));
    decodeDeviceNumbers(block, format, fi);
    // V7 headers end before the owner names.
    const bool hasOwnerNames = format != HeaderFormat::V7;
    fi.userName = hasOwnerNames ? stringField(block + UserNameOffset, OwnerNameWidth) : QString();
    fi.groupName = hasOwnerNames ? stringField(block + GroupNameOffset, OwnerNameWidth) : QString();
    return true;
}

} // namespace Tar
} // namespace TOV
