// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_JOB_P_H
#define TOVCOMPRESSION_TOVCOMP_JOB_P_H

// What every job of TOV::Compress shares: launching it on the pool, aborting it, and the one
// place where its failure and result are recorded. Internal to the compression library.

#include "tovcomp_compress.h"
#include "tovcomp_tarfilter.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QFuture>

#include <functional>
#include <mutex>

namespace TOV {

class ITOVLogger;
class TarFilter;
class BZip2IODevice;

//! The settings a job takes when it is launched; later changes do not reach it.
struct JobOptions
{
    qint64 memoryLimit = -1;
    bool tarCompatible = false;
    bool restoreMetadata = false;
    bool exactPermissions = false;
    bool restoreOwners = false;
    bool storeLinks = false;
    bool keepUnpackTimes = false;
    bool keepGoing = false;
    Compress::ExistingFiles existingFiles = Compress::ReplaceExisting;
    int stripComponents = 0;
    int threadCount = 1;
    QStringList selection;
    bool wildcards = false;
    QStringList excludePatterns;
    bool specialFiles = false;
    bool extendedAttributes = false;
    Compress::Compression compression = Compress::Bzip2;
    int compressionLevel = Compress::DefaultCompressionLevel;
    bool libbz2Writer = false;
    bool detectCompression = false;
    TarFilter::HeaderOverrides headerOverrides;
};

class CompressPrivate
{
public:
    explicit CompressPrivate(Compress *owner);

    //! Starts \a body on the pool, unless a job is still running; see Compress's entry points.
    void launch(const std::function<bool()> &body);
    //! True, with the refusal logged, while a job is running.
    bool refuseWhileRunning();
    void reset();
    void abort();
    void waitForJob();
    bool isRunning() const;
    bool success() const;
    QString errorString() const;
    Failure failure() const;
    JobOptions options() const;

    //! Whether abort() was called for the running job; its bodies stop at their next step.
    bool aborted() const { return m_abort.loadRelaxed() != 0; }
    /*!
        Records why the job failed, unless it was aborted, and tells a failure of one entry
        through entryFailed(); returns false for the caller to pass on.
    */
    enum EntrySignal { TellEntry, EntryToldAlready };
    bool fail(const Failure &failure, EntrySignal signal = TellEntry);
    //! fail() with a failure of \a kind while doing \a operation.
    bool fail(Failure::Kind kind, Failure::Operation operation, const QString &text);
    /*!
        Fails the job for \a count entries that failed while it went on: failure() is \a first,
        moreEntries counts the others, and the text ends in "; 1 entry failed" or
        "; %1 entries failed". Each entry was told when it failed. True when \a count is 0.
    */
    bool failForEntries(const Failure &first, qint64 count);
    //! Tells an entry left out without failing the job through entryFailed().
    void reportSkipped(const Failure &failure);
    //! fail(), naming the caller's file and its reason when a write to it failed.
    bool failWriting(QIODevice *device, const Failure &failure);
    //! Why reading through \a tar failed: the compressed stream's reason comes first.
    Failure readFailure(const TarFilter &tar) const;
    //!@{
    //! The job bodies: each runs one job on the pool's thread; false once it failed.
    bool _compress(const JobOptions &options, QIODevice *device, const QString &filesRootDir,
                   const QList<Compress::FileInformations> &files,
                   const QList<Compress::FileInformations> &memFiles, const QString &destRootDir);
    bool _uncompressDirectory(const JobOptions &options, QIODevice *device, const QString &dir);
    bool _uncompressBuffer(const JobOptions &options, QIODevice *device);
    bool _list(const JobOptions &options, QIODevice *device);
    bool _compressPaths(const JobOptions &options, QIODevice *device, const QString &rootDir,
                        const QStringList &paths, const QString &destRootDir);
    bool _uncompressToDevice(const JobOptions &options, QIODevice *device, QIODevice *output);
    //!@}
    //! Makes the running job's codec reachable for abort(); nullptrs before they go.
    void publish(TarFilter *tarFilter, BZip2IODevice *bzipDevice);

    Compress *const q;
    ITOVLogger *const m_logger;

    // Settings, read when a job is launched.
    qint64 m_memoryLimit;
    bool m_tarCompatible = false;
    bool m_restoreMetadata = false;
    bool m_exactPermissions = false;
    bool m_restoreOwners = false;
    bool m_storeLinks = false;
    bool m_keepUnpackTimes = false;
    bool m_keepGoing = false;
    Compress::ExistingFiles m_existingFiles = Compress::ReplaceExisting;
    int m_stripComponents = 0;
    int m_threadCount = 1;
    QStringList m_selection;
    bool m_wildcards = false;
    QStringList m_excludePatterns;
    bool m_specialFiles = false;
    bool m_extendedAttributes = false;
    Compress::Compression m_compression = Compress::Bzip2;
    int m_compressionLevel = Compress::DefaultCompressionLevel;
    bool m_libbz2Writer = false;
    bool m_detectCompression = false;
    TarFilter::HeaderOverrides m_headerOverrides;

    // The last job's result; the owner reads it once the job has finished.
    Compress::SizeInfo m_c_sizeInfo;
    bool m_success = false;
    QAtomicInt m_abort;

private:
    void setupFutureWatcher(const QFuture<bool> &future);
    bool runBody(const std::function<bool()> &body);

    QFuture<bool> m_future;
    // Between abort() on any thread and the job body: m_errorString, m_failure (what the text is
    // about; its own text unused) and the two pointers.
    mutable std::mutex m_mutex;
    QString m_errorString;
    Failure m_failure;
    TarFilter *m_tarFilter = nullptr;
    BZip2IODevice *m_bzipDevice = nullptr;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_JOB_P_H
