#include "tovcomp_tarfilter.h"

#include "tovcomp_devicecheck_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QIODevice>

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
constexpr int MagicOffset = 257;
constexpr int UserNameOffset = 265;
constexpr int GroupNameOffset = 297;
constexpr int OwnerNameWidth = 32;

// The writer's magic and version: "ustar" and three blanks. The reader accepts any header whose
// magic is "ustar" and a blank, as GNU tar's default format has it; POSIX "ustar\0" is refused.
constexpr char WrittenMagic[] = {'u', 's', 't', 'a', 'r', ' ', ' ', ' '};
constexpr char AcceptedMagic[] = {'u', 's', 't', 'a', 'r', ' '};

constexpr char OldRegularFileType = 0;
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

constexpr qint64 EndOfArchiveSize = 2 * TarFilter::BlockSize;
// Account lookup buffers: enough for common entries, doubled on ERANGE up to the limit.
constexpr qsizetype InitialAccountBufferSize = 1024;
constexpr qsizetype MaximumAccountBufferSize = 1024 * 1024;
constexpr quint32 PermissionMask = 0x0fff;
constexpr quint32 FilePermissions = 0x644;
constexpr quint32 DirectoryPermissions = 0x755;
constexpr char LongLinkName[] = "././@LongLink";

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
    form. Fails on anything else, on no digits and outside min..max (max is not negative).
