// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_unpackdir_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace TOV {

namespace {

constexpr mode_t FolderMode = 0777; // the umask takes off what the user does not want
constexpr mode_t FileMode = 0666;
constexpr qint32 TopId = 0;
// A name the system takes as a path has at most this many components: deeper paths are
// refused, which also bounds the descriptors the walk keeps open.
constexpr qsizetype MaximumDepth = PATH_MAX / 2;
// Of the path walked last, its deepest levels stay open for the next entry in the same folder
// or near it, and every Stride-th level above, so that climbing back is a short walk.
constexpr qsizetype DeepestOpen = 8;
constexpr qsizetype Stride = 64;

using Disk::openFolderAt;
using Disk::statAt;

bool notOlder(const struct timespec &standing, const struct timespec &entry)
{
    return standing.tv_sec > entry.tv_sec
            || (standing.tv_sec == entry.tv_sec && standing.tv_nsec >= entry.tv_nsec);
}

} // namespace

UnpackDirectory::UnpackDirectory(const QString &top)
    : m_top(top)
{
    m_folders.append(Folder());
}

UnpackDirectory::~UnpackDirectory()
{
    closeOpenFolders(0, m_path.size());
    if (m_topFd >= 0)
        ::close(m_topFd);
}

bool UnpackDirectory::components(const QByteArray &name, QByteArrayList *parts)
{
    parts->clear();
    for (const QByteArray &part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (parts->isEmpty())
                return false;
            parts->removeLast();
            continue;
        }
        parts->append(part);
    }
    return true;
}

void UnpackDirectory::closeOpenFolders(qsizetype from, qsizetype end)
{
    for (qsizetype level = from; level < end; ++level) {
        OpenFolder &open = m_path[level];
        if (open.fd >= 0)
            ::close(open.fd);
        open.fd = -1;
    }
}

bool UnpackDirectory::failAt(Problem problem, const QByteArrayList &parts, qsizetype count,
                             int error)
{
    m_failure.problem = problem;
    m_failure.where = parts.mid(0, count);
    m_failure.error = error;
    m_failure.attribute.clear();
    return false;
}

// Made on the first entry, so that an archive that fails at once leaves nothing behind.
bool UnpackDirectory::openTop()
{
    if (m_topFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_top);
    m_topFd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_topFd < 0 && errno == ENOENT && QDir().mkpath(m_top))
        m_topFd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_topFd < 0)
        return failAt(Problem::CreateDirectory, {}, 0, errno);
    return true;
}

qint32 UnpackDirectory::folderRecord(qint32 parent, const QByteArray &name)
{
    const Key key(parent, name);
    const auto found = m_folderIds.constFind(key);
    if (found != m_folderIds.constEnd())
        return *found;
    const qint32 id = qint32(m_folders.size());
    Folder folder;
    folder.parent = parent;
    folder.depth = m_folders.at(parent).depth + 1;
    folder.name = name;
    m_folders.append(folder);
    m_folderIds.insert(key, id);
    return id;
}

// The id of the folder made of the first count components, without looking at the disk; -1
// when this unpack has not walked through it.
qint32 UnpackDirectory::knownFolder(const QByteArrayList &parts, qsizetype count) const
{
    qint32 id = TopId;
    for (qsizetype i = 0; i < count && id >= 0; ++i)
        id = m_folderIds.value(Key(id, parts.at(i)), -1);
    return id;
}

QByteArrayList UnpackDirectory::folderParts(qint32 id) const
{
    QByteArrayList parts;
    for (; id != TopId; id = m_folders.at(id).parent)
        parts.append(m_folders.at(id).name);
    std::reverse(parts.begin(), parts.end());
    return parts;
}

