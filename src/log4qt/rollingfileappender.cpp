#include <log4qt/rollingfileappender.h>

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
    const QString fileName = file();
    // An existing log is kept as the newest backup instead of being truncated.
    if (!fileName.isEmpty() && !appendFile() && maxBackupIndex() > 0 && QFile::exists(fileName)) {
        closeFile();
        if (!shiftBackups(fileName))
            return; // reported; writing now would overwrite the old log
    }
    FileAppender::activateOptions();
}

void RollingFileAppender::append(const LoggingEvent &event)
{
    FileAppender::append(event);
    // The position is the size: the file is only ever written at its end (an append-mode
    // open starts there). Asking the file system instead would cost a call per event.
    QFile *device = fileDevice();
    if (device && device->pos() > maximumFileSize())
        rollOver();
}

bool RollingFileAppender::rollOver()
{
    QMutexLocker locker(&m_objectGuard);
    const QString fileName = file();
    closeFile();
    if (maxBackupIndex() <= 0) {
        // No backups wanted: start the file afresh.
        QFile current(fileName);
        if (current.exists() && !removeFile(current))
            return false;
    } else if (!shiftBackups(fileName)) {
        return false;
    }
    openFile();
    return fileDevice() != nullptr;
}

bool RollingFileAppender::shiftBackups(const QString &fileName)
{
    const int lastIndex = maxBackupIndex();
    const auto backupName = [&fileName](int index) {
        return fileName + u'.' + QString::number(index);
    };

    QFile oldest(backupName(lastIndex));
    if (oldest.exists() && !removeFile(oldest))
        return false;
    for (int index = lastIndex - 1; index >= 1; --index) {
        QFile backup(backupName(index));
        if (backup.exists() && !renameFile(backup, backupName(index + 1)))
            return false;
    }
    QFile current(fileName);
    if (current.exists() && !renameFile(current, backupName(1)))
        return false;
    return true;
}

} // namespace Log4Qt
