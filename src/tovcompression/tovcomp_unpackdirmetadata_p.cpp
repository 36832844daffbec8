// SPDX-License-Identifier: BSD-3-Clause
// Modes, times and owners of what an unpack made, applied without passing through a link.
#include "tovcomp_unpackdir_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace TOV {

namespace {

// Whether metadata gives an owner or group other than uid and gid.
bool changesOwner(const UnpackDirectory::Metadata &metadata, uid_t uid, gid_t gid)
{
    return (metadata.uid >= 0 && uid_t(metadata.uid) != uid)
            || (metadata.gid >= 0 && gid_t(metadata.gid) != gid);
}

// Set-id bits granted for an owner the entry did not get would grant another account's rights.
mode_t withoutSetIds(mode_t mode)
{
    return mode & ~mode_t(S_ISUID | S_ISGID);
}

} // namespace

bool UnpackDirectory::applyToFile(int fd, const QByteArrayList &parts, const Metadata &metadata)
{
    // What the file was made with, when fd is the one createFile() made last: a file made for
    // an archive of the unpacking user's own files mostly has the owner and mode it needs.
    const bool known = fd == m_lastFd && parts == m_lastParts;
    // The first refusal is the one reported; the rest is applied all the same, so that an owner
    // refused leaves the mode and time as they were asked for.
    int error = 0;
    mode_t mode = mode_t(metadata.mode);
    // The owner first: a change of owner clears the set-id bits, which a new file has none of.
    if ((metadata.uid >= 0 || metadata.gid >= 0)
        && (!known || changesOwner(metadata, m_lastUid, m_lastGid))
        && ::fchown(fd, metadata.uid, metadata.gid) != 0) {
        error = errno;
        mode = withoutSetIds(mode);
    }
    if (metadata.mode >= 0 && (!known || mode != m_lastMode) && ::fchmod(fd, mode) != 0
        && error == 0)
        error = errno;
    if (metadata.setTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, metadata.modificationTime};
        if (::futimens(fd, times) != 0 && error == 0)
            error = errno;
    }
    return error == 0 || failAt(Problem::Metadata, parts, parts.size(), error);
}

bool UnpackDirectory::applyAt(const QByteArrayList &parts, const Metadata &metadata)
{
    // The top is the caller's: its mode and time stay.
    if (parts.isEmpty())
        return true;
    const int parent = openFolder(parts, parts.size() - 1);
    if (parent < 0)
        return false;
    const QByteArray &name = parts.last();
    // One look tells what stands there and which of owner and mode need setting at all.
    struct stat status;
    if (!Disk::statAt(parent, name, &status))
        return failAt(Problem::Metadata, parts, parts.size(), errno);
    int error = 0;
    mode_t mode = mode_t(metadata.mode);
    if (changesOwner(metadata, status.st_uid, status.st_gid)
        && ::fchownat(parent, name.constData(), metadata.uid, metadata.gid, AT_SYMLINK_NOFOLLOW)
                != 0) {
        error = errno;
        mode = withoutSetIds(mode);
    }
    // A link has no mode of its own; a folder's is set through a descriptor of the folder
    // itself, which needs no permission to open and never passes through a link. A change of
    // owner leaves a folder's set-id bits, so the mode seen stays the mode it has.
    if (metadata.mode >= 0 && S_ISDIR(status.st_mode) && mode != (status.st_mode & 07777)) {
        const int folder = Disk::openFolderAt(parent, name);
        if (folder >= 0) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
            if (::chmod(self.constData(), mode) != 0 && error == 0)
                error = errno;
            ::close(folder);
        } else if (error == 0) {
            error = errno;
        }
    }
    if (metadata.setTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, metadata.modificationTime};
        if (::utimensat(parent, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0 && error == 0)
            error = errno;
    }
    return error == 0 || failAt(Problem::Metadata, parts, parts.size(), error);
}

void UnpackDirectory::applyFolderMetadata(
        const std::function<void(const QByteArrayList &parts)> &failed)
{
    QList<qint32> order = m_withMetadata;
    std::stable_sort(order.begin(), order.end(), [this](qint32 left, qint32 right) {
        return m_folders.at(left).depth > m_folders.at(right).depth;
    });
    for (const qint32 id : std::as_const(order)) {
        // A folder replaced by a file since keeps nothing to apply.
        if (!m_folders.at(id).hasMetadata)
            continue;
        const QByteArrayList parts = folderParts(id);
        if (!applyAt(parts, m_folders.at(id).metadata))
            failed(parts);
    }
}

} // namespace TOV
