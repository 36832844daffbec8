// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_compress.h"

#include "tovcomp_bzip2iodevice.h"
#include "tovcomp_tarfilter.h"
#include "tovcomp_threadcheck_p.h"
#include "tovcomp_unpackdir_p.h"

#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureInterface>
#include <QtCore/QFutureWatcher>
#include <QtCore/QRunnable>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

namespace TOV {

namespace {

constexpr int HeartbeatInterval = 1000; // ms
constexpr int MemoryShareOfUnpack = 4; // the default memory bound: a quarter of the machine's

qint64 defaultMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return -1;
    return qint64(pages) * pageSize / MemoryShareOfUnpack;
}

// Written through Qt's warning channel without a source location.
void qtWarning(const char *text)
{
    QMessageLogger().warning("%s", text);
}

// The path a file entry is read from.
QString inputPath(const QString &filesRootDir, const Compress::FileInformations &fi)
{
    return fi.bAbsInputPath ? fi.inputFileName : filesRootDir + QLatin1Char('/') + fi.inputFileName;
}

// What a file entry puts into the archive: a folder in the list is an entry without data, and
// so is a link stored as one.
qint64 dataSize(const QFileInfo &info, bool storeLinks)
{
    if (storeLinks && info.isSymLink())
        return 0;
    return info.isDir() ? 0 : info.size();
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
    Decompressed bytes read on after the tar end to meet the stream's own end. Tar pads its last
    record (10 KiB for GNU tar, a few MiB at most with a large blocking factor); a few kilobytes
    of bzip2 can hold gigabytes of zeros more, which would take minutes to read through.
*/
constexpr qint64 ReadOnAfterEnd = 8 * 1024 * 1024;

enum class StreamEnd { Reached, Failed, NotReached };

// Reads and drops what is left of the bzip2 stream, up to ReadOnAfterEnd bytes.
StreamEnd readToStreamEnd(QIODevice &bzip)
{
    constexpr qint64 ChunkSize = 64 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (qint64 done = 0; done <= ReadOnAfterEnd;) {
        const qint64 got = bzip.read(chunk.data(), ChunkSize);
        if (got == 0)
            return StreamEnd::Reached;
        if (got < 0)
            return StreamEnd::Failed;
        done += got;
    }
    return StreamEnd::NotReached;
}

/*
    A damaged block hands out its bytes before its check sum is read, so the tar reader may fail
    on them first: reading on through the rest of that block lets the compressed stream give
    its own reason. A block decodes to at most about 46 MB.
*/
void readOnForDamage(QIODevice &bzip)
{
    constexpr qint64 ChunkSize = 64 * 1024;
    constexpr qint64 Bound = 64 * 1024 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (qint64 done = 0; done < Bound;) {
        const qint64 got = bzip.read(chunk.data(), ChunkSize);
        if (got <= 0)
            return;
        done += got;
    }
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

// An account's id by name, from the system's user or group database; -1 when unknown.
template <typename Entry>
int idByName(const QString &name, int (*lookup)(const char *, Entry *, char *, size_t, Entry **),
             unsigned int Entry::*id)
{
    constexpr qsizetype BufferSize = 16 * 1024;
    if (name.isEmpty())
        return -1;
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    Entry entry;
    Entry *found = nullptr;
    if (lookup(name.toLocal8Bit().constData(), &entry, buffer.data(), size_t(buffer.size()), &found)
                != 0
        || !found)
        return -1;
    return int(found->*id);
}

// What of an entry's mode, time and owner an unpack applies, as tar -x does.
class MetadataPlan
{
public:
    MetadataPlan(bool exactPermissions, bool restoreOwners)
        : m_umask(exactPermissions ? 0 : currentUmask())
        , m_owners(restoreOwners && ::geteuid() == 0)
    { }

    UnpackDirectory::Metadata forEntry(const TarFilter::FileInformations &info)
    {
        constexpr mode_t PermissionBits = 07777;
        constexpr long NanosecondsPerSecond = 1000000000;
        UnpackDirectory::Metadata metadata;
        mode_t mode = mode_t(info.mode) & PermissionBits & ~m_umask;
        // Set-id bits belong to the owner: without it they would grant another account's rights.
        if (!m_owners)
            mode &= ~mode_t(S_ISUID | S_ISGID);
        metadata.mode = int(mode);
        metadata.setTime = true;
        metadata.modificationTime.tv_sec = time_t(info.modificationTime);
        metadata.modificationTime.tv_nsec =
                long(qBound<qint32>(0, info.modificationNanoseconds, NanosecondsPerSecond - 1));
        if (m_owners) {
            metadata.uid = cachedId(m_uids, info.userName, &getpwnam_r, &passwd::pw_uid, info.uid);
            metadata.gid = cachedId(m_gids, info.groupName, &getgrnam_r, &group::gr_gid, info.gid);
        }
        return metadata;
    }

private:
    template <typename Entry>
    static int cachedId(QHash<QString, int> &cache, const QString &name,
                        int (*lookup)(const char *, Entry *, char *, size_t, Entry **),
                        unsigned int Entry::*id, quint32 fallback)
    {
        auto it = cache.find(name);
        if (it == cache.end())
            it = cache.insert(name, idByName(name, lookup, id));
        return *it >= 0 ? *it : int(fallback);
    }

    const mode_t m_umask;
    const bool m_owners;
    QHash<QString, int> m_uids;
    QHash<QString, int> m_gids;
};

// One job on the pool, as QtConcurrent::run would build it, with the hand-overs made visible
// to the thread checker: to the pool thread at start, back to the owner's thread at the end.
class JobTask final : public QRunnable
{
public:
    JobTask(std::function<bool()> body, const Compress *owner)
        : m_body(std::move(body))
        , m_owner(owner)
    {
        m_promise.reportStarted();
    }

    QFuture<bool> future() { return m_promise.future(); }

    void start(QThreadPool *pool)
    {
        m_promise.setThreadPool(pool);
        m_promise.setRunnable(this);
        TOV_HAND_OVER(this);
        pool->start(this);
    }

    void run() override
    {
        TOV_TAKE_OVER(this);
        if (!m_promise.isCanceled()) {
            const bool result = m_body();
            m_promise.reportResult(result);
        }
        // After the result, so that the owner's take-over orders it as well.
        TOV_HAND_OVER(m_owner);
        m_promise.reportFinished();
    }

private:
    std::function<bool()> m_body;
    const Compress *m_owner;
    QFutureInterface<bool> m_promise;
};

} // namespace

Compress::Compress(QObject *parent)
    : QObject(parent)
    , m_logger(TOVLoggerBootstrap::getTOVRootLogger()->getTOVLogger("tovcompress"))
    , m_memoryLimit(defaultMemoryLimit())
{
    TOV_LOG_DEBUG(m_logger) << "c_tor";
    auto *heartbeat = new QTimer(this);
    heartbeat->setInterval(HeartbeatInterval);
    connect(heartbeat, &QTimer::timeout, this, [] { qtWarning("still alive ..."); });
    heartbeat->start();
}

Compress::~Compress()
{
    qtWarning("## COMPRESS DTOR!!!!");
    TOV_LOG_DEBUG(m_logger) << "~";
    abort();
    waitForJob();
    TOV_LOG_DEBUG(m_logger) << "~ finished";
}

void Compress::reset()
{
    TOV_LOG_DEBUG(m_logger) << "reset";
    m_uncompressedFiles.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errorString = QString();
    }
    m_success = false;
    m_c_sizeInfo = SizeInfo();
}

bool Compress::success() const
{
    const bool finished = m_future.isFinished();
    TOV_TAKE_OVER(this);
    const bool canceled = m_future.isCanceled();
    const bool result = finished && !canceled && m_success;
    TOV_LOG_ERROR(m_logger) << "success? " << result;
    TOV_LOG_ERROR(m_logger) << "success details: "
                            << "success m_future.isFinished() = " << finished
                            << " !m_future.isCanceled() = " << !canceled
                            << " m_success = " << m_success;
    return result;
}

bool Compress::waitForFinished()
{
    TOV_LOG_DEBUG(m_logger) << "waitForFinished...";
    waitForJob();
    TOV_LOG_DEBUG(m_logger) << "waitForFinished... done!";
    return success();
}

bool Compress::isRunning() const
{
    if (!m_future.isFinished())
        return true;
    TOV_TAKE_OVER(this);
    return false;
}

QString Compress::errorString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorString;
}

