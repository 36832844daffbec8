// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARWRITER_P_H
#define TOVCOMPRESSION_TOVCOMP_TARWRITER_P_H

// The writing half of TarFilter: headers, GNU long names and entry data out. Internal to the
// codec.

#include "tovcomp_tarformat_p.h"
#include "tovcomp_tarstream_p.h"

#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>

namespace TOV {
namespace Tar {

class Writer
{
public:
    // The owner names of an id (user, group), for the headers the writer makes itself.
    using OwnerNames = std::function<QPair<QString, QString>(quint32 uid, quint32 gid)>;

    Writer(Stream &stream, const OwnerNames &ownerNames)
        : m_stream(stream)
        , m_ownerNames(ownerNames)
    { }

    // fi with fi.fileSize bytes from source (none for a directory), its time written as mtime.
    bool addEntry(const TarFilter::FileInformations &fi, QIODevice *source, qint64 mtime);
    // A link's header with target as its link name; no data follow.
    bool addLinkEntry(const TarFilter::FileInformations &fi, const QByteArray &target,
                      qint64 mtime);
    // See TarFilter::addData(const FileInformations &, QIODevice *).
    bool addData(const TarFilter::FileInformations &fi, QIODevice *source);
    // See TarFilter::addLink().
    bool addLink(const TarFilter::FileInformations &fi);
    // See TarFilter::addData(const QString &, const QByteArray &, bool).
    bool addData(const QString &name, const QByteArray &data, bool isDirectory);
    bool writeEndOfArchive();

private:
    bool writeBlocks(const char *data, qint64 size);
    bool writeHeader(const TarFilter::FileInformations &fi, qint64 mtime, const QByteArray &link);
    bool addLongEntry(TarFilter::FileType type, const QByteArray &bytes);
    bool addHeader(const TarFilter::FileInformations &fi, qint64 mtime,
                   const QByteArray &link = {});
    bool writeZeros(qint64 count);

    Stream &m_stream;
    const OwnerNames m_ownerNames;
};

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARWRITER_P_H