/*
    A descriptor of the folder made of the first count components, each made when missing and
    none passed through when it is a link; \a id gets its record. The walk starts at the deepest
    folder still open on the path walked last, so that entries folder by folder, or one level
    deeper each, cost a step each. The caller must not close the descriptor. -1 on failure.
*/
int UnpackDirectory::openFolder(const QByteArrayList &parts, qsizetype count, qint32 *id)
{
    if (!openTop())
        return -1;
    if (count > MaximumDepth) {
        failAt(Problem::CreateDirectory, parts, count, ENAMETOOLONG);
        return -1;
    }
    // How far the path walked last leads along this one.
    qsizetype common = 0;
    const qsizetype comparable = std::min(count, m_path.size());
    while (common < comparable && m_folders.at(m_path.at(common).id).name == parts.at(common))
        ++common;
    if (common == count && (count == 0 || m_path.at(count - 1).fd >= 0)) {
        if (id)
            *id = count == 0 ? TopId : m_path.at(count - 1).id;
        return count == 0 ? m_topFd : m_path.at(count - 1).fd;
    }
    closeOpenFolders(common, m_path.size());
    m_path.resize(common);

    // A level stays open when it is among the deepest of the new path, or on the stride.
    const auto keptOpen = [count](qsizetype level) {
        return level >= count - DeepestOpen || (level + 1) % Stride == 0;
    };
    qsizetype level = common;
    while (level > 0 && m_path.at(level - 1).fd < 0)
        --level;
    for (qsizetype above = 0; above < level; ++above) {
        if (!keptOpen(above))
            closeOpenFolders(above, above + 1);
    }
    int current = level == 0 ? m_topFd : m_path.at(level - 1).fd;
    qint32 currentId = level == 0 ? TopId : m_path.at(level - 1).id;
    for (; level < count; ++level) {
        const QByteArray &name = parts.at(level);
        int next = openFolderAt(current, name);
        if (next < 0 && errno == ENOENT) {
            // Someone else making it at the same moment is as good.
            if (::mkdirat(current, name.constData(), FolderMode) == 0 || errno == EEXIST)
                next = openFolderAt(current, name);
        }
        if (next < 0) {
            const int error = errno;
            struct stat status;
            const bool link = statAt(current, name, &status) && S_ISLNK(status.st_mode);
            failAt(link ? Problem::ThroughLink : Problem::CreateDirectory, parts, level + 1,
                   link ? 0 : error);
            return -1;
        }
        currentId = folderRecord(currentId, name);
        if (level < m_path.size())
            m_path[level].fd = next;
        else
            m_path.append({currentId, next});
        if (level > 0 && !keptOpen(level - 1))
            closeOpenFolders(level - 1, level);
        current = next;
    }
    if (id)
        *id = currentId;
    return current;
}

bool UnpackDirectory::makeDirectory(const QByteArrayList &parts, const Metadata *metadata)
{
    // The top is the caller's: its mode and time stay.
    if (parts.isEmpty())
        return openTop();
    const qsizetype last = parts.size() - 1;
    const QByteArray &name = parts.at(last);
    // A folder this unpack made or walked through is still one (a folder replaced by a file is
    // forgotten), so an archive naming it again costs no look at the disk.
    qint32 parentId = knownFolder(parts, last);
    if (parentId >= 0 && m_folderIds.contains(Key(parentId, name)))
        return keepMetadata(parentId, name, metadata);
    const int parent = openFolder(parts, last, &parentId);
    if (parent < 0)
        return false;
    if (::mkdirat(parent, name.constData(), FolderMode) != 0) {
        if (errno != EEXIST)
            return failAt(Problem::CreateDirectory, parts, parts.size(), errno);
        struct stat status;
        if (!statAt(parent, name, &status))
            return failAt(Problem::CreateDirectory, parts, parts.size(), errno);
        if (!S_ISDIR(status.st_mode)) {
            // A file or link in the entry's place is replaced by the folder, as a file entry
            // replaces one; a link is removed, never followed.
            if (keepsPlace(parent, parts, true))
                return false;
            if (::unlinkat(parent, name.constData(), 0) != 0
                || ::mkdirat(parent, name.constData(), FolderMode) != 0)
                return failAt(Problem::CreateDirectory, parts, parts.size(), errno);
            m_files.remove(Key(parentId, name));
        }
    }
    return keepMetadata(parentId, name, metadata);
}

