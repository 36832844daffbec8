// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_compress.h"

#include "tovcomp_folderunpackjob_p.h"
#include "tovcomp_job_p.h"
#include "tovcomp_packjob_p.h"
#include "tovcomp_threadcheck_p.h"
#include "tovcomp_unpackjob_p.h"

#include <TOVLogger/ITOVLogger.h>

#include <QtCore/QDir>
#include <QtCore/QTimer>

#include <algorithm>

namespace TOV {

namespace {

constexpr int HeartbeatInterval = 1000; // ms
// Owner and group numbers are 32 bits wide, in the system as in the archive's reading.
constexpr qint64 MaximumEntryId = 0xffffffff;

// Written through Qt's warning channel without a source location.
void qtWarning(const char *text)
{
    QMessageLogger().warning("%s", text);
}

} // namespace

Compress::Compress(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<CompressPrivate>(this))
{
    TOV_LOG_DEBUG(d->m_logger) << "c_tor";
    auto *heartbeat = new QTimer(this);
    heartbeat->setInterval(HeartbeatInterval);
    connect(heartbeat, &QTimer::timeout, this, [] { qtWarning("still alive ..."); });
    heartbeat->start();
}

Compress::~Compress()
{
    qtWarning("## COMPRESS DTOR!!!!");
    TOV_LOG_DEBUG(d->m_logger) << "~";
    abort();
    d->waitForJob();
    TOV_LOG_DEBUG(d->m_logger) << "~ finished";
}

void Compress::reset()
{
    d->reset();
}

bool Compress::success() const
{
    return d->success();
}

bool Compress::waitForFinished()
{
    TOV_LOG_DEBUG(d->m_logger) << "waitForFinished...";
    d->waitForJob();
    TOV_LOG_DEBUG(d->m_logger) << "waitForFinished... done!";
    return success();
}

bool Compress::isRunning() const
{
    return d->isRunning();
}

QString Compress::errorString() const
{
    return d->errorString();
}

Failure Compress::failure() const
{
    return d->failure();
}

Compress::SizeInfo Compress::sizeInfo() const
{
    TOV_TAKE_OVER(this);
    return d->m_c_sizeInfo;
}

void Compress::abort()
{
    d->abort();
}

void Compress::setMemoryLimit(qint64 bytes)
{
    d->m_memoryLimit = bytes;
}

qint64 Compress::memoryLimit() const
{
    return d->m_memoryLimit;
}

void Compress::setTarCompatible(bool on)
{
    d->m_tarCompatible = on;
}

bool Compress::tarCompatible() const
{
    return d->m_tarCompatible;
}

void Compress::setRestoreMetadata(bool on)
{
    d->m_restoreMetadata = on;
}

bool Compress::restoreMetadata() const
{
    return d->m_restoreMetadata;
}

void Compress::setExactPermissions(bool on)
{
    d->m_exactPermissions = on;
}

bool Compress::exactPermissions() const
{
    return d->m_exactPermissions;
}

void Compress::setRestoreOwners(bool on)
{
    d->m_restoreOwners = on;
}

bool Compress::restoreOwners() const
{
    return d->m_restoreOwners;
}

void Compress::setKeepUnpackTimes(bool on)
{
    d->m_keepUnpackTimes = on;
}

bool Compress::keepUnpackTimes() const
{
    return d->m_keepUnpackTimes;
}

void Compress::setExistingFiles(ExistingFiles rule)
{
    d->m_existingFiles = rule;
}

Compress::ExistingFiles Compress::existingFiles() const
{
    return d->m_existingFiles;
}

void Compress::setStripComponents(int count)
{
    d->m_stripComponents = std::max(count, 0);
}

int Compress::stripComponents() const
{
    return d->m_stripComponents;
}

void Compress::setKeepGoing(bool on)
{
    d->m_keepGoing = on;
}

bool Compress::keepGoing() const
{
    return d->m_keepGoing;
}

void Compress::setSelection(const QStringList &names)
{
    d->m_selection = names;
}

QStringList Compress::selection() const
{
    return d->m_selection;
}

void Compress::setWildcards(bool on)
{
    d->m_wildcards = on;
}

bool Compress::wildcards() const
{
    return d->m_wildcards;
}

void Compress::setExcludePatterns(const QStringList &patterns)
{
    d->m_excludePatterns = patterns;
}

QStringList Compress::excludePatterns() const
{
    return d->m_excludePatterns;
}

void Compress::setSpecialFiles(bool on)
{
    d->m_specialFiles = on;
}

bool Compress::specialFiles() const
{
    return d->m_specialFiles;
}

void Compress::setExtendedAttributes(bool on)
{
    d->m_extendedAttributes = on;
}

bool Compress::extendedAttributes() const
{
    return d->m_extendedAttributes;
}

void Compress::setStoreLinks(bool on)
{
    d->m_storeLinks = on;
}

bool Compress::storeLinks() const
{
    return d->m_storeLinks;
}

void Compress::setThreadCount(int count)
{
    d->m_threadCount = count;
}

int Compress::threadCount() const
{
    return d->m_threadCount;
}

void Compress::setCompression(Compression compression)
{
    d->m_compression = compression;
}

Compress::Compression Compress::compression() const
{
    return d->m_compression;
}

void Compress::setCompressionLevel(int level)
{
    d->m_compressionLevel = std::clamp(level, 1, DefaultCompressionLevel);
}

int Compress::compressionLevel() const
{
    return d->m_compressionLevel;
}

void Compress::setLibbz2Writer(bool on)
{
    d->m_libbz2Writer = on;
}

bool Compress::libbz2Writer() const
{
    return d->m_libbz2Writer;
}

void Compress::setDetectCompression(bool on)
{
    d->m_detectCompression = on;
}

bool Compress::detectCompression() const
{
    return d->m_detectCompression;
}

void Compress::setEntryTime(qint64 seconds, EntryTimeRule rule)
{
    using Overrides = TarFilter::HeaderOverrides;
    d->m_headerOverrides.time = seconds;
    d->m_headerOverrides.timeRule = rule == SetEntryTimes ? Overrides::SetTime
            : rule == ClampEntryTimes                     ? Overrides::ClampTime
                                                          : Overrides::KeepTime;
}

qint64 Compress::entryTime() const
{
    return d->m_headerOverrides.time;
}

Compress::EntryTimeRule Compress::entryTimeRule() const
{
    using Overrides = TarFilter::HeaderOverrides;
    switch (d->m_headerOverrides.timeRule) {
    case Overrides::SetTime:
        return SetEntryTimes;
    case Overrides::ClampTime:
        return ClampEntryTimes;
    case Overrides::KeepTime:
        break;
    }
    return KeepEntryTimes;
}

void Compress::setEntryOwner(const QString &name, qint64 id)
{
    d->m_headerOverrides.userName = name;
    d->m_headerOverrides.uid = std::clamp<qint64>(id, -1, MaximumEntryId);
}

QString Compress::entryOwnerName() const
{
    return d->m_headerOverrides.userName;
}

qint64 Compress::entryOwnerId() const
{
    return d->m_headerOverrides.uid;
}

void Compress::setEntryGroup(const QString &name, qint64 id)
{
    d->m_headerOverrides.groupName = name;
    d->m_headerOverrides.gid = std::clamp<qint64>(id, -1, MaximumEntryId);
}

QString Compress::entryGroupName() const
{
    return d->m_headerOverrides.groupName;
}

qint64 Compress::entryGroupId() const
{
    return d->m_headerOverrides.gid;
}

void Compress::setEntryModeChange(quint32 clearBits, quint32 setBits)
{
    d->m_headerOverrides.modeClearBits = clearBits & 07777;
    d->m_headerOverrides.modeSetBits = setBits & 07777;
}

quint32 Compress::entryModeClearBits() const
{
    return d->m_headerOverrides.modeClearBits;
}

quint32 Compress::entryModeSetBits() const
{
    return d->m_headerOverrides.modeSetBits;
}

void Compress::setNumericOwner(bool on)
{
    d->m_headerOverrides.numericOwner = on;
}

bool Compress::numericOwner() const
{
    return d->m_headerOverrides.numericOwner;
}

QList<Compress::FileInformations> Compress::directoryFileList(const QString &directory,
                                                              bool recursive)
{
    return listDirectoryTree(d->m_logger, directory, recursive, d->m_storeLinks);
}

void Compress::compress(QIODevice *device, const QString &sourceDir, const QString &destRootDir)
{
    TOV_LOG_DEBUG(d->m_logger) << "compress #1 source dir: " << sourceDir
                               << ", destRootDir: " << destRootDir;
    if (d->refuseWhileRunning())
        return;
    reset();
    // Entry names are cut from the listed paths by length, so the root must be spelt as they are.
    const QString root = QDir::cleanPath(QDir(sourceDir).absolutePath());
    PackWalk walk;
    walk.storeLinks = d->m_storeLinks;
    walk.specialFiles = d->m_specialFiles;
    walk.excluded = packExclusion(d->m_excludePatterns, root, destRootDir);
    QList<FileInformations> list = listDirectoryTree(d->m_logger, root, walk);
    const qsizetype prefix = root.size() + (root.endsWith(QLatin1Char('/')) ? 0 : 1);
    for (FileInformations &fi : list) {
        fi.inputFileName = fi.inputFileName.mid(prefix);
        fi.bAbsInputPath = false;
        TOV_LOG_DEBUG(d->m_logger) << "fi: ifm = " << fi.inputFileName
                                   << ", abs = " << fi.bAbsInputPath;
    }
    TOV_LOG_DEBUG(d->m_logger) << "FI list size: " << list.size();
    compress(device, root, list, QList<FileInformations>(), destRootDir);
}

void Compress::compress(QIODevice *device, const QString &filesRootDir,
                        const QList<FileInformations> &files,
                        const QList<FileInformations> &memFiles, const QString &destRootDir)
{
    TOV_LOG_DEBUG(d->m_logger) << "compress #2";
    d->launch([job = d.get(), options = d->options(), device, filesRootDir, files, memFiles,
               destRootDir] {
        return job->_compress(options, device, filesRootDir, files, memFiles, destRootDir);
    });
}

void Compress::uncompress(QIODevice *device, const QString &dir)
{
    TOV_LOG_DEBUG(d->m_logger) << "uncompress #1";
    d->launch([job = d.get(), options = d->options(), device, dir] {
        return job->_uncompressDirectory(options, device, dir);
    });
}

void Compress::list(QIODevice *device)
{
    TOV_LOG_DEBUG(d->m_logger) << "list";
    d->launch([job = d.get(), options = d->options(), device] {
        return job->_list(options, device);
    });
}

void Compress::compressPaths(QIODevice *device, const QString &rootDir, const QStringList &paths,
                             const QString &destRootDir)
{
    TOV_LOG_DEBUG(d->m_logger) << "compressPaths";
    d->launch([job = d.get(), options = d->options(), device, rootDir, paths, destRootDir] {
        return job->_compressPaths(options, device, rootDir, paths, destRootDir);
    });
}

void Compress::uncompressToDevice(QIODevice *device, QIODevice *output)
{
    TOV_LOG_DEBUG(d->m_logger) << "uncompressToDevice";
    d->launch([job = d.get(), options = d->options(), device, output] {
        return job->_uncompressToDevice(options, device, output);
    });
}

void Compress::uncompress(QIODevice *device)
{
    TOV_LOG_DEBUG(d->m_logger) << "uncompress #2!";
    d->launch([job = d.get(), options = d->options(), device] {
        return job->_uncompressBuffer(options, device);
    });
}

// The job bodies, each on the pool's thread.
bool CompressPrivate::_compress(const JobOptions &options, QIODevice *device,
                                const QString &filesRootDir,
                                const QList<Compress::FileInformations> &files,
                                const QList<Compress::FileInformations> &memFiles,
                                const QString &destRootDir)
{
    return PackJob(*this, options, device, filesRootDir, files, memFiles, destRootDir).run();
}

bool CompressPrivate::_uncompressDirectory(const JobOptions &options, QIODevice *device,
                                           const QString &dir)
{
    return FolderUnpackJob(*this, options, device, dir).run();
}

bool CompressPrivate::_uncompressBuffer(const JobOptions &options, QIODevice *device)
{
    return BufferUnpackJob(*this, options, device).run();
}

bool CompressPrivate::_list(const JobOptions &options, QIODevice *device)
{
    return ListJob(*this, options, device).run();
}

bool CompressPrivate::_compressPaths(const JobOptions &options, QIODevice *device,
                                     const QString &rootDir, const QStringList &paths,
                                     const QString &destRootDir)
{
    const QString root = QDir::cleanPath(QDir(rootDir).absolutePath());
    PackJob job(*this, options, device, root, {}, {}, destRootDir);
    return job.addPaths(paths) && job.run();
}

bool CompressPrivate::_uncompressToDevice(const JobOptions &options, QIODevice *device,
                                          QIODevice *output)
{
    return DeviceUnpackJob(*this, options, device, output).run();
}

} // namespace TOV
