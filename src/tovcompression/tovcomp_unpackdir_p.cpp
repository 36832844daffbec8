// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_unpackdir_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TOV {

namespace {

constexpr mode_t FolderMode = 0777; // the umask takes off what the user does not want
constexpr mode_t FileMode = 0666;
// A folder to walk through, never a link to one: O_PATH needs no read permission.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openFolderAt(int parent, const QByteArray &name)
{
    int fd;
    do
        fd = ::openat(parent, name.constData(), FolderFlags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What stands at name below parent, links not followed; false when nothing does.
bool statAt(int parent, const QByteArray &name, struct stat *status)
{
    return ::fstatat(parent, name.constData(), status, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

UnpackDirectory::UnpackDirectory(const QString &top)
    : m_top(top)
{ }

UnpackDirectory::~UnpackDirectory()
{
    closeCached();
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

void UnpackDirectory::closeCached()
{
    if (m_cachedFd >= 0)
        ::close(m_cachedFd);
    m_cachedFd = -1;
    m_cachedParts.clear();
}

bool UnpackDirectory::failAt(Problem problem, const QByteArrayList &parts, qsizetype count,
                             int error)
{
    m_failure.problem = problem;
    m_failure.where = parts.mid(0, count);
    m_failure.error = error;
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

/*
    A descriptor of the folder made of the first count components, each made when missing and
    none passed through when it is a link. The caller must not close it: it is the top's or the
    cached one. -1 on failure.
*/
int UnpackDirectory::openFolder(const QByteArrayList &parts, qsizetype count)
{
    if (!openTop())
        return -1;
    if (count == 0)
        return m_topFd;
    const QByteArrayList wanted = parts.mid(0, count);
    if (m_cachedFd >= 0 && wanted == m_cachedParts)
        return m_cachedFd;

    int current = m_topFd;
    const auto step = [&](int next) {
        if (current != m_topFd)
            ::close(current);
        current = next;
    };
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray &name = parts.at(i);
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
            step(-1);
            failAt(link ? Problem::ThroughLink : Problem::CreateDirectory, parts, i + 1,
                   link ? 0 : error);
            return -1;
        }
        step(next);
    }
    closeCached();
    m_cachedParts = wanted;
    m_cachedFd = current;
    return current;
}

bool UnpackDirectory::makeDirectory(const QByteArrayList &parts)
{
    if (parts.isEmpty())
        return openTop();
    const qsizetype last = parts.size() - 1;
    const int parent = openFolder(parts, last);
    if (parent < 0)
        return false;
    const QByteArray &name = parts.at(last);
    if (::mkdirat(parent, name.constData(), FolderMode) == 0)
        return true;
    if (errno != EEXIST)
        return failAt(Problem::CreateDirectory, parts, parts.size(), errno);
    struct stat status;
    if (!statAt(parent, name, &status))
        return failAt(Problem::CreateDirectory, parts, parts.size(), errno);
    if (S_ISDIR(status.st_mode))
        return true;
    // A link in the entry's place is replaced by the folder, as a file entry replaces one; a
    // file there stays, and the entry fails.
    if (!S_ISLNK(status.st_mode))
        return failAt(Problem::CreateDirectory, parts, parts.size(), EEXIST);
    if (::unlinkat(parent, name.constData(), 0) != 0
        || ::mkdirat(parent, name.constData(), FolderMode) != 0)
        return failAt(Problem::CreateDirectory, parts, parts.size(), errno);
    return true;
}

// Removes a file or link standing at the entry's place; a folder stays for the caller to meet.
bool UnpackDirectory::clearPlace(int parent, const QByteArrayList &parts)
{
    const QByteArray &name = parts.last();
    struct stat status;
    if (statAt(parent, name, &status) && !S_ISDIR(status.st_mode)
        && ::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
        return failAt(Problem::CreateFile, parts, parts.size(), errno);
    return true;
}

int UnpackDirectory::createFile(const QByteArrayList &parts)
{
    if (parts.isEmpty()) {
        failAt(Problem::CreateFile, parts, 0, EISDIR);
        return -1;
    }
    const int parent = openFolder(parts, parts.size() - 1);
    // What stands there goes first: the new file is made with O_EXCL, so a link made in between
    // is never written through.
    if (parent < 0 || !clearPlace(parent, parts))
        return -1;
    const QByteArray &name = parts.last();
    int fd;
    do
        fd = ::openat(parent, name.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A folder of the name answers "exists"; say what it is.
        struct stat status;
        const int error =
                errno == EEXIST && statAt(parent, name, &status) && S_ISDIR(status.st_mode) ? EISDIR
                                                                                            : errno;
        failAt(Problem::CreateFile, parts, parts.size(), error);
        return -1;
    }
    rememberFile(parts);
    return fd;
}

void UnpackDirectory::rememberFile(const QByteArrayList &parts)
{
    m_files.insert(parts.join('/'));
}

bool UnpackDirectory::makeSymbolicLink(const QByteArrayList &parts, const QByteArray &target)
{
    if (parts.isEmpty())
        return failAt(Problem::CreateFile, parts, 0, EISDIR);
    const int parent = openFolder(parts, parts.size() - 1);
    if (parent < 0 || !clearPlace(parent, parts))
        return false;
    if (::symlinkat(target.constData(), parent, parts.last().constData()) != 0)
        return failAt(Problem::CreateFile, parts, parts.size(), errno == EEXIST ? EISDIR : errno);
    m_files.remove(parts.join('/'));
    return true;
}

bool UnpackDirectory::makeHardLink(const QByteArrayList &parts, const QByteArrayList &target)
{
    if (parts.isEmpty())
        return failAt(Problem::CreateFile, parts, 0, EISDIR);
    if (!m_files.contains(target.join('/')))
        return failAt(Problem::LinkMissing, parts, parts.size(), 0);
    if (target == parts)
        return true;
    // Both folders at once: the walk keeps only one descriptor of its own.
    const int cachedSource = openFolder(target, target.size() - 1);
    if (cachedSource < 0)
        return false;
    const int source = ::fcntl(cachedSource, F_DUPFD_CLOEXEC, 0);
    if (source < 0)
        return failAt(Problem::CreateFile, parts, parts.size(), errno);
    bool ok = false;
    const int parent = openFolder(parts, parts.size() - 1);
    if (parent >= 0 && clearPlace(parent, parts)) {
        // Without AT_SYMLINK_FOLLOW: a link standing at the target is linked, not followed.
        ok = ::linkat(source, target.last().constData(), parent, parts.last().constData(), 0) == 0
                || copyFile(source, parts, target);
    }
    ::close(source);
    if (ok)
        rememberFile(parts);
    return ok;
}

// Where linking fails (another file system, a link limit), the content is copied.
bool UnpackDirectory::copyFile(int sourceFolder, const QByteArrayList &parts,
                               const QByteArrayList &target)
{
    constexpr qsizetype ChunkSize = 64 * 1024;
    const int from =
            ::openat(sourceFolder, target.last().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return failAt(Problem::CreateFile, parts, parts.size(), errno);
    const int to = createFile(parts);
    if (to < 0) {
        ::close(from);
        return false;
    }
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(from, chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t written = ::write(to, chunk.constData() + done, size_t(got - done));
            if (written < 0 && errno != EINTR)
                error = errno;
            else if (written > 0)
                done += written;
        }
        if (error != 0)
            break;
    }
    ::close(from);
    if (::close(to) != 0 && error == 0)
        error = errno;
    return error == 0 || failAt(Problem::CreateFile, parts, parts.size(), error);
}

bool UnpackDirectory::applyToFile(int fd, const QByteArrayList &parts, const Metadata &metadata)
{
    // The owner first: a change of owner clears the set-id bits.
    if ((metadata.uid >= 0 || metadata.gid >= 0) && ::fchown(fd, metadata.uid, metadata.gid) != 0)
        return failAt(Problem::Metadata, parts, parts.size(), errno);
    if (metadata.mode >= 0 && ::fchmod(fd, mode_t(metadata.mode)) != 0)
        return failAt(Problem::Metadata, parts, parts.size(), errno);
    if (metadata.setTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, metadata.modificationTime};
        if (::futimens(fd, times) != 0)
            return failAt(Problem::Metadata, parts, parts.size(), errno);
    }
    return true;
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
    const auto failed = [&] { return failAt(Problem::Metadata, parts, parts.size(), errno); };
    if ((metadata.uid >= 0 || metadata.gid >= 0)
        && ::fchownat(parent, name.constData(), metadata.uid, metadata.gid, AT_SYMLINK_NOFOLLOW)
                != 0)
        return failed();
    struct stat status;
    if (!statAt(parent, name, &status))
        return failed();
    // A link has no mode of its own; a folder's is set through a descriptor of the folder
    // itself, which needs no permission to open and never passes through a link.
    if (metadata.mode >= 0 && S_ISDIR(status.st_mode)) {
        const int folder = openFolderAt(parent, name);
        if (folder < 0)
            return failed();
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
        const bool changed = ::chmod(self.constData(), mode_t(metadata.mode)) == 0;
        const int error = errno;
        ::close(folder);
        if (!changed)
            return failAt(Problem::Metadata, parts, parts.size(), error);
    }
    if (metadata.setTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, metadata.modificationTime};
        if (::utimensat(parent, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return failed();
    }
    return true;
}

} // namespace TOV
