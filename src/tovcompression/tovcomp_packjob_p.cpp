// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_packjob_p.h"

#include "tovcomp_bzip2iodevice.h"
#include "tovcomp_failure_p.h"
#include "tovcomp_namefilter_p.h"
#include "tovcomp_tarfilter.h"
#include "tovcomp_tarformat_p.h"

#include <TOVLogger/ITOVLogger.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <sys/stat.h>

#include <cstring>
#include <optional>

namespace TOV {

namespace {

// The path a file entry is read from.
QString inputPath(const QString &filesRootDir, const Compress::FileInformations &fi)
{
    return fi.bAbsInputPath ? fi.inputFileName : filesRootDir + QLatin1Char('/') + fi.inputFileName;
}

// What a file entry puts into the archive: a folder in the list is an entry without data, and
// so is a link stored as one.
qint64 dataSize(const TarFilter::FileStatus &look)
{
    return look.isRegularFile() ? look.size : 0;
}

QString withoutDoubledSlashes(QString path)
{
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

// Depth first; each real directory once, so that a cycle of symbolic links ends. Storing links,
// a link is an entry of its own (also a broken one) and a linked folder is not entered.
void listDirectory(ITOVLogger *logger, const QString &directory, bool recursive,
                   const PackWalk &walk, QSet<QString> *visited,
                   QList<Compress::FileInformations> *result)
{
    TOV_LOG_DEBUG(logger) << "directoryFileList";
    const bool storeLinks = walk.storeLinks;
    const QDir dir(directory);
    if (dir.exists()) {
        const QString real = dir.canonicalPath();
        if (visited->contains(real)) {
            TOV_LOG_DEBUG(logger) << "visited before: " << directory;
            return;
        }
        visited->insert(real);
        TOV_LOG_DEBUG(logger) << "exists";
        // System brings named pipes, devices and sockets, and broken links.
        const QDir::Filters filter = storeLinks ? QDir::Files | QDir::Dirs | QDir::System
                : walk.specialFiles             ? QDir::Files | QDir::System
                                                : QDir::Files;
        const QFileInfoList files = dir.entryInfoList(filter | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : files) {
            const bool link = info.isSymLink();
            if (storeLinks && !link && (info.isDir() || (!info.isFile() && !walk.specialFiles)))
                continue;
            // Followed links: a folder is walked below, a broken one is nothing to pack.
            if (!storeLinks && walk.specialFiles && (info.isDir() || !info.exists()))
                continue;
            const QString path =
                    withoutDoubledSlashes(QFileInfo(dir, info.fileName()).absoluteFilePath());
            if (walk.excluded && walk.excluded(path))
                continue;
            Compress::FileInformations fi;
            fi.inputFileName = path;
            fi.bAbsInputPath = true;
            result->append(fi);
        }
    }
    if (recursive) {
        TOV_LOG_DEBUG(logger) << "recursive";
        const QDir::Filters filter = QDir::Dirs | QDir::NoDotAndDotDot
                | (storeLinks ? QDir::NoSymLinks : QDir::Filters());
        const QStringList subdirectories = dir.entryList(filter);
        for (const QString &name : subdirectories) {
            const QString path = directory + QLatin1Char('/') + name;
            if (walk.excluded && walk.excluded(withoutDoubledSlashes(path)))
                continue;
            listDirectory(logger, path, true, walk, visited, result);
        }
    }
    TOV_LOG_DEBUG(logger) << "done";
}

// The archive root as entry names start: empty, or ending in one '/'.
QString destinationPrefix(const QString &destRootDir)
{
    return destRootDir.endsWith(QLatin1Char('/')) ? destRootDir
                                                  : destRootDir + QLatin1Char('/');
}

} // namespace

QList<Compress::FileInformations> listDirectoryTree(ITOVLogger *logger, const QString &directory,
                                                    bool recursive, bool storeLinks)
{
    QList<Compress::FileInformations> result;
    QSet<QString> visited;
    PackWalk walk;
    walk.storeLinks = storeLinks;
    listDirectory(logger, directory, recursive, walk, &visited, &result);
    return result;
}

QList<Compress::FileInformations> listDirectoryTree(ITOVLogger *logger, const QString &directory,
                                                    const PackWalk &walk)
{
    QList<Compress::FileInformations> result;
    QSet<QString> visited;
    listDirectory(logger, directory, true, walk, &visited, &result);
    return result;
}

std::function<bool(const QString &)> packExclusion(const QStringList &patterns,
                                                   const QString &root,
                                                   const QString &destRootDir)
{
    const NameFilter filter(QStringList(), false, patterns);
    if (filter.passesAll())
        return {};
    const qsizetype prefix = root.size() + (root.endsWith(QLatin1Char('/')) ? 0 : 1);
    const QString destination = destinationPrefix(destRootDir);
    return [filter, prefix, destination](const QString &path) {
        return filter.excludes(Tar::storedName(destination + path.mid(prefix)));
    };
}

PackJob::PackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
                 const QString &filesRootDir, const QList<Compress::FileInformations> &files,
                 const QList<Compress::FileInformations> &memFiles, const QString &destRootDir)
    : m_job(job)
    , m_options(options)
    , m_device(device)
    , m_filesRootDir(filesRootDir)
    , m_files(files)
    , m_memFiles(memFiles)
    , m_destRoot(destinationPrefix(destRootDir))
{ }

QString PackJob::outputName(const Compress::FileInformations &fi) const
{
    return m_destRoot + (fi.outputFileName.isEmpty() ? fi.inputFileName : fi.outputFileName);
}

void PackJob::countFailedEntry(const Failure &failure)
{
    TOV_LOG_ERROR(m_job.m_logger) << "entry failed: " << failure.text;
    if (m_failedEntries++ == 0) {
        m_firstFailedEntry = failure;
        m_firstFailedEntry.failsJob = true;
    }
    Q_EMIT m_job.q->entryFailed(failure);
}

bool PackJob::addPaths(const QStringList &paths)
{
    const QString &root = m_filesRootDir;
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    PackWalk walk;
    walk.storeLinks = m_options.storeLinks;
    walk.specialFiles = m_options.specialFiles;
    walk.excluded = packExclusion(m_options.excludePatterns, root, m_destRoot);
    // A file reached twice, named or through a folder, is packed under its first name once.
    QSet<QString> names;
    QSet<QString> visited;
    const auto add = [this, &names, &rootPrefix](const QString &path) {
        const QString name = path.mid(rootPrefix.size());
        if (names.contains(name))
            return;
        names.insert(name);
        Compress::FileInformations fi;
        fi.inputFileName = path;
        fi.outputFileName = name;
        fi.bAbsInputPath = true;
        m_files.append(fi);
    };
    for (const QString &given : paths) {
        if (m_job.aborted())
            return false;
        const QString path = QDir::cleanPath(QDir::isAbsolutePath(given)
                                                     ? given
                                                     : rootPrefix + given);
        if (path != root && !path.startsWith(rootPrefix)) {
            Failure failure = makeFailure(Failure::UnsafeName, Failure::OpeningFile,
                                          Compress::tr("%1 is not below %2").arg(given, root));
            failure.path = path;
            return m_job.fail(failure);
        }
        if (path != root && walk.excluded && walk.excluded(path))
            continue;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status;
        const int looked = m_options.storeLinks ? ::lstat(encoded.constData(), &status)
                                                : ::stat(encoded.constData(), &status);
        if (looked != 0) {
            const int error = errno;
            Failure failure = systemFailure(
                    error, Failure::OpeningFile, path,
                    error == ENOENT ? QStringLiteral("File %1 does not exist").arg(path)
                                    : QStringLiteral("Cannot look at %1 (%2)")
                                              .arg(path, QString::fromLocal8Bit(
                                                                 std::strerror(error))));
            failure.entry = TarFilter::decodedName(
                    Tar::storedName(m_destRoot + path.mid(rootPrefix.size())));
            if (!m_options.keepGoing)
                return m_job.fail(failure);
            countFailedEntry(failure);
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            add(path);
            continue;
        }
        QList<Compress::FileInformations> found;
        listDirectory(m_job.m_logger, path, true, walk, &visited, &found);
        for (const Compress::FileInformations &fi : found)
            add(fi.inputFileName);
    }
    return true;
}

void PackJob::leaveOut()
{
    const NameFilter exclusion(QStringList(), false, m_options.excludePatterns);
    for (qsizetype i = 0; i < m_files.size();) {
        const QString name = outputName(m_files.at(i));
        const bool socket = m_options.specialFiles && S_ISSOCK(m_looks.at(i).mode)
                && m_looks.at(i).error == 0;
        if (socket) {
            // As tar: a warning, not a failure.
            const QString path = inputPath(m_filesRootDir, m_files.at(i));
            TOV_LOG_WARNING(m_job.m_logger) << path << ": socket ignored";
            Q_EMIT m_job.q->warning(Compress::tr("%1: socket ignored").arg(path));
        }
        if (socket || exclusion.excludes(Tar::storedName(name))) {
            m_files.removeAt(i);
            m_looks.removeAt(i);
        } else {
            ++i;
        }
    }
}

bool PackJob::run()
{
    ITOVLogger *const logger = m_job.m_logger;
    // Declared before the guard, so that the guard unpublishes them before they die.
    std::optional<BZip2IODevice> bzip;
    std::optional<TarFilter> tar;
    const auto unpublish = qScopeGuard([this, logger] {
        TOV_LOG_DEBUG(logger) << "Pack job: releasing the codec";
        m_job.publish(nullptr, nullptr);
    });

    if (!m_device || !m_device->isWritable())
        return m_job.fail(Failure::InvalidDevice, Failure::WritingArchive,
                          Compress::tr("Device is not writeable"));


    // Plain tar goes to the caller's device as it is.
    QIODevice *archive = m_device;
    if (m_options.compression == Compress::Bzip2) {
        bzip.emplace(m_device, m_options.compressionLevel);
        bzip->setThreadCount(m_options.threadCount);
        bzip->setLibbz2Writer(m_options.libbz2Writer);
        m_job.publish(nullptr, &*bzip);
        if (!bzip->open(QIODevice::WriteOnly))
            return m_job.fail(bzip->failure());
        archive = &*bzip;
    }

    const auto readCallback = [this, logger](qint64 left) {
        TOV_LOG_DEBUG(logger) << "readCallback: count = " << m_progress.count
                              << ", currentFileName = " << m_progress.currentFileName
                              << ", left = " << left;
        Q_EMIT m_job.q->compressInfoEx(m_progress.maxCount, m_progress.count,
                                       m_progress.currentFileSize,
                                       m_progress.currentFileSize - left,
                                       m_progress.currentFileName, m_progress.bytesTotal);
    };
    tar.emplace(archive, readCallback);
    tar->setStoreLinks(m_options.storeLinks);
    tar->setHeaderOverrides(m_options.headerOverrides);
    tar->setGnuHeaders(m_options.tarCompatible);
    tar->setSpecialFiles(m_options.specialFiles);
    tar->setExtendedAttributes(m_options.extendedAttributes);
    tar->setPadShortFiles(m_options.keepGoing);
    m_job.publish(&*tar, bzip ? &*bzip : nullptr);

    // Each file is looked at once, here: the look gives the total, and its entry's header.
    m_looks.reserve(m_files.size());
    for (const Compress::FileInformations &fi : m_files) {
        if (m_job.aborted())
            return false;
        m_looks.append(tar->lookAt(inputPath(m_filesRootDir, fi)));
    }
    leaveOut();
    for (const TarFilter::FileStatus &look : std::as_const(m_looks))
        m_progress.bytesTotal += dataSize(look);
    m_progress.maxCount = m_files.size() + m_memFiles.size();
    TOV_LOG_DEBUG(logger) << "destRootDir = " << m_destRoot
                          << ", maxCount = " << m_progress.maxCount;

    if (!writeRootEntries(*tar))
        return false;
    m_job.m_c_sizeInfo.realSize = 0;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        if (!packEntry(*tar, m_files.at(i), &m_looks.at(i)))
            return false;
    }
    for (const Compress::FileInformations &fi : m_memFiles) {
        if (!packEntry(*tar, fi, nullptr))
            return false;
    }
    if (!finishArchive(*tar, bzip ? &*bzip : nullptr))
        return false;

