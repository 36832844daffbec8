// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarfilesource_p.h"

#include "tovcomp_failure_p.h"
#include "tovcomp_tarformat_p.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace TOV {
namespace Tar {

namespace {

// Account lookup buffers: enough for common entries, doubled on ERANGE up to the limit.
constexpr qsizetype InitialAccountBufferSize = 1024;
constexpr qsizetype MaximumAccountBufferSize = 1024 * 1024;

/*
    One entry of the user or group database by key (an id or a name), through the reentrant
    lookup given, with a buffer grown while it is too small. What project() makes of the entry,
    or missing when there is none.
*/
template <typename Key, typename Entry, typename Result, typename Project>
Result lookUpAccount(Key key, int (*lookup)(Key, Entry *, char *, size_t, Entry **),
                     Project project, Result missing)
{
    QByteArray buffer(InitialAccountBufferSize, Qt::Uninitialized);
    Entry entry;
    Entry *found = nullptr;
    int result;
    while ((result = lookup(key, &entry, buffer.data(), size_t(buffer.size()), &found)) == ERANGE
           && buffer.size() < MaximumAccountBufferSize)
        buffer.resize(buffer.size() * 2);
    return result == 0 && found ? project(*found) : missing;
}

template <typename Id, typename Entry>
QString nameById(QHash<quint32, QString> &cache, quint32 id,
                 int (*lookup)(Id, Entry *, char *, size_t, Entry **), char *Entry::*name)
{
    auto it = cache.constFind(id);
    if (it == cache.constEnd()) {
        const auto project = [name](const Entry &entry) {
            return QString::fromLocal8Bit(entry.*name);
        };
        it = cache.insert(id, lookUpAccount(Id(id), lookup, project, QString()));
    }
    return *it;
}

template <typename Id, typename Entry>
qint64 idByName(QHash<QString, qint64> &cache, const QString &name,
                int (*lookup)(const char *, Entry *, char *, size_t, Entry **), Id Entry::*id)
{
    if (name.isEmpty())
        return -1;
    auto it = cache.constFind(name);
    if (it == cache.constEnd()) {
        const QByteArray key = name.toLocal8Bit();
        const auto project = [id](const Entry &entry) { return qint64(entry.*id); };
        it = cache.insert(name, lookUpAccount(key.constData(), lookup, project, qint64(-1)));
    }
    return *it;
}

/*
    The content of the symbolic link at path, sizeHint (lstat's size) bytes long unless the link
    changed. A content past MaximumLinkTargetLength is returned cut after more than that many
    bytes, for the writer to refuse.
*/
bool readLinkTarget(const char *path, qint64 sizeHint, QByteArray *target)
{
    constexpr qint64 SmallestGuess = 256;
    constexpr qint64 Longest = TarFilter::MaximumLinkTargetLength;
    qint64 size = std::min<qint64>(std::max(sizeHint, SmallestGuess), Longest) + 1;
    for (;;) {
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t got = ::readlink(path, buffer.data(), size_t(buffer.size()));
        if (got < 0)
            return false;
        // A full buffer may mean a cut content: a larger one tells.
        if (got < buffer.size() || size > Longest) {
            buffer.truncate(got);
            *target = buffer;
            return true;
        }
        size = std::min<qint64>(size * 2, Longest + 1);
    }
}

} // namespace

QString AccountNames::userName(quint32 uid)
{
    return nameById(m_userNames, uid, getpwuid_r, &passwd::pw_name);
}

QString AccountNames::groupName(quint32 gid)
{
    return nameById(m_groupNames, gid, getgrgid_r, &group::gr_name);
}

qint64 AccountNames::userId(const QString &name)
{
    return idByName(m_userIds, name, getpwnam_r, &passwd::pw_uid);
}

qint64 AccountNames::groupId(const QString &name)
{
    return idByName(m_groupIds, name, getgrnam_r, &group::gr_gid);
}

FileDescriptorDevice::FileDescriptorDevice(int fd)
    : m_fd(fd)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

FileDescriptorDevice::~FileDescriptorDevice()
{
    close();
}

void FileDescriptorDevice::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    QIODevice::close();
}

