// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_listing.h"

#include "tovcomp_messages.h"

#include <ctime>

namespace TOV::Tool {

namespace {

// tar -tv starts with room for "user/group" and the size together in this many columns.
constexpr int InitialOwnerSizeWidth = 19;
constexpr int HexBase = 16;

using Entry = Compress::EntryInformations;

char typeLetter(Entry::Type type)
{
    switch (type) {
    case Entry::Directory:
        return 'd';
    case Entry::SymbolicLink:
        return 'l';
    case Entry::HardLink:
        return 'h';
    case Entry::CharacterDevice:
        return 'c';
    case Entry::BlockDevice:
        return 'b';
    case Entry::Fifo:
        return 'p';
    case Entry::File:
        break;
    }
    return '-';
}

// "-rwsr-xr-t" and the like, as ls -l spells the type and permission bits.
QByteArray modeText(Entry::Type type, quint32 mode)
{
    QByteArray text(10, '-');
    text[0] = typeLetter(type);
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (0400u >> bit))
            text[1 + bit] = letters[bit];
    }
    // A special bit shows in the execute column: lower case with execute, upper case without.
    const auto special = [&](int column, quint32 bit, char letter) {
        if (mode & bit)
            text[column] = text.at(column) == 'x' ? letter : char(letter - 'a' + 'A');
    };
    special(3, 04000, 's');
    special(6, 02000, 's');
    special(9, 01000, 't');
    return text;
}

// As tar -tv: the minute in local time, or the bare seconds when there is no such date.
QByteArray timeText(qint64 seconds)
{
    const std::time_t time = std::time_t(seconds);
    struct tm local = {};
    char text[64];
    if (qint64(time) == seconds && ::localtime_r(&time, &local)
        && std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local) > 0)
        return QByteArray(text);
    return QByteArray::number(seconds);
}

QByteArray ownerText(const QString &name, quint32 id)
{
    return name.isEmpty() ? QByteArray::number(id)
                          : printableName(storedBytes(name), ByteStyle::Octal).toUtf8();
}

} // namespace

QByteArray storedBytes(const QString &name)
{
    const QByteArray text = name.toUtf8();
    if (!text.contains("\\x"))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool isByte = false;
        if (text.at(i) == '\\' && i + 3 < text.size() && text.at(i + 1) == 'x') {
            const uint value = text.mid(i + 2, 2).toUInt(&isByte, HexBase);
            if (isByte) {
                bytes.append(char(value));
                i += 3;
            }
        }
        if (!isByte)
            bytes.append(text.at(i));
    }
    // An escaped name holds a byte outside any character; a name that decodes to valid UTF-8
    // was stored as it reads.
    return isUtf8(bytes) ? text : bytes;
}

Listing::Listing(bool longListing)
    : m_long(longListing)
    , m_ownerSizeWidth(InitialOwnerSizeWidth)
{ }

QByteArray Listing::line(const Entry &entry)
{
    // From the bytes: two names whose texts read alike list apart, as tar -t lists them.
    QByteArray line = printableName(entry.rawName, ByteStyle::Octal).toUtf8();
    if (!m_long)
        return line + '\n';

    const QByteArray owner =
            ownerText(entry.userName, entry.uid) + '/' + ownerText(entry.groupName, entry.gid);
    // A device has no size: its numbers stand there, as tar -tv shows them.
    const bool isDevice =
            entry.type == Entry::CharacterDevice || entry.type == Entry::BlockDevice;
    const QByteArray size = isDevice ? QByteArray::number(entry.deviceMajor) + ','
                    + QByteArray::number(entry.deviceMinor)
                                     : QByteArray::number(entry.size);
    m_ownerSizeWidth = qMax(m_ownerSizeWidth, int(owner.size() + 1 + size.size()));
    QByteArray text = modeText(entry.type, entry.mode) + ' ' + owner
            + QByteArray(m_ownerSizeWidth - owner.size() - size.size(), ' ') + size + ' '
            + timeText(entry.modificationTime) + ' ' + line;
    const QByteArray target = printableName(entry.rawLinkTarget, ByteStyle::Octal).toUtf8();
    if (entry.type == Entry::SymbolicLink)
        text += " -> " + target;
    else if (entry.type == Entry::HardLink)
        text += " link to " + target;
    return text + '\n';
}

} // namespace TOV::Tool
