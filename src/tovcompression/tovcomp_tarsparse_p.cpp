// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarsparse_p.h"

#include <cstdint>

namespace TOV {
namespace Tar {

namespace {

/*
    Digits of a number in a sparse map of pax format 1.0. Twenty hold every 64-bit value; a map
    rewritten by other programs may pad its numbers with leading zeros, which bsdtar reads up to
    a line of 100 bytes with its newline (GNU tar takes them for an overflow).
*/
constexpr int MaximumMapNumberDigits = 99;

// "offset,size,offset,size,..." of pax sparse format 0.1.
bool parseSparseMapValue(QByteArrayView value, SparseMap *map)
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

bool applySparseRecord(QByteArrayView key, QByteArrayView value, PaxSparseRecords *records)
{
    const auto number = [&](std::optional<qint64> *field, qint64 max) {
        return setDecimalRecord(value, max, field);
    };

    if (key == "GNU.sparse.major")
        return number(&records->major, INT64_MAX);
    if (key == "GNU.sparse.minor")
        return number(&records->minor, INT64_MAX);
    if (key == "GNU.sparse.name") {
        if (value.isEmpty())
            records->name.reset();
        else
            records->name = untilZero(value.toByteArray());
        return true;
    }
    if (key == "GNU.sparse.size")
        return number(&records->size, INT64_MAX);
    if (key == "GNU.sparse.realsize")
        return number(&records->realSize, INT64_MAX);
    if (key == "GNU.sparse.numblocks")
        return number(&records->regionCount, TarFilter::MaximumSparseRegions);
    if (key == "GNU.sparse.map") {
        SparseMap map;
        if (!parseSparseMapValue(value, &map))
            return false;
        records->map = map;
        return true;
    }
    // Format 0.0: each offset, then its size.
    SparseMap &offsets = records->offsets;
    qint64 parsed = 0;
    if (key == "GNU.sparse.offset") {
        if (!parseDecimal(value, INT64_MAX, &parsed)
            || offsets.size() >= TarFilter::MaximumSparseRegions
            || (!offsets.isEmpty() && offsets.constLast().size < 0))
            return false;
        offsets.append({parsed, -1});
    } else if (key == "GNU.sparse.numbytes") {
        if (!parseDecimal(value, INT64_MAX, &parsed) || offsets.isEmpty()
            || offsets.constLast().size >= 0)
            return false;
        offsets.last().size = parsed;
    }
    return true;
}

bool isValidSparseMap(const SparseMap &map, qint64 realSize, qint64 stored)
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
            unaligned = region.size % BlockSize != 0;
        }
        end = region.offset + region.size;
        total += region.size;
    }
    return total == stored;
}

SparseMapReader::SparseMapReader(const QString &entry, const BlockSource &nextBlock,
                                 const std::function<bool()> &stopped, QString *error)
    : m_entry(entry)
    , m_nextBlock(nextBlock)
    , m_stopped(stopped)
    , m_error(error)
{ }

bool SparseMapReader::invalid()
{
    *m_error = QStringLiteral("Invalid sparse map in %1").arg(m_entry);
    return false;
}

bool SparseMapReader::tooManyRegions()
{
    *m_error = QStringLiteral("Sparse map of %1 has more than %2 entries")
                       .arg(m_entry)
                       .arg(TarFilter::MaximumSparseRegions);
    return false;
}

bool SparseMapReader::readBlock()
{
    if (m_nextBlock(m_block))
        return true;
    *m_error = QStringLiteral("Unexpected end of inputstream");
    return false;
}

bool SparseMapReader::readGnu(const char *header, SparseMap *map, qint64 *realSize)
{
    map->clear();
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
                map->append(region);
        }
    };

    readEntries(header + SparseOffset, SparseHeaderEntries);
    valid = valid
            && parseNumber(header + SparseRealSizeOffset, SparseNumberWidth, OctalBase, 0,
                           INT64_MAX, true, realSize, true);
    bool extended = header[SparseIsExtendedOffset] != '\0';
    qint64 entries = SparseHeaderEntries;
    while (extended && valid) {
        entries += SparseExtensionEntries;
        if (entries > TarFilter::MaximumSparseRegions)
            return tooManyRegions();
        if (!readBlock())
            return false;
        readEntries(m_block, SparseExtensionEntries);
        extended = m_block[SparseExtensionIsExtendedOffset] != '\0';
    }
    if (!valid)
        return invalid();
    return true;
}

/*
    The next number of a sparse map of pax format 1.0: decimal digits and a newline, read on
    from the entry's data blocks, never past m_blockLimit blocks.
*/
bool SparseMapReader::readMapNumber(qint64 *value)
{
    qint64 result = 0;
    int digits = 0;
    for (;;) {
        if (m_position == BlockSize) {
            if (m_blocks >= m_blockLimit)
                return invalid();
            if (!readBlock())
                return false;
            ++m_blocks;
            m_position = 0;
        }
        const char c = m_block[m_position++];
        if (c == '\n')
            break;
        const int digit = c - '0';
        if (c < '0' || c > '9' || ++digits > MaximumMapNumberDigits
            || result > (INT64_MAX - digit) / DecimalBase)
            return invalid();
        result = result * DecimalBase + digit;
    }
    if (digits == 0)
        return invalid();
    *value = result;
    return true;
}

bool SparseMapReader::readPax(const PaxSparseRecords &records, qint64 *storedSize, SparseMap *map,
                              qint64 *realSize)
{
    map->clear();
    if (records.major == 1 && records.minor == 0) {
        if (!records.realSize)
            return invalid();
        *realSize = *records.realSize;
        m_position = BlockSize;
        m_blocks = 0;
        m_blockLimit = *storedSize / BlockSize;
        qint64 count = 0;
        if (!readMapNumber(&count))
            return false;
        if (count > TarFilter::MaximumSparseRegions)
            return tooManyRegions();
        for (qint64 i = 0; i < count; ++i) {
            SparseRegion region;
            if (m_stopped() || !readMapNumber(&region.offset) || !readMapNumber(&region.size))
                return false;
            map->append(region);
        }
        // The map fills whole blocks; the data follow.
        *storedSize -= m_blocks * BlockSize;
    } else if (records.major.value_or(0) != 0 || records.minor.value_or(0) > 1) {
        *m_error = QStringLiteral("%1 is a sparse file of an unsupported form").arg(m_entry);
        return false;
    } else if (records.map) {
        *map = *records.map;
    } else if (!records.offsets.isEmpty()) {
        *map = records.offsets;
        if (map->constLast().size < 0)
            return invalid();
    } else {
        return invalid();
    }
    if (!(records.major == 1)) {
        if (!records.size && !records.realSize)
            return invalid();
        *realSize = records.size ? *records.size : *records.realSize;
        // GNU tar sizes the map by this count and refuses a map of another length.
        if (records.regionCount && *records.regionCount != map->size())
            return invalid();
    }
    if (!isValidSparseMap(*map, *realSize, *storedSize))
        return invalid();
    return true;
}

} // namespace Tar
} // namespace TOV