qint64 FileDescriptorDevice::readData(char *data, qint64 maxSize)
{
    ssize_t got;
    do {
        got = ::read(m_fd, data, size_t(maxSize));
    } while (got < 0 && errno == EINTR);
    return got;
}

qint64 FileDescriptorDevice::writeData(const char *, qint64)
{
    return -1;
}

// A failure of the system about the file at path, while opening it for packing.
static Failure openingFailure(int error, const QString &path, const QString &text)
{
    Failure failure;
    failure.kind = failureKindOfError(error);
    failure.operation = Failure::OpeningFile;
    failure.systemError = error;
    failure.path = path;
    failure.text = text;
    return failure;
}

} // namespace Tar

bool TarFilter::FileStatus::isRegularFile() const
{
    return error == 0 && S_ISREG(mode);
}

namespace Tar {

TarFilter::FileStatus FileSource::lookAt(const QString &fileName) const
{
    TarFilter::FileStatus look;
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status;
    const int result =
            m_storeLinks ? ::lstat(path.constData(), &status) : ::stat(path.constData(), &status);
    if (result != 0) {
        look.error = errno;
        return look;
    }
    look.mode = quint32(status.st_mode);
    look.uid = quint32(status.st_uid);
    look.gid = quint32(status.st_gid);
    look.size = qint64(status.st_size);
    look.mtimeSeconds = qint64(status.st_mtim.tv_sec);
    look.mtimeNanoseconds = qint64(status.st_mtim.tv_nsec);
    look.device = quint64(status.st_dev);
    look.inode = quint64(status.st_ino);
    look.links = quint64(status.st_nlink);
    look.deviceNumber = quint64(status.st_rdev);
    return look;
}

QList<QPair<QByteArray, QByteArray>> FileSource::extendedAttributes(const QByteArray &path) const
{
    // Namespaces beyond the user's are readable, and restorable, by root only; the system
    // namespace holds ACLs, which are not stored.
    const bool root = ::geteuid() == 0;
    const auto wanted = [root](const QByteArray &name) {
        return name.startsWith("user.")
                || (root && (name.startsWith("security.") || name.startsWith("trusted.")));
    };
    const auto list = [this, &path](char *names, size_t size) {
        return m_storeLinks ? ::llistxattr(path.constData(), names, size)
                            : ::listxattr(path.constData(), names, size);
    };
    const auto get = [this, &path](const char *name, void *value, size_t size) {
        return m_storeLinks ? ::lgetxattr(path.constData(), name, value, size)
                            : ::getxattr(path.constData(), name, value, size);
    };

    QList<QPair<QByteArray, QByteArray>> attributes;
    // Sizes asked first may have grown by the time the data are read: ask again then.
    QByteArray names;
    ssize_t got;
    do {
        got = list(nullptr, 0);
        if (got <= 0)
            return attributes;
        names.resize(got);
        got = list(names.data(), size_t(names.size()));
    } while (got < 0 && errno == ERANGE);
    if (got < 0)
        return attributes;
    names.truncate(got);
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty() || !wanted(name))
            continue;
        QByteArray value;
        ssize_t length;
        do {
            length = get(name.constData(), nullptr, 0);
            if (length < 0)
                break;
            value.resize(length);
            length = get(name.constData(), value.data(), size_t(value.size()));
        } while (length < 0 && errno == ERANGE);
        // Gone since it was listed: not stored.
        if (length < 0)
            continue;
        value.truncate(length);
        attributes.append(qMakePair(name, value));
    }
    return attributes;
}

bool FileSource::inspect(const QString &fileName, const QString &tarName, File *file,
                         Failure *failure)
{
    return inspect(fileName, tarName, lookAt(fileName), file, failure);
}

