// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/fileappender.h>

#include <log4qt/logger.h>
#include <log4qt/helpers/logerror.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextStream>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#endif

namespace Log4Qt {

FileAppender::FileAppender(QObject *parent)
    : WriterAppender(parent)
{ }

FileAppender::FileAppender(const LayoutSharedPtr &layout, const QString &fileName, QObject *parent)
    : WriterAppender(layout, parent)
    , m_fileName(fileName)
{ }

FileAppender::FileAppender(const LayoutSharedPtr &layout, const QString &fileName, bool append,
                           QObject *parent)
    : WriterAppender(layout, parent)
    , m_appendFile(append)
    , m_fileName(fileName)
{ }

FileAppender::FileAppender(const LayoutSharedPtr &layout, const QString &fileName, bool append,
                           bool buffered, QObject *parent)
    : WriterAppender(layout, parent)
    , m_appendFile(append)
    , m_bufferedIo(buffered)
    , m_fileName(fileName)
{ }

FileAppender::~FileAppender()
{
    FileAppender::close();
}

QString FileAppender::file() const
{
    QMutexLocker locker(&m_objectGuard);
    return m_fileName;
}

void FileAppender::setFile(const QString &fileName)
{
    QMutexLocker locker(&m_objectGuard);
    m_fileName = fileName;
}

void FileAppender::activateOptions()
{
    QMutexLocker locker(&m_objectGuard);
    if (m_fileName.isEmpty()) {
        LogError e = LOG4QT_QCLASS_ERROR(
                QT_TR_NOOP("Activation of Appender '%1' that requires file and has no file set"),
                APPENDER_ACTIVATE_MISSING_FILE_ERROR);
        e << name();
        logger()->error(e);
        return;
    }
    closeFile();
    openFile();
    activateWithFile();
}

void FileAppender::activateWithFile()
{
    // A file that cannot be opened yet (a full disk, a folder not mounted yet) is an outage,
    // not a reason to drop every event for the rest of the run: append() tries it again.
    if (!m_textStream && isInOutage())
        AppenderSkeleton::activateOptions();
    else
        WriterAppender::activateOptions();
}

void FileAppender::append(const LoggingEvent &event)
{
    // Opened again at most once a second, appending: another appender or process may have
    // begun the file since.
    if (!m_textStream && (!isAttemptDue() || !openFile(true))) {
        countLostEvent();
        return;
    }
    writeEvent(event);
}

void FileAppender::close()
{
    QMutexLocker locker(&m_objectGuard);
    if (isClosed())
        return;
    WriterAppender::close();
    closeFile();
}

bool FileAppender::checkEntryConditions() const
{
    if ((!m_file || !m_textStream) && !isInOutage()) {
        LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Use of appender '%1' without open file"),
                                         APPENDER_NO_OPEN_FILE_ERROR);
        e << name();
        logger()->error(e);
        return false;
    }
    return WriterAppender::checkEntryConditions();
}

void FileAppender::closeFile()
{
    QMutexLocker locker(&m_objectGuard);
    if (m_textStream && writer() == m_textStream)
        closeWriter();
    delete m_textStream;
    m_textStream = nullptr;
    delete m_file; // closes and flushes
    m_file = nullptr;
}

LogError FileAppender::takeWriteError()
{
    LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to write to file '%1' for appender '%2'"),
                                     APPENDER_WRITING_FILE_ERROR);
    e << m_fileName << name();
    e.addCausingError(takeWriteCause());
    return e;
}

LogError FileAppender::outageEndError(const QString &lost, bool closing) const
{
    LogError e = closing
            ? LOG4QT_QCLASS_ERROR(
                    QT_TR_NOOP("Appender '%2' closed while unable to write to file '%1'; what "
                               "was logged since could not be written: %3"),
                    APPENDER_LOST_EVENTS_ERROR)
            : LOG4QT_QCLASS_ERROR(
                    QT_TR_NOOP("Writing to file '%1' for appender '%2' works again; what was "
                               "logged in between could not be written: %3"),
                    APPENDER_LOST_EVENTS_ERROR);
    e << m_fileName << name() << lost;
    return e;
}

void FileAppender::openFile()
{
    openFile(appendFile());
}

bool FileAppender::openFile(bool append)
{
    QMutexLocker locker(&m_objectGuard);
    closeFile();

    // Every missing folder is created: a log folder of its own, or one removed since.
    const QDir parentDir = QFileInfo(m_fileName).absoluteDir();
    if (!parentDir.exists())
        QDir().mkpath(parentDir.absolutePath());

    auto file = std::make_unique<QFile>(m_fileName);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text;
    // Every write goes to the end, also when the file is truncated first: another appender
    // (an outgoing configuration's) may still be writing to it, and its lines must neither
    // overwrite nor be overwritten.
    mode |= QIODevice::Append;
    if (!append)
        mode |= QIODevice::Truncate;
    // A buffer flushed after every event would only copy the text once more.
    if (!bufferedIo() || immediateFlush())
        mode |= QIODevice::Unbuffered;
    if (!file->open(mode)) {
        LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to open file '%1' for appender '%2'"),
                                         APPENDER_OPENING_FILE_ERROR);
        e << m_fileName << name();
        e.addCausingError(LogError(file->errorString(), file->error()));
        beginOutage(e);
        return false;
    }
    m_file = file.release();
    m_textStream = new QTextStream(m_file);
    setWriter(m_textStream);
    return true;
}

bool FileAppender::removeFile(QFile &file, QList<LogError> *errors) const
{
    if (file.remove())
        return true;
    LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to remove file '%1' for appender '%2'"),
                                     APPENDER_REMOVE_FILE_ERROR);
    e << file.fileName() << name();
    e.addCausingError(LogError(file.errorString(), file.error()));
    if (errors)
        errors->append(e);
    else
        logger()->error(e);
    return false;
}

bool FileAppender::renameFile(QFile &file, const QString &fileName, QList<LogError> *errors) const
{
#ifdef Q_OS_UNIX
    // QFile::rename() falls back to copying when renaming fails, and then reports the copy's
    // failure ("Cannot open destination file") instead of the reason. A name that is taken is
    // never replaced, as QFile::rename() promises.
    LogError cause;
    const QFileInfo target(fileName);
    if (target.exists() || target.isSymLink()) {
        cause = LogError(QStringLiteral("Destination file exists"), QFileDevice::RenameError);
    } else if (std::rename(QFile::encodeName(file.fileName()).constData(),
                           QFile::encodeName(fileName).constData())
               == 0) {
        return true;
    } else {
        cause = LogError(qt_error_string(errno), QFileDevice::RenameError);
    }
#else
    if (file.rename(fileName))
        return true;
    const LogError cause(file.errorString(), file.error());
#endif
    LogError e =
            LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to rename file '%1' to '%2' for appender '%3'"),
                                APPENDER_RENAMING_FILE_ERROR);
    e << file.fileName() << fileName << name();
    e.addCausingError(cause);
    if (errors)
        errors->append(e);
    else
        logger()->error(e);
    return false;
}

} // namespace Log4Qt
