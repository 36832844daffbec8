// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_folderunpackjob_p.h"

#include <TOVLogger/ITOVLogger.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace TOV {

namespace {

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t currentUmask()
{
    constexpr mode_t Usual = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return Usual;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:")) {
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            return ok ? mode_t(mask) : Usual;
        }
    }
    return Usual;
}

// Whether the process holds CAP_MKNOD, which making a device node takes (root mostly does).
bool mayMakeDevices()
{
    constexpr int MknodCapability = 27;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return ::geteuid() == 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            const qulonglong capabilities = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (capabilities >> MknodCapability) & 1;
        }
    }
    return ::geteuid() == 0;
}

bool isDevice(const TarFilter::FileInformations &info)
{
    return info.fileType == TarFilter::characterDevice || info.fileType == TarFilter::blockDevice;
}

// A file system that runs full part-way through a write reports only a short count; writing
// the rest gets the reason (no space, file too large) into the file's error, so that a failed
// unpack can name it.
class UnpackedFile : public QFile
{
public:
    using QFile::QFile;

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const qint64 written = QFile::writeData(data + done, size - done);
            if (written <= 0)
                return done > 0 ? done : written;
            done += written;
        }
        return done;
    }
};

/*
    A file's data written straight to its descriptor, without the looks at it that QFile takes
    when it is opened; keeps the system's error number of a failed write or close.
*/
class FileWriter : public QIODevice
{
public:
    /*
        With \a drain, a write the disk refuses is taken all the same, its error kept: the
        archive's reader goes on to the entry's end, and the unpack to the next entry.
    */
    explicit FileWriter(int fd, bool drain = false)
        : m_fd(fd)
        , m_drain(drain)
    {
        QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    ~FileWriter() override { closeFile(); }

    bool isSequential() const override { return true; }
    int handle() const { return m_fd; }
    int systemError() const { return m_error; }
    // Closes the descriptor; false when a write or the close failed.
    bool closeFile()
    {
        if (m_fd >= 0) {
            // Some file systems tell a failed write only here. EINTR leaves the descriptor closed.
            if (::close(m_fd) != 0 && errno != EINTR && m_error == 0)
                setError(errno);
            m_fd = -1;
            QIODevice::close();
        }
        return m_error == 0;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_error != 0 && m_drain)
            return size;
        qint64 done = 0;
        while (done < size) {
            const ssize_t written = ::write(m_fd, data + done, size_t(size - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                setError(written < 0 ? errno : ENOSPC);
                if (m_drain)
                    return size;
                return done > 0 ? done : -1;
            }
            done += written;
        }
        return done;
    }

private:
    void setError(int error)
    {
        m_error = error;
        setErrorString(qt_error_string(error));
    }

    int m_fd;
    const bool m_drain;
    int m_error = 0;
};

} // namespace

MetadataPlan::MetadataPlan(bool exactPermissions, bool restoreOwners, bool keepUnpackTimes)
    : m_umask(exactPermissions ? 0 : currentUmask())
    , m_owners(restoreOwners)
    , m_setIds(restoreOwners && ::geteuid() == 0)
    , m_times(!keepUnpackTimes)
{ }

UnpackDirectory::Metadata MetadataPlan::forEntry(const TarFilter::FileInformations &info)
{
    constexpr mode_t PermissionBits = 07777;
    constexpr long NanosecondsPerSecond = 1000000000;
    UnpackDirectory::Metadata metadata;
    mode_t mode = mode_t(info.mode) & PermissionBits & ~m_umask;
    // Set-id bits belong to the owner: without it they would grant another account's rights.
    if (!m_setIds)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    metadata.mode = int(mode);
    metadata.setTime = m_times;
    metadata.modificationTime.tv_sec = time_t(info.modificationTime);
    metadata.modificationTime.tv_nsec =
            long(qBound<qint32>(0, info.modificationNanoseconds, NanosecondsPerSecond - 1));
    // Asked for, they are set whoever runs: the system refuses what the process may not give,
    // and the job fails for it.
    if (m_owners) {
        // By name where this system knows it, else by number.
        const qint64 uid = m_accounts.userId(info.userName);
        const qint64 gid = m_accounts.groupId(info.groupName);
        metadata.uid = uid >= 0 ? int(uid) : int(info.uid);
        metadata.gid = gid >= 0 ? int(gid) : int(info.gid);
    }
    return metadata;
}

