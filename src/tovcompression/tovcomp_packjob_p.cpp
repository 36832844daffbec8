// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_packjob_p.h"

#include "tovcomp_bzip2iodevice.h"
#include "tovcomp_tarfilter.h"

#include <TOVLogger/ITOVLogger.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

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
void listDirectory(ITOVLogger *logger, const QString &directory, bool recursive, bool storeLinks,
                   QSet<QString> *visited, QList<Compress::FileInformations> *result)
{
    TOV_LOG_DEBUG(logger) << "directoryFileList";
    const QDir dir(directory);
    if (dir.exists()) {
        const QString real = dir.canonicalPath();
        if (visited->contains(real)) {
            TOV_LOG_DEBUG(logger) << "visited before: " << directory;
            return;
        }
        visited->insert(real);
        TOV_LOG_DEBUG(logger) << "exists";
        const QDir::Filters filter =
                storeLinks ? QDir::Files | QDir::Dirs | QDir::System : QDir::Files;
        const QFileInfoList files = dir.entryInfoList(filter | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : files) {
            const bool link = info.isSymLink();
            if (storeLinks && !link && !info.isFile())
                continue;
            Compress::FileInformations fi;
            fi.inputFileName =
                    withoutDoubledSlashes(QFileInfo(dir, info.fileName()).absoluteFilePath());
            fi.bAbsInputPath = true;
            result->append(fi);
        }
    }
    if (recursive) {
        TOV_LOG_DEBUG(logger) << "recursive";
        const QDir::Filters filter = QDir::Dirs | QDir::NoDotAndDotDot
                | (storeLinks ? QDir::NoSymLinks : QDir::Filters());
        const QStringList subdirectories = dir.entryList(filter);
        for (const QString &name : subdirectories)
            listDirectory(logger, directory + QLatin1Char('/') + name, true, storeLinks, visited,
                          result);
    }
    TOV_LOG_DEBUG(logger) << "done";
}

} // namespace

QList<Compress::FileInformations> listDirectoryTree(ITOVLogger *logger, const QString &directory,
                                                    bool recursive, bool storeLinks)
{
    QList<Compress::FileInformations> result;
    QSet<QString> visited;
    listDirectory(logger, directory, recursive, storeLinks, &visited, &result);
    return result;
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
    , m_destRoot(destRootDir)
{ }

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

    if (!m_destRoot.endsWith(QLatin1Char('/')))
        m_destRoot += QLatin1Char('/');
    m_progress.maxCount = m_files.size() + m_memFiles.size();
    TOV_LOG_DEBUG(logger) << "destRootDir = " << m_destRoot
                          << ", maxCount = " << m_progress.maxCount;

    bzip.emplace(m_device, BZip2IODevice::DefaultBlockSize);
    bzip->setThreadCount(m_options.threadCount);
    m_job.publish(nullptr, &*bzip);
    if (!bzip->open(QIODevice::WriteOnly))
        return m_job.fail(bzip->failure());

    const auto readCallback = [this, logger](qint64 left) {
        TOV_LOG_DEBUG(logger) << "readCallback: count = " << m_progress.count
                              << ", currentFileName = " << m_progress.currentFileName
                              << ", left = " << left;
        Q_EMIT m_job.q->compressInfoEx(m_progress.maxCount, m_progress.count,
                                       m_progress.currentFileSize,
                                       m_progress.currentFileSize - left,
                                       m_progress.currentFileName, m_progress.bytesTotal);
    };
    tar.emplace(&*bzip, readCallback);
    tar->setStoreLinks(m_options.storeLinks);
    m_job.publish(&*tar, &*bzip);

    // Each file is looked at once, here: the look gives the total, and its entry's header.
    m_looks.reserve(m_files.size());
    for (const Compress::FileInformations &fi : m_files) {
        if (m_job.aborted())
            return false;
        m_looks.append(tar->lookAt(inputPath(m_filesRootDir, fi)));
        m_progress.bytesTotal += dataSize(m_looks.constLast());
    }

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
    if (!finishArchive(*tar, *bzip))
        return false;

    m_job.m_c_sizeInfo.compressedSize = m_device->size();
    TOV_LOG_DEBUG(logger) << "compressed size = " << m_job.m_c_sizeInfo.compressedSize;
    TOV_LOG_DEBUG(logger) << "DONE!";
    return true;
}

// One directory entry per component of the archive root, each ending in '/'.
bool PackJob::writeRootEntries(TarFilter &tar)
{
    const QStringList parts = m_destRoot.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString curPath;
    for (const QString &part : parts) {
        if (m_job.aborted())
            return false;
        curPath += part + QLatin1Char('/');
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
    }
    if (written)
        return true;
    // A failure of the entry names it; one of the archive's device does not.
    Failure failure = tar.lastFailure();
    if (failure.operation != Failure::WritingArchive || failure.kind == Failure::TooLong
        || failure.kind == Failure::TooLarge) {
        if (failure.entry.isEmpty())
            failure.entry = inMemory ? fi.inputFileName : m_destRoot + (fi.outputFileName.isEmpty() ? fi.inputFileName : fi.outputFileName);
        if (failure.path.isEmpty() && !inMemory)
            failure.path = inputPath(m_filesRootDir, fi);
    }
    return m_job.failWriting(m_device, failure);
}

// The end blocks, the end of the compressed stream, and the caller's file flushed.
bool PackJob::finishArchive(TarFilter &tar, BZip2IODevice &bzip)
{
    // The last blocks reach the caller's device only here: a full disk shows at this point.
    TOV_LOG_DEBUG(m_job.m_logger) << "writing eos";
    if (!tar.writeEOS())
        return m_job.failWriting(m_device, tar.lastFailure());
    TOV_LOG_DEBUG(m_job.m_logger) << "closing bzip";
    bzip.close();
    if (bzip.error())
        return m_job.failWriting(m_device, bzip.failure());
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