// Records the folder name in parent as made, with the metadata to apply at the end if any.
bool UnpackDirectory::keepMetadata(qint32 parent, const QByteArray &name, const Metadata *metadata)
{
    const qint32 id = folderRecord(parent, name);
    if (metadata) {
        // One record however often the archive names the folder; its last entry wins.
        Folder &folder = m_folders[id];
        if (!folder.hasMetadata)
            m_withMetadata.append(id);
        folder.hasMetadata = true;
        folder.metadata = *metadata;
    }
    return true;
}

/*
    Removes the file, link or empty folder standing at the entry's place, once making the entry
    met it: the common case, an empty place, costs no look first. A folder that is not empty
    stays, and the entry fails.
*/
bool UnpackDirectory::clearPlace(int parent, qint32 parentId, const QByteArrayList &parts)
{
    const QByteArray &name = parts.last();
    if (keepsPlace(parent, parts, false))
        return false;
    if (::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno == EISDIR && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0) {
        forgetFolder(parentId, name);
        return true;
    }
    return failAt(Problem::CreateFile, parts, parts.size(), existingError(parent, name, errno));
}

// Whether the rule keeps what stands at the entry's place; failure() then says so.
bool UnpackDirectory::keepsPlace(int parent, const QByteArrayList &parts, bool forFolder)
{
    if (m_existing == Existing::Replace)
        return false;
    struct stat status;
    if (!statAt(parent, parts.last(), &status) || (forFolder && S_ISDIR(status.st_mode)))
        return false;
    if (m_existing == Existing::KeepNewer && !notOlder(status.st_mtim, m_entryTime))
        return false;
    return !failAt(Problem::Kept, parts, parts.size(), EEXIST);
}

// A folder removed for a file: a later entry naming it makes it anew, and nothing is applied to
// what stands at its name now.
void UnpackDirectory::forgetFolder(qint32 parent, const QByteArray &name)
{
    const qint32 id = m_folderIds.take(Key(parent, name));
    if (id <= TopId)
        return;
    m_folders[id].hasMetadata = false;
    for (qsizetype level = 0; level < m_path.size(); ++level) {
        if (m_path.at(level).id == id) {
            closeOpenFolders(level, m_path.size());
            m_path.resize(level);
            break;
        }
    }
}

// A folder at the entry's place answers "exists" or a refusal to remove it; say what it is.
int UnpackDirectory::existingError(int parent, const QByteArray &name, int error) const
{
    struct stat status;
    return statAt(parent, name, &status) && S_ISDIR(status.st_mode) ? EISDIR : error;
}

int UnpackDirectory::createFile(const QByteArrayList &parts)
{
    if (parts.isEmpty()) {
        failAt(Problem::CreateFile, parts, 0, EISDIR);
        return -1;
    }
    qint32 folder = TopId;
    const int parent = openFolder(parts, parts.size() - 1, &folder);
    if (parent < 0)
        return -1;
    const QByteArray &name = parts.last();
    // Always made anew with O_EXCL, so that a link is never written through: what stands there
    // goes, and the file is made once more. Whatever stands there again by then stays.
    int fd = -1;
    for (bool cleared = false;;) {
        do
            fd = ::openat(parent, name.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST || cleared)
            break;
        if (!clearPlace(parent, folder, parts))
            return -1;
        cleared = true;
    }
    if (fd < 0) {
        failAt(Problem::CreateFile, parts, parts.size(),
               errno == EEXIST ? existingError(parent, name, errno) : errno);
        return -1;
    }
    // Its identity, so that removeFile() takes only this file, and what the system made it
    // with, so that applyToFile() sets no owner or mode it already has.
    struct stat status;
    m_lastFd = -1;
    if (::fstat(fd, &status) == 0) {
        m_lastDevice = status.st_dev;
        m_lastInode = status.st_ino;
        m_lastFd = fd;
        m_lastParts = parts;
        m_lastMode = status.st_mode & 07777;
        m_lastUid = status.st_uid;
        m_lastGid = status.st_gid;
    }
    m_files.insert(Key(folder, name));
    return fd;
}

