// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LOGMANAGER_H
#define LOG4QT_LOGMANAGER_H

#include <log4qt/level.h>
#include <log4qt/logger.h>

#include <QList>
#include <QString>

namespace Log4Qt {

class LoggerRepository;

/*!
 * Entry point to the logger repository. All functions are static and thread-safe. The first
 * use builds the repository (root at DEBUG, no appenders) and the internal logger "Log4Qt"
 * (ERROR, INFO and below to standard output, WARN and above to standard error).
 */
class LOG4QT_EXPORT LogManager
{
public:
    static LogManager *instance();

    static Logger *logger(const QString &name);
    static Logger *logger(const char *name) { return logger(QString::fromUtf8(name)); }
    static Logger *rootLogger();
    static QList<Logger *> loggers();
    //! Looks up the stored name as given (no '.' conversion).
    static bool exists(const char *name);
    static Level threshold();
    static void setThreshold(Level level);

    //! The internal logger "Log4Qt".
    static Logger *logLogger();
    //! The logger "Qt".
    static Logger *qtLogger();
    static LoggerRepository *loggerRepository();

    //! Every logger back to its initial state; the internal logger set up again.
    static void resetConfiguration();
    //! Flushes and closes every appender.
    static void shutdown();
    //! Sets the internal logger back to ERROR with only its console output, keeping the console
    //! output object in place if it has one.
    static void configureLogLogger();

    /*!
     * Whether Qt's messages (qDebug() ... qFatal()) go to the logger "Qt" at the matching level.
     * Installing remembers Qt's previous handler; switching off restores it. A fatal message
     * still ends the process after it was logged. resetConfiguration() switches it off.
     */
    static bool handleQtMessages();
    static void setHandleQtMessages(bool handleQtMessages);

    static bool watchThisFile();
    static void setWatchThisFile(bool watchThisFile);

    static QString version();
    static int versionNumber();

private:
    LogManager();
    ~LogManager();
    Q_DISABLE_COPY_MOVE(LogManager)
};

} // namespace Log4Qt

#endif // LOG4QT_LOGMANAGER_H