    m_job.m_c_sizeInfo.compressedSize = m_device->size();
    TOV_LOG_DEBUG(logger) << "compressed size = " << m_job.m_c_sizeInfo.compressedSize;
    TOV_LOG_DEBUG(logger) << "DONE!";
    return m_job.failForEntries(m_firstFailedEntry, m_failedEntries);
}

// One directory entry per component of the archive root, each ending in '/'.
bool PackJob::writeRootEntries(TarFilter &tar)
{
    const QStringList parts = m_destRoot.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const NameFilter exclusion(QStringList(), false, m_options.excludePatterns);
    QString curPath;
    for (const QString &part : parts) {
        if (m_job.aborted())
            return false;
        curPath += part + QLatin1Char('/');
        if (exclusion.excludes(Tar::storedName(curPath)))
            continue;
        TOV_LOG_DEBUG(m_job.m_logger) << "root entry " << curPath;
        const bool written = m_filesRootDir.isEmpty() ? tar.addData(curPath, QByteArray(), true)
                                                      : tar.addFile(m_filesRootDir, curPath);
        if (!written)
            return m_job.failWriting(m_device, tar.lastFailure());
    }
    return true;
}

// A file from disk, named below the root, or a memory buffer under its own name.
bool PackJob::packEntry(TarFilter &tar, const Compress::FileInformations &fi,
                        const TarFilter::FileStatus *look)
{
    const bool inMemory = !look;
    ITOVLogger *const logger = m_job.m_logger;
    TOV_LOG_DEBUG(logger) << (inMemory ? "(mem) file = " : "file = ") << fi.inputFileName;
    ++m_progress.count;
    Q_EMIT m_job.q->compressInfo(m_progress.maxCount, m_progress.count, fi.inputFileName);
    if (m_job.aborted())
        return false;
    bool written;
    if (inMemory) {
        m_progress.currentFileName = fi.inputFileName;
        m_progress.currentFileSize = fi.data.size();
        m_job.m_c_sizeInfo.realSize += m_progress.currentFileSize;
        written = tar.addData(fi.inputFileName, fi.data, false);
    } else {
        const QString in = inputPath(m_filesRootDir, fi);
        const QString out =
                m_destRoot + (fi.outputFileName.isEmpty() ? fi.inputFileName : fi.outputFileName);
        TOV_LOG_DEBUG(logger) << "in = " << in << ", out = " << out;
        m_progress.currentFileName = in.mid(in.lastIndexOf(QLatin1Char('/')) + 1);
        m_progress.currentFileSize = dataSize(*look);
        m_job.m_c_sizeInfo.realSize += m_progress.currentFileSize;
        written = tar.addFile(in, out, *look);
        if (written && tar.fileChanged()) {
            TOV_LOG_WARNING(logger) << in << ": file changed as we read it";
            Q_EMIT m_job.q->fileChanged(in);
        }
        // Padded to its header's size: the archive is whole, the entry is not.
        if (written && tar.paddedFile().isFailure()) {
            Failure padded = tar.paddedFile();
            padded.entry = out;
            countFailedEntry(padded);
        }
    }
    if (written)
        return true;
    // A failure of the entry names it; one of the archive's device does not.
    Failure failure = tar.lastFailure();
    const bool ofEntry = failure.operation != Failure::WritingArchive
            || failure.kind == Failure::TooLong || failure.kind == Failure::TooLarge;
    if (ofEntry) {
        if (failure.entry.isEmpty())
            failure.entry = inMemory ? fi.inputFileName : outputName(fi);
        if (failure.path.isEmpty() && !inMemory)
            failure.path = inputPath(m_filesRootDir, fi);
    }
    // Going on, a file whose header was not written yet is left out.
    const bool beforeHeader = failure.operation == Failure::OpeningFile
            || failure.kind == Failure::TooLong || failure.kind == Failure::TooLarge;
    if (m_options.keepGoing && ofEntry && beforeHeader && !m_job.aborted()) {
        countFailedEntry(failure);
        return true;
    }
    return m_job.failWriting(m_device, failure);
}

// The end blocks, the end of the compressed stream, and the caller's file flushed.
bool PackJob::finishArchive(TarFilter &tar, BZip2IODevice *bzip)
{
    // The last blocks reach the caller's device only here: a full disk shows at this point.
    TOV_LOG_DEBUG(m_job.m_logger) << "writing eos";
    if (!tar.writeEOS())
        return m_job.failWriting(m_device, tar.lastFailure());
    if (bzip) {
        TOV_LOG_DEBUG(m_job.m_logger) << "closing bzip";
        bzip->close();
        if (bzip->error())
            return m_job.failWriting(m_device, bzip->failure());
    }
    // A buffered file would hide a failing write until its owner closes it.
    if (auto *file = qobject_cast<QFileDevice *>(m_device); file && !file->flush()) {
        Failure failure;
        failure.kind = Failure::WriteError;
        failure.operation = Failure::WritingArchive;
        failure.reason = file->errorString();
        failure.text = file->errorString();
        return m_job.failWriting(m_device, failure);
    }
    // An abort that reached the bzip2 device left the stream without its end.
    return !m_job.aborted();
}

} // namespace TOV
