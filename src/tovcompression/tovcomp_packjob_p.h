// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_PACKJOB_P_H
#define TOVCOMPRESSION_TOVCOMP_PACKJOB_P_H

// Packing: the directory walk that lists a tree, and the job that writes files and memory
// buffers as one tar archive in one bzip2 stream. Internal to the compression library.

#include "tovcomp_job_p.h"
#include "tovcomp_tarfilter.h"

#include <functional>

namespace TOV {

//! How a folder is walked for packing.
struct PackWalk
{
    //! Links as entries of their own, linked folders not entered.
    bool storeLinks = false;
    //! Named pipes, devices and sockets listed too (the job passes sockets over).
    bool specialFiles = false;
    //! Whether the file or folder at an absolute path is left out; a folder left out is not
    //! entered. Empty: nothing is.
    std::function<bool(const QString &)> excluded;
};

/*!
    The regular files of \a directory, with \a recursive those below it too, depth first and
    each folder sorted by name; see Compress::directoryFileList().
*/
QList<Compress::FileInformations> listDirectoryTree(ITOVLogger *logger, const QString &directory,
                                                    bool recursive, bool storeLinks);
//! listDirectoryTree(), recursive, walking as \a walk says.
QList<Compress::FileInformations> listDirectoryTree(ITOVLogger *logger, const QString &directory,
                                                    const PackWalk &walk);
/*!
    What leaves a path below \a root out of an archive whose files go below \a destRootDir:
    an exclusion pattern that matches the name it would get there. Empty without patterns.
*/
std::function<bool(const QString &)> packExclusion(const QStringList &patterns,
                                                   const QString &root,
                                                   const QString &destRootDir);

class PackJob
{
public:
    PackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
            const QString &filesRootDir, const QList<Compress::FileInformations> &files,
            const QList<Compress::FileInformations> &memFiles, const QString &destRootDir);

    /*!
        Adds \a paths below the files root directory to the files to pack, as
        Compress::compressPaths() takes them; false once the job has failed.
    */
    bool addPaths(const QStringList &paths);
    //! Writes the archive; false once the job has failed or was aborted.
    bool run();

private:
    // What the chunk progress reports about the entry being written.
    struct Progress
    {
        qint64 maxCount = 0;
        qint64 count = 0;
        qint64 bytesTotal = 0;
        qint64 currentFileSize = 0;
        QString currentFileName;
    };

    bool writeRootEntries(TarFilter &tar);
    // A file from disk with its look, or a memory buffer without.
    bool packEntry(TarFilter &tar, const Compress::FileInformations &fi,
                   const TarFilter::FileStatus *look);
    // bzip is null for a plain tar archive.
    bool finishArchive(TarFilter &tar, BZip2IODevice *bzip);
    // The name a file entry gets, as given to the filter.
    QString outputName(const Compress::FileInformations &fi) const;
    // Files whose name an exclusion pattern matches, and sockets (with a warning), left out.
    void leaveOut();
    // With keepGoing: an entry that failed and was left out (or padded), told and counted.
    void countFailedEntry(const Failure &failure);

    CompressPrivate &m_job;
    const JobOptions m_options;
    QIODevice *const m_device;
    const QString m_filesRootDir;
    QList<Compress::FileInformations> m_files;
    const QList<Compress::FileInformations> m_memFiles;
    QString m_destRoot;
    Progress m_progress;
    // The look at each of m_files, taken before packing.
    QList<TarFilter::FileStatus> m_looks;
    // Entries that failed while the job went on.
    Failure m_firstFailedEntry;
    qint64 m_failedEntries = 0;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_PACKJOB_P_H
