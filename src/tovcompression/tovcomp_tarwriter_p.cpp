// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarwriter_p.h"

#include "tovcomp_devicecheck_p.h"
#include "tovcomp_tarpax_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QIODevice>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace TOV {
namespace Tar {

using FileInformations = TarFilter::FileInformations;

namespace {

constexpr quint32 FilePermissions = 0x644;
constexpr quint32 DirectoryPermissions = 0x755;

// A given time of -1 stands for the time the header is written.
qint64 timeOrNow(qint64 mtime)
{
    return mtime == -1 ? qint64(std::time(nullptr)) : mtime;
}

} // namespace

bool Writer::writeBlocks(const char *data, qint64 size)
{
    if (m_stream.m_device->write(data, size) == size)
        return true;
    return m_stream.fail(Failure::WriteError, QStringLiteral("Error writing to QIODevice"));
}

bool Writer::writeHeader(const FileInformations &fi, qint64 mtime, const QByteArray &link)
{
    HeaderBlock block;
    encodeHeader(fi, mtime, link, block, m_format);
    return writeBlocks(block, BlockSize);
}

// A GNU long-name ('L') or long-link ('K') entry holding bytes and their terminating zero.
bool Writer::addLongEntry(TarFilter::FileType type, const QByteArray &bytes)
{
    FileInformations longNameInfo;
    longNameInfo.fileName = QLatin1String(LongLinkName);
    longNameInfo.fileSize = longNameDataSize(bytes);
    longNameInfo.uid = 0;
    longNameInfo.gid = 0;
    longNameInfo.fileType = type;
    if (!m_overrides.numericOwner) {
        const QPair<QString, QString> owner = m_ownerNames(0, 0);
        longNameInfo.userName = owner.first;
        longNameInfo.groupName = owner.second;
    }
    if (!writeHeader(longNameInfo, 0, QByteArray()))
        return false;

    QByteArray nameBlocks(longNameInfo.fileSize + paddingFor(longNameInfo.fileSize), '\0');
    std::memcpy(nameBlocks.data(), bytes.constData(), bytes.size());
    return writeBlocks(nameBlocks.constData(), nameBlocks.size());
}

/*
    A pax extended header ('x') with fi's extended attributes, for the header after it. Its name
    is GNU tar's form, the entry's last component below "PaxHeaders", cut to the name field.
*/
bool Writer::addExtendedHeader(const FileInformations &fi, qint64 mtime)
{
    const QByteArray records = encodeXattrRecords(fi.extendedAttributes);
    FileInformations pax;
    QByteArray base = storedName(fi.fileName);
    while (base.endsWith('/'))
        base.chop(1);
    base = base.mid(base.lastIndexOf('/') + 1);
    QByteArray name = "PaxHeaders/" + base;
    // Cut on a character's first byte, so that the name stays UTF-8.
    qsizetype length = std::min<qsizetype>(name.size(), TarFilter::NameFieldLength);
    while (length < name.size() && (uchar(name.at(length)) & 0xc0) == 0x80)
        --length;
    name.truncate(length);
    pax.fileName = QString::fromUtf8(name);
    pax.fileSize = records.size();
    pax.fileType = TarFilter::FileType(ExtendedHeaderType);
    pax.permissions = FilePermissions;
    pax.uid = fi.uid;
    pax.gid = fi.gid;
    pax.userName = fi.userName;
    pax.groupName = fi.groupName;
    if (!writeHeader(pax, mtime, QByteArray()))
        return false;
    return writeBlocks(records.constData(), records.size()) && writeZeros(paddingFor(records.size()));
}

FileInformations Writer::overridden(const FileInformations &given, qint64 *mtime) const
{
    using Overrides = TarFilter::HeaderOverrides;
    static constexpr quint32 ModeBits = 07777;
    static constexpr quint32 PermissionBits = 0777;
    const Overrides &o = m_overrides;
    FileInformations fi = given;
    if (o.timeRule == Overrides::SetTime || (o.timeRule == Overrides::ClampTime && *mtime > o.time))
        *mtime = o.time;
    if (o.uid >= 0)
        fi.uid = quint32(o.uid);
    if (o.gid >= 0)
        fi.gid = quint32(o.gid);
    // A number alone is named as a file of that owner would be.
    const bool nameUser = o.userName.isEmpty() && o.uid >= 0;
    const bool nameGroup = o.groupName.isEmpty() && o.gid >= 0;
    if (nameUser || nameGroup) {
        const QPair<QString, QString> names = m_ownerNames(fi.uid, fi.gid);
        if (nameUser)
            fi.userName = names.first;
        if (nameGroup)
            fi.groupName = names.second;
    }
    if (!o.userName.isEmpty())
        fi.userName = o.userName;
    if (!o.groupName.isEmpty())
        fi.groupName = o.groupName;
    if (o.numericOwner) {
        fi.userName.clear();
        fi.groupName.clear();
    }
    if (o.modeClearBits != 0 || o.modeSetBits != 0) {
        quint32 mode = (fi.mode & ~PermissionBits & ModeBits) | posixPermissions(fi.permissions);
        mode = ((mode & ~o.modeClearBits) | o.modeSetBits) & ModeBits;
        fi.mode = mode;
        fi.permissions = qtPermissions(mode);
    }
    return fi;
}

/*
    Writes fi's header, preceded by a long-link entry when link does not fit its field and by a
    long-name entry when the name does not, in the order GNU tar writes them. The overrides
    apply to the header and to the pax header before it.
*/
bool Writer::addHeader(const FileInformations &given, qint64 mtime, const QByteArray &link)
{
    FileInformations stored;
    if (m_overrides.isActive())
        stored = overridden(given, &mtime);
    const FileInformations &fi = m_overrides.isActive() ? stored : given;
    const QByteArray name = storedName(fi.fileName);
    if (name.size() > TarFilter::MaximumNameLength) {
        // This text is a contract and stays as written, "then" and all: callers match it.
        // Programs should read the failure's kind instead.
        m_stream.fail(Failure::TooLong,
                      QStringLiteral("Can't handle filenames with more then 512 bytes"));
        m_stream.m_failure.entry = fi.fileName;
        return false;
    }
    if (link.size() > TarFilter::MaximumLinkTargetLength) {
        m_stream.fail(Failure::TooLong,
                      QStringLiteral("Can't handle link targets with more than %1 bytes")
                              .arg(TarFilter::MaximumLinkTargetLength));
        m_stream.m_failure.entry = fi.fileName;
        m_stream.m_failure.linkTarget = QString::fromUtf8(link);
        return false;
    }
    if (writesData(fi.fileType) && fi.fileSize < 0) {
        m_stream.fail(Failure::TooLarge, QString());
        m_stream.m_failure.entry = fi.fileName;
        m_stream.m_lastError =
                QStringLiteral("Can't add %1: size %2 does not fit into a tar header")
                        .arg(fi.fileName)
                        .arg(fi.fileSize);
        return false;
    }
    if (link.size() > TarFilter::NameFieldLength && !addLongEntry(TarFilter::longLinkName, link))
        return false;
    if (name.size() > TarFilter::NameFieldLength && !addLongEntry(TarFilter::longName, name))
        return false;
    if (!fi.extendedAttributes.isEmpty() && !addExtendedHeader(fi, mtime))
        return false;
    return writeHeader(fi, mtime, link);
}

bool Writer::addEntry(const FileInformations &fi, QIODevice *source, qint64 mtime)
{
    if (m_stream.aborted())
        return false;
    if (!m_stream.checkDevices(source, m_stream.m_device))
        return false;
    if (!addHeader(fi, mtime))
        return false;
    // A directory's header says 0 whatever its record holds, so no data may follow it.
    const qint64 size = writesData(fi.fileType) ? fi.fileSize : 0;
    m_shortfall = 0;
    m_shortfallKind = Failure::None;
    if (size == 0)
        return true;
    qint64 copied = 0;
    if (!m_stream.copyData(source, m_stream.m_device, size, 0, &copied)) {
        // The header is out: zeros in place of what the source did not give keep the archive
        // whole. A failing archive device or an abort ends it all the same.
        const Failure failure = m_stream.failure();
        if (!m_padShortData || m_stream.aborted() || failure.operation != Failure::ReadingFile)
            return false;
        m_shortfall = size - copied;
        m_shortfallKind = failure.kind;
        m_stream.begin(Failure::WritingArchive);
        if (!writeZeros(m_shortfall))
            return false;
    }
    return writeZeros(paddingFor(size));
}

bool Writer::addLinkEntry(const FileInformations &fi, const QByteArray &target, qint64 mtime)
{
    if (m_stream.aborted())
        return false;
    const QString problem = deviceProblem(m_stream.m_device, QIODevice::WriteOnly);
    if (!problem.isEmpty())
        return m_stream.fail(Failure::InvalidDevice, problem);
    if (target.isEmpty()) {
        return m_stream.fail(Failure::Internal,
                             QStringLiteral("Can't add the link %1 without a target")
                                     .arg(fi.fileName));
    }
    return addHeader(fi, mtime, target);
}

bool Writer::writeZeros(qint64 count)
{
    static const char Zeros[BlockSize] = {};
    for (; count > 0; count -= BlockSize) {
        if (!writeBlocks(Zeros, std::min(count, BlockSize)))
            return false;
    }
    return true;
}

bool Writer::addData(const FileInformations &fi, QIODevice *source)
{
    if (fi.fileType == TarFilter::symbolicLink || fi.fileType == TarFilter::hardLink)
        return addLink(fi);
    return addEntry(fi, source, timeOrNow(fi.modificationTime));
}

bool Writer::addLink(const FileInformations &fi)
{
    if (m_stream.aborted())
        return false;
    if (fi.fileType != TarFilter::symbolicLink && fi.fileType != TarFilter::hardLink) {
        m_stream.fail(Failure::Internal, QString());
        m_stream.m_lastError = QStringLiteral("Can't add %1 as a link: its type is %2")
                                       .arg(fi.fileName)
                                       .arg(qint32(fi.fileType));
        return false;
    }
    // A hard link names an entry, stored as names are; a symbolic link's content is kept.
    const QByteArray target =
            fi.fileType == TarFilter::hardLink ? storedName(fi.linkTarget) : fi.linkTarget.toUtf8();
    return addLinkEntry(fi, target, timeOrNow(fi.modificationTime));
}

bool Writer::addData(const QString &name, const QByteArray &data, bool isDirectory)
{
    if (m_stream.aborted())
        return false;
    FileInformations fi;
    fi.fileName = name;
    if (isDirectory) {
        fi.permissions = DirectoryPermissions;
        fi.fileType = TarFilter::directory;
        fi.fileSize = 0;
    } else {
        fi.permissions = FilePermissions;
        fi.fileType = TarFilter::regularFile;
        fi.fileSize = data.size();
    }
    fi.uid = getuid();
    fi.gid = getgid();
    const QPair<QString, QString> owner = m_ownerNames(fi.uid, fi.gid);
    fi.userName = owner.first;
    fi.groupName = owner.second;

    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return m_stream.fail(Failure::Internal,
                             QStringLiteral("Internal Error - can't open QBuffer for reading!"));
    }
    return addData(fi, &buffer);
}

bool Writer::writeEndOfArchive()
{
    static const char Zeros[EndOfArchiveSize] = {};
    return m_stream.m_device->write(Zeros, EndOfArchiveSize) == EndOfArchiveSize;
}

} // namespace Tar
} // namespace TOV
