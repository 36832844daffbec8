// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarpax_p.h"

#include <algorithm>
#include <cstdint>

namespace TOV {
namespace Tar {

namespace {

constexpr int NanosecondDigits = 9;
constexpr qint32 NanosecondsPerSecond = 1000000000;

/*
    A pax time: an optional '-', seconds, and an optional fraction after a '.'. The value is
    decimal, so -1.25 is 1.25 seconds before 1970: *seconds -2 and *nanoseconds 750000000.
    Digits past the nanoseconds are dropped. A time beyond 64 bits of seconds is clamped to the
    nearest that fits, without a fraction, as bsdtar clamps it (GNU tar drops the record and
    fails at the end): one odd time is no reason to lose an archive.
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
    if (whole.isEmpty() && fraction.isEmpty())
        return false;
    if (!whole.isEmpty() && !parseDecimal(whole, INT64_MAX, &value)) {
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (!std::all_of(whole.begin(), whole.end(), isDigit)
            || !std::all_of(fraction.begin(), fraction.end(), isDigit))
            return false;
        *seconds = negative ? INT64_MIN : INT64_MAX;
        *nanoseconds = 0;
        return true;
    }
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

// Extended attributes as GNU tar and bsdtar store them: the name after the prefix, the value's
// bytes as they are (zero bytes and '=' included).
constexpr char SchilyAttributePrefix[] = "SCHILY.xattr.";
// bsdtar's own form beside it: the name percent-encoded, the value in base64.
constexpr char LibarchiveAttributePrefix[] = "LIBARCHIVE.xattr.";

// Keeps the attribute, replacing an earlier value of the same name; false beyond the bound.
bool keepAttribute(const QByteArray &name, const QByteArray &value, const QString &entry,
                   ExtendedHeader *extended, QString *error)
{
    const auto found = extended->attributeIndex.constFind(name);
    qint64 bytes = extended->attributeBytes + value.size();
    if (found == extended->attributeIndex.constEnd())
        bytes += name.size();
    else
        bytes -= extended->attributes.at(*found).second.size();
    if (bytes > TarFilter::MaximumExtendedHeaderSize) {
        *error = QStringLiteral("Extended attributes of %1 take more than %2 bytes")
                         .arg(entry)
                         .arg(TarFilter::MaximumExtendedHeaderSize);
        return false;
    }
    extended->attributeBytes = bytes;
    if (found != extended->attributeIndex.constEnd()) {
        extended->attributes[*found].second = value;
    } else {
        extended->attributeIndex.insert(name, extended->attributes.size());
        extended->attributes.append(qMakePair(name, value));
    }
    return true;
}

// Keeps what one record says; keys this reader has no use for are passed over.
bool applyRecord(QByteArrayView key, QByteArrayView value, const QString &entry,
                 ExtendedHeader *extended, QString *error)
{
    const auto invalid = [&]() {
        *error = QStringLiteral("Invalid value of %1 in the extended header of %2")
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
        return setDecimalRecord(value, max, field) || invalid();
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
    if (key == "SCHILY.devmajor")
        return number(&extended->deviceMajor, UINT32_MAX);
    if (key == "SCHILY.devminor")
        return number(&extended->deviceMinor, UINT32_MAX);
    if (key.startsWith(SchilyAttributePrefix)) {
        return keepAttribute(key.sliced(qstrlen(SchilyAttributePrefix)).toByteArray(),
                             value.toByteArray(), entry, extended, error);
    }
    if (key.startsWith(LibarchiveAttributePrefix)) {
        const QByteArray name = QByteArray::fromPercentEncoding(
                key.sliced(qstrlen(LibarchiveAttributePrefix)).toByteArray());
        const auto decoded = QByteArray::fromBase64Encoding(
                value.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return invalid();
        return keepAttribute(name, *decoded, entry, extended, error);
    }
    if (key.startsWith("GNU.sparse.") && !applySparseRecord(key, value, &extended->sparse))
        return invalid();
    return true;
}

} // namespace

QString extendedHeaderSizeProblem(qint64 size)
{
    if (size >= 0 && size <= TarFilter::MaximumExtendedHeaderSize)
        return QString();
    return QStringLiteral("Extended header of %1 bytes is not supported (at most %2)")
            .arg(size)
            .arg(TarFilter::MaximumExtendedHeaderSize);
}

bool parseExtendedHeader(const QByteArray &data, const QString &entry, ExtendedHeader *extended,
                         QString *error)
{
    const auto malformed = [&]() {
        *error = QStringLiteral("Malformed extended header record in %1").arg(entry);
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
        if (!applyRecord(record.first(equals), record.sliced(equals + 1), entry, extended, error))
            return false;
        position = end;
    }
    return true;
}

QString longNameSizeProblem(qint64 size)
{
    if (size >= 1 && size <= TarFilter::MaximumLongNameSize)
        return QString();
    return QStringLiteral("Long name of %1 bytes is not supported (at most %2)")
            .arg(size)
            .arg(TarFilter::MaximumLongNameSize);
}

} // namespace Tar
} // namespace TOV