void UnpackDirectory::removeFile(const QByteArrayList &parts)
{
    if (parts.isEmpty())
        return;
    // What failed is what the caller reports; finding the folder again must not replace it.
    const Failure failure = m_failure;
    qint32 folder = TopId;
    const int parent = openFolder(parts, parts.size() - 1, &folder);
    m_failure = failure;
    if (parent < 0)
        return;
    const QByteArray &name = parts.last();
    struct stat status;
    // Only that very file: what took its place since is not this unpack's to remove.
    if (statAt(parent, name, &status) && S_ISREG(status.st_mode) && status.st_dev == m_lastDevice
        && status.st_ino == m_lastInode)
        ::unlinkat(parent, name.constData(), 0);
    m_files.remove(Key(folder, name));
}

/*
    Makes a node with make(parent, name) at parts: what stands there goes once the node meets it,
    and only once, as for a file. make() must never follow a link standing at the name.
*/
bool UnpackDirectory::makeNode(const QByteArrayList &parts,
                               const std::function<int(int, const char *)> &make)
{
    if (parts.isEmpty())
        return failAt(Problem::CreateFile, parts, 0, EISDIR);
    qint32 folder = TopId;
    const int parent = openFolder(parts, parts.size() - 1, &folder);
    if (parent < 0)
        return false;
    const QByteArray &name = parts.last();
    if (make(parent, name.constData()) != 0) {
        if (errno != EEXIST)
            return failAt(Problem::CreateFile, parts, parts.size(), errno);
        if (!clearPlace(parent, folder, parts))
            return false;
        if (make(parent, name.constData()) != 0)
            return failAt(Problem::CreateFile, parts, parts.size(),
                          errno == EEXIST ? existingError(parent, name, errno) : errno);
    }
    // A hard link may name it: it is linked as it is.
    m_files.insert(Key(folder, name));
    return true;
}

bool UnpackDirectory::makeSymbolicLink(const QByteArrayList &parts, const QByteArray &target)
{
    return makeNode(parts, [&target](int parent, const char *name) {
        return ::symlinkat(target.constData(), parent, name);
    });
}

bool UnpackDirectory::makeSpecialFile(const QByteArrayList &parts, mode_t mode, dev_t device)
{
    // mknodat() makes the node at the name itself, never where a link standing there points.
    return makeNode(parts, [mode, device](int parent, const char *name) {
        return ::mknodat(parent, name, mode, device);
    });
}

bool UnpackDirectory::makeHardLink(const QByteArrayList &parts, const QByteArrayList &target)
{
    if (parts.isEmpty())
        return failAt(Problem::CreateFile, parts, 0, EISDIR);
    const qint32 sourceFolder = target.isEmpty() ? -1 : knownFolder(target, target.size() - 1);
    if (target.isEmpty() || !m_files.contains(Key(sourceFolder, target.last())))
        return failAt(Problem::LinkMissing, parts, parts.size(), 0);
    if (target == parts)
        return true;
    qint32 folder = TopId;
    int parent = openFolder(parts, parts.size() - 1, &folder);
    if (parent < 0)
        return false;
    // Two folders at once: the walk hands out descriptors only until its next step, so the
    // entry's own is kept apart while the walk goes to the target's.
    int ownParent = -1;
    int source = parent;
    if (sourceFolder != folder) {
        ownParent = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
        if (ownParent < 0)
            return failAt(Problem::CreateFile, parts, parts.size(), errno);
        parent = ownParent;
        source = openFolder(target, target.size() - 1);
        if (source < 0) {
            ::close(ownParent);
            return false;
        }
    }
    const QByteArray &name = parts.last();
    const QByteArray &from = target.last();
    // Without AT_SYMLINK_FOLLOW: a link standing at the target is linked, not followed. What
    // stands at the entry's place goes once the link meets it, as for a file.
    const auto link = [&] { return ::linkat(source, from.constData(), parent, name.constData(), 0); };
    bool ok = link() == 0;
    bool failed = false;
    if (!ok && errno == EEXIST) {
        failed = !clearPlace(parent, folder, parts);
        ok = !failed && link() == 0;
    }
    if (!ok && !failed) {
        if (errno == EPERM || errno == EXDEV) {
            // A file system without hard links, or a mount point on the way: a copy. It reads
            // the target before the walk moves on.
            struct stat status;
            ok = statAt(source, from, &status) && S_ISLNK(status.st_mode)
                    ? copyLink(source, parts, target)
                    : copyFile(source, parts, target);
        } else {
            // Anything else (too many links, no space) fails the entry: a copy would only
            // multiply the file.
            failAt(Problem::CreateFile, parts, parts.size(),
                   errno == EEXIST ? existingError(parent, name, errno) : errno);
        }
    }
    if (ownParent >= 0)
        ::close(ownParent);
    if (ok)
        m_files.insert(Key(folder, name));
    return ok;
}

