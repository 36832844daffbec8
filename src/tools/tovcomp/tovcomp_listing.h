// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_LISTING_H
#define TOOLS_TOVCOMP_TOVCOMP_LISTING_H

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace TOV::Tool {

/*!
    The bytes of a name as the archive library read it: it spells a name that is not UTF-8
    with \\xNN for each byte outside a character, and then a backslash as \\x5c too. A
    valid name that reads like such a spelling gives the same bytes: for owner names only,
    which have no bytes of their own on the entry.
*/
QByteArray storedBytes(const QString &name);

/*!
    The lines of a listing, as tar -t prints them, or with \a longListing as tar -tv does:
    type and mode, owner/group, size (a device's "MAJOR,MINOR"), local modification time and
    name, a symbolic link's target after "->", a hard link's after "link to". Names and
    targets are shown from their stored bytes. The owner and size column widens for good once
    an entry needs more room, as tar's does.
*/
class Listing
{
public:
    explicit Listing(bool longListing);

    //! The line for \a entry, with its '\\n'.
    QByteArray line(const Compress::EntryInformations &entry);

private:
    const bool m_long;
    int m_ownerSizeWidth;
};

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_LISTING_H
