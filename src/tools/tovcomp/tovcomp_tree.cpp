// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tree.h"

#include "tovcomp_console.h"
#include "tovcomp_messages.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace TOV::Tool {

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

FileIdentity identity(const struct stat &status)
{
    return {status.st_dev, status.st_ino};
}

// Adds \a key to \a set; false when it was there already.
bool insertOnce(QSet<QPair<quint64, quint64>> *set, const QPair<quint64, quint64> &key)
{
    const qsizetype before = set->size();
    set->insert(key);
    return set->size() != before;
}

QString specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return tr("named pipe");
    if (S_ISCHR(mode))
        return tr("character device");
    if (S_ISBLK(mode))
        return tr("block device");
    if (S_ISSOCK(mode))
        return tr("socket");
    return tr("file of unknown type");
}

/*
    Walks by descriptor: each directory is read through the one opened for it, and its
    entries are looked at relative to it, so a path is never resolved twice from the top.
*/
class TreeWalker
{
public:
    TreeWalker(const WalkSettings &settings, Tree *tree)
        : m_settings(settings)
        , m_tree(tree)
    { }

    bool walkTop(const TreeTop &top);

private:
    bool walk(int fd, const QByteArray &path);
    bool visit(int parentFd, const QByteArray &name, const QByteArray &path);
    QByteArray archiveName(const QByteArray &path) const;
    void add(const QByteArray &path, bool isDirectory, qint64 size);
    void skip(const QByteArray &path, const QString &reason, bool isFailure = true);
    static bool isCacheTag(int folderFd);
    static constexpr char CacheTag[] = "CACHEDIR.TAG";
    bool tooLong(const QByteArray &path, bool isDirectory) const;

    const WalkSettings &m_settings;
    Tree *const m_tree;
    // The path being walked, on disk (absolute, clean) and as given.
    const TreeTop *m_top = nullptr;
    QString m_topPath;
    // The directories being walked: a link to one of them would never end.
    QList<FileIdentity> m_ancestors;
    // Files with several names met so far: storing links, the archive holds their data once.
    QSet<QPair<quint64, quint64>> m_linkedFiles;
    // Names given to entries so far: a path met again (given twice, or below one given) once.
    QSet<QByteArray> m_names;
};

// The name in the archive of path below the top.
QByteArray TreeWalker::archiveName(const QByteArray &path) const
{
    if (path.isEmpty())
        return m_top->name;
    return m_top->name.isEmpty() ? path : m_top->name + '/' + path;
}

void TreeWalker::add(const QByteArray &path, bool isDirectory, qint64 size)
{
    const QByteArray name = archiveName(path);
    if (m_names.contains(name))
        return;
    m_names.insert(name);
    Compress::FileInformations fi;
    fi.inputFileName = path.isEmpty() ? m_topPath
                                      : m_topPath + QLatin1Char('/') + QFile::decodeName(path);
    fi.bAbsInputPath = true;
    fi.outputFileName = QString::fromUtf8(name);
    if (isDirectory)
        fi.outputFileName += QLatin1Char('/');
    m_tree->entries.append(fi);
    m_tree->origins.append({m_top->shown, path});
    m_tree->sizes.append(size);
    m_tree->totalBytes += size;
}

void TreeWalker::skip(const QByteArray &path, const QString &reason, bool isFailure)
{
    if (m_settings.skipped)
        m_settings.skipped({m_top->shown, path, reason, isFailure});
}

bool TreeWalker::tooLong(const QByteArray &path, bool isDirectory) const
{
    return archiveName(path).size() + (isDirectory ? 1 : 0) > LongestArchiveName;
}

bool TreeWalker::walkTop(const TreeTop &top)
{
    m_top = &top;
    m_topPath = QDir::cleanPath(QFileInfo(top.path).absoluteFilePath());
    m_ancestors.clear();
    const QByteArray encoded = QFile::encodeName(top.path);
    if (!top.contentOnly)
        return visit(AT_FDCWD, encoded, QByteArray());
    const int fd = ::open(encoded.constData(), FolderFlags);
    if (fd < 0) {
        const QString why = errnoText(errno);
        skip(QByteArray(), tr("cannot open folder: %1; nothing below it is packed").arg(why));
        return true;
    }
    struct stat status;
    if (::fstat(fd, &status) == 0)
        m_ancestors.append(identity(status));
    return walk(fd, QByteArray());
}

// Lists the directory open as fd, whose entries are named below path; closes fd.
bool TreeWalker::walk(int fd, const QByteArray &path)
{
    DIR *const dir = ::fdopendir(fd);
    if (!dir) {
        const QString why = errnoText(errno);
        skip(path, tr("cannot read folder: %1; packed as an empty folder").arg(why));
        ::close(fd);
        return true;
    }
    QByteArrayList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    if (errno != 0) {
        const QString why = errnoText(errno);
        skip(path, tr("cannot read folder: %1; packed with what could be read").arg(why));
    }
    std::sort(names.begin(), names.end());
    if (m_settings.excludeCaches && names.contains(CacheTag) && isCacheTag(::dirfd(dir))) {
        skip(path,
             tr("contains a cache directory tag %1; contents not dumped")
                     .arg(QLatin1String(CacheTag)),
             false);
        names = {QByteArray(CacheTag)};
    }

    bool carryOn = true;
    for (const QByteArray &name : std::as_const(names)) {
        if (m_settings.stop && m_settings.stop()) {
            carryOn = false;
            break;
        }
        if (!visit(::dirfd(dir), name, path.isEmpty() ? name : path + '/' + name)) {
            carryOn = false;
            break;
        }
    }
    ::closedir(dir);
    return carryOn;
}