Compress::SizeInfo Compress::sizeInfo() const
{
    TOV_TAKE_OVER(this);
    return m_c_sizeInfo;
}

void Compress::setMemoryLimit(qint64 bytes)
{
    m_memoryLimit = bytes;
}

qint64 Compress::memoryLimit() const
{
    return m_memoryLimit;
}

// What a job takes from the object's settings when it is launched.
struct Compress::Options
{
    qint64 memoryLimit = -1;
    bool tarCompatible = false;
    bool restoreMetadata = false;
    bool exactPermissions = false;
    bool restoreOwners = false;
    int threadCount = 1;
};

Compress::Options Compress::options() const
{
    Options options;
    options.memoryLimit = m_memoryLimit;
    options.tarCompatible = m_tarCompatible;
    options.restoreMetadata = m_restoreMetadata;
    options.exactPermissions = m_exactPermissions;
    options.restoreOwners = m_restoreOwners;
    options.threadCount = m_threadCount;
    return options;
}

void Compress::setTarCompatible(bool on)
{
    m_tarCompatible = on;
}

bool Compress::tarCompatible() const
{
    return m_tarCompatible;
}

void Compress::setRestoreMetadata(bool on)
{
    m_restoreMetadata = on;
}

bool Compress::restoreMetadata() const
{
    return m_restoreMetadata;
}

void Compress::setExactPermissions(bool on)
{
    m_exactPermissions = on;
}

bool Compress::exactPermissions() const
{
    return m_exactPermissions;
}

