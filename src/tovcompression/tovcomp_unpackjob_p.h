// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_UNPACKJOB_P_H
#define TOVCOMPRESSION_TOVCOMP_UNPACKJOB_P_H

// Reading an archive: the loop over its entries that the unpack and list jobs share, and the
// jobs that unpack into memory, into a device and list. Unpacking into a folder is in
// tovcomp_folderunpackjob_p.h. Internal to the compression library.

#include "tovcomp_failure_p.h"
#include "tovcomp_job_p.h"
#include "tovcomp_namefilter_p.h"
#include "tovcomp_tarfilter.h"

#include <QtCore/QHash>

#include <memory>

namespace TOV {

//! What the first bytes of an archive say it is.
enum class ArchiveFormat { Bzip2, PlainTar, Gzip, Xz, Zstd, Lzip, Lz4, UnixCompress };
/*!
    The format of the archive that starts at \a device's position, which stays where it is: a
    tar header makes PlainTar, a compressor's magic its format, and anything else Bzip2, for
    the bzip2 reader to accept or refuse.
*/
ArchiveFormat detectFormat(QIODevice *device);
//! A format that is not read, as a failure's reason gives it: "gzip-compressed" and so on.
QString formatReason(ArchiveFormat format);

//! What unpacking \a info into a folder makes: a folder, a link or a file.
Failure::Operation operationFor(const TarFilter::FileInformations &info);
//! A failure of \a kind that belongs to the entry \a info (and its link target, if any).
Failure entryFailure(Failure::Kind kind, Failure::Operation operation,
                     const TarFilter::FileInformations &info, const QString &text);

class UnpackJob
{
public:
    UnpackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
              const char *name);
    virtual ~UnpackJob();

    //! readArchive(), and then the entries that failed on the way fail the job.
    bool run();

protected:
    /*!
        Reads the archive to its end, handing each entry the selection and the exclusion
        patterns accept to unpackEntry(), and then the compressed stream to its own end; false
        once the job has failed or was aborted. Selected names that took no entry then fail the
        job, together with the entries counted as failed before (see failForUnmatched()).
    */
    bool readArchive();
    //! Whether entry names lose the components setStripComponents() asks for.
    virtual bool stripsNames() const { return true; }
    /*!
        An entry that cannot be unpacked: with keepGoing it is told and counted, and true lets
        the job go on; otherwise it fails the job.
    */
    bool failEntry(const Failure &failure);
    //! Counts \a failure as an entry that failed, which fails the job at its end.
    void countFailedEntry(const Failure &failure);
    //! Fails the job for the entries counted, if any; the first is named, the others counted.
    bool failForEntries();

    //! Called once the archive is open, before the first entry is read.
    virtual void started() { }
    //! One entry, its data not read yet; false fails the job (with fail() called).
    virtual bool unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info) = 0;

    /*!
        Devices and FIFOs: reported through entrySkipped() and left out; true when \a info is
        one.
    */
    bool skipEntry(const TarFilter::FileInformations &info);

    CompressPrivate &m_job;
    const JobOptions m_options;
    QIODevice *const m_device;

private:
    // bzip is null for a plain tar archive.
    bool readEntries(TarFilter &tar, BZip2IODevice *bzip);
    bool failForUnmatched();
    bool stripName(TarFilter::FileInformations &info) const;
    bool readToEnd(TarFilter &tar, BZip2IODevice *compressed, qint64 fixedSize);
    void forwardNotices(TarFilter &tar);

    const char *const m_name;
    NameFilter m_filter;
    // Entries whose header was read: a tar failure before the first means no tar archive.
    qint64 m_entriesRead = 0;
    // Entries that failed while the job went on.
    Failure m_firstFailedEntry;
    qint64 m_failedEntries = 0;
};

//! Unpacks into Compress::m_uncompressedFiles, within the memory limit.
class BufferUnpackJob final : public UnpackJob
{
public:
    BufferUnpackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device);

protected:
    bool unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info) override;

private:
    qint64 m_held = 0;
    // Records by the name's bytes as stored, for hard links to find.
    QHash<QByteArray, qsizetype> m_byName;
};

/*!
    Writes the data of every regular file to an output device, in archive order, a chunk at a
    time; entries without data of their own are passed over.
*/
class DeviceUnpackJob final : public UnpackJob
{
public:
    DeviceUnpackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
                    QIODevice *output);
    ~DeviceUnpackJob() override;

    //! Checks the output, unpacks, and flushes the output when it is a file.
    bool run();

protected:
    bool unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info) override;

private:
    class Forwarder;
    bool failOutput(const TarFilter::FileInformations *info);

    QIODevice *const m_output;
    std::unique_ptr<Forwarder> m_forwarder;
};

//! Emits entryListed() for every entry; nothing is kept.
class ListJob final : public UnpackJob
{
public:
    ListJob(CompressPrivate &job, const JobOptions &options, QIODevice *device);

protected:
    bool stripsNames() const override { return false; }
    bool unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info) override;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_UNPACKJOB_P_H