// Whether the folder's CACHEDIR.TAG is a regular file that starts with the tag's signature.
bool TreeWalker::isCacheTag(int folderFd)
{
    static constexpr char Signature[] = "Signature: 8a477f597d28d172789f06886806bc55";
    constexpr qsizetype SignatureSize = sizeof(Signature) - 1;
    const int fd = ::openat(folderFd, CacheTag, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status;
    char head[SignatureSize];
    qsizetype got = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        while (got < SignatureSize) {
            const ssize_t n = ::read(fd, head + got, size_t(SignatureSize - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
    }
    ::close(fd);
    return got == SignatureSize && std::memcmp(head, Signature, SignatureSize) == 0;
}

bool TreeWalker::visit(int parentFd, const QByteArray &name, const QByteArray &path)
{
    // Before the look: what is excluded is not even read, so has nothing to report.
    if (m_settings.leftOut && m_settings.leftOut(archiveName(path)))
        return true;
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // A path given that is not there was never there; one below it went while packing.
        skip(path,
             error == ENOENT && !path.isEmpty() ? tr("file removed before it was read; not packed")
                             : tr("cannot stat: %1; not packed").arg(errnoText(error)));
        return true;
    }
    const bool isLink = S_ISLNK(status.st_mode);
    if (isLink && m_settings.storeLinks) {
        // Stored as it is, whatever it points to: nothing of the target is read.
        if (!isUtf8(archiveName(path)))
            skip(path, tr("name is not valid UTF-8; not packed"));
        else if (tooLong(path, false))
            skip(path,
                 tr("name longer than %1 bytes in the archive; not packed").arg(LongestArchiveName));
        else
            add(path, false, 0);
        return true;
    }
    if (isLink && ::fstatat(parentFd, name.constData(), &status, 0) != 0) {
        const QString why = errnoText(errno);
        skip(path, tr("cannot follow the symbolic link: %1; not packed").arg(why));
        return true;
    }
    if (m_settings.excluded.contains(identity(status))) {
        skip(path, tr("file is the archive; not dumped"), false);
        return true;
    }
    const bool isDirectory = S_ISDIR(status.st_mode);
    if (!isUtf8(archiveName(path))) {
        skip(path,
             isDirectory ? tr("name is not valid UTF-8; not packed, nor anything in it")
                         : tr("name is not valid UTF-8; not packed"));
        return true;
    }
    if (tooLong(path, isDirectory)) {
        skip(path,
             isDirectory ? tr("name longer than %1 bytes in the archive; not packed, nor "
                              "anything in it")
                                   .arg(LongestArchiveName)
                         : tr("name longer than %1 bytes in the archive; not packed")
                                   .arg(LongestArchiveName));
        return true;
    }

    if (isDirectory) {
        if (m_ancestors.contains(identity(status))) {
            skip(path,
                 isLink ? tr("link to a folder that contains it; not packed")
                        : tr("folder met again below itself; not packed"));
            return true;
        }
        add(path, true, 0);
        // Following links, through a link too. Storing them, a folder swapped for a link since
        // it was looked at is not entered.
        const int fd = ::openat(parentFd, name.constData(),
                                FolderFlags | (m_settings.storeLinks ? O_NOFOLLOW : 0));
        if (fd < 0) {
            const QString why = errnoText(errno);
            skip(path, tr("cannot open folder: %1; packed as an empty folder").arg(why));
            return true;
        }
        m_ancestors.append(identity(status));
        const bool carryOn = walk(fd, path);
        m_ancestors.removeLast();
        return carryOn;
    }
    if (S_ISREG(status.st_mode)) {
        // An unreadable file is left out with a note rather than failing the pack. Its owner's
        // read bit, or being root, already answers what the check would.
        static const uid_t user = ::geteuid();
        const bool readable = user == 0 || (status.st_uid == user && (status.st_mode & S_IRUSR));
        if (!readable && ::faccessat(parentFd, name.constData(), R_OK, AT_EACCESS) != 0) {
            const QString why = errnoText(errno);
            skip(path, tr("cannot open: %1; not packed").arg(why));
            return true;
        }
        // A further name of a file already packed becomes a hard link, without data.
        const bool repeated = m_settings.storeLinks && status.st_nlink > 1
                && !insertOnce(&m_linkedFiles, {quint64(status.st_dev), quint64(status.st_ino)});
        add(path, false, repeated ? 0 : qint64(status.st_size));
        return true;
    }
    if (m_settings.specialFiles) {
        if (S_ISSOCK(status.st_mode)) {
            // As tar: a socket cannot be made again from an archive, and is no failure.
            skip(path, tr("socket ignored"), false);
            return true;
        }
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
            add(path, false, 0);
            return true;
        }
    }
    skip(path, tr("%1; not packed").arg(specialFileKind(status.st_mode)));
    return true;
}

} // namespace

bool listTree(const QList<TreeTop> &tops, const WalkSettings &settings, Tree *tree)
{
    TreeWalker walker(settings, tree);
    for (const TreeTop &top : tops) {
        if (!walker.walkTop(top))
            return false;
    }
    return true;
}

void addFolderEntry(Tree *tree, const QString &path, const QString &shown, const QByteArray &name)
{
    Compress::FileInformations fi;
    fi.inputFileName = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    fi.bAbsInputPath = true;
    fi.outputFileName = QString::fromUtf8(name) + QLatin1Char('/');
    tree->entries.append(fi);
    tree->origins.append({shown, QByteArray()});
    tree->sizes.append(0);
}

} // namespace TOV::Tool