void Compress::setRestoreOwners(bool on)
{
    m_restoreOwners = on;
}

bool Compress::restoreOwners() const
{
    return m_restoreOwners;
}

void Compress::setStoreLinks(bool on)
{
    m_storeLinks = on;
}

bool Compress::storeLinks() const
{
    return m_storeLinks;
}

void Compress::setThreadCount(int count)
{
    m_threadCount = count;
}

int Compress::threadCount() const
{
    return m_threadCount;
}

void Compress::abort()
{
    TOV_LOG_DEBUG(m_logger) << "ABORT";
    m_abort.storeRelaxed(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorString = tr("Aborted");
    if (m_tarFilter) {
        TOV_LOG_DEBUG(m_logger) << "aborting tar";
        m_tarFilter->abort();
    }
    if (m_bzipDevice) {
        TOV_LOG_DEBUG(m_logger) << "aborting bzip";
        m_bzipDevice->abort();
    }
}

bool Compress::refuseWhileRunning()
{
    if (!isRunning())
        return false;
    TOV_LOG_ERROR(m_logger) << "compress failed: "
                            << "a job is still running on this object; nothing started";
    return true;
}

void Compress::launchJob(const std::function<bool()> &body)
{
    if (refuseWhileRunning())
        return;
    reset();
    m_abort.storeRelaxed(0);
    QFuture<bool> future;
    if (QThreadPool *pool = QThreadPool::globalInstance()) {
        auto *task = new JobTask([this, body] { return runJobBody(body); }, this);
        future = task->future();
        task->start(pool);
    } else {
        // Application teardown: report the job canceled without running it.
        QFutureInterface<bool> canceled;
        canceled.reportStarted();
        canceled.reportCanceled();
        canceled.reportFinished();
        future = canceled.future();
    }
    setupFutureWatcher(future);
}

void Compress::setupFutureWatcher(const QFuture<bool> &future)
{
    TOV_LOG_DEBUG(m_logger) << "setupFutureWatcher";
    m_future = future;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QObject::destroyed, this,
            [this] { TOV_LOG_DEBUG(m_logger) << "Future Watcher destroyed"; });
    connect(watcher, &QFutureWatcherBase::finished, this, &Compress::finished);
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    connect(watcher, &QFutureWatcherBase::finished, watcher,
            [this] { TOV_LOG_DEBUG(m_logger) << "Future Watcher about to be deleted"; });
    watcher->setFuture(m_future);
}

// An exception stored in the future would be rethrown by waitForFinished(), and from the
// destructor it would end the process: the job fails with a text instead.
bool Compress::runJobBody(const std::function<bool()> &body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return fail(tr("Out of memory"));
    } catch (const std::exception &e) {
        return fail(tr("Unexpected failure (%1)").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return fail(tr("Unexpected failure"));
    }
}

void Compress::waitForJob()
{
    try {
        m_future.waitForFinished();
    } catch (...) {
        // Job bodies catch their own; nothing may leave a destructor all the same.
    }
    TOV_TAKE_OVER(this);
}

bool Compress::fail(const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // abort() stored its own text; a filter or device it stopped has none to add.
        if (aborted())
            return false;
        m_errorString = text;
    }
    TOV_LOG_ERROR(m_logger) << "compress failed: " << text;
    return false;
}

// A write to the caller's file that failed has a reason of its own, and the file a name.
bool Compress::failWriting(QIODevice *device, const QString &text)
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    if (file && file->error() != QFileDevice::NoError)
        return fail(tr("Error writing %1 (%2)").arg(file->fileName(), file->errorString()));
    return fail(text);
}

// A damaged or cut compressed stream makes the tar filter fail too; the device knows why.
QString Compress::readError(const TarFilter &tar) const
{
    if (m_bzipDevice && m_bzipDevice->error())
        return m_bzipDevice->errorString();
    return tar.lastError();
}

void Compress::publish(TarFilter *tarFilter, BZip2IODevice *bzipDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tarFilter = tarFilter;
    m_bzipDevice = bzipDevice;
}

QList<Compress::FileInformations> Compress::directoryFileList(const QString &directory,
                                                              bool recursive)
{
    QList<FileInformations> result;
    QSet<QString> visited;
    listDirectory(m_logger, directory, recursive, m_storeLinks, &visited, &result);
    return result;
}

void Compress::compress(QIODevice *device, const QString &sourceDir, const QString &destRootDir)
{
    TOV_LOG_DEBUG(m_logger) << "compress #1 source dir: " << sourceDir
                            << ", destRootDir: " << destRootDir;
    if (refuseWhileRunning())
        return;
    reset();
    // Entry names are cut from the listed paths by length, so the root must be spelt as they are.
    const QString root = QDir::cleanPath(QDir(sourceDir).absolutePath());
    QList<FileInformations> list = directoryFileList(root, true);
    const qsizetype prefix = root.size() + (root.endsWith(QLatin1Char('/')) ? 0 : 1);
    for (FileInformations &fi : list) {
        fi.inputFileName = fi.inputFileName.mid(prefix);
        fi.bAbsInputPath = false;
        TOV_LOG_DEBUG(m_logger) << "fi: ifm = " << fi.inputFileName
                                << ", abs = " << fi.bAbsInputPath;
    }
    TOV_LOG_DEBUG(m_logger) << "FI list size: " << list.size();
    compress(device, root, list, QList<FileInformations>(), destRootDir);
}

