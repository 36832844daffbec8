// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_ROLLINGFILEAPPENDER_H
#define LOG4QT_ROLLINGFILEAPPENDER_H

#include <log4qt/fileappender.h>

namespace Log4Qt {

/*!
 * A file appender that rolls the file over to file.1 ... file.N once it grows beyond
 * maximumFileSize (checked after each event). With appendFile false an existing file is
 * rolled at activation instead of truncated. maxBackupIndex 0 truncates at roll-over.
 *
 * Appenders of one process that write the same file roll it over in turn. A roll-over that
 * fails leaves the appender writing on at the end of the current file; the failure is
 * reported once, and the roll-over is tried again when the file has grown by another
 * maximumFileSize.
 */
class LOG4QT_EXPORT RollingFileAppender : public FileAppender
{
    Q_OBJECT
    Q_PROPERTY(int maxBackupIndex READ maxBackupIndex WRITE setMaxBackupIndex)
    Q_PROPERTY(qint64 maximumFileSize READ maximumFileSize WRITE setMaximumFileSize)
    Q_PROPERTY(QString maxFileSize READ maxFileSize WRITE setMaxFileSize)

public:
    explicit RollingFileAppender(QObject *parent = nullptr);
    RollingFileAppender(const LayoutSharedPtr &layout, const QString &fileName,
                        QObject *parent = nullptr);
    RollingFileAppender(const LayoutSharedPtr &layout, const QString &fileName, bool append,
                        QObject *parent = nullptr);
    ~RollingFileAppender() override;

    int maxBackupIndex() const { return m_maxBackupIndex.load(); }
    qint64 maximumFileSize() const { return m_maximumFileSize.load(); }
    //! The maximum size in bytes, as text.
    QString maxFileSize() const { return QString::number(maximumFileSize()); }
    void setMaxBackupIndex(int maxBackupIndex) { m_maxBackupIndex.store(maxBackupIndex); }
    void setMaximumFileSize(qint64 maximumFileSize) { m_maximumFileSize.store(maximumFileSize); }
    //! Accepts a byte count with an optional KB, MB or GB unit ("10MB").
    void setMaxFileSize(const QString &maxFileSize);

    void activateOptions() override;

protected:
    void append(const LoggingEvent &event) override;
    //! Closes the file, shifts the backups up by one and reopens; false on a failed step.
    bool rollOver();

private:
    Q_DISABLE_COPY_MOVE(RollingFileAppender)
    //! Removes file.N and renames file.i to file.(i+1) and file to file.1.
    bool shiftBackups(const QString &fileName, QList<LogError> *errors);
    void reportRollOverFailure(const QList<LogError> &errors);

    static constexpr int DefaultMaxBackupIndex = 1;
    static constexpr qint64 DefaultMaximumFileSize = 10 * 1024 * 1024;

    std::atomic<int> m_maxBackupIndex {DefaultMaxBackupIndex};
    std::atomic<qint64> m_maximumFileSize {DefaultMaximumFileSize};
    // After a failed roll-over, the size at which it is tried again. Guarded by m_objectGuard,
    // as is the flag.
    qint64 m_retryRollOverAt = 0;
    bool m_rollOverFailureReported = false;
};

} // namespace Log4Qt

#endif // LOG4QT_ROLLINGFILEAPPENDER_H
