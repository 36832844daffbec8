// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LOGGERREPOSITORY_H
#define LOG4QT_LOGGERREPOSITORY_H

#include <log4qt/level.h>

#include <QList>
#include <QString>

namespace Log4Qt {

class Logger;

/*!
 * The store of loggers: creates them on demand, keeps them for the life of the process and
 * holds the threshold that filters every logger.
 */
class LOG4QT_EXPORT LoggerRepository
{
public:
    LoggerRepository();
    virtual ~LoggerRepository();

    //! Looks up the stored name as given (no '.' conversion).
    virtual bool exists(const QString &name) const = 0;
    virtual Logger *logger(const QString &name) = 0;
    virtual QList<Logger *> loggers() const = 0;
    virtual Logger *rootLogger() const = 0;
    virtual Level threshold() const = 0;
    virtual void setThreshold(Level level) = 0;
    virtual void setThreshold(const QString &threshold) = 0;

    virtual bool isDisabled(Level level) = 0;
    virtual void resetConfiguration() = 0;
    virtual void shutdown() = 0;

private:
    Q_DISABLE_COPY_MOVE(LoggerRepository)
};

} // namespace Log4Qt

#endif // LOG4QT_LOGGERREPOSITORY_H
