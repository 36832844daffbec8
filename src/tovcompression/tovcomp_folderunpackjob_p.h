// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_FOLDERUNPACKJOB_P_H
#define TOVCOMPRESSION_TOVCOMP_FOLDERUNPACKJOB_P_H

// Unpacking into a folder, with the rules for which metadata an entry gets there. Internal to
// the compression library.

#include "tovcomp_unpackdir_p.h"
#include "tovcomp_tarfilesource_p.h"
#include "tovcomp_unpackjob_p.h"

#include <QtCore/QHash>

#include <sys/types.h>

#include <optional>

namespace TOV {

//! What of an entry's mode, time and owner an unpack applies, as tar -x does.
class MetadataPlan
{
public:
    MetadataPlan(bool exactPermissions, bool restoreOwners, bool keepUnpackTimes);

    UnpackDirectory::Metadata forEntry(const TarFilter::FileInformations &info);

private:
    const mode_t m_umask;
    const bool m_owners;
    // Set-id bits only for whom may give a file to their owner.
    const bool m_setIds;
    const bool m_times;
    Tar::AccountNames m_accounts;
};

class FolderUnpackJob final : public UnpackJob
{
public:
    FolderUnpackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
                    const QString &dir);

    //! Unpacks, then gives the folders their metadata; fails for metadata not applied.
    bool run();

protected:
    void started() override;
    bool unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info) override;

private:
    bool unpackFile(TarFilter &tar, const TarFilter::FileInformations &info,
                    const QByteArrayList &parts);
    bool unpackSparseFile(TarFilter &tar, const TarFilter::FileInformations &info,
                          const QByteArrayList &parts, const QString &path, int fd);
    bool makesSpecialFile(const TarFilter::FileInformations &info) const;
    bool unpackSpecialFile(const TarFilter::FileInformations &info, const QByteArrayList &parts);
    void restoreAttributes(const TarFilter::FileInformations &info, const QByteArrayList &parts,
                           int fd = -1);
    bool failOnDisk(const TarFilter::FileInformations &info);
    bool keptOnDisk(const TarFilter::FileInformations &info);
    void metadataFailed(const QString &name);

    // The folder as the caller named it, for the paths in texts.
    const QString m_target;
    UnpackDirectory m_disk;
    std::optional<MetadataPlan> m_plan;
    // Whether the process may make device nodes, and set extended attributes outside the user
    // namespace; asked once.
    bool m_mayMakeDevices = false;
    bool m_mayAnyAttribute = false;
    // Failures to apply metadata end the job once everything is unpacked; the first is named,
    // the others counted.
    Failure m_firstMetadataFailure;
    qint64 m_metadataFailures = 0;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_FOLDERUNPACKJOB_P_H