/*
    Copies the data of the file from to to, holes seeked over rather than written: the copy
    takes the room the original takes. Returns 0 or the errno of the failing call.
*/
int UnpackDirectory::copyContent(int from, int to, off_t size) const
{
    constexpr qsizetype ChunkSize = 64 * 1024;
    if (::ftruncate(to, size) != 0)
        return errno;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    off_t position = 0;
    while (position < size) {
        if (aborted())
            return ECANCELED;
        off_t data = ::lseek(from, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // a hole up to the end
        // Without SEEK_DATA everything is data.
        off_t end = data < 0 ? size : ::lseek(from, data, SEEK_HOLE);
        if (data < 0)
            data = position;
        if (end < 0 || end > size)
            end = size;
        for (position = data; position < end;) {
            if (aborted())
                return ECANCELED;
            const ssize_t got =
                    ::pread(from, chunk.data(), size_t(std::min<off_t>(ChunkSize, end - position)),
                            position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0)
                return 0; // it shrank meanwhile: what there is is copied
            for (ssize_t done = 0; done < got;) {
                const ssize_t written =
                        ::pwrite(to, chunk.constData() + done, size_t(got - done), position + done);
                if (written < 0 && errno != EINTR)
                    return errno;
                if (written > 0)
                    done += written;
            }
            position += got;
        }
    }
    return 0;
}

// The copy a hard link to a symbolic link becomes where linking cannot work.
bool UnpackDirectory::copyLink(int sourceFolder, const QByteArrayList &parts,
                               const QByteArrayList &target)
{
    QByteArray content(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(sourceFolder, target.last().constData(), content.data(),
                                      size_t(content.size()));
    if (size < 0 || size >= content.size())
        return failAt(Problem::CreateFile, parts, parts.size(), size < 0 ? errno : ENAMETOOLONG);
    content.truncate(size);
    return makeSymbolicLink(parts, content);
}

// The copy a hard link becomes where linking cannot work; a copy that fails is removed.
bool UnpackDirectory::copyFile(int sourceFolder, const QByteArrayList &parts,
                               const QByteArrayList &target)
{
    // Not blocking: should a pipe stand there by now, it is refused below, not waited on.
    const int from = ::openat(sourceFolder, target.last().constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return failAt(Problem::CreateFile, parts, parts.size(), errno);
    struct stat status;
    if (::fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(from);
        return failAt(Problem::CreateFile, parts, parts.size(), EINVAL);
    }
    const int to = createFile(parts);
    if (to < 0) {
        ::close(from);
        return false;
    }
    int error = copyContent(from, to, status.st_size);
    ::close(from);
    m_lastFd = -1;
    if (::close(to) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return true;
    removeFile(parts);
    return failAt(Problem::CreateFile, parts, parts.size(), error);
}

} // namespace TOV
