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

    // GNU tar's magic and the whole mode in every header from here on.
    void setFormat(WrittenFormat format) { m_format = format; }
    /*
        Off: a file that gives fewer bytes than its header states fails the entry, and the
        archive with it. On: the rest is written as zeros, so that the archive stays whole, and
        lastShortfall() tells how many.
    */
    void setPadShortData(bool on) { m_padShortData = on; }
    // See TarFilter::setHeaderOverrides(); the names' numbers already looked up.
    void setOverrides(const TarFilter::HeaderOverrides &overrides) { m_overrides = overrides; }
    // Zero bytes the last addEntry() wrote for data its source did not give, and the failure
    // that cut them short (kind FileChanged when the source ended, ReadError when it failed).
    qint64 lastShortfall() const { return m_shortfall; }
    Failure::Kind lastShortfallKind() const { return m_shortfallKind; }

private:
    bool writeBlocks(const char *data, qint64 size);
    bool writeHeader(const TarFilter::FileInformations &fi, qint64 mtime, const QByteArray &link);
    bool addLongEntry(TarFilter::FileType type, const QByteArray &bytes);
    bool addHeader(const TarFilter::FileInformations &fi, qint64 mtime,
                   const QByteArray &link = {});
    bool writeZeros(qint64 count);
    bool addExtendedHeader(const TarFilter::FileInformations &fi, qint64 mtime);
    // fi as the overrides store it, and *mtime the time its header gets.
    TarFilter::FileInformations overridden(const TarFilter::FileInformations &fi,
                                           qint64 *mtime) const;

    Stream &m_stream;
    const OwnerNames m_ownerNames;
    WrittenFormat m_format = WrittenFormat::Own;
    bool m_padShortData = false;
    TarFilter::HeaderOverrides m_overrides;
    qint64 m_shortfall = 0;
    Failure::Kind m_shortfallKind = Failure::None;
};

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARWRITER_P_H