FolderUnpackJob::FolderUnpackJob(CompressPrivate &job, const JobOptions &options,
                                 QIODevice *device, const QString &dir)
    : UnpackJob(job, options, device, "_uncompressDirectory")
    , m_target(dir.isEmpty() ? QStringLiteral(".") : dir)
    , m_disk(m_target)
{
    m_disk.setAbortFlag(&job.m_abort);
    switch (options.existingFiles) {
    case Compress::ReplaceExisting:
        break;
    case Compress::KeepExisting:
    case Compress::SkipExisting:
        m_disk.setExisting(UnpackDirectory::Existing::Keep);
        break;
    case Compress::KeepNewerExisting:
        m_disk.setExisting(UnpackDirectory::Existing::KeepNewer);
        break;
    }
    if (options.restoreMetadata)
        m_plan.emplace(options.exactPermissions, options.restoreOwners, options.keepUnpackTimes);
    if (options.specialFiles)
        m_mayMakeDevices = mayMakeDevices();
    m_mayAnyAttribute = ::geteuid() == 0;
}

bool FolderUnpackJob::run()
{
    const bool ok = readArchive();
    m_disk.applyFolderMetadata([this](const QByteArrayList &parts) {
        metadataFailed(TarFilter::decodedName(parts.join('/') + '/'));
    });
    if (!ok)
        return false;
    // Going on after failed entries, metadata not restored counts among them.
    if (m_options.keepGoing || m_options.existingFiles == Compress::KeepExisting)
        return failForEntries();
    if (m_metadataFailures > 0) {
        // Reported once, at the end: the entry itself was unpacked.
        Failure failure = m_firstMetadataFailure;
        failure.moreEntries = m_metadataFailures - 1;
        if (failure.moreEntries > 0) {
            failure.text = Compress::tr("%1, and %2 more entries whose metadata could not be "
                                        "restored")
                                   .arg(failure.text)
                                   .arg(failure.moreEntries);
        }
        // Each entry was told when its metadata failed.
        return m_job.fail(failure, CompressPrivate::EntryToldAlready);
    }
    TOV_LOG_DEBUG(m_job.m_logger) << "uncompress done!";
    return true;
}

void FolderUnpackJob::started()
{
    TOV_LOG_DEBUG(m_job.m_logger) << "dir = " << QDir(m_target).path();
}

void FolderUnpackJob::metadataFailed(const QString &name)
{
    const int error = m_disk.failure().error;
    // A name is escaped as entry names are, and a zero byte in it too: it is why it was refused.
    const QString attribute = TarFilter::decodedName(m_disk.failure().attribute)
                                      .replace(QChar(0), QLatin1String("\\x00"));
    const QString text = attribute.isEmpty()
            ? Compress::tr("Cannot restore the metadata of %1 (%2)")
                      .arg(name, qt_error_string(error))
            : Compress::tr("Cannot restore the extended attribute %1 of %2 (%3)")
                      .arg(attribute, name, qt_error_string(error));
    Failure failure = systemFailure(error, Failure::RestoringMetadata, QString(), text);
    failure.entry = name;
    TOV_LOG_ERROR(m_job.m_logger) << "compress failed: " << failure.text;
    // The job goes on and fails at its end; the entry is told now.
    Q_EMIT m_job.q->entryFailed(failure);
    if (m_metadataFailures++ == 0)
        m_firstMetadataFailure = failure;
    countFailedEntry(failure);
}

