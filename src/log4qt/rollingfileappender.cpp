// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/rollingfileappender.h>

#include <log4qt/logger.h>
#include <log4qt/helpers/filenamelock_p.h>
#include <log4qt/helpers/optionconverter.h>

#include <QFile>
#include <QMutexLocker>

namespace Log4Qt {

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
    activateWithFile();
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
    // what another appender of this file may have written there in the meantime. A file that
    // cannot be opened is an outage, tried again by later events.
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