void Compress::compress(QIODevice *device, const QString &filesRootDir,
                        const QList<FileInformations> &files,
                        const QList<FileInformations> &memFiles, const QString &destRootDir)
{
    TOV_LOG_DEBUG(m_logger) << "compress #2";
    launchJob([this, device, filesRootDir, files, memFiles, destRootDir, storeLinks = m_storeLinks,
               threads = m_threadCount] {
        return _compress(device, filesRootDir, files, memFiles, destRootDir, storeLinks, threads);
    });
}

void Compress::uncompress(QIODevice *device, const QString &dir)
{
    TOV_LOG_DEBUG(m_logger) << "uncompress #1";
    launchJob([this, device, dir, options = options()] {
        return _uncompressDirectory(device, dir, options);
    });
}

void Compress::list(QIODevice *device)
{
    TOV_LOG_DEBUG(m_logger) << "list";
    launchJob([this, device, options = options()] { return _list(device, options); });
}

void Compress::uncompress(QIODevice *device)
{
    TOV_LOG_DEBUG(m_logger) << "uncompress #2!";
    launchJob([this, device, options = options()] { return _uncompressBuffer(device, options); });
}

// What the chunk progress of a pack job reports about the entry being written.
struct Compress::PackProgress
{
    qint64 maxCount = 0;
    qint64 count = 0;
    qint64 bytesTotal = 0;
    qint64 currentFileSize = 0;
    QString currentFileName;
};

bool Compress::_compress(QIODevice *device, const QString &filesRootDir,
                         const QList<FileInformations> &files,
                         const QList<FileInformations> &memFiles, const QString &destRootDir,
                         bool storeLinks, int threadCount)
{
    // Declared before the guard, so that the guard unpublishes them before they die.
    std::optional<BZip2IODevice> bzip;
    std::optional<TarFilter> tar;
    const auto unpublish = qScopeGuard([this] {
        TOV_LOG_DEBUG(m_logger) << "invalidatePointersOnScopeLeave #1";
        publish(nullptr, nullptr);
    });

    if (!device || !device->isWritable())
        return fail(tr("Device is not writeable"));

    QString destRoot = destRootDir;
    if (!destRoot.endsWith(QLatin1Char('/')))
        destRoot += QLatin1Char('/');
    PackProgress progress;
    progress.maxCount = files.size() + memFiles.size();
    TOV_LOG_DEBUG(m_logger) << "destRootDir = " << destRoot << ", maxCount = " << progress.maxCount;

    bzip.emplace(device, BZip2IODevice::DefaultBlockSize);
    bzip->setThreadCount(threadCount);
    publish(nullptr, &*bzip);
    if (!bzip->open(QIODevice::WriteOnly))
        return fail(bzip->errorString());

    for (const FileInformations &fi : files) {
        if (aborted())
            return false;
        progress.bytesTotal += dataSize(QFileInfo(inputPath(filesRootDir, fi)), storeLinks);
    }

    const auto readCallback = [this, &progress](qint64 left) {
        TOV_LOG_DEBUG(m_logger) << "readCallback: count = " << progress.count
                                << ", currentFileName = " << progress.currentFileName
                                << ", left = " << left;
        Q_EMIT compressInfoEx(progress.maxCount, progress.count, progress.currentFileSize,
                              progress.currentFileSize - left, progress.currentFileName,
                              progress.bytesTotal);
    };
    tar.emplace(&*bzip, readCallback);
    tar->setStoreLinks(storeLinks);
    publish(&*tar, &*bzip);

    if (!writeRootEntries(*tar, device, filesRootDir, destRoot))
        return false;
    m_c_sizeInfo.realSize = 0;
    for (const FileInformations &fi : files) {
        if (!packEntry(*tar, device, fi, false, filesRootDir, destRoot, storeLinks, progress))
            return false;
    }
    for (const FileInformations &fi : memFiles) {
        if (!packEntry(*tar, device, fi, true, filesRootDir, destRoot, storeLinks, progress))
            return false;
    }
    if (!finishArchive(*tar, *bzip, device))
        return false;

    m_c_sizeInfo.compressedSize = device->size();
    TOV_LOG_DEBUG(m_logger) << "m_c_sizeInfo.compressedSize = " << m_c_sizeInfo.compressedSize;
    m_success = true;
    TOV_LOG_DEBUG(m_logger) << "DONE!";
    return true;
}