bool FileSource::inspect(const QString &fileName, const QString &tarName,
                         const TarFilter::FileStatus &status, File *file, Failure *failure)
{
    // One status (of the link itself when links are stored) gives every field of the header.
    file->path = fileName;
    const QByteArray path = QFile::encodeName(fileName);
    if (status.error != 0) {
        *failure = openingFailure(status.error, fileName,
                                  QStringLiteral("File %1 does not exist").arg(fileName));
        return false;
    }
    const bool isDirectory = S_ISDIR(status.mode);
    const bool isSymbolicLink = S_ISLNK(status.mode);
    const bool isSpecial = m_specialFiles
            && (S_ISFIFO(status.mode) || S_ISCHR(status.mode) || S_ISBLK(status.mode));
    if (!isDirectory && !S_ISREG(status.mode) && !isSymbolicLink && !isSpecial) {
        *failure = openingFailure(0, fileName,
                                  QStringLiteral("%1 isn't a directory or a regular file")
                                          .arg(fileName));
        failure->kind = Failure::UnsupportedEntry;
        return false;
    }

    file->status = status;
    file->mayBeLinked = m_storeLinks && !isDirectory && !isSymbolicLink && status.links > 1;

    TarFilter::FileInformations &fi = file->info;
    fi.fileName = tarName.isEmpty() ? fileName : tarName;
    fi.fileSize = isDirectory || isSymbolicLink || isSpecial ? 0 : status.size;
    fi.permissions = qtPermissions(status.mode);
    // Set-id and sticky bits too, for the writer that stores them.
    fi.mode = status.mode & 07777;
    fi.uid = status.uid;
    fi.gid = status.gid;
    fi.userName = m_accounts->userName(status.uid);
    fi.groupName = m_accounts->groupName(status.gid);
    // The time on disk is kept as it is: -1 there is a second before 1970, not "now".
    fi.modificationTime = status.mtimeSeconds;
    fi.fileType = isDirectory ? TarFilter::directory : TarFilter::regularFile;
    if (isSpecial) {
        fi.fileType = S_ISFIFO(status.mode) ? TarFilter::fifo
                : S_ISCHR(status.mode)      ? TarFilter::characterDevice
                                            : TarFilter::blockDevice;
        if (fi.fileType != TarFilter::fifo) {
            fi.deviceMajor = quint32(major(dev_t(status.deviceNumber)));
            fi.deviceMinor = quint32(minor(dev_t(status.deviceNumber)));
        }
    }
    if (m_extendedAttributes)
        fi.extendedAttributes = extendedAttributes(path);

    if (isSymbolicLink) {
        if (!readLinkTarget(path.constData(), status.size, &file->linkTarget)) {
            *failure = openingFailure(errno, fileName,
                                      QStringLiteral("Could not read the link %1").arg(fileName));
            return false;
        }
        fi.fileType = TarFilter::symbolicLink;
        return true;
    }
    // A file with further names: stored once, then as hard links to its first name.
    if (file->mayBeLinked) {
        const auto first = m_linkedFiles.constFind(qMakePair(status.device, status.inode));
        if (first != m_linkedFiles.constEnd()) {
            fi.fileType = TarFilter::hardLink;
            fi.fileSize = 0;
            // The attributes went with the first name.
            fi.extendedAttributes.clear();
            file->linkTarget = *first;
        }
    }
    return true;
}

std::unique_ptr<FileDescriptorDevice> FileSource::open(const File &file, Failure *failure) const
{
    // Where links are stored, the status was the link's own: a link put in the file's place
    // since must fail the open, not be followed; a pipe put there must not block it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (m_storeLinks ? O_NOFOLLOW : 0);
    const QByteArray path = QFile::encodeName(file.path);
    int fd;
    do {
        fd = ::open(path.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *failure = openingFailure(errno, file.path,
                                  QStringLiteral("Error opening %1 for reading").arg(file.path));
        return nullptr;
    }
    return std::make_unique<FileDescriptorDevice>(fd);
}

bool FileSource::changedWhileRead(const File &file, const FileDescriptorDevice &device) const
{
    // A file written to while it was read, or another one put in its place since it was looked
    // at: what was stored is no faithful copy of either state.
    struct stat after;
    return ::fstat(device.handle(), &after) == 0
            && (qint64(after.st_size) != file.status.size
                || qint64(after.st_mtim.tv_sec) != file.status.mtimeSeconds
                || qint64(after.st_mtim.tv_nsec) != file.status.mtimeNanoseconds
                || quint64(after.st_dev) != file.status.device
                || quint64(after.st_ino) != file.status.inode
                || quint32(after.st_mode) != file.status.mode);
}

void FileSource::remember(const File &file, const QByteArray &storedName)
{
    if (file.mayBeLinked)
        m_linkedFiles.insert(qMakePair(file.status.device, file.status.inode), storedName);
}

} // namespace Tar
} // namespace TOV
