// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARPAX_P_H
#define TOVCOMPRESSION_TOVCOMP_TARPAX_P_H

// The records of pax extended headers and GNU tar's long-name entries. Internal to the codec.

#include "tovcomp_tarsparse_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <optional>

namespace TOV {
namespace Tar {

// GNU tar's name for its long-name and long-link entries.
constexpr char LongLinkName[] = "././@LongLink";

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
    std::optional<qint64> deviceMajor;
    std::optional<qint64> deviceMinor;
    PaxSparseRecords sparse;
    /*
        Extended attributes (name, value) in the order first named; a later record of a name
        replaces its value, an empty value included (an attribute may be empty). attributeBytes
        counts their names and values, which MaximumExtendedHeaderSize bounds for the entry
        however many headers come before it.
    */
    QList<QPair<QByteArray, QByteArray>> attributes;
    QHash<QByteArray, qsizetype> attributeIndex;
    qint64 attributeBytes = 0;
};

// Why an extended header of size bytes is not read, or an empty text.
QString extendedHeaderSizeProblem(qint64 size);

/*
    Parses the records of a pax extended header, "<length> <key>=<value>\n" each with the
    length counting the whole record, into extended; zero bytes after the last record are
    padding. entry names the header in failure texts, which go to *error.
*/
bool parseExtendedHeader(const QByteArray &data, const QString &entry, ExtendedHeader *extended,
                         QString *error);

// Why a long-name entry of size bytes is not read, or an empty text.
QString longNameSizeProblem(qint64 size);

// The name a long-name entry's data hold: the bytes up to the first zero.
inline QByteArray longNameFromData(const QByteArray &data)
{
    return untilZero(data);
}

// The data of a long-name entry for name: its bytes and a terminating zero, as GNU tar writes.
inline qint64 longNameDataSize(const QByteArray &name)
{
    return name.size() + 1;
}

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARPAX_P_H