bool FolderUnpackJob::unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info)
{
    const QString &name = info.fileName;
    if (!makesSpecialFile(info) && skipEntry(info))
        return true;
    // As the system refuses a path of that length: no other program could use what it names.
    if (info.rawFileName.size() >= PATH_MAX
        || (info.fileType == TarFilter::hardLink && info.rawLinkTarget.size() >= PATH_MAX)) {
        Failure failure = systemFailure(
                ENAMETOOLONG, operationFor(info), QString(),
                Compress::tr("Cannot unpack %1 (%2)").arg(name, qt_error_string(ENAMETOOLONG)));
        failure.entry = name;
        return failEntry(failure);
    }
    QByteArrayList parts;
    if (!UnpackDirectory::components(info.rawFileName, &parts)) {
        return failEntry(entryFailure(
                Failure::UnsafeName, operationFor(info), info,
                Compress::tr("Entry %1 would be unpacked outside the target directory").arg(name)));
    }
    constexpr long NanosecondsPerSecond = 1000000000;
    m_disk.setEntryTime({time_t(info.modificationTime),
                         long(qBound<qint32>(0, info.modificationNanoseconds,
                                             NanosecondsPerSecond - 1))});
    switch (info.fileType) {
    case TarFilter::directory: {
        TOV_LOG_DEBUG(m_job.m_logger) << "Folder entry " << name;
        // Kept by the folder's record, applied after the last entry.
        std::optional<UnpackDirectory::Metadata> metadata;
        if (m_plan)
            metadata = m_plan->forEntry(info);
        if (!m_disk.makeDirectory(parts, metadata ? &*metadata : nullptr))
            return failOnDisk(info);
        // Now, while the folder still has the mode it was made with: one made read-only at the
        // end would refuse them.
        restoreAttributes(info, parts);
        return true;
    }
    case TarFilter::symbolicLink:
        if (!m_disk.makeSymbolicLink(parts, info.rawLinkTarget))
            return failOnDisk(info);
        if (m_plan) {
            UnpackDirectory::Metadata metadata = m_plan->forEntry(info);
            metadata.mode = -1; // a link has none of its own
            if (!m_disk.applyAt(parts, metadata))
                metadataFailed(name);
        }
        restoreAttributes(info, parts);
        return true;
    case TarFilter::fifo:
    case TarFilter::characterDevice:
    case TarFilter::blockDevice:
        return unpackSpecialFile(info, parts);
    case TarFilter::hardLink: {
        QByteArrayList linked;
        if (!UnpackDirectory::components(info.rawLinkTarget, &linked)) {
            return failEntry(entryFailure(Failure::LinkOutside, Failure::CreatingLink, info,
                                           Compress::tr("Hard link %1 to %2 would lead outside "
                                                        "the target directory")
                                                   .arg(name, info.linkTarget)));
        }
        return m_disk.makeHardLink(parts, linked) || failOnDisk(info);
    }
    default:
        return unpackFile(tar, info, parts);
    }
}

bool FolderUnpackJob::unpackFile(TarFilter &tar, const TarFilter::FileInformations &info,
                                 const QByteArrayList &parts)
{
    // Cleaned, so that a name like a/../b/x needs no folder a on disk.
    const QString path = m_target + QLatin1Char('/') + QDir::cleanPath(info.fileName);
    TOV_LOG_DEBUG(m_job.m_logger) << "path = " << path;
    const int fd = m_disk.createFile(parts);
    if (fd < 0)
        return failOnDisk(info);
    // A sparse file's holes are made by growing and seeking, which QFile offers; every other
    // file is written straight to its descriptor.
    if (info.sparse)
        return unpackSparseFile(tar, info, parts, path, fd);
    FileWriter file(fd, m_options.keepGoing);
    // The disk refused the data (full, file too large): the partial file goes. One cut short by
    // the archive keeps what it got.
    const auto writeError = [&] {
        file.closeFile();
        Failure failure = systemFailure(
                file.systemError(), Failure::WritingFile, path,
                Compress::tr("Error writing %1 (%2)").arg(path, file.errorString()));
        failure.entry = info.fileName;
        failure.reason = file.errorString();
        m_disk.removeFile(parts);
        return failEntry(failure);
    };
    if (!tar.getData(&file))
        return file.systemError() != 0 ? writeError() : m_job.fail(m_job.readFailure(tar));
    // Drained past a refused write: the entry failed, the archive reads on.
    if (file.systemError() != 0)
        return writeError();
    // Once the data are complete: writing would move the time again.
    if (m_plan && !m_disk.applyToFile(file.handle(), parts, m_plan->forEntry(info)))
        metadataFailed(info.fileName);
    // After the owner: a change of owner takes a file's capabilities off.
    restoreAttributes(info, parts, file.handle());
    if (!file.closeFile())
        return writeError();
    return true;
}

