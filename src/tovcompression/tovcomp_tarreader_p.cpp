// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarreader_p.h"

#include <QtCore/QFileDevice>
#include <QtCore/QIODevice>

#include <algorithm>
#include <utility>

namespace TOV {
namespace Tar {

using FileInformations = TarFilter::FileInformations;
using Notice = TarFilter::Notice;

// What came before an entry's own header: long names and pax records.
struct Reader::Prelude
{
    QByteArray longName;
    QByteArray longLink;
    bool hasLongName = false;
    bool hasLongLink = false;
    bool hasExtended = false;
    // A Solaris ACL header came before the entry; its list is not kept.
    bool hasAcl = false;
    ExtendedHeader extended;
};

// Reads from the archive, counting the bytes for the offsets that messages name.
qint64 Reader::readBytes(char *data, qint64 count)
{
    const qint64 got = readFully(m_stream.m_device, data, count);
    if (got > 0)
        m_position += got;
    return got;
}

/*
    Reads one block into m_block, at m_blockOffset. False at the device's end (*got 0, no
    text) and on a short or failed read (with a text).
*/
bool Reader::readBlock(qint64 *got)
{
    m_blockOffset = m_position;
    *got = readBytes(m_block, BlockSize);
    if (*got == BlockSize)
        return true;
    if (*got == 0 && m_stream.m_device->atEnd()) {
        m_stream.m_lastError = QString();
        return false;
    }
    m_stream.m_lastError = QStringLiteral("Error reading from QIODevice! needed: %1, got: %2")
                                   .arg(BlockSize)
                                   .arg(*got);
    return false;
}

// A block where a header belongs that is none: damage, named by where it starts.
bool Reader::damaged(qint64 stored, quint32 computed)
{
    m_stream.fail(Failure::DamagedArchive,
                  QStringLiteral("Damaged header at byte %1 (checksum does not match! "
                                 "needed: %2, got: %3)")
                          .arg(m_blockOffset)
                          .arg(stored)
                          .arg(computed));
    m_stream.m_failure.offset = m_blockOffset;
    return false;
}

/*
    Reads the next header block into m_block and recognises its format. Only what is surely no
    entry is passed over in silence: zero blocks (the end blocks and GNU tar's record fill),
    except that with tar compatibility two in a row end the archive, as GNU tar and bsdtar end
    there, and a lone one is noted. A block without magic is a V7 header (or GNU tar's volume
    label in some forms) when its checksum is right. Any other block with a wrong checksum is
    damage, named by its offset; at the very start it is no tar archive (or, with magic, a
    header whose checksum does not match). False with no text at the device's end and at the
    archive's end.
*/
bool Reader::readHeaderBlock()
{
    qint64 got = 0;
    qint64 zeroRun = 0;
    for (;;) {
        if (!readBlock(&got))
            return false;
        if (!isZeroes(m_block, BlockSize))
            break;
        if (!m_tarCompatible) {
            zeroRun += BlockSize;
            if (zeroRun < TarFilter::MaximumZeroRun)
                continue;
            m_notices.append({Notice::ZeroRunEnds, m_blockOffset + BlockSize - zeroRun});
            m_ended = true;
            return false;
        }
        const qint64 zeroBlock = m_blockOffset;
        const bool more = readBlock(&got);
        if (!more && !m_stream.m_lastError.isEmpty())
            return false;
        if (!more || !isZeroes(m_block, BlockSize))
            m_notices.append({Notice::LoneZeroBlock, zeroBlock});
        if (more && !isZeroes(m_block, BlockSize))
            break;
        m_ended = true;
        return false;
    }

    qint64 stored = 0;
    quint32 computed = 0;
    const bool checksumValid = checksumMatches(m_block, &stored, &computed);
    if (!checksumValid && m_blockOffset > 0)
        return damaged(stored, computed);
    if (!recognizeFormat(m_block, checksumValid, m_tarCompatible, &m_format)) {
        m_stream.m_lastError = QStringLiteral("The archive is not supported");
        return false;
    }
    return true;
}

// Decodes the next header block; false with no text at the end of the archive.
bool Reader::readHeader(FileInformations &fi)
{
    return readHeaderBlock()
            && decodeHeader(m_block, m_format, m_tarCompatible, fi, &m_stream.m_lastError);
}

// Reads the long-name record's data (whole blocks) and keeps the bytes up to the first zero.
bool Reader::readLongName(qint64 size, QByteArray *name)
{
    const QString problem = longNameSizeProblem(size);
    if (!problem.isEmpty()) {
        m_stream.m_lastError = problem;
        return false;
    }
    QByteArray data(size + paddingFor(size), '\0');
    if (readBytes(data.data(), data.size()) != data.size()) {
        m_stream.m_lastError = QStringLiteral("Unexpected end of inputstream");
        return false;
    }
    data.truncate(size);
    *name = longNameFromData(data);
    return true;
}

// Reads a pax extended header's data (whole blocks) and keeps its records in extended.
bool Reader::readExtendedHeader(qint64 size, const QString &entry, ExtendedHeader *extended)
{
    const QString problem = extendedHeaderSizeProblem(size);
    if (!problem.isEmpty()) {
        m_stream.m_lastError = problem;
        return false;
    }
    QByteArray data(size + paddingFor(size), Qt::Uninitialized);
    if (readBytes(data.data(), data.size()) != data.size()) {
        m_stream.m_lastError = QStringLiteral("Unexpected end of inputstream");
        return false;
    }
    data.truncate(size);
    return parseExtendedHeader(data, entry, extended, &m_stream.m_lastError);
}

/*
    Reads the header of the next entry with what comes before it: long names and, with tar
    compatibility, long link targets, pax headers and Solaris extended headers (the same
    records) and ACL headers, whose list is passed over and noted; global headers and volume
    labels are passed over. fi holds the entry's own header afterwards.
*/
bool Reader::readHeaderAndPrelude(FileInformations &fi, Prelude *prelude)
{
    if (!readHeader(fi))
        return false;
    for (;;) {
        const qint32 type = qint32(fi.fileType);
        if (type == TarFilter::longName) {
            if (!readLongName(fi.fileSize, &prelude->longName))
                return false;
            prelude->hasLongName = true;
        } else if (m_tarCompatible && type == TarFilter::longLinkName) {
            if (!readLongName(fi.fileSize, &prelude->longLink))
                return false;
            prelude->hasLongLink = true;
        } else if (m_tarCompatible
                   && (type == ExtendedHeaderType || type == SolarisExtendedHeaderType)) {
            if (!readExtendedHeader(fi.fileSize, fi.fileName, &prelude->extended))
                return false;
            prelude->hasExtended = true;
        } else if (m_tarCompatible && type == AclHeaderType) {
            // As bsdtar reads it, but the list is not applied: the entry is unpacked without.
            // Noted once per entry, so that a run of them costs no memory.
            if (!prelude->hasAcl)
                m_notices.append({Notice::AclNotRestored, m_blockOffset});
            m_storedSize = fi.fileSize;
            if (!skipEntryData())
                return false;
            prelude->hasAcl = true;
        } else if ((m_tarCompatible && type == GlobalHeaderType)
                   || (type == VolumeLabelType
                       && (m_tarCompatible || m_format == HeaderFormat::V7))) {
            // Settings for the whole archive and its label: no entry of their own.
            m_storedSize = fi.fileSize;
            if (!skipEntryData())
                return false;
        } else {
            return true;
        }
        if (!readHeader(fi)) {
            // A long name must be followed by its entry, not by the end of the archive.
            if (m_stream.m_lastError.isEmpty()
                && (prelude->hasLongName || prelude->hasLongLink || prelude->hasExtended
                    || prelude->hasAcl))
                m_stream.m_lastError = QStringLiteral("Unexpected end of inputstream");
            return false;
        }
    }
}

/*
    Reads the next entry's header, taking the name from the long-name entry before it. As GNU
    tar and bsdtar do: a later long name replaces an earlier one; a regular file whose name ends
    in '/' is a directory (the form of archives from before the directory type); and the block
    after a directory's header is the next header, whatever its size field says. With tar
    compatibility also long link targets, pax headers (over both) and the further types, see
    TarFilter::setTarCompatible(). Sets the entry's m_storedSize and sparse map.
*/
bool Reader::getHeader(FileInformations &fi)
{
    if (m_ended)
        return false;
    Prelude prelude;
    if (!readHeaderAndPrelude(fi, &prelude))
        return false;

    const qint32 type = qint32(fi.fileType);
    m_isSparse = false;
    m_sparseMap.clear();
    // Only pax records give them: none carry over from the entry read before.
    fi.extendedAttributes = prelude.extended.attributes;
    if (!m_tarCompatible) {
        if (!isAcceptedEntryType(type))
            return unsupportedType(fi, type);
        if (prelude.hasLongName) {
            fi.rawFileName = prelude.longName;
            fi.fileName = decodedName(prelude.longName);
        }
        if (isRegularFileType(type) && fi.rawFileName.endsWith('/'))
            fi.fileType = TarFilter::directory;
        if (fi.fileType == TarFilter::directory)
            fi.fileSize = 0;
        m_storedSize = fi.fileSize;
        return true;
    }

    const ExtendedHeader &extended = prelude.extended;
    if (prelude.hasLongName)
        fi.rawFileName = prelude.longName;
    if (prelude.hasLongLink)
        fi.rawLinkTarget = prelude.longLink;
    if (extended.path)
        fi.rawFileName = *extended.path;
    if (extended.linkPath)
        fi.rawLinkTarget = *extended.linkPath;
    if (extended.uid)
        fi.uid = quint32(*extended.uid);
    if (extended.gid)
        fi.gid = quint32(*extended.gid);
    if (extended.userName)
        fi.userName = decodedName(*extended.userName);
    if (extended.groupName)
        fi.groupName = decodedName(*extended.groupName);
    if (extended.mtime) {
        fi.modificationTime = extended.mtime->first;
        fi.modificationNanoseconds = extended.mtime->second;
    }
    // bsdtar's records for numbers the header's fields cannot hold.
    const bool isDevice = type == TarFilter::characterDevice || type == TarFilter::blockDevice;
    if (isDevice && extended.deviceMajor)
        fi.deviceMajor = quint32(*extended.deviceMajor);
    if (isDevice && extended.deviceMinor)
        fi.deviceMinor = quint32(*extended.deviceMinor);
    const bool isRegular = isRegularFileType(type) || type == ContiguousFileType;
    const bool isPaxSparse = isRegular && extended.sparse.isSparse();
    if (isPaxSparse && extended.sparse.name)
        fi.rawFileName = *extended.sparse.name;
    fi.fileName = decodedName(fi.rawFileName);
    fi.linkTarget = decodedName(fi.rawLinkTarget);
    const qint64 stored = extended.size ? *extended.size : fi.fileSize;

    if (type == MultiVolumeType) {
        unsupportedType(fi, type);
        m_stream.m_lastError = QStringLiteral("%1 is continued from another volume").arg(fi.fileName);
        return false;
    }
    if (type == GnuSparseType || isPaxSparse)
        return readSparseEntry(fi, type, stored, extended);
    const bool isOldStyleDirectory = isRegularFileType(type) && fi.rawFileName.endsWith('/');
    if (isRegular && !isOldStyleDirectory) {
        if (type == ContiguousFileType)
            fi.fileType = TarFilter::regularFile;
        fi.fileSize = stored;
        m_storedSize = stored;
        return true;
    }
    if (isOldStyleDirectory || isDatalessType(type)) {
        if (isOldStyleDirectory)
            fi.fileType = TarFilter::directory;
        // No data, unless a pax record gives a size.
        fi.fileSize = 0;
        m_storedSize = extended.size ? *extended.size : 0;
        return true;
    }
    if (type == DumpDirType) {
        // GNU tar's incremental directory: a folder whose data, the names it held, are dropped.
        fi.fileType = TarFilter::directory;
        fi.fileSize = 0;
        m_storedSize = stored;
        return true;
    }
    return unsupportedType(fi, type);
}

bool Reader::unsupportedType(const FileInformations &fi, qint32 type)
{
    m_stream.fail(Failure::UnsupportedEntry, QStringLiteral("Unsupported fileType %1").arg(type));
    m_stream.m_failure.entry = fi.fileName;
    m_stream.m_failure.typeFlag = type;
    return false;
}

// The map of a sparse entry (old GNU or pax), which then reads as a regular file.
bool Reader::readSparseEntry(FileInformations &fi, qint32 type, qint64 stored,
                             const ExtendedHeader &extended)
{
    m_storedSize = stored;
    qint64 realSize = 0;
    SparseMapReader map(
            fi.fileName, [this](char *block) { return readBytes(block, BlockSize) == BlockSize; },
            [this]() { return m_stream.aborted(); }, &m_stream.m_lastError);
    if (type == GnuSparseType) {
        if (!map.readGnu(m_block, &m_sparseMap, &realSize))
            return false;
        if (!isValidSparseMap(m_sparseMap, realSize, m_storedSize)) {
            m_stream.m_lastError = QStringLiteral("Invalid sparse map in %1").arg(fi.fileName);
            return false;
        }
    } else if (!map.readPax(extended.sparse, &m_storedSize, &m_sparseMap, &realSize)) {
        return false;
    }
    m_isSparse = true;
    fi.sparse = true;
    fi.fileType = TarFilter::regularFile;
    fi.fileSize = realSize;
    return true;
}

// Copies count bytes of entry data from the archive to target (none: dropped).
bool Reader::copyOut(QIODevice *target, qint64 count, qint64 after)
{
    return m_stream.copyData(m_stream.m_device, target, count, after, &m_position);
}

// Reads and drops the zeros that fill the last block of size bytes of entry data.
bool Reader::skipPadding(qint64 size)
{
    const qint64 padding = paddingFor(size);
    char discard[BlockSize];
    if (padding > 0 && readBytes(discard, padding) != padding) {
        m_stream.m_lastError =
                QStringLiteral("Could not read %1 bytes from QIODevice").arg(padding);
        return false;
    }
    return true;
}

// Reads and drops the current entry's data still in the archive, and their padding.
bool Reader::skipEntryData()
{
    return copyOut(nullptr, m_storedSize, 0) && skipPadding(m_storedSize);
}

// Data are never read as headers: those of an entry the caller passed over are skipped first.
bool Reader::nextHeader(FileInformations &fi)
{
    if (m_stream.aborted())
        return false;
    if (m_nextChunkSize >= 0 && m_storedSize > 0 && !skipEntryData())
        return false;
    m_nextChunkSize = -1;
    m_storedSize = 0;
    if (!getHeader(fi))
        return false;
    m_nextChunkSize = fi.fileSize;
    return true;
}

bool Reader::readData(QIODevice *target)
{
    if (m_stream.aborted())
        return false;
    if (!m_stream.checkDevices(m_stream.m_device, target))
        return false;
    if (m_nextChunkSize < 0) {
        return m_stream.fail(Failure::Internal,
                             QStringLiteral("No informations about next chunk size. Did you "
                                            "call getData(FileInformations &fi) before?"));
    }
    bool copied;
    if (m_isSparse)
        copied = copySparse(target);
    else if (m_nextChunkSize == m_storedSize)
        copied = copyOut(target, m_storedSize, 0);
    else // an entry without data of its own: what a pax record announced is dropped
        copied = copyOut(nullptr, m_storedSize, 0);
    if (!copied || !skipPadding(m_storedSize))
        return false;
    m_nextChunkSize = -1;
    m_storedSize = 0;
    return true;
}

QList<Notice> Reader::takeNotices()
{
    return std::exchange(m_notices, {});
}

/*
    Writes a sparse entry's whole length: its data regions from the archive and the holes
    between them. A file gets its whole length first and then each region at its place, so that
    the holes stay holes and a length beyond what the file system takes fails at once, with its
    reason in the file's error; a hole is never written out into a file. Other devices get the
    holes as zeros.
*/
bool Reader::copySparse(QIODevice *target)
{
    auto *file = qobject_cast<QFileDevice *>(target);
    if (!file || file->isSequential()) {
        const qint64 total = m_nextChunkSize;
        qint64 position = 0;
        for (const SparseRegion &region : std::as_const(m_sparseMap)) {
            // GNU tar marks a hole at the end with an empty region: the last hole fills it.
            if (region.size == 0)
                continue;
            if (!writeHole(target, region.offset - position, total - region.offset)
                || !copyOut(target, region.size, total - region.offset - region.size))
                return false;
            position = region.offset + region.size;
        }
        return writeHole(target, total - position, 0);
    }

    // Appending, writes land at the end whatever the position: the holes are made by growing
    // the file, each in its turn.
    const bool appending = file->openMode().testFlag(QIODevice::Append);
    const qint64 start = appending ? file->size() : file->pos();
    const qint64 end = start + m_nextChunkSize;
    const qint64 before = file->size();
    const auto grow = [&](qint64 length) {
        if (file->size() >= length || file->resize(length))
            return true;
        return m_stream.fail(Failure::WriteError,
                             QStringLiteral("Could not extend the file to %1 bytes (%2)")
                                     .arg(length)
                                     .arg(file->errorString()),
                             Failure::WritingFile);
    };
    const auto seekTo = [&](qint64 position) {
        if (file->seek(position))
            return true;
        return m_stream.fail(
                Failure::WriteError,
                QStringLiteral("Could not seek to %1 (%2)").arg(position).arg(file->errorString()),
                Failure::WritingFile);
    };
    if (!appending && !grow(end))
        return false;
    // Where the data written so far end, and where the region being written starts.
    qint64 reached = start;
    qint64 at = start;
    bool ok = true;
    for (const SparseRegion &region : std::as_const(m_sparseMap)) {
        if (region.size == 0)
            continue;
        at = start + region.offset;
        if (m_stream.aborted() || !(appending ? grow(at) : seekTo(at))
            || !copyOut(target, region.size, end - at - region.size)) {
            ok = false;
            break;
        }
        reached = at + region.size;
    }
    if (ok) {
        ok = grow(end) && (appending || seekTo(end));
        if (ok && m_stream.m_progress)
            m_stream.m_progress(0);
        return ok;
    }
    // Cut short by the archive or stopped: the file ends where its data end, as it would had
    // it been written in order, not at a length that claims it complete.
    if (file->error() == QFileDevice::NoError && !appending) {
        const qint64 position = file->pos();
        file->resize(std::max(before, position > at ? position : reached));
    }
    return false;
}

// count zero bytes of a hole, written out; after bytes of the entry follow it.
bool Reader::writeHole(QIODevice *target, qint64 count, qint64 after)
{
    if (count <= 0)
        return true;
    QByteArray &zeros = m_stream.chunk();
    zeros.fill('\0');
    qint64 remaining = count;
    while (remaining > 0) {
        if (m_stream.aborted())
            return false;
        const qint64 chunk = std::min<qint64>(m_stream.m_bufferSize, remaining);
        if (target->write(zeros.constData(), chunk) != chunk) {
            return m_stream.fail(Failure::WriteError,
                                 QStringLiteral("Could not write %1 bytes to QIODevice").arg(chunk),
                                 Failure::WritingFile);
        }
        remaining -= chunk;
        if (m_stream.m_progress)
            m_stream.m_progress(remaining + after);
    }
    return true;
}

} // namespace Tar
} // namespace TOV