// One directory entry per component of the archive root, each ending in '/'.
bool Compress::writeRootEntries(TarFilter &tar, QIODevice *device, const QString &filesRootDir,
                                const QString &destRoot)
{
    const QStringList parts = destRoot.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString curPath;
    for (const QString &part : parts) {
        if (aborted())
            return false;
        curPath += part + QLatin1Char('/');
        TOV_LOG_DEBUG(m_logger) << "root entry " << curPath;
        const bool written = filesRootDir.isEmpty() ? tar.addData(curPath, QByteArray(), true)
                                                    : tar.addFile(filesRootDir, curPath);
        if (!written)
            return failWriting(device, tar.lastError());
    }
    return true;
}

// A file from disk, named below the root, or a memory buffer under its own name.
bool Compress::packEntry(TarFilter &tar, QIODevice *device, const FileInformations &fi,
                         bool inMemory, const QString &filesRootDir, const QString &destRoot,
                         bool storeLinks, PackProgress &progress)
{
    TOV_LOG_DEBUG(m_logger) << (inMemory ? "(mem) file = " : "file = ") << fi.inputFileName;
    ++progress.count;
    Q_EMIT compressInfo(progress.maxCount, progress.count, fi.inputFileName);
    if (aborted())
        return false;
    bool written;
    if (inMemory) {
        progress.currentFileName = fi.inputFileName;
        progress.currentFileSize = fi.data.size();
        m_c_sizeInfo.realSize += progress.currentFileSize;
        written = tar.addData(fi.inputFileName, fi.data, false);
    } else {
        const QString in = inputPath(filesRootDir, fi);
        const QString out =
                destRoot + (fi.outputFileName.isEmpty() ? fi.inputFileName : fi.outputFileName);
        TOV_LOG_DEBUG(m_logger) << "in = " << in << ", out = " << out;
        const QFileInfo info(in);
        progress.currentFileName = info.fileName();
        progress.currentFileSize = dataSize(info, storeLinks);
        m_c_sizeInfo.realSize += progress.currentFileSize;
        written = tar.addFile(in, out);
        if (written && tar.fileChanged()) {
            TOV_LOG_WARNING(m_logger) << in << ": file changed as we read it";
            Q_EMIT fileChanged(in);
        }
    }
    return written || failWriting(device, tar.lastError());
}

// The end blocks, the end of the compressed stream, and the caller's file flushed.
bool Compress::finishArchive(TarFilter &tar, BZip2IODevice &bzip, QIODevice *device)
{
    // The last blocks reach the caller's device only here: a full disk shows at this point.
    TOV_LOG_DEBUG(m_logger) << "writing eos";
    if (!tar.writeEOS())
        return failWriting(device, tar.lastError());
    TOV_LOG_DEBUG(m_logger) << "closing bzip";
    bzip.close();
    if (bzip.error())
        return failWriting(device, bzip.errorString());
    // A buffered file would hide a failing write until its owner closes it.
    if (auto *file = qobject_cast<QFileDevice *>(device); file && !file->flush())
        return failWriting(device, file->errorString());
    // An abort that reached the bzip2 device left the stream without its end.
    return !aborted();
}

struct Compress::Entry
{
    TarFilter::FileInformations info;
    bool isDirectory() const { return info.fileType == TarFilter::directory; }
};

bool Compress::unpackEntries(QIODevice *device, const Options &options, const char *bodyName,
                             const std::function<void()> &started, const EntryHandler &handleEntry)
{
    TOV_LOG_DEBUG(m_logger) << bodyName;
    // Declared before the guard, so that the guard unpublishes them before they die.
    std::optional<BZip2IODevice> bzip;
    std::optional<TarFilter> tar;
    const auto unpublish = qScopeGuard([this] {
        TOV_LOG_DEBUG(m_logger) << "invalidatePointersOnScopeLeave #2";
        publish(nullptr, nullptr);
    });

    if (!device || !device->isReadable())
        return fail(tr("Device is not readable"));
    bzip.emplace(device, BZip2IODevice::DefaultBlockSize);
    bzip->setThreadCount(options.threadCount);
    publish(nullptr, &*bzip);
    if (!bzip->open(QIODevice::ReadOnly))
        return fail(bzip->errorString());
    tar.emplace(&*bzip, std::function<void(qint64)>());
    tar->setTarCompatible(options.tarCompatible);
    publish(&*tar, &*bzip);
    Entry entry;
    // A file's size is asked once; a sequential device's "size" is what it holds buffered.
    const qint64 fixedSize = device->isSequential() ? -1 : device->size();
    started();
    // What the reader passed over without failing, as GNU tar words it.
    const auto forwardNotices = [&] {
        for (const TarFilter::Notice &notice : tar->takeNotices()) {
            if (notice.kind == TarFilter::Notice::LoneZeroBlock)
                Q_EMIT warning(tr("A lone zero block at %1")
                                       .arg(notice.offset / TarFilter::BlockSize + 1));
            else if (notice.kind == TarFilter::Notice::ZeroRunEnds)
                Q_EMIT warning(tr("%1 MiB of zero blocks from byte %2 taken as the end of the "
                                  "archive")
                                       .arg(TarFilter::MaximumZeroRun / (1024 * 1024))
                                       .arg(notice.offset));
        }
    };

    for (;;) {
        const bool more = tar->getData(entry.info);
        forwardNotices();
        if (!more) {
            if (aborted())
                return false;
            if (tar->error()) {
                readOnForDamage(*bzip);
                return aborted() ? false : fail(readError(*tar));
            }
            // The tar end can come before the compressed stream's own end and check sum: a
            // stream cut there, or damaged in its padding, is a damaged archive all the same.
            // A longer rest than tar pads with is left unread, and the warning says so.
            const StreamEnd end = readToStreamEnd(*bzip);
            if (end == StreamEnd::Failed)
                return aborted() ? false : fail(bzip->errorString());
            if (end == StreamEnd::NotReached) {
                // What a file holds beyond what was read; a pipe's rest is unknown.
                const qint64 unread = fixedSize < 0 ? -1 : fixedSize - device->pos();
                const qint64 mib = ReadOnAfterEnd / (1024 * 1024);
                Q_EMIT warning(unread > 0
                                       ? tr("more than %1 MiB of data after the end of the "
                                            "archive; %2 compressed bytes left unread")
                                                 .arg(mib)
                                                 .arg(unread)
                                       : tr("more than %1 MiB of data after the end of the "
                                            "archive; the rest of the compressed stream not read")
                                                 .arg(mib));
            } else if (bzip->hasTrailingGarbage()) {
                Q_EMIT warning(tr("trailing garbage after the compressed stream ignored"));
            }
            m_success = true;
            return true;
        }
        TOV_LOG_DEBUG(m_logger) << "tfi.fileName = " << entry.info.fileName;
        Q_EMIT uncompressInfo(fixedSize < 0 ? device->size() : fixedSize, device->pos(),
                              entry.info.fileName);
        if (aborted())
            return false;
        if (!handleEntry(*tar, entry))
            return false;
    }
}