bool FolderUnpackJob::unpackSparseFile(TarFilter &tar, const TarFilter::FileInformations &info,
                                       const QByteArrayList &parts, const QString &path, int fd)
{
    UnpackedFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Failure failure = entryFailure(
                Failure::SystemError, Failure::CreatingFile, info,
                Compress::tr("Error opening %1 for writing (%2)").arg(path, file.errorString()));
        failure.path = path;
        failure.reason = file.errorString();
        return failEntry(failure);
    }
    const auto writeError = [&] {
        // QFile keeps no error number; the system's is still in errno after the failed call.
        const int error = errno;
        Failure failure = systemFailure(
                error, Failure::WritingFile, path,
                Compress::tr("Error writing %1 (%2)").arg(path, file.errorString()));
        failure.entry = info.fileName;
        failure.reason = file.errorString();
        file.close();
        m_disk.removeFile(parts);
        return m_job.fail(failure);
    };
    if (!tar.getData(&file))
        return file.error() != QFileDevice::NoError ? writeError()
                                                    : m_job.fail(m_job.readFailure(tar));
    // Buffered bytes, and some file systems' errors, only show when the file is closed.
    if (!file.flush())
        return writeError();
    if (m_plan && !m_disk.applyToFile(file.handle(), parts, m_plan->forEntry(info)))
        metadataFailed(info.fileName);
    restoreAttributes(info, parts, file.handle());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return writeError();
    return true;
}

/*
    Pipes are made for everyone, devices only by a process that may make them: an archive must
    not give an ordinary account access to hardware. The others are skipped as before.
*/
bool FolderUnpackJob::makesSpecialFile(const TarFilter::FileInformations &info) const
{
    if (!m_options.specialFiles)
        return false;
    return info.fileType == TarFilter::fifo || (isDevice(info) && m_mayMakeDevices);
}

bool FolderUnpackJob::unpackSpecialFile(const TarFilter::FileInformations &info,
                                        const QByteArrayList &parts)
{
    TOV_LOG_DEBUG(m_job.m_logger) << "Special entry " << info.fileName;
    mode_t mode = 0;
    dev_t device = 0;
    if (info.fileType == TarFilter::fifo) {
        // As a file is made: its mode comes with the metadata, if asked for.
        mode = S_IFIFO | 0666;
    } else {
        // Never more open than the archive recorded: a device readable by all is the disk's
        // content readable by all, whatever the umask leaves.
        mode = (info.fileType == TarFilter::characterDevice ? S_IFCHR : S_IFBLK)
                | (mode_t(info.mode) & 0666);
        device = ::makedev(info.deviceMajor, info.deviceMinor);
    }
    if (!m_disk.makeSpecialFile(parts, mode, device)) {
        // Refused after all (a container without the right to, a device the kernel keeps to
        // itself): left out as without the setting.
        const UnpackDirectory::Failure &failure = m_disk.failure();
        if (isDevice(info) && failure.problem == UnpackDirectory::Problem::CreateFile
            && failure.error == EPERM && failure.where == parts)
            return skipEntry(info);
        return failOnDisk(info);
    }
    if (m_plan && !m_disk.applyAt(parts, m_plan->forEntry(info)))
        metadataFailed(info.fileName);
    restoreAttributes(info, parts);
    return true;
}

/*
    With the setting: the entry's extended attributes, on the open file \a fd or on what stands
    at \a parts. Those of the user namespace are kept to files and folders, where alone the
    kernel takes them; the others only root may set.
*/
void FolderUnpackJob::restoreAttributes(const TarFilter::FileInformations &info,
                                        const QByteArrayList &parts, int fd)
{
    if (!m_options.extendedAttributes || info.extendedAttributes.isEmpty())
        return;
    const bool takesUser = fd >= 0 || info.fileType == TarFilter::directory;
    UnpackDirectory::Attributes chosen;
    for (const auto &attribute : info.extendedAttributes) {
        const bool user = attribute.first.startsWith("user.");
        if (user ? takesUser : m_mayAnyAttribute)
            chosen.append(attribute);
    }
    if (chosen.isEmpty())
        return;
    const bool applied = fd >= 0 ? m_disk.setAttributesOfFile(fd, parts, chosen)
                                 : m_disk.setAttributesAt(parts, chosen);
    if (!applied)
        metadataFailed(info.fileName);
}

