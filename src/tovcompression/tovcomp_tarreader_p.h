// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARREADER_P_H
#define TOVCOMPRESSION_TOVCOMP_TARREADER_P_H

// The reading half of TarFilter: headers, long names, pax records and sparse maps in, entry data
// out. Internal to the codec.

#include "tovcomp_tarformat_p.h"
#include "tovcomp_tarpax_p.h"
#include "tovcomp_tarsparse_p.h"
#include "tovcomp_tarstream_p.h"

#include <QtCore/QList>

namespace TOV {
namespace Tar {

class Reader
{
public:
    explicit Reader(Stream &stream)
        : m_stream(stream)
    { }

    void setTarCompatible(bool on) { m_tarCompatible = on; }
    // The next entry's header, after dropping what is left of the current entry's data.
    bool nextHeader(TarFilter::FileInformations &fi);
    // The current entry's data into target; see TarFilter::getData(QIODevice *).
    bool readData(QIODevice *target);
    QList<TarFilter::Notice> takeNotices();

private:
    struct Prelude;

    qint64 readBytes(char *data, qint64 count);
    bool readBlock(qint64 *got);
    bool damaged(qint64 stored, quint32 computed);
    bool readHeaderBlock();
    bool readHeader(TarFilter::FileInformations &fi);
    bool readHeaderAndPrelude(TarFilter::FileInformations &fi, Prelude *prelude);
    bool getHeader(TarFilter::FileInformations &fi);
    bool readLongName(qint64 size, QByteArray *name);
    bool readExtendedHeader(qint64 size, const QString &entry, ExtendedHeader *extended);
    bool readSparseEntry(TarFilter::FileInformations &fi, qint32 type, qint64 stored,
                         const ExtendedHeader &extended);
    bool copyOut(QIODevice *target, qint64 count, qint64 after);
    bool skipPadding(qint64 size);
    bool skipEntryData();
    bool copySparse(QIODevice *target);
    bool unsupportedType(const TarFilter::FileInformations &fi, qint32 type);
    bool writeHole(QIODevice *target, qint64 count, qint64 after);

    Stream &m_stream;
    bool m_tarCompatible = false;
    // The last header block, where it starts in the tar stream and how it was recognised; the
    // bytes read from the device so far.
    HeaderBlock m_block;
    qint64 m_blockOffset = 0;
    HeaderFormat m_format = HeaderFormat::Gnu;
    qint64 m_position = 0;
    // With tar compatibility, two zero blocks ended the archive: nothing more is read.
    bool m_ended = false;
    // What was passed over since the caller last took them.
    QList<TarFilter::Notice> m_notices;
    // The entry whose header was read last: the bytes readData() delivers for it (-1: no
    // entry), the bytes of it still stored in the archive (without their padding), and the map
    // of a sparse entry.
    qint64 m_nextChunkSize = -1;
    qint64 m_storedSize = 0;
    bool m_isSparse = false;
    SparseMap m_sparseMap;
};

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARREADER_P_H
