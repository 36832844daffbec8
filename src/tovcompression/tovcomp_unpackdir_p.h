// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_UNPACKDIR_P_H
#define TOVCOMPRESSION_TOVCOMP_UNPACKDIR_P_H

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <time.h>

namespace TOV {

/*
    The directory an archive is unpacked into, walked by descriptor from the top: no symbolic
    link below it is ever followed, whether the archive made it or it stood there before, and
    no name is checked first and opened later. The top directory itself may be a link: the
    caller chose it.

    Paths are lists of name components below the top, as bytes. Every failing operation
    returns false (or -1) and leaves what went wrong in failure().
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
        Metadata, //!< a mode, time or owner could not be applied
    };

    struct Failure
    {
        Problem problem = Problem::None;
        //! The components that failed: the folder or link, or the entry itself.
        QByteArrayList where;
        //! errno of the failing call, 0 when a check failed.
        int error = 0;
    };

    explicit UnpackDirectory(const QString &top);
    ~UnpackDirectory();

    /*!
        Components of an archive name, with empty and "." components dropped and ".." taken
        back; false when the name climbs above the top.
    */
    static bool components(const QByteArray &name, QByteArrayList *parts);

    //! Makes the folder \a parts and the missing folders above it; a link at its place goes.
    bool makeDirectory(const QByteArrayList &parts);
    /*!
        Makes the file \a parts anew, replacing a file or link standing there, and returns a
        descriptor open for writing that the caller owns, or -1.
    */
    int createFile(const QByteArrayList &parts);

    /*!
        Makes the symbolic link \a parts with the content \a target as it is, replacing a file or
        link standing there. The link is never followed afterwards.
    */
    bool makeSymbolicLink(const QByteArrayList &parts, const QByteArray &target);
    /*!
        Makes \a parts a hard link to the earlier entry \a target (components below the top),
        which must be a regular file this object made; a copy of it where linking fails.
    */
    bool makeHardLink(const QByteArrayList &parts, const QByteArrayList &target);
    //! Records \a parts as a regular file made here, for hard links to name.
    void rememberFile(const QByteArrayList &parts);

    //! What to apply to an entry; a field left unset is not applied.
    struct Metadata
    {
        int mode = -1; //!< permission bits, set-id bits included
        bool setTime = false;
        struct timespec modificationTime = {};
        int uid = -1;
        int gid = -1;
    };
    //! Applies \a metadata to the open file \a fd, made for \a parts.
    bool applyToFile(int fd, const QByteArrayList &parts, const Metadata &metadata);
    //! Applies \a metadata to what stands at \a parts (a folder or a link), never through a link.
    bool applyAt(const QByteArrayList &parts, const Metadata &metadata);

    const Failure &failure() const { return m_failure; }

private:
    bool openTop();
    bool clearPlace(int parent, const QByteArrayList &parts);
    bool copyFile(int parent, const QByteArrayList &parts, const QByteArrayList &target);
    int openFolder(const QByteArrayList &parts, qsizetype count);
    bool failAt(Problem problem, const QByteArrayList &parts, qsizetype count, int error);
    void closeCached();

    const QString m_top;
    int m_topFd = -1;
    // The folder the last file went into: entries mostly come folder by folder.
    QByteArrayList m_cachedParts;
    int m_cachedFd = -1;
    // Regular files made here, joined with '/': the only names a hard link may point to.
    QSet<QByteArray> m_files;
    Failure m_failure;

    Q_DISABLE_COPY_MOVE(UnpackDirectory)
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_UNPACKDIR_P_H