// Devices and FIFOs are never made: an archive must not create access to hardware or a pipe.
bool Compress::skipEntry(const Entry &entry)
{
    QString reason;
    switch (entry.info.fileType) {
    case TarFilter::characterDevice:
        reason = tr("character device, not unpacked");
        break;
    case TarFilter::blockDevice:
        reason = tr("block device, not unpacked");
        break;
    case TarFilter::fifo:
        reason = tr("FIFO, not unpacked");
        break;
    default:
        return false;
    }
    TOV_LOG_WARNING(m_logger) << "skipped " << entry.info.fileName << ": " << reason;
    Q_EMIT entrySkipped(entry.info.fileName, reason);
    return true;
}

bool Compress::_uncompressDirectory(QIODevice *device, const QString &dir, const Options &options)
{
    const QString target = dir.isEmpty() ? QStringLiteral(".") : dir;
    UnpackDirectory disk(target);
    disk.setAbortFlag(&m_abort);
    std::optional<MetadataPlan> plan;
    if (options.restoreMetadata)
        plan.emplace(options.exactPermissions, options.restoreOwners);
    // Failures to apply metadata end the job once everything is unpacked; the first is named,
    // the others counted.
    QString firstMetadataFailure;
    qint64 metadataFailures = 0;
    const auto metadataFailed = [&](const QString &name) {
        const int error = disk.failure().error;
        const QString text =
                tr("Cannot restore the metadata of %1 (%2)").arg(name, qt_error_string(error));
        TOV_LOG_ERROR(m_logger) << "compress failed: " << text;
        if (metadataFailures++ == 0)
            firstMetadataFailure = text;
        return true;
    };
    // As the system refuses a path of that length: no other program could use what it names.
    const auto nameTooLong = [&](const QString &name) {
        return fail(tr("Cannot unpack %1 (%2)").arg(name, qt_error_string(ENAMETOOLONG)));
    };

    const auto started = [&] { TOV_LOG_DEBUG(m_logger) << "dir = " << QDir(target).path(); };
    const auto unpackEntry = [&](TarFilter &tar, const Entry &entry) {
        const QString &name = entry.info.fileName;
        if (skipEntry(entry))
            return true;
        if (entry.info.rawFileName.size() >= PATH_MAX
            || (entry.info.fileType == TarFilter::hardLink
                && entry.info.rawLinkTarget.size() >= PATH_MAX))
            return nameTooLong(name);
        QByteArrayList parts;
        if (!UnpackDirectory::components(entry.info.rawFileName, &parts))
            return fail(tr("Entry %1 would be unpacked outside the target directory").arg(name));
        // Cleaned, so that a name like a/../b/x needs no folder a on disk.
        const QString path = target + QLatin1Char('/') + QDir::cleanPath(name);
        TOV_LOG_DEBUG(m_logger) << "path = " << path;
        switch (entry.info.fileType) {
        case TarFilter::directory: {
            TOV_LOG_DEBUG(m_logger) << "tfi.fileType == TarFilter::directory";
            // Kept by the folder's record, applied after the last entry.
            std::optional<UnpackDirectory::Metadata> metadata;
            if (plan)
                metadata = plan->forEntry(entry.info);
            if (!disk.makeDirectory(parts, metadata ? &*metadata : nullptr))
                return failOnDisk(disk, target, entry);
            return true;
        }
        case TarFilter::symbolicLink:
            if (!disk.makeSymbolicLink(parts, entry.info.rawLinkTarget))
                return failOnDisk(disk, target, entry);
            if (plan) {
                UnpackDirectory::Metadata metadata = plan->forEntry(entry.info);
                metadata.mode = -1; // a link has none of its own
                if (!disk.applyAt(parts, metadata))
                    return metadataFailed(name);
            }
            return true;
        case TarFilter::hardLink: {
            QByteArrayList linked;
            if (!UnpackDirectory::components(entry.info.rawLinkTarget, &linked))
                return fail(tr("Hard link %1 to %2 would lead outside the target directory")
                                    .arg(name, entry.info.linkTarget));
            return disk.makeHardLink(parts, linked) || failOnDisk(disk, target, entry);
        }
        default:
            break;
        }

        const int fd = disk.createFile(parts);
        if (fd < 0)
            return failOnDisk(disk, target, entry);
        UnpackedFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return fail(tr("Error opening %1 for writing (%2)").arg(path, file.errorString()));
        }
        // The disk refused the data (full, file too large): the partial file goes. One cut
        // short by the archive keeps what it got.
        const auto writeError = [&] {
            const QString text = tr("Error writing %1 (%2)").arg(path, file.errorString());
            file.close();
            disk.removeFile(parts);
            return fail(text);
        };
        if (!tar.getData(&file))
            return file.error() != QFileDevice::NoError ? writeError() : fail(readError(tar));
        // Buffered bytes, and some file systems' errors, only show when the file is closed.
        if (!file.flush())
            return writeError();
        // Once the data are complete: writing would move the time again.
        if (plan && !disk.applyToFile(file.handle(), parts, plan->forEntry(entry.info)))
            metadataFailed(name);
        file.close();
        if (file.error() != QFileDevice::NoError)
            return writeError();
        return true;
    };
    bool ok = unpackEntries(device, options, "_uncompressDirectory", started, unpackEntry);

    disk.applyFolderMetadata(
            [&](const QByteArrayList &parts) { metadataFailed(TarFilter::decodedName(parts.join('/') + '/')); });
    if (ok && metadataFailures > 0) {
        m_success = false;
        ok = fail(metadataFailures == 1
                          ? firstMetadataFailure
                          : tr("%1, and %2 more entries whose metadata could not be restored")
                                    .arg(firstMetadataFailure)
                                    .arg(metadataFailures - 1));
    }
    if (ok) {
        TOV_LOG_DEBUG(m_logger) << "uncompress done!";
    }
    return ok;
}

