// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/logger.h>

#include <log4qt/log4qt.h>
#include <log4qt/loggerrepository.h>
#include <log4qt/logmanager.h>
#include <log4qt/helpers/appenderguard.h>

#include <mutex>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(internalLogger, Log4Qt::Logger)

Logger::Logger(LoggerRepository *repository, Level level, const QString &name, Logger *parent)
    : QObject(nullptr)
    , m_name(name)
    , m_repository(repository)
    , m_parent(parent)
    , m_level(level.toInt())
{
    setObjectName(name);
}

Logger::~Logger() = default;

void Logger::setLevel(Level level)
{
    if (!m_parent && level == Level::NULL_INT) {
        internalLogger()->warn(
                QStringLiteral("Invalid root logger level NULL_INT. Using DEBUG_INT instead"));
        level = Level::DEBUG_INT;
    }
    m_level.store(level.toInt(), std::memory_order_relaxed);
}

LoggerRepository *Logger::loggerRepository() const
{
    return m_repository;
}

void Logger::addAppender(const AppenderSharedPtr &appender)
{
    if (!appender)
        return;
    std::lock_guard<std::shared_mutex> locker(m_appenderGuard);
    if (m_appenders.contains(appender))
        return;
    QList<AppenderSharedPtr> updated = m_appenders;
    updated.append(appender);
    m_appenders.swap(updated);
}

AppenderSharedPtr Logger::appender(const QString &name) const
{
    std::shared_lock<std::shared_mutex> locker(m_appenderGuard);
    for (const AppenderSharedPtr &appender : m_appenders) {
        if (appender->name() == name)
            return appender;
    }
    return AppenderSharedPtr();
}

QList<AppenderSharedPtr> Logger::appenders() const
{
    std::shared_lock<std::shared_mutex> locker(m_appenderGuard);
    return m_appenders;
}

bool Logger::isAttached(const AppenderSharedPtr &appender) const
{
    std::shared_lock<std::shared_mutex> locker(m_appenderGuard);
    return m_appenders.contains(appender);
}

void Logger::removeAllAppenders()
{
    // Released outside the lock: the last reference closes the appender, which may log.
    QList<AppenderSharedPtr> removed;
    {
        std::lock_guard<std::shared_mutex> locker(m_appenderGuard);
        removed.swap(m_appenders);
    }
}

QList<AppenderSharedPtr> Logger::replaceAppenders(QList<AppenderSharedPtr> appenders)
{
    // Edited before it is shared with the logging threads, never after.
    appenders.removeAll(AppenderSharedPtr());
    {
        std::lock_guard<std::shared_mutex> locker(m_appenderGuard);
        m_appenders.swap(appenders);
    }
    return appenders;
}

void Logger::removeAppender(const AppenderSharedPtr &appender)
{
    AppenderSharedPtr removed;
    {
        std::lock_guard<std::shared_mutex> locker(m_appenderGuard);
        const qsizetype index = m_appenders.indexOf(appender);
        if (index < 0)
            return;
        QList<AppenderSharedPtr> updated = m_appenders;
        removed = updated.takeAt(index);
        m_appenders.swap(updated);
    }
}

void Logger::removeAppender(const QString &name)
{
    AppenderSharedPtr removed = appender(name);
    if (removed)
        removeAppender(removed);
}

Level Logger::effectiveLevel() const
{
    for (const Logger *logger = this; logger; logger = logger->m_parent) {
        const int level = logger->m_level.load(std::memory_order_relaxed);
        if (level != Level::NULL_INT)
            return Level(Level::Value(level));
    }
    return Level::DEBUG_INT;
}

bool Logger::isEnabledFor(Level level) const
{
    if (m_repository->isDisabled(level))
        return false;
    return effectiveLevel() <= level;
}

void Logger::log(Level level, const QString &message) const
{
    if (isEnabledFor(level))
        forcedLog(level, message);
}

void Logger::log(const LoggingEvent &event) const
{
    if (isEnabledFor(event.level()))
        forcedLog(event);
}

void Logger::logWithLocation(Level level, const char *file, int line, const char *function,
                             const QString &message) const
{
    if (!isEnabledFor(level))
        return;
    forcedLog(LoggingEvent(this, level, message, MessageContext(file, line, function), QString()));
}

void Logger::forcedLog(Level level, const QString &message) const
{
    forcedLog(LoggingEvent(this, level, message));
}

void Logger::forcedLog(const LoggingEvent &event) const
{
    callAppenders(event);
}

void Logger::callAppenders(const LoggingEvent &event) const
{
    // Logged from inside an appender (its own error report, say): waiting here for another
    // appender's guard while holding one could deadlock with a thread doing the reverse.
    if (AppenderGuard::isHeldByCurrentThread()) {
        AppenderGuard::deliverLater([this, event] { callAppenders(event); });
        return;
    }
    for (const Logger *logger = this; logger; logger = logger->m_parent) {
        // A copy taken under the lock: appending runs unlocked, so a reconfiguration never
        // waits for a slow appender and never pulls one out from under a writer.
        QList<AppenderSharedPtr> appenders;
        {
            std::shared_lock<std::shared_mutex> locker(logger->m_appenderGuard);
            appenders = logger->m_appenders;
        }
        for (const AppenderSharedPtr &appender : std::as_const(appenders))
            appender->doAppend(event);
        if (!logger->additivity())
            break;
    }
}

Logger *Logger::logger(const QString &name)
{
    return LogManager::logger(name);
}

Logger *Logger::logger(const char *name)
{
    return LogManager::logger(QString::fromUtf8(name));
}

Logger *Logger::rootLogger()
{
    return LogManager::rootLogger();
}

} // namespace Log4Qt