*/
bool parseNumber(const char *field, int width, int base, qint64 min, qint64 max, bool allowBase256,
                 qint64 *result)
{
    if (allowBase256 && (uchar(field[0]) & Base256Flag))
        return parseBase256(field, width, min, max, result);

    int i = 0;
    while (i < width && field[i] == Blank)
        ++i;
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

// A text field: UTF-8 up to its first zero byte or its end.
QString stringField(const char *field, int width)
{
    const char *end = static_cast<const char *>(std::memchr(field, '\0', width));
    return QString::fromUtf8(field, end ? int(end - field) : width);
}

// The header checksum: the unsigned sum of all bytes of the block.
quint32 byteSum(const char *block)
{
    quint32 sum = 0;
    for (int i = 0; i < TarFilter::BlockSize; ++i)
        sum += uchar(block[i]);
    return sum;
}

// The checksum as old tar programs computed it, over signed bytes.
qint64 signedByteSum(const char *block)
{
    qint64 sum = 0;
    for (int i = 0; i < TarFilter::BlockSize; ++i)
        sum += qint8(block[i]);
    return sum;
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

} // namespace

class TarFilter::Private
{
public:
    Private(QIODevice *device, const std::function<void(qint64)> &progress)
        : m_device(device)
        , m_progress(progress)
    { }

    bool checkDevice(QIODevice *reading, QIODevice *writing);
    bool fi2tph(const FileInformations &fi, qint64 mtime);
    bool addHeader(const FileInformations &fi, qint64 mtime);
    bool addEntry(const FileInformations &fi, QIODevice *source, qint64 mtime);
    bool copyData(QIODevice *from, QIODevice *to, qint64 count);
    bool writeZeros(qint64 count);
    bool tph2fi(FileInformations &fi);
    bool getHeader(FileInformations &fi);
    bool readLongName(qint64 size, QByteArray *name);
    bool skipPadding(qint64 size);
    bool nextHeader(FileInformations &fi);

    bool aborted() const { return m_aborted.load(std::memory_order_relaxed) != 0; }
    QString ownerName(uid_t uid);
    QString groupName(gid_t gid);

    QIODevice *const m_device;
    QString m_lastError;
    quint32 m_bufferSize = DefaultBufferSize;
    qint64 m_nextChunkSize = -1;
    std::atomic<qint32> m_aborted {0};
    const std::function<void(qint64)> m_progress;
    // Chunk buffer of copyData, allocated on first use and reused.
    QByteArray m_chunk;
    // Account names by id, filled by ownerName() and groupName().
    QHash<uid_t, QString> m_ownerNames;
    QHash<gid_t, QString> m_groupNames;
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

// Encodes fi as one header block, with mtime in place of fi.modificationTime, and writes it.
bool TarFilter::Private::fi2tph(const FileInformations &fi, qint64 mtime)
{
    HeaderBlock block = {};
    const QByteArray name = storedName(fi.fileName);
    std::memcpy(block + NameOffset, name.constData(), std::min<int>(name.size(), NameFieldLength));
    // Qt's permission digits carry the 4-2-1 bits of an octal mode, so hex digits read as octal.
    putNumber(block + ModeOffset, ModeWidth - 1, fi.permissions & PermissionMask, HexBase);
    putNumberField(block + UidOffset, UidWidth, fi.uid);
    putNumberField(block + GidOffset, GidWidth, fi.gid);
    putNumberField(block + SizeOffset, SizeWidth, fi.fileType == directory ? 0 : fi.fileSize);
    putNumberField(block + MtimeOffset, MtimeWidth, mtime);
    std::memset(block + ChecksumOffset, Blank, ChecksumWidth);
    block[TypeOffset] = char(fi.fileType & TypeByteMask);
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

// Writes fi's header, preceded by a long-name entry when the name does not fit the field.
bool TarFilter::Private::addHeader(const FileInformations &fi, qint64 mtime)
{
    const QByteArray name = storedName(fi.fileName);
    if (name.size() > MaximumNameLength) {
        m_lastError = QStringLiteral("Can't handle filenames with more then 512 bytes");
        return false;
    }
    if (fi.fileType != directory && fi.fileSize < 0) {
        m_lastError = QStringLiteral("Can't add %1: size %2 does not fit into a tar header")
                              .arg(fi.fileName)
                              .arg(fi.fileSize);
        return false;
    }
    if (name.size() <= NameFieldLength)
        return fi2tph(fi, mtime);

    FileInformations longNameInfo;
    longNameInfo.fileName = QLatin1String(LongLinkName);
    // The name and its terminating zero, as GNU tar writes and reads it.
    longNameInfo.fileSize = name.size() + 1;
    longNameInfo.uid = 0;
    longNameInfo.gid = 0;
    longNameInfo.fileType = longName;
    longNameInfo.userName = ownerName(0);
    longNameInfo.groupName = groupName(0);
    if (!fi2tph(longNameInfo, 0))
        return false;

    QByteArray nameBlocks(longNameInfo.fileSize + paddingFor(longNameInfo.fileSize), '\0');
    std::memcpy(nameBlocks.data(), name.constData(), name.size());
    if (m_device->write(nameBlocks) != nameBlocks.size()) {
        m_lastError = QStringLiteral("Error writing to QIODevice");
        return false;
    }
    return fi2tph(fi, mtime);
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

// Copies count bytes; with no target they are read and dropped, without progress calls.
bool TarFilter::Private::copyData(QIODevice *from, QIODevice *to, qint64 count)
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
            m_progress(remaining);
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

// Decodes the next header block, skipping zero blocks; false with no text at the device's end.
bool TarFilter::Private::tph2fi(FileInformations &fi)
{
    HeaderBlock block;
    for (;;) {
        const qint64 got = readFully(m_device, block, BlockSize);
        if (got != BlockSize) {
            if (got == 0 && m_device->atEnd()) {
                m_lastError = QString();
                return false;
            }
            m_lastError = QStringLiteral("Error reading from QIODevice! needed: %1, got: %2")
                                  .arg(BlockSize)
                                  .arg(got);
            return false;
        }
        // Only blocks of nothing but zeros are padding (the end blocks and GNU tar's record fill).
        if (std::all_of(block, block + BlockSize, [](char c) { return c == '\0'; }))
            continue;
        break;
    }
    if (std::memcmp(block + MagicOffset, AcceptedMagic, sizeof(AcceptedMagic)) != 0) {
        m_lastError = QStringLiteral("The archive is not supported");
        return false;
    }

    const qint64 stored =
            numberOrZero(block + ChecksumOffset, ChecksumWidth, OctalBase, 0, UINT32_MAX, false);
    std::memset(block + ChecksumOffset, Blank, ChecksumWidth);
    const quint32 computed = byteSum(block);
    // Old tar programs summed signed bytes; GNU tar accepts either sum, and so does this reader.
    if (stored != computed && stored != signedByteSum(block)) {
        m_lastError = QStringLiteral("Checksum does not match! needed: %1, got: %2")
                              .arg(stored)
                              .arg(computed);
        return false;
    }

    // A size that does not parse would let the entry's data be read as headers.
    qint64 size = 0;
    if (!parseNumber(block + SizeOffset, SizeWidth, OctalBase, 0, INT64_MAX, true, &size)) {
        m_lastError = QStringLiteral("Invalid size field in the header of %1")
                              .arg(stringField(block + NameOffset, NameFieldLength));
        return false;
    }

    fi.fileName = stringField(block + NameOffset, NameFieldLength);
    fi.fileSize = size;
    fi.permissions =
            quint32(numberOrZero(block + ModeOffset, ModeWidth, HexBase, 0, UINT32_MAX, false));
    fi.uid = quint32(numberOrZero(block + UidOffset, UidWidth, OctalBase, 0, UINT32_MAX, true));
    fi.gid = quint32(numberOrZero(block + GidOffset, GidWidth, OctalBase, 0, UINT32_MAX, true));
    fi.modificationTime =
            numberOrZero(block + MtimeOffset, MtimeWidth, OctalBase, INT64_MIN, INT64_MAX, true);
    fi.fileType = FileType(qint32(qint8(block[TypeOffset])));
    fi.userName = stringField(block + UserNameOffset, OwnerNameWidth);
    fi.groupName = stringField(block + GroupNameOffset, OwnerNameWidth);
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
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 got = m_device->read(data.data() + done, data.size() - done);
        if (got <= 0) {
            m_lastError = QStringLiteral("Unexpected end of inputstream");
            return false;
        }
        done += got;
    }
    data.truncate(size);
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    *name = data;
    return true;
}

/*
    Reads the next entry's header, taking the name from the long-name entry before it. As GNU
    tar and bsdtar do: a later long name replaces an earlier one; a regular file whose name ends
    in '/' is a directory (the form of archives from before the directory type); and the block
    after a directory's header is the next header, whatever its size field says.
*/
bool TarFilter::Private::getHeader(FileInformations &fi)
{
    if (!tph2fi(fi))
        return false;
    QByteArray name;
    const bool hasLongName = fi.fileType == longName;
    while (fi.fileType == longName) {
        if (!readLongName(fi.fileSize, &name))
            return false;
        if (!tph2fi(fi)) {
            // A long name must be followed by its entry, not by the end of the archive.
            if (m_lastError.isEmpty())
                m_lastError = QStringLiteral("Unexpected end of inputstream");
            return false;
        }
    }
    if (!isAcceptedEntryType(fi.fileType)) {
        m_lastError = QStringLiteral("Unsupported fileType %1").arg(qint32(fi.fileType));
        return false;
    }
    if (hasLongName)
        fi.fileName = QString::fromUtf8(name);
    if (isRegularFileType(fi.fileType) && fi.fileName.endsWith(QLatin1Char('/')))
        fi.fileType = directory;
    if (fi.fileType == directory)
        fi.fileSize = 0;
    return true;
}

// Reads and drops the zeros that fill the last block of size bytes of entry data.
bool TarFilter::Private::skipPadding(qint64 size)
{
    const qint64 padding = paddingFor(size);
    char discard[BlockSize];
    if (padding > 0 && readFully(m_device, discard, padding) != padding) {
        m_lastError = QStringLiteral("Could not read %1 bytes from QIODevice").arg(padding);
        return false;
    }
    return true;
}

// The next header, after skipping the data of an entry the caller passed over: data are never
// read as headers.
bool TarFilter::Private::nextHeader(FileInformations &fi)
{
    if (m_nextChunkSize > 0
        && !(copyData(m_device, nullptr, m_nextChunkSize) && skipPadding(m_nextChunkSize)))
        return false;
    m_nextChunkSize = -1;
    if (!getHeader(fi))
        return false;
    m_nextChunkSize = fi.fileSize;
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

void TarFilter::setBufferSize(unsigned int size)
{
    d->m_bufferSize = std::max(size, MinimumBufferSize);
}

bool TarFilter::error() const
{
    return !d->m_lastError.isEmpty();
}

QString TarFilter::lastError() const
{
    return d->m_lastError;
}

bool TarFilter::addFile(const QString &fileName, const QString &tarName)
{
    // One stat() (following symbolic links, as QFileInfo does) gives every field; packing a
    // tree spends little besides compressing then.
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0) {
        d->m_lastError = QStringLiteral("File %1 does not exist").arg(fileName);
        return false;
    }
    const bool isDirectory = S_ISDIR(status.st_mode);
    if (!isDirectory && !S_ISREG(status.st_mode)) {
        d->m_lastError = QStringLiteral("%1 isn't a directory or a regular file").arg(fileName);
        return false;
    }

    FileInformations fi;
    fi.fileName = tarName.isEmpty() ? fileName : tarName;
    fi.fileSize = isDirectory ? 0 : qint64(status.st_size);
    fi.permissions = qtPermissions(status.st_mode);
    fi.uid = status.st_uid;
    fi.gid = status.st_gid;
    fi.userName = d->ownerName(status.st_uid);
    fi.groupName = d->groupName(status.st_gid);
    fi.modificationTime = qint64(status.st_mtim.tv_sec);
    fi.fileType = isDirectory ? directory : regularFile;

    // The time on disk is written as it is: -1 there is a second before 1970, not "now".
    if (isDirectory) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        return d->addEntry(fi, &empty, fi.modificationTime);
    }

    // Unbuffered: the chunks go straight from read() into the copy buffer.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        d->m_lastError = QStringLiteral("Error opening %1 for reading").arg(fileName);
        return false;
    }
    return d->addEntry(fi, &file, fi.modificationTime);
}

bool TarFilter::addData(const FileInformations &fi, QIODevice *source)
{
    const qint64 mtime =
            fi.modificationTime == -1 ? qint64(std::time(nullptr)) : fi.modificationTime;
    return d->addEntry(fi, source, mtime);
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
    if (!d->copyData(d->m_device, target, d->m_nextChunkSize)
        || !d->skipPadding(d->m_nextChunkSize))
        return false;
    d->m_nextChunkSize = -1;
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

} // namespace TOV
