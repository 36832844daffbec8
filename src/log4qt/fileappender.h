// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_FILEAPPENDER_H
#define LOG4QT_FILEAPPENDER_H

#include <log4qt/writerappender.h>
#include <log4qt/helpers/logerror.h>

#include <QList>

class QFile;

namespace Log4Qt {

/*!
 * Writes to a file. appendFile is false by default (the file is truncated on open);
 * bufferedIo is true. Option changes take effect at the next activateOptions().
 *
 * Every missing folder of the file's path is created at open. A file that cannot be opened,
 * at activation or after a roll-over, starts an outage (see WriterAppender): the appender is
 * active all the same, opens the file again (appending) at most once a second, and carries on
 * once that works.
 */
class LOG4QT_EXPORT FileAppender : public WriterAppender
{
    Q_OBJECT
    Q_PROPERTY(bool appendFile READ appendFile WRITE setAppendFile)
    Q_PROPERTY(bool bufferedIo READ bufferedIo WRITE setBufferedIo)
    Q_PROPERTY(QString file READ file WRITE setFile)

public:
    explicit FileAppender(QObject *parent = nullptr);
    FileAppender(const LayoutSharedPtr &layout, const QString &fileName, QObject *parent = nullptr);
    FileAppender(const LayoutSharedPtr &layout, const QString &fileName, bool append,
                 QObject *parent = nullptr);
    FileAppender(const LayoutSharedPtr &layout, const QString &fileName, bool append, bool buffered,
                 QObject *parent = nullptr);
    ~FileAppender() override;

    bool appendFile() const { return m_appendFile.load(); }
    QString file() const;
    bool bufferedIo() const { return m_bufferedIo.load(); }
    void setAppendFile(bool append) { m_appendFile.store(append); }
    void setBufferedIo(bool buffered) { m_bufferedIo.store(buffered); }
    void setFile(const QString &fileName);

    void activateOptions() override;
    void close() override;

protected:
    void append(const LoggingEvent &event) override;
    bool checkEntryConditions() const override;
    void closeFile();
    LogError takeWriteError() override;
    LogError outageEndError(const QString &lost, bool closing) const override;
    //! Opens the file (creating the missing folders) and attaches a stream.
    virtual void openFile();
    /*!
     * The same, appending to the file or truncating it whatever appendFile says. A failure
     * starts an outage (its first is reported) and returns false.
     */
    bool openFile(bool append);
    //! Activates after the file was opened, or, in an outage, without one (retried later).
    void activateWithFile();
    //! On failure the error is logged, or added to \a errors to be logged later.
    bool removeFile(QFile &file, QList<LogError> *errors = nullptr) const;
    bool renameFile(QFile &file, const QString &fileName, QList<LogError> *errors = nullptr) const;
    //! The open file, or null.
    QFile *fileDevice() const { return m_file; }

private:
    Q_DISABLE_COPY_MOVE(FileAppender)

    std::atomic<bool> m_appendFile {false};
    std::atomic<bool> m_bufferedIo {true};
    QString m_fileName;
    QFile *m_file = nullptr;
    QTextStream *m_textStream = nullptr;
};

} // namespace Log4Qt

#endif // LOG4QT_FILEAPPENDER_H
