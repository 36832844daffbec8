// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_job_p.h"

#include "tovcomp_bzip2iodevice.h"
#include "tovcomp_tarfilter.h"
#include "tovcomp_threadcheck_p.h"

#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QFileDevice>
#include <QtCore/QFutureInterface>
#include <QtCore/QFutureWatcher>
#include <QtCore/QRunnable>
#include <QtCore/QThreadPool>

#include <unistd.h>

#include <exception>
#include <new>

namespace TOV {

namespace {

constexpr int MemoryShareOfUnpack = 4; // the default memory bound: a quarter of the machine's

qint64 defaultMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return -1;
    return qint64(pages) * pageSize / MemoryShareOfUnpack;
}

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

CompressPrivate::CompressPrivate(Compress *owner)
    : q(owner)
    , m_logger(TOVLoggerBootstrap::getTOVRootLogger()->getTOVLogger("tovcompress"))
    , m_memoryLimit(defaultMemoryLimit())
{ }

JobOptions CompressPrivate::options() const
{
    JobOptions options;
    options.memoryLimit = m_memoryLimit;
    options.tarCompatible = m_tarCompatible;
    options.restoreMetadata = m_restoreMetadata;
    options.exactPermissions = m_exactPermissions;
    options.restoreOwners = m_restoreOwners;
    options.storeLinks = m_storeLinks;
    options.keepUnpackTimes = m_keepUnpackTimes;
    options.keepGoing = m_keepGoing;
    options.existingFiles = m_existingFiles;
    options.stripComponents = m_stripComponents;
    options.threadCount = m_threadCount;
    options.selection = m_selection;
    options.wildcards = m_wildcards;
    options.excludePatterns = m_excludePatterns;
    options.specialFiles = m_specialFiles;
    options.extendedAttributes = m_extendedAttributes;
    options.compression = m_compression;
    options.compressionLevel = m_compressionLevel;
    options.libbz2Writer = m_libbz2Writer;
    options.detectCompression = m_detectCompression;
    options.headerOverrides = m_headerOverrides;
    return options;
}

void CompressPrivate::reset()
{
    TOV_LOG_DEBUG(m_logger) << "reset";
    q->m_uncompressedFiles.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errorString = QString();
        m_failure = Failure();
    }
    m_success = false;
    m_c_sizeInfo = Compress::SizeInfo();
}

bool CompressPrivate::success() const
{
    const bool finished = m_future.isFinished();
    TOV_TAKE_OVER(q);
    const bool canceled = m_future.isCanceled();
    const bool result = finished && !canceled && m_success;
    TOV_LOG_ERROR(m_logger) << "success? " << result;
    TOV_LOG_ERROR(m_logger) << "success details: "
                            << "success m_future.isFinished() = " << finished
                            << " !m_future.isCanceled() = " << !canceled
                            << " m_success = " << m_success;
    return result;
}

bool CompressPrivate::isRunning() const
{
    if (!m_future.isFinished())
        return true;
    TOV_TAKE_OVER(q);
    return false;
}

QString CompressPrivate::errorString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorString;
}

Failure CompressPrivate::failure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Failure failure = m_failure;
    failure.text = m_errorString;
    return failure;
}

