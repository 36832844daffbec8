// SPDX-License-Identifier: BSD-3-Clause
// Modes, times, owners and extended attributes of what an unpack made, applied without passing
// through a link.
#include "tovcomp_unpackdir_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

bool isSpecial(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

/*
    A descriptor of the folder, pipe or device name in parent that names it itself, not a link
    standing there now; -1 with errno otherwise. O_PATH opens a pipe without waiting for a
    writer and a device without touching it.
*/
int openItselfAt(int parent, const QByteArray &name, mode_t type)
{
    if (S_ISDIR(type))
        return Disk::openFolderAt(parent, name);
    const int fd = ::openat(parent, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && (::fstat(fd, &status) != 0 || (status.st_mode & S_IFMT) != type)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

// The path that leads to what the descriptor holds, whatever stands at its name by now.
QByteArray descriptorPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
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
    // A link has no mode of its own; a folder's, a pipe's or a device's is set through a
    // descriptor of it itself, which needs no permission to open and never passes through a
    // link. A change of owner leaves a folder's set-id bits, so the mode seen stays the mode it
    // has.
    const bool hasMode = S_ISDIR(status.st_mode) || isSpecial(status.st_mode);
    if (metadata.mode >= 0 && hasMode && mode != (status.st_mode & 07777)) {
        const int itself = openItselfAt(parent, name, status.st_mode & S_IFMT);
        if (itself >= 0) {
            if (::chmod(descriptorPath(itself).constData(), mode) != 0 && error == 0)
                error = errno;
            ::close(itself);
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

bool UnpackDirectory::setAttributes(
        const std::function<int(const QByteArray &, const QByteArray &)> &set,
        const QByteArrayList &parts, const Attributes &attributes)
{
    int error = 0;
    QByteArray refused;
    for (const auto &[name, value] : attributes) {
        // A zero byte would end the name early and set another attribute than the one stored.
        const int result = name.isEmpty() || name.contains('\0') ? EINVAL : set(name, value);
        if (result != 0 && error == 0) {
            error = result;
            refused = name;
        }
    }
    if (error == 0)
        return true;
    failAt(Problem::Metadata, parts, parts.size(), error);
    m_failure.attribute = refused;
    return false;
}

bool UnpackDirectory::setAttributesOfFile(int fd, const QByteArrayList &parts,
                                          const Attributes &attributes)
{
    return setAttributes(
            [fd](const QByteArray &name, const QByteArray &value) {
                return ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0)
                                == 0
                        ? 0
                        : errno;
            },
            parts, attributes);
}

bool UnpackDirectory::setAttributesAt(const QByteArrayList &parts, const Attributes &attributes)
{
    if (parts.isEmpty())
        return true;
    const int parent = openFolder(parts, parts.size() - 1);
    if (parent < 0)
        return false;
    // The checked parent's descriptor leads to the name, and lsetxattr() does not follow a link
    // standing there: there is no *at() form of it.
    const QByteArray path = descriptorPath(parent) + '/' + parts.last();
    return setAttributes(
            [&path](const QByteArray &name, const QByteArray &value) {
                return ::lsetxattr(path.constData(), name.constData(), value.constData(),
                                   size_t(value.size()), 0)
                                == 0
                        ? 0
                        : errno;
            },
            parts, attributes);
}

} // namespace TOV