// The text for what the unpack directory refused, with paths as the caller gave the target.
bool Compress::failOnDisk(const UnpackDirectory &disk, const QString &target, const Entry &entry)
{
    const QString &name = entry.info.fileName;
    const UnpackDirectory::Failure &failure = disk.failure();
    // The failing components, shown as the entry's name spells them (escapes and all).
    QStringList shown = QDir::cleanPath(name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    shown = shown.mid(0, failure.where.size());
    const QString path =
            shown.isEmpty() ? target : target + QLatin1Char('/') + shown.join(QLatin1Char('/'));
    const QString reason = failure.error != 0 ? qt_error_string(failure.error) : QString();
    switch (failure.problem) {
    case UnpackDirectory::Problem::ThroughLink:
        return fail(tr("Cannot unpack %1 through the symbolic link %2").arg(name, path));
    case UnpackDirectory::Problem::LinkMissing:
        return fail(tr("Hard link %1 names %2, which was not unpacked before it")
                            .arg(name, entry.info.linkTarget));
    case UnpackDirectory::Problem::CreateFile:
        if (entry.info.fileType == TarFilter::symbolicLink
            || entry.info.fileType == TarFilter::hardLink)
            return fail(tr("Error creating link %1 (%2)").arg(path, reason));
        return fail(tr("Error opening %1 for writing (%2)").arg(path, reason));
    case UnpackDirectory::Problem::CreateDirectory:
    case UnpackDirectory::Problem::LinkOutside:
    case UnpackDirectory::Problem::Metadata:
    case UnpackDirectory::Problem::None:
        break;
    }
    return fail(tr("Error creating directory %1").arg(path));
}

bool Compress::_uncompressBuffer(QIODevice *device, const Options &options)
{
    const qint64 memoryLimit = options.memoryLimit;
    qint64 held = 0;
    // Records by the name's bytes as stored, for hard links to find.
    QHash<QByteArray, qsizetype> byName;
    const auto unpackEntry = [&](TarFilter &tar, const Entry &entry) {
        const TarFilter::FileInformations &info = entry.info;
        const QString &name = info.fileName;
        if (skipEntry(entry))
            return true;
        // Refused as the directory form refuses them: a caller may write the records below a
        // folder of its own.
        QByteArrayList parts;
        if (!UnpackDirectory::components(info.rawFileName, &parts))
            return fail(tr("Entry %1 would be unpacked outside the target directory").arg(name));
        FileInformations fi;
        fi.outputFileName = name;
        fi.rawOutputFileName = info.rawFileName;
        TOV_LOG_DEBUG(m_logger) << "fi.outputFileName = " << fi.outputFileName;
        bool isFile = false;
        if (entry.isDirectory()) {
            fi.outputFileName += QLatin1Char('/');
            TOV_LOG_DEBUG(m_logger) << "> fi.outputFileName = " << fi.outputFileName;
        } else if (info.fileType == TarFilter::symbolicLink) {
            fi.linkTarget = info.linkTarget;
            fi.rawLinkTarget = info.rawLinkTarget;
        } else if (info.fileType == TarFilter::hardLink) {
            if (!UnpackDirectory::components(info.rawLinkTarget, &parts))
                return fail(tr("Hard link %1 to %2 would lead outside the target directory")
                                    .arg(name, info.linkTarget));
            const auto earlier = byName.constFind(info.rawLinkTarget);
            if (earlier == byName.constEnd())
                return fail(tr("Hard link %1 names %2, which was not unpacked before it")
                                    .arg(name, info.linkTarget));
            fi.linkTarget = info.linkTarget;
            fi.rawLinkTarget = info.rawLinkTarget;
            fi.bHardLink = true;
            // Shared, not copied: the bytes are held once.
            fi.data = m_uncompressedFiles.at(*earlier).data;
        } else {
            isFile = true;
        }

        // A few bytes of archive can claim gigabytes, in data or in names: refuse before
        // allocating. Names count as held: as texts, two bytes a unit, and as bytes.
        const qint64 dataSize = isFile ? info.fileSize : 0;
        const qint64 record = qint64(sizeof(FileInformations))
                + qint64(sizeof(QChar)) * (fi.outputFileName.size() + fi.linkTarget.size())
                + fi.rawOutputFileName.size() + fi.rawLinkTarget.size();
        if (memoryLimit >= 0 && dataSize > memoryLimit - held)
            return fail(tr("Entry %1 of %2 bytes does not fit into the memory limit of %3 bytes")
                                .arg(name)
                                .arg(dataSize)
                                .arg(memoryLimit));
        if (memoryLimit >= 0 && record > memoryLimit - held - dataSize)
            return fail(tr("Entry %1 of %2 bytes with its names does not fit into the memory "
                           "limit of %3 bytes")
                                .arg(name)
                                .arg(dataSize + record)
                                .arg(memoryLimit));
        held += dataSize + record;
        if (isFile) {
            QBuffer buffer(&fi.data);
            if (!buffer.open(QIODevice::WriteOnly))
                return fail(tr("Error opening buffer for writing (%1)").arg(buffer.errorString()));
            if (!tar.getData(&buffer))
                return fail(readError(tar));
        }
        fi.bAbsInputPath = fi.outputFileName.startsWith(QLatin1Char('/'));
        TOV_LOG_DEBUG(m_logger) << "added fi.bAbsInputPath = " << fi.bAbsInputPath;
        if (!entry.isDirectory())
            byName.insert(fi.rawOutputFileName, m_uncompressedFiles.size());
        m_uncompressedFiles.append(fi);
        return true;
    };
    return unpackEntries(
            device, options, "uncompressBuffer", [] {}, unpackEntry);
}

bool Compress::_list(QIODevice *device, const Options &options)
{
    const auto listEntry = [&](TarFilter &, const Entry &entry) {
        const TarFilter::FileInformations &info = entry.info;
        EntryInformations listed;
        listed.name = info.fileName;
        switch (info.fileType) {
        case TarFilter::directory:
            listed.type = EntryInformations::Directory;
            break;
        case TarFilter::symbolicLink:
            listed.type = EntryInformations::SymbolicLink;
            break;
        case TarFilter::hardLink:
            listed.type = EntryInformations::HardLink;
            break;
        case TarFilter::characterDevice:
            listed.type = EntryInformations::CharacterDevice;
            break;
        case TarFilter::blockDevice:
            listed.type = EntryInformations::BlockDevice;
            break;
        case TarFilter::fifo:
            listed.type = EntryInformations::Fifo;
            break;
        default:
            listed.type = EntryInformations::File;
            break;
        }
        listed.size = info.fileSize;
        listed.mode = info.mode;
        listed.modificationTime = info.modificationTime;
        listed.uid = info.uid;
        listed.gid = info.gid;
        listed.userName = info.userName;
        listed.groupName = info.groupName;
        listed.linkTarget = info.linkTarget;
        listed.rawName = info.rawFileName;
        listed.rawLinkTarget = info.rawLinkTarget;
        // The data are passed over by the next header read.
        Q_EMIT entryListed(listed);
        return true;
    };
    return unpackEntries(
            device, options, "list", [] {}, listEntry);
}

} // namespace TOV
