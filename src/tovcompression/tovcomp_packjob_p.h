// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_PACKJOB_P_H
#define TOVCOMPRESSION_TOVCOMP_PACKJOB_P_H

// Packing: the directory walk that lists a tree, and the job that writes files and memory
// buffers as one tar archive in one bzip2 stream. Internal to the compression library.

#include "tovcomp_job_p.h"
#include "tovcomp_tarfilter.h"

namespace TOV {

/*!
    The regular files of \a directory, with \a recursive those below it too, depth first and
    each folder sorted by name; see Compress::directoryFileList().
*/
QList<Compress::FileInformations> listDirectoryTree(ITOVLogger *logger, const QString &directory,
                                                    bool recursive, bool storeLinks);

class PackJob
{
public:
    PackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
            const QString &filesRootDir, const QList<Compress::FileInformations> &files,
            const QList<Compress::FileInformations> &memFiles, const QString &destRootDir);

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
    bool finishArchive(TarFilter &tar, BZip2IODevice &bzip);

    CompressPrivate &m_job;
    const JobOptions m_options;
    QIODevice *const m_device;
    const QString m_filesRootDir;
    const QList<Compress::FileInformations> m_files;
    const QList<Compress::FileInformations> m_memFiles;
    QString m_destRoot;
    Progress m_progress;
    // The look at each of m_files, taken before packing.
    QList<TarFilter::FileStatus> m_looks;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_PACKJOB_P_H
