// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_UNPACKDIR_P_H
#define TOVCOMPRESSION_TOVCOMP_UNPACKDIR_P_H

#include <QtCore/QAtomicInt>
#include <QtCore/QByteArray>
#include <QtCore/QByteArrayList>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>

#include <functional>
#include <utility>

namespace TOV {

namespace Disk {

// A folder to walk through, never a link to one: O_PATH needs no read permission.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

inline int openFolderAt(int parent, const QByteArray &name)
{
    int fd;
    do
        fd = ::openat(parent, name.constData(), FolderFlags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What stands at name below parent, links not followed; false when nothing does.
inline bool statAt(int parent, const QByteArray &name, struct stat *status)
{
    return ::fstatat(parent, name.constData(), status, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace Disk

/*
    The directory an archive is unpacked into, walked by descriptor from the top: no symbolic
    link below it is ever followed, whether the archive made it or it stood there before, and
    no name is checked first and opened later. The top directory itself may be a link: the
    caller chose it.

    Paths are lists of name components below the top, as bytes. Every failing operation
    returns false (or -1) and leaves what went wrong in failure().

    Each folder walked through is remembered once, by its parent and its own name, and so is each
    file made here: what is kept grows with the folders and files made, not with the length or
    number of the names that lead to them.
*/
class UnpackDirectory
{
public:
    enum class Problem {
        None,
        CreateDirectory, //!< a folder could not be made, or something else stands there
        ThroughLink, //!< a symbolic link stands where a folder is needed
        CreateFile, //!< the entry itself could not be made
        LinkOutside, //!< a hard link's target lies outside the top
        LinkMissing, //!< a hard link's target was not made by this unpack
        Metadata, //!< a mode, time, owner or extended attribute could not be applied
        Kept, //!< something stood at the entry's place and was kept, as the rule asks
    };

    //! What to do with something standing where an entry goes; a folder for a folder is used.
    enum class Existing {
        Replace, //!< a file or link goes, and so does an empty folder
        Keep, //!< it stays, and the entry is not made
        KeepNewer, //!< it stays when it is not older than the entry, else goes as for Replace
    };

    struct Failure
    {
        Problem problem = Problem::None;
        //! The components that failed: the folder or link, or the entry itself.
        QByteArrayList where;
        //! errno of the failing call, 0 when a check failed.
        int error = 0;
        //! The extended attribute that was refused, for Problem::Metadata; empty otherwise.
        QByteArray attribute;
    };

    //! Extended attributes as names and values.
    using Attributes = QList<QPair<QByteArray, QByteArray>>;

    //! What to apply to an entry; a field left unset is not applied.
    struct Metadata
    {
        int mode = -1; //!< permission bits, set-id bits included
        bool setTime = false;
        struct timespec modificationTime = {};
        int uid = -1;
        int gid = -1;
    };

    explicit UnpackDirectory(const QString &top);
    ~UnpackDirectory();

    /*!
        Components of an archive name, with empty and "." components dropped and ".." taken
        back; false when the name climbs above the top.
    */
    static bool components(const QByteArray &name, QByteArrayList *parts);

    //! Copying a file for a hard link stops when \a flag is set.
    void setAbortFlag(const QAtomicInt *flag) { m_abortFlag = flag; }
    //! The rule for what stands where an entry goes; Replace unless set.
    void setExisting(Existing rule) { m_existing = rule; }
    //! With Existing::KeepNewer: the modification time of the entry made next.
    void setEntryTime(const struct timespec &time) { m_entryTime = time; }

    /*!
        Makes the folder \a parts and the missing folders above it; a file or link at its place
        goes, unless the rule keeps it. A folder made or walked through before is not looked at
        again. With \a metadata, it is kept for applyFolderMetadata(), replacing what an
        earlier entry of the same folder gave.
    */
    bool makeDirectory(const QByteArrayList &parts, const Metadata *metadata = nullptr);
    /*!
        Makes the file \a parts anew, replacing a file, link or empty folder standing there
        unless the rule keeps it, and returns a descriptor open for writing that the caller
        owns, or -1.
    */
    int createFile(const QByteArrayList &parts);
    /*!
        Removes the file createFile() made last, at \a parts, when it still stands there: a file
        whose writing failed is not left half made.
    */
    void removeFile(const QByteArrayList &parts);

    /*!
        Makes the symbolic link \a parts with the content \a target as it is, replacing a file or
        link standing there. The link is never followed afterwards.
    */
    bool makeSymbolicLink(const QByteArrayList &parts, const QByteArray &target);
    /*!
        Makes the named pipe or device node \a parts with \a mode (its type and permission
        bits, the umask taken off) and \a device, replacing a file, link or empty folder
        standing there as createFile() does, never through a link.
    */
    bool makeSpecialFile(const QByteArrayList &parts, mode_t mode, dev_t device);
    /*!
        Makes \a parts a hard link to the earlier entry \a target (components below the top),
        which must be a regular file, symbolic link, pipe or device this object made; a link is
        linked, not followed. Only where the file system has no hard links, or \a parts lies on
        another one, is a file copied instead, its holes kept.
    */
    bool makeHardLink(const QByteArrayList &parts, const QByteArrayList &target);

    /*!
        Applies \a metadata to the open file \a fd, made for \a parts. On the file createFile()
        made last, an owner or mode it already has is not set again.
    */
    bool applyToFile(int fd, const QByteArrayList &parts, const Metadata &metadata);
    /*!
        Applies \a metadata to what stands at \a parts (a folder, a link, a pipe or a device),
        never through a link.
    */
    bool applyAt(const QByteArrayList &parts, const Metadata &metadata);
    /*!
        Sets \a attributes on the open file \a fd, made for \a parts. Each refused one is
        passed over; failure() names the first, and the result is false.
    */
    bool setAttributesOfFile(int fd, const QByteArrayList &parts, const Attributes &attributes);
    //! As setAttributesOfFile(), on what stands at \a parts, never through a link.
    bool setAttributesAt(const QByteArrayList &parts, const Attributes &attributes);
    /*!
        Applies the metadata kept by makeDirectory(), deepest folders first: a folder made
        read-only must not block its own content, and setting a folder's time must come after
        everything done inside it. \a failed is called with the folder's components for each
        folder that fails, with failure() set.
    */
    void applyFolderMetadata(const std::function<void(const QByteArrayList &parts)> &failed);

    const Failure &failure() const { return m_failure; }

private:
    using Key = std::pair<qint32, QByteArray>; // a folder's id and a name in it

    struct Folder
    {
        qint32 parent = -1;
        qint32 depth = 0;
        QByteArray name;
        bool hasMetadata = false;
        Metadata metadata;
    };
    struct OpenFolder
    {
        qint32 id = -1;
        int fd = -1; // -1 once closed
    };

    bool openTop();
    bool aborted() const { return m_abortFlag && m_abortFlag->loadRelaxed() != 0; }
    bool keepMetadata(qint32 parent, const QByteArray &name, const Metadata *metadata);
    bool clearPlace(int parent, qint32 parentId, const QByteArrayList &parts);
    bool makeNode(const QByteArrayList &parts, const std::function<int(int, const char *)> &make);
    bool keepsPlace(int parent, const QByteArrayList &parts, bool forFolder);
    void forgetFolder(qint32 parent, const QByteArray &name);
    bool copyLink(int sourceFolder, const QByteArrayList &parts, const QByteArrayList &target);
    int existingError(int parent, const QByteArray &name, int error) const;
    bool copyFile(int sourceFolder, const QByteArrayList &parts, const QByteArrayList &target);
    int copyContent(int from, int to, off_t size) const;
    int openFolder(const QByteArrayList &parts, qsizetype count, qint32 *id = nullptr);
    qint32 knownFolder(const QByteArrayList &parts, qsizetype count) const;
    qint32 folderRecord(qint32 parent, const QByteArray &name);
    QByteArrayList folderParts(qint32 id) const;
    void closeOpenFolders(qsizetype from, qsizetype end);
    bool failAt(Problem problem, const QByteArrayList &parts, qsizetype count, int error);
    bool setAttributes(const std::function<int(const QByteArray &, const QByteArray &)> &set,
                       const QByteArrayList &parts, const Attributes &attributes);

    const QString m_top;
    int m_topFd = -1;
    const QAtomicInt *m_abortFlag = nullptr;
    Existing m_existing = Existing::Replace;
    struct timespec m_entryTime = {};
    // Every folder walked through, by id: 0 is the top.
    QList<Folder> m_folders;
    QHash<Key, qint32> m_folderIds;
    // Folders with metadata to apply at the end, in the order they were first given it.
    QList<qint32> m_withMetadata;
    // The folders from the top down to the one opened last, one a level; entries mostly come
    // folder by folder. Only the deepest few and every Stride-th level stay open.
    QList<OpenFolder> m_path;
    // Regular files, symbolic links, pipes and devices made here: the only names a hard link may
    // point to.
    QSet<Key> m_files;
    // The file createFile() made last, for removeFile(), and what it was made with, for
    // applyToFile(); m_lastFd is -1 when that is unknown.
    dev_t m_lastDevice = 0;
    ino_t m_lastInode = 0;
    int m_lastFd = -1;
    QByteArrayList m_lastParts;
    mode_t m_lastMode = 0;
    uid_t m_lastUid = 0;
    gid_t m_lastGid = 0;
    Failure m_failure;

    Q_DISABLE_COPY_MOVE(UnpackDirectory)
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_UNPACKDIR_P_H
