// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_TREE_H
#define TOOLS_TOVCOMP_TOVCOMP_TREE_H

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <sys/types.h>

#include <functional>

namespace TOV::Tool {

//! What packing a directory takes from it, in archive order.
struct Tree
{
    /*!
        Entries for the list form of Compress::compress(), each with its path on disk
        (absolute, bAbsInputPath) and its full name in the archive as outputFileName, a
        directory's ending in '/', which makes the tar entry a directory entry.
    */
    QList<Compress::FileInformations> entries;
    //! For each entry, the path the user gave it under and its path below that.
    QList<QPair<QString, QByteArray>> origins;
    //! Bytes of each entry's data: 0 for a directory, a symbolic link or a repeated hard link.
    QList<qint64> sizes;
    qint64 totalBytes = 0;
};

//! A file on disk, whatever its names.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

//! Something the walk leaves out, and why.
struct Skipped
{
    //! The path as the user gave it that it lies below, or is.
    QString top;
    //! Its path below top, as the bytes on disk; empty for top itself.
    QByteArray path;
    //! Why, and what becomes of it, e.g. "named pipe; not packed".
    QString reason;
    //! False for the archive being written: leaving it out keeps the copy faithful.
    bool isFailure = true;
};

struct WalkSettings
{
    //! Asked before each entry; the walk ends, failing, once it answers true.
    std::function<bool()> stop;
    //! Told of everything left out, as it is met.
    std::function<void(const Skipped &)> skipped;
    //! Files never to pack, whatever their names: the archive being written.
    QList<FileIdentity> excluded;
    /*!
        A folder holding a valid cache directory tag (CACHEDIR.TAG starting with its signature)
        is packed with the tag only, and told to settings.skipped as no failure (--exclude-caches).
    */
    bool excludeCaches = false;
    /*!
        Symbolic links as entries of their own, for Compress::setStoreLinks(): never followed,
        dangling ones and links to folders included. False: links count as what they point to.
    */
    bool storeLinks = true;
    /*!
        Asked with each name in the archive before it is looked at: true leaves it out
        without a word, a folder with everything in it (--exclude).
    */
    std::function<bool(const QByteArray &)> leftOut;
    /*!
        Named pipes and devices as entries of their own, for Compress::setSpecialFiles(), as
        tar packs them; a socket is then told to settings.skipped as no failure. False: all
        three are left out as failures.
    */
    bool specialFiles = false;
};

//! One path given to pack.
struct TreeTop
{
    //! Where it is on disk, relative to the current directory or absolute.
    QString path;
    //! The path as messages name it (as typed, below its -C folder).
    QString shown;
    /*!
        Its name in the archive, the names below it following it; empty for none, the
        entries below it then named by their path below it.
    */
    QByteArray name;
    /*!
        A folder whose entry and name are the caller's (the archive root): the walk lists
        what is below it only, and follows it when it is a link.
    */
    bool contentOnly = false;
};

/*!
    Lists each of \a tops and, for a folder, everything below it (a top of contentOnly followed
    when it is a link), depth first, each directory before its content and sorted by the bytes
    of the names: files, directories and symbolic links, hidden ones too, empty directories as
    entries of their own. With settings.storeLinks off, links count as what they point to. A
    name met a second time is passed over: each is packed once, where it was first met.

    What cannot be packed is left out and told to settings.skipped: a name that is not
    UTF-8 (a directory with its content), whatever is neither a file, a directory nor a link,
    a file that cannot be read or is gone, a name too long for the archive, the excluded
    files (settings.leftOut's names are passed over silently instead), and when following
    links a broken one or one to a directory that contains it. A directory that cannot be
    opened is kept as an empty one. With settings.specialFiles, named pipes and devices are
    entries too, with no data.

    Returns false only when settings.stop answered true.
*/
bool listTree(const QList<TreeTop> &tops, const WalkSettings &settings, Tree *tree);

//! The entry of a folder named \a name in the archive, read from \a path on disk.
void addFolderEntry(Tree *tree, const QString &path, const QString &shown, const QByteArray &name);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_TREE_H
