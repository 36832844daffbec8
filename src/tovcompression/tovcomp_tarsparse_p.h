// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARSPARSE_P_H
#define TOVCOMPRESSION_TOVCOMP_TARSPARSE_P_H

// GNU tar's sparse files: the maps of old GNU headers and of pax formats 0.0, 0.1 and 1.0.
// Internal to the codec.

#include "tovcomp_tarformat_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace TOV {
namespace Tar {

// One run of data of a sparse file: its place in the whole file and its length.
struct SparseRegion
{
    qint64 offset = 0;
    qint64 size = 0;
};

using SparseMap = QList<SparseRegion>;

/*
    The GNU.sparse.* records of a pax header. Format 0.0 lists offset and numbytes records in
    turn, 0.1 a map record, 1.0 (major 1, minor 0) puts the map at the start of the data.
*/
struct PaxSparseRecords
{
    std::optional<qint64> major;
    std::optional<qint64> minor;
    std::optional<QByteArray> name;
    std::optional<qint64> size;
    std::optional<qint64> realSize;
    std::optional<qint64> regionCount;
    std::optional<SparseMap> map;
    SparseMap offsets;

    bool isSparse() const
    {
        return major || minor || map || !offsets.isEmpty() || size || realSize || regionCount;
    }
};

/*
    Keeps what a pax record whose key starts with "GNU.sparse." says; an empty value drops an
    earlier one, keys this reader has no use for are passed over. False when the value is
    invalid.
*/
bool applySparseRecord(QByteArrayView key, QByteArrayView value, PaxSparseRecords *records);

/*
    The regions of a sparse map in order, apart and inside realSize, and their sizes add up to
    the stored bytes. Only the last region with data may end off a block boundary: GNU tar
    starts every region's data on a block of its own, bsdtar right after the previous one, so
    with such a region the two would find the next header in different places.
*/
bool isValidSparseMap(const SparseMap &map, qint64 realSize, qint64 stored);

/*
    Reads the map of one sparse entry, with the further blocks it needs from nextBlock (which
    reads one block and fails at a short read). Failures leave their text in *error; a read
    stopped through stopped() leaves none.
*/
class SparseMapReader
{
public:
    using BlockSource = std::function<bool(char *block)>;

    SparseMapReader(const QString &entry, const BlockSource &nextBlock,
                    const std::function<bool()> &stopped, QString *error);

    /*
        The map of an old GNU sparse header ('S'), with its extension blocks; *realSize gets
        the file's whole length. An empty entry ends the map.
    */
    bool readGnu(const char *header, SparseMap *map, qint64 *realSize);
    /*
        The map of a pax sparse entry: from the records (formats 0.0 and 0.1) or from the
        start of the data (1.0, whose blocks *storedSize then no longer counts). *realSize
        gets the file's whole length.
    */
    bool readPax(const PaxSparseRecords &records, qint64 *storedSize, SparseMap *map,
                 qint64 *realSize);

private:
    bool invalid();
    bool tooManyRegions();
    bool readBlock();
    bool readMapNumber(qint64 *value);

    const QString m_entry;
    const BlockSource m_nextBlock;
    const std::function<bool()> m_stopped;
    QString *const m_error;
    HeaderBlock m_block;
    // Where the 1.0 map reader stands in m_block, and the blocks it has read and may read.
    qsizetype m_position = BlockSize;
    qint64 m_blocks = 0;
    qint64 m_blockLimit = 0;
};

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARSPARSE_P_H