void CompressPrivate::abort()
{
    TOV_LOG_DEBUG(m_logger) << "ABORT";
    m_abort.storeRelaxed(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorString = Compress::tr("Aborted");
    m_failure = Failure();
    m_failure.kind = Failure::Aborted;
    if (m_tarFilter) {
        TOV_LOG_DEBUG(m_logger) << "aborting tar";
        m_tarFilter->abort();
    }
    if (m_bzipDevice) {
        TOV_LOG_DEBUG(m_logger) << "aborting bzip";
        m_bzipDevice->abort();
    }
}

bool CompressPrivate::refuseWhileRunning()
{
    if (!isRunning())
        return false;
    TOV_LOG_ERROR(m_logger) << "compress failed: "
                            << "a job is still running on this object; nothing started";
    return true;
}

void CompressPrivate::launch(const std::function<bool()> &body)
{
    if (refuseWhileRunning())
        return;
    reset();
    m_abort.storeRelaxed(0);
    QFuture<bool> future;
    if (QThreadPool *pool = QThreadPool::globalInstance()) {
        auto *task = new JobTask([this, body] { return runBody(body); }, q);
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

void CompressPrivate::setupFutureWatcher(const QFuture<bool> &future)
{
    TOV_LOG_DEBUG(m_logger) << "setupFutureWatcher";
    m_future = future;
    auto *watcher = new QFutureWatcher<bool>(q);
    // The logger, not this: a watcher is a child of the owner and may outlive this object.
    ITOVLogger *const logger = m_logger;
    QObject::connect(watcher, &QObject::destroyed, q,
                     [logger] { TOV_LOG_DEBUG(logger) << "Future Watcher destroyed"; });
    QObject::connect(watcher, &QFutureWatcherBase::finished, q, &Compress::finished);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [logger] { TOV_LOG_DEBUG(logger) << "Future Watcher about to be deleted"; });
    watcher->setFuture(m_future);
}

// An exception stored in the future would be rethrown by waitForFinished(), and from the
// destructor it would end the process: the job fails with a text instead. The body's answer is
// the job's result.
bool CompressPrivate::runBody(const std::function<bool()> &body)
{
    bool ok = false;
    try {
        ok = body();
    } catch (const std::bad_alloc &) {
        ok = fail(Failure::OutOfMemory, Failure::NoOperation, Compress::tr("Out of memory"));
    } catch (const std::exception &e) {
        ok = fail(Failure::Internal, Failure::NoOperation,
                  Compress::tr("Unexpected failure (%1)").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ok = fail(Failure::Internal, Failure::NoOperation, Compress::tr("Unexpected failure"));
    }
    m_success = ok;
    return ok;
}

void CompressPrivate::waitForJob()
{
    try {
        m_future.waitForFinished();
    } catch (...) {
        // Job bodies catch their own; nothing may leave a destructor all the same.
    }
    TOV_TAKE_OVER(q);
}

bool CompressPrivate::fail(const Failure &failure, EntrySignal signal)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // abort() stored its own failure; a filter or device it stopped has none to add.
        if (aborted())
            return false;
        m_errorString = failure.text;
        m_failure = failure;
        m_failure.failsJob = true;
    }
    TOV_LOG_ERROR(m_logger) << "compress failed: " << failure.text;
    if (!failure.entry.isEmpty() && signal == TellEntry)
        Q_EMIT q->entryFailed(failure);
    return false;
}

bool CompressPrivate::fail(Failure::Kind kind, Failure::Operation operation, const QString &text)
{
    Failure failure;
    failure.kind = kind;
    failure.operation = operation;
    failure.text = text;
    return fail(failure);
}

bool CompressPrivate::failForEntries(const Failure &first, qint64 count)
{
    if (count == 0)
        return true;
    Failure failure = first;
    failure.moreEntries = count - 1;
    failure.text = count == 1 ? Compress::tr("%1; 1 entry failed").arg(failure.text)
                              : Compress::tr("%1; %2 entries failed").arg(failure.text).arg(count);
    return fail(failure, EntryToldAlready);
}

void CompressPrivate::reportSkipped(const Failure &failure)
{
    Failure skipped = failure;
    skipped.failsJob = false;
    Q_EMIT q->entryFailed(skipped);
}

// A write to the caller's file that failed has a reason of its own, and the file a name.
bool CompressPrivate::failWriting(QIODevice *device, const Failure &failure)
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    if (file && file->error() != QFileDevice::NoError) {
        Failure written;
        written.kind = Failure::WriteError;
        written.operation = Failure::WritingArchive;
        written.path = file->fileName();
        written.reason = file->errorString();
        written.text = Compress::tr("Error writing %1 (%2)").arg(written.path, written.reason);
        return fail(written);
    }
    return fail(failure);
}

// A damaged or cut compressed stream makes the tar filter fail too; the device knows why.
Failure CompressPrivate::readFailure(const TarFilter &tar) const
{
    if (m_bzipDevice && m_bzipDevice->error())
        return m_bzipDevice->failure();
    return tar.lastFailure();
}

void CompressPrivate::publish(TarFilter *tarFilter, BZip2IODevice *bzipDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tarFilter = tarFilter;
    m_bzipDevice = bzipDevice;
}

} // namespace TOV
