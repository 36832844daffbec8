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

int UnpackDirectory::createFile(const QByteArrayList &parts)
{
    if (parts.isEmpty()) {
        failAt(Problem::CreateFile, parts, 0, EISDIR);
        return -1;
    }
    const qsizetype last = parts.size() - 1;
    const int parent = openFolder(parts, last);
    if (parent < 0)
        return -1;
    const QByteArray &name = parts.at(last);
    // Whatever stands there goes first (a folder stays, and the open below fails on it): the
    // new file is made with O_EXCL, so a link made in between is never written through.
    struct stat status;
    if (statAt(parent, name, &status) && !S_ISDIR(status.st_mode)
        && ::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT) {
        failAt(Problem::CreateFile, parts, parts.size(), errno);
        return -1;
    }
    int fd;
    do
        fd = ::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      FileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A folder of the name answers "exists"; say what it is.
        const int error = errno == EEXIST && statAt(parent, name, &status) && S_ISDIR(status.st_mode)
                ? EISDIR
                : errno;
        failAt(Problem::CreateFile, parts, parts.size(), error);
    }
    return fd;
}

} // namespace TOV
