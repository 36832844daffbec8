#include <log4qt/rollingfileappender.h>

#include <log4qt/logger.h>
#include <log4qt/helpers/optionconverter.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>

#include <memory>
#include <mutex>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace Log4Qt {

namespace {

/*
 * Holds the process-wide lock of one file name. Appenders that write the same file (two
 * configurations in quick succession, or one file under two appender names) take turns at
 * rolling it over, so that none finds a backup name taken or gone halfway through.
 */
class FileNameLock
{
public:
    explicit FileNameLock(const QString &fileName)
        : m_mutex(mutexOf(fileName))
    {
        m_mutex->lock();
    }
    ~FileNameLock() { m_mutex->unlock(); }

private:
    Q_DISABLE_COPY_MOVE(FileNameLock)

    static std::shared_ptr<std::mutex> mutexOf(const QString &fileName)
    {
        struct Registry
        {
            std::mutex guard;
            QHash<QString, std::weak_ptr<std::mutex>> mutexes;
        };
        // Never destroyed: an appender may still roll over while statics are torn down.
        static Registry *const s_registry = new Registry;

        const QString key = QFileInfo(fileName).absoluteFilePath();
        std::lock_guard<std::mutex> locker(s_registry->guard);
        // A mutex lives as long as someone holds or waits for it; spent entries go here.
        for (auto it = s_registry->mutexes.begin(); it != s_registry->mutexes.end();)
            it = it->expired() ? s_registry->mutexes.erase(it) : std::next(it);
        std::shared_ptr<std::mutex> mutex = s_registry->mutexes.value(key).lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            s_registry->mutexes.insert(key, mutex);
        }
        return mutex;
    }

    const std::shared_ptr<std::mutex> m_mutex;
};

// Whether the open \a device is still the file called \a fileName, that is, no other appender
// has rolled it away.
bool isStillNamed(const QFile &device, const QString &fileName)
{
#ifdef Q_OS_UNIX
    struct stat open;
    struct stat named;
    if (::fstat(device.handle(), &open) != 0
        || ::stat(QFile::encodeName(fileName).constData(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#else
    Q_UNUSED(device)
    return QFileInfo::exists(fileName);
#endif
}

} // namespace

RollingFileAppender::RollingFileAppender(QObject *parent)
    : FileAppender(parent)
{ }

RollingFileAppender::RollingFileAppender(const LayoutSharedPtr &layout, const QString &fileName,
                                         QObject *parent)
    : FileAppender(layout, fileName, parent)
{ }

RollingFileAppender::RollingFileAppender(const LayoutSharedPtr &layout, const QString &fileName,
                                         bool append, QObject *parent)
    : FileAppender(layout, fileName, append, parent)
{ }

RollingFileAppender::~RollingFileAppender() = default;

void RollingFileAppender::setMaxFileSize(const QString &maxFileSize)
{
    bool ok = false;
    const qint64 size = OptionConverter::toFileSize(maxFileSize, &ok);
    if (ok)
        setMaximumFileSize(size);
}

void RollingFileAppender::activateOptions()
{
    QMutexLocker locker(&m_objectGuard);
    m_retryRollOverAt = 0;
    m_rollOverFailureReported = false;
    const QString fileName = file();
    if (fileName.isEmpty() || appendFile() || maxBackupIndex() <= 0) {
        FileAppender::activateOptions();
        return;
    }

    // An existing log is kept as the newest backup instead of being truncated.
    closeFile();
    QList<LogError> errors;
    {
        FileNameLock lock(fileName);
        if (QFile::exists(fileName))
            shiftBackups(fileName, &errors);
    }
    for (const LogError &error : std::as_const(errors))
        logger()->error(error);
    // The name is free now, or holds the old log when the shift failed: appending keeps it
    // either way.
    openFile(true);
    WriterAppender::activateOptions();
}

void RollingFileAppender::append(const LoggingEvent &event)
{
    FileAppender::append(event);
    // The position is the size: the file is only ever written at its end (an append-mode
    // open starts there). Asking the file system instead would cost a call per event.
    QFile *device = fileDevice();
    if (device && device->pos() > qMax(maximumFileSize(), m_retryRollOverAt))
        rollOver();
}

bool RollingFileAppender::rollOver()
{
    QMutexLocker locker(&m_objectGuard);
    const QString fileName = file();
    QList<LogError> errors;
    bool rolled = false;
    {
        // Nothing is logged while the lock is held: the report could reach another appender
        // of this file, which may be waiting here.
        FileNameLock lock(fileName);
        QFile *device = fileDevice();
        // Another appender of this file rolled it over already; this one only follows it.
        const bool followOnly = device && !isStillNamed(*device, fileName);
        closeFile();
        if (followOnly) {
            rolled = true;
        } else if (maxBackupIndex() <= 0) {
            // No backups wanted: start the file afresh.
            QFile current(fileName);
            rolled = !current.exists() || removeFile(current, &errors);
        } else {
            rolled = shiftBackups(fileName, &errors);
        }
    }
    // A fresh file after a roll-over, the current one after a failure. Appending also keeps
    // what another appender of this file may have written there in the meantime.
    openFile(true);

    if (rolled) {
        m_retryRollOverAt = 0;
        m_rollOverFailureReported = false;
    } else {
        reportRollOverFailure(errors);
    }
    return rolled && fileDevice();
}

void RollingFileAppender::reportRollOverFailure(const QList<LogError> &errors)
{
    const QFile *device = fileDevice();
    m_retryRollOverAt = (device ? device->pos() : 0) + maximumFileSize();
    if (m_rollOverFailureReported)
        return;
    m_rollOverFailureReported = true;
    for (const LogError &error : errors)
        logger()->error(error);
}

bool RollingFileAppender::shiftBackups(const QString &fileName, QList<LogError> *errors)
{
    const int lastIndex = maxBackupIndex();
    const auto backupName = [&fileName](int index) {
        return fileName + u'.' + QString::number(index);
    };

    QFile oldest(backupName(lastIndex));
    if (oldest.exists() && !removeFile(oldest, errors))
        return false;
    for (int index = lastIndex - 1; index >= 1; --index) {
        QFile backup(backupName(index));
        if (backup.exists() && !renameFile(backup, backupName(index + 1), errors))
            return false;
    }
    QFile current(fileName);
    if (current.exists() && !renameFile(current, backupName(1), errors))
        return false;
    return true;
}

} // namespace Log4Qt
