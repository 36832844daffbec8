#ifndef TOOLS_TOVCOMP_TOVCOMP_TREE_H
#define TOOLS_TOVCOMP_TOVCOMP_TREE_H

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

namespace TOV::Tool {

//! What packing a directory takes from it, in archive order.
struct Tree
{
    /*!
        Entries for the list form of Compress::compress(), named relative to the directory
        (bAbsInputPath false). A directory's entry has outputFileName set to its name and a
        '/', which makes the tar entry a directory entry.
    */
    QList<Compress::FileInformations> entries;
    //! Bytes of each entry's data, 0 for a directory.
    QList<qint64> sizes;
    qint64 totalBytes = 0;
};

/*!
    Lists everything below \a directory, depth first, each directory before its content and
    sorted by name: files and directories, hidden ones too, empty directories as entries of
    their own. Symbolic links count as what they point to. A broken link, a link to a directory
    that contains it (which would never end), and anything that is neither a file nor a
    directory are left out and named through \a skipped.

    Returns false with \a error set when a directory cannot be read, and false when \a stop
    answers true, which is asked once per directory.
*/
bool listTree(const QString &directory, const std::function<bool()> &stop,
              const std::function<void(const QString &)> &skipped, Tree *tree, QString *error);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_TREE_H