// The text for what the unpack directory refused, with paths as the caller gave the target.
bool FolderUnpackJob::failOnDisk(const TarFilter::FileInformations &info)
{
    const QString &name = info.fileName;
    const UnpackDirectory::Failure &failure = m_disk.failure();
    if (failure.problem == UnpackDirectory::Problem::Kept)
        return keptOnDisk(info);
    // The failing components, shown as the entry's name spells them (escapes and all).
    QStringList shown = QDir::cleanPath(name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    shown = shown.mid(0, failure.where.size());
    const QString path = shown.isEmpty() ? m_target
                                         : m_target + QLatin1Char('/') + shown.join(QLatin1Char('/'));
    const QString reason = failure.error != 0 ? qt_error_string(failure.error) : QString();
    const bool isLink =
            info.fileType == TarFilter::symbolicLink || info.fileType == TarFilter::hardLink;
    const auto onDisk = [&](Failure::Kind kind, Failure::Operation operation, const QString &text) {
        Failure result = systemFailure(failure.error, operation, path, text);
        if (kind != Failure::None)
            result.kind = kind;
        result.entry = name;
        return failEntry(result);
    };
    switch (failure.problem) {
    case UnpackDirectory::Problem::ThroughLink:
        return onDisk(Failure::ThroughLink, operationFor(info),
                      Compress::tr("Cannot unpack %1 through the symbolic link %2").arg(name, path));
    case UnpackDirectory::Problem::LinkMissing: {
        Failure missing = entryFailure(Failure::LinkTargetMissing, Failure::CreatingLink, info,
                                       Compress::tr("Hard link %1 names %2, which was not "
                                                    "unpacked before it")
                                               .arg(name, info.linkTarget));
        return failEntry(missing);
    }
    case UnpackDirectory::Problem::CreateFile:
        if (isLink) {
            return onDisk(Failure::None, Failure::CreatingLink,
                          Compress::tr("Error creating link %1 (%2)").arg(path, reason));
        }
        if (info.fileType == TarFilter::fifo || isDevice(info)) {
            return onDisk(Failure::None, Failure::CreatingFile,
                          Compress::tr("Error creating %1 (%2)").arg(path, reason));
        }
        return onDisk(Failure::None, Failure::CreatingFile,
                      Compress::tr("Error opening %1 for writing (%2)").arg(path, reason));
    case UnpackDirectory::Problem::CreateDirectory:
    case UnpackDirectory::Problem::LinkOutside:
    case UnpackDirectory::Problem::Metadata:
    case UnpackDirectory::Problem::Kept:
    case UnpackDirectory::Problem::None:
        break;
    }
    return onDisk(Failure::None, Failure::CreatingFolder,
                  Compress::tr("Error creating directory %1").arg(path));
}

// What stands at the entry's place stays, as the rule for existing files asks.
bool FolderUnpackJob::keptOnDisk(const TarFilter::FileInformations &info)
{
    const QString &name = info.fileName;
    const QString path = m_target + QLatin1Char('/') + QDir::cleanPath(name);
    if (m_options.existingFiles == Compress::KeepExisting) {
        Failure kept = systemFailure(EEXIST, operationFor(info), path,
                                     Compress::tr("Cannot unpack %1: it exists already").arg(name));
        kept.entry = name;
        // Not replacing is an error of the entry alone: the job goes on and fails at its end.
        countFailedEntry(kept);
        Q_EMIT m_job.q->entryFailed(kept);
        return true;
    }
    const QString reason = m_options.existingFiles == Compress::SkipExisting
            ? Compress::tr("exists already, not replaced")
            : Compress::tr("exists already and is not older, not replaced");
    TOV_LOG_INFO(m_job.m_logger) << "skipped " << name << ": " << reason;
    Q_EMIT m_job.q->entrySkipped(name, reason);
    Failure skipped = systemFailure(EEXIST, operationFor(info), path, reason);
    skipped.entry = name;
    m_job.reportSkipped(skipped);
    return true;
}

} // namespace TOV
