// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_DAILYROLLINGFILEAPPENDER_H
#define LOG4QT_DAILYROLLINGFILEAPPENDER_H

#include <log4qt/fileappender.h>

#include <QDateTime>

namespace Log4Qt {

/*!
 * A file appender that starts a new file with each period (minute, hour, half day, day, week
 * or month) and keeps the finished one under the file name followed by the period's date,
 * formatted by datePattern.
 *
 * datePattern is a Java SimpleDateFormat pattern, as log4j reads it: letters stand for the
 * fields of the date ("yyyy", "MM", "dd", "HH", "mm", "a", "ww", ...) and text in single quotes
 * stays as it is. The default, "'.'yyyy-MM-dd", names the log of 17 May 2024 "app.log.2024-05-17".
 * The period is the shortest one whose change the pattern shows:
 * "'.'yyyy-MM-dd-HH-mm" every minute, "'.'yyyy-MM-dd-HH" every hour, "'.'yyyy-MM-dd-a" at
 * midnight and noon, "'.'yyyy-MM-dd" every day, "'.'yyyy-ww" every week and "'.'yyyy-MM" every
 * month. Weeks are ISO weeks: they start on Monday, and "y" in a pattern with "w" is the year
 * the week belongs to. Month and day names and AM/PM are English. A pattern that is not valid
 * or shows none of these periods is reported at activation; the appender then writes to the
 * file without rolling it.
 *
 * The file rolls at the first event after its period ended, before that event is written.
 * A name that is taken already is not overwritten: the finished file gets the next free name
 * of the form "<name>.1", "<name>.2" and so on. At activation a file last written in an
 * earlier period is first put aside under that period's name, whatever appendFile says.
 */
class LOG4QT_EXPORT DailyRollingFileAppender : public FileAppender
{
    Q_OBJECT
    Q_PROPERTY(QString datePattern READ datePattern WRITE setDatePattern)

public:
    //! The periods by their usual patterns (see setDatePattern(DatePattern)).
    enum DatePattern {
        MINUTELY_ROLLOVER = 0,
        HOURLY_ROLLOVER,
        HALFDAILY_ROLLOVER,
        DAILY_ROLLOVER,
        WEEKLY_ROLLOVER,
        MONTHLY_ROLLOVER
    };
    Q_ENUM(DatePattern)

    explicit DailyRollingFileAppender(QObject *parent = nullptr);
    DailyRollingFileAppender(const LayoutSharedPtr &layout, const QString &fileName,
                             const QString &datePattern, QObject *parent = nullptr);
    DailyRollingFileAppender(const LayoutSharedPtr &layout, const QString &fileName,
                             const QString &datePattern, bool append, QObject *parent = nullptr);
    ~DailyRollingFileAppender() override;

    QString datePattern() const;
    //! Takes effect at the next activateOptions().
    void setDatePattern(const QString &datePattern);
    void setDatePattern(DatePattern datePattern);

    void activateOptions() override;

protected:
    void append(const LoggingEvent &event) override;
    //! The time the periods go by: the current local time.
    virtual QDateTime currentDateTime() const;

private:
    Q_DISABLE_COPY_MOVE(DailyRollingFileAppender)

    //! Sets the period that \a now lies in as the current one.
    void schedule(const QDateTime &now);
    void rollOver(const QDateTime &now);
    //! Renames a non-empty file to its name for the period of \a periodTime.
    bool moveAside(const QString &fileName, const QDateTime &periodTime,
                   QList<LogError> *errors) const;

    QString m_datePattern;
    // Set by activateOptions() and rolling; guarded by m_objectGuard.
    QString m_activePattern;
    int m_period = 0; // the rolling period, 0 for none
    QDateTime m_periodStart;
    qint64 m_nextRollOver = 0; // milliseconds since the epoch
    bool m_rollOverFailureReported = false;
};

} // namespace Log4Qt

#endif // LOG4QT_DAILYROLLINGFILEAPPENDER_H
