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
    WriterAppender::activateOptions();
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
    if (!m_file || !m_textStream) {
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

bool FileAppender::handleIoErrors() const
{
    if (!m_file)
        return false;
    const bool streamFailed = m_textStream && m_textStream->status() == QTextStream::WriteFailed;
    if (m_file->error() == QFileDevice::NoError && !streamFailed)
        return false;

    LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to write to file '%1' for appender '%2'"),
                                     APPENDER_WRITING_FILE_ERROR);
    e << m_fileName << name();
    e.addCausingError(LogError(m_file->errorString(), m_file->error()));
    logger()->error(e);
    m_file->unsetError();
    if (m_textStream)
        m_textStream->resetStatus();
    return true;
}

void FileAppender::openFile()
{
    openFile(appendFile());
}

void FileAppender::openFile(bool append)
{
    QMutexLocker locker(&m_objectGuard);
    closeFile();

    // One missing directory level is created, as a log directory next to the program.
    const QFileInfo info(m_fileName);
    const QDir parentDir = info.absoluteDir();
    if (!parentDir.exists()) {
        QDir grandParent(parentDir.absolutePath());
        if (grandParent.cdUp())
            grandParent.mkdir(parentDir.dirName());
    }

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
        logger()->error(e);
        return;
    }
    m_file = file.release();
    m_textStream = new QTextStream(m_file);
    setWriter(m_textStream);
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
    if (file.rename(fileName))
        return true;
    LogError e =
            LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to rename file '%1' to '%2' for appender '%3'"),
                                APPENDER_RENAMING_FILE_ERROR);
    e << file.fileName() << fileName << name();
    e.addCausingError(LogError(file.errorString(), file.error()));
    if (errors)
        errors->append(e);
    else
        logger()->error(e);
    return false;
}

} // namespace Log4Qt
