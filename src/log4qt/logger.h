// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LOGGER_H
#define LOG4QT_LOGGER_H

#include <log4qt/appender.h>
#include <log4qt/level.h>
#include <log4qt/log4qt.h>
#include <log4qt/logstream.h>
#include <log4qt/loggingevent.h>
#include <log4qt/helpers/classlogger.h>
#include <log4qt/helpers/logerror.h>

#include <QList>
#include <QObject>

#include <atomic>
#include <shared_mutex>
#include <utility>

namespace Log4Qt {

class LoggerRepository;
class Hierarchy;

/*!
 * A named logger in the hierarchy. Loggers are made by LogManager::logger() and never
 * destroyed, so their pointers may be kept. Every function is thread-safe.
 *
 * Names use "::" as separator; a '.' in a requested name is turned into "::".
 */
class LOG4QT_EXPORT Logger : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool additivity READ additivity WRITE setAdditivity)
    Q_PROPERTY(Log4Qt::Level level READ level WRITE setLevel)
    Q_PROPERTY(QString name READ name)

public:
    ~Logger() override;

    bool additivity() const { return m_additivity.load(std::memory_order_relaxed); }
    void setAdditivity(bool additivity)
    {
        m_additivity.store(additivity, std::memory_order_relaxed);
    }
    Level level() const { return Level(Level::Value(m_level.load(std::memory_order_relaxed))); }
    virtual void setLevel(Level level);
    LoggerRepository *loggerRepository() const;
    //! "root" for the root logger.
    QString name() const { return m_name; }
    Logger *parentLogger() const { return m_parent; }

    void addAppender(const AppenderSharedPtr &appender);
    AppenderSharedPtr appender(const QString &name) const;
    QList<AppenderSharedPtr> appenders() const;
    bool isAttached(const AppenderSharedPtr &appender) const;
    void removeAllAppenders();
    void removeAppender(const AppenderSharedPtr &appender);
    void removeAppender(const QString &name);

    //! The first level other than NULL up the parent chain.
    Level effectiveLevel() const;
    //! True when \a level passes the repository threshold and the effective level.
    bool isEnabledFor(Level level) const;
    bool isTraceEnabled() const { return isEnabledFor(Level::TRACE_INT); }
    bool isDebugEnabled() const { return isEnabledFor(Level::DEBUG_INT); }
    bool isInfoEnabled() const { return isEnabledFor(Level::INFO_INT); }
    bool isWarnEnabled() const { return isEnabledFor(Level::WARN_INT); }
    bool isErrorEnabled() const { return isEnabledFor(Level::ERROR_INT); }
    bool isFatalEnabled() const { return isEnabledFor(Level::FATAL_INT); }

    void log(Level level, const QString &message) const;
    void log(const LoggingEvent &event) const;
    void log(Level level, const LogError &error) const { log(level, error.toString()); }
    LogStream log(Level level) const { return LogStream(*this, level); }
    template <typename T, typename... Ts>
    void log(Level level, const QString &message, T &&t, Ts &&...ts) const
    {
        log(level, message.arg(std::forward<T>(t)), std::forward<Ts>(ts)...);
    }

    /*!
     * Logs with a source location, after the level check. The pointers are kept as they
     * are: pass string literals or other strings that outlive the call.
     */
    void logWithLocation(Level level, const char *file, int line, const char *function,
                         const QString &message) const;
    template <typename T, typename... Ts>
    void logWithLocation(Level level, const char *file, int line, const char *function,
                         const QString &message, T &&t, Ts &&...ts) const
    {
        logWithLocation(level, file, line, function, message.arg(std::forward<T>(t)),
                        std::forward<Ts>(ts)...);
    }

#define LOG4QT_LOGGER_LEVEL_FUNCTIONS(fn, LEVEL)                                                   \
    void fn(const QString &message) const                                                          \
    {                                                                                              \
        log(Level::LEVEL, message);                                                                \
    }                                                                                              \
    void fn(const LogError &error) const                                                           \
    {                                                                                              \
        log(Level::LEVEL, error.toString());                                                       \
    }                                                                                              \
    void fn(const char *message) const                                                             \
    {                                                                                              \
        log(Level::LEVEL, QString::fromUtf8(message));                                             \
    }                                                                                              \
    LogStream fn() const                                                                           \
    {                                                                                              \
        return LogStream(*this, Level::LEVEL);                                                     \
    }                                                                                              \
    template <typename T, typename... Ts>                                                          \
    void fn(const QString &message, T &&t, Ts &&...ts) const                                       \
    {                                                                                              \
        log(Level::LEVEL, message.arg(std::forward<T>(t)), std::forward<Ts>(ts)...);               \
    }

    LOG4QT_LOGGER_LEVEL_FUNCTIONS(trace, TRACE_INT)
    LOG4QT_LOGGER_LEVEL_FUNCTIONS(debug, DEBUG_INT)
    LOG4QT_LOGGER_LEVEL_FUNCTIONS(info, INFO_INT)
    LOG4QT_LOGGER_LEVEL_FUNCTIONS(warn, WARN_INT)
    LOG4QT_LOGGER_LEVEL_FUNCTIONS(error, ERROR_INT)
    LOG4QT_LOGGER_LEVEL_FUNCTIONS(fatal, FATAL_INT)
#undef LOG4QT_LOGGER_LEVEL_FUNCTIONS

    static Logger *logger(const QString &name);
    static Logger *logger(const char *name);
    static Logger *rootLogger();

    /*!
     * Sends \a event to this logger's appenders and, while additive, up the parents, without
     * checking any level.
     */
    void callAppenders(const LoggingEvent &event) const;

protected:
    Logger(LoggerRepository *repository, Level level, const QString &name, Logger *parent);
    virtual void forcedLog(Level level, const QString &message) const;
    virtual void forcedLog(const LoggingEvent &event) const;

private:
    Q_DISABLE_COPY_MOVE(Logger)
    friend class Hierarchy;
    friend class PatternFormatter;
    friend class PropertyConfigurator;

    /*!
     * Puts \a appenders in place of the current ones in one step, so that an event meets
     * either the old set or the new one; returns the old set, whose storage the logging
     * threads may have read a moment ago: keep it whole, do not edit it.
     */
    QList<AppenderSharedPtr> replaceAppenders(QList<AppenderSharedPtr> appenders);

    const QString m_name;
    LoggerRepository *const m_repository;
    Logger *const m_parent;
    std::atomic<int> m_level;
    std::atomic<bool> m_additivity {true};
    mutable std::shared_mutex m_appenderGuard;
    // Loggers append through copies of this list taken under the guard and read outside it.
    // A change therefore never edits the shared storage in place (a list that looks unshared
    // may still be read by a copy just released): it builds a new list and swaps it in.
    QList<AppenderSharedPtr> m_appenders;
};

/*!
 * One logging statement with its source location, as the l4q... macros write it:
 * log(message), log(message, args...) with QString::arg() applied once per argument, left to
 * right, or log() << pieces. The file and function strings are kept as pointers: pass
 * literals such as __FILE__ and Q_FUNC_INFO.
 */
class MessageLogger
{
public:
    MessageLogger(const Logger *logger, Level level)
        : m_logger(logger)
        , m_level(level)
    { }
    MessageLogger(const Logger *logger, Level level, const char *file, int line,
                  const char *function)
        : m_logger(logger)
        , m_level(level)
        , m_context(file, line, function)
    { }

    void log(const QString &message) const
    {
        m_logger->logWithLocation(m_level, m_context.file, m_context.line, m_context.function,
                                  message);
    }
    void log(const char *message) const { log(QString::fromUtf8(message)); }
    template <typename T, typename... Ts>
    void log(const QString &message, T &&t, Ts &&...ts) const
    {
        log(message.arg(std::forward<T>(t)), std::forward<Ts>(ts)...);
    }
    template <typename T, typename... Ts>
    void log(const char *message, T &&t, Ts &&...ts) const
    {
        log(QString::fromUtf8(message), std::forward<T>(t), std::forward<Ts>(ts)...);
    }
    //! The pieces are logged, with the location, when the statement ends.
    LogStream log() const { return LogStream(*m_logger, m_level, m_context); }

private:
    Q_DISABLE_COPY_MOVE(MessageLogger)

    const Logger *const m_logger;
    const Level m_level;
    const MessageContext m_context;
};

} // namespace Log4Qt

/*!
 * In a QObject class: declares the member function logger(), which returns the logger named
 * after the class (metaObject()->className()), looked up on first use, thread-safely. Leaves
 * the class declaration in private access.
 */
#define LOG4QT_DECLARE_QCLASS_LOGGER                                                               \
private:                                                                                           \
    mutable ::Log4Qt::ClassLogger m_log4qtClassLogger;                                             \
                                                                                                   \
public:                                                                                            \
    ::Log4Qt::Logger *logger() const                                                               \
    {                                                                                              \
        return m_log4qtClassLogger.logger(this);                                                   \
    }                                                                                              \
                                                                                                   \
private:

/*
 * The l4q... statements log through the logger() in scope (LOG4QT_DECLARE_QCLASS_LOGGER,
 * LOG4QT_DECLARE_STATIC_LOGGER(logger, ...)) with the file, line and function of the statement:
 *     l4qDebug() << "value " << value;
 *     l4qInfo("value %1 of %2", value, count);
 * The arguments are evaluated only when the level is enabled.
 */
#define LOG4QT_L4Q_STATEMENT(LEVEL, ...)                                                           \
    for (bool l4qEnabled = logger()->isEnabledFor(::Log4Qt::Level::LEVEL); l4qEnabled;             \
         l4qEnabled = false)                                                                       \
    ::Log4Qt::MessageLogger(logger(), ::Log4Qt::Level::LEVEL, __FILE__, __LINE__, Q_FUNC_INFO)     \
            .log(__VA_ARGS__)

#define l4qTrace(...) LOG4QT_L4Q_STATEMENT(TRACE_INT, __VA_ARGS__)
#define l4qDebug(...) LOG4QT_L4Q_STATEMENT(DEBUG_INT, __VA_ARGS__)
#define l4qInfo(...) LOG4QT_L4Q_STATEMENT(INFO_INT, __VA_ARGS__)
#define l4qWarn(...) LOG4QT_L4Q_STATEMENT(WARN_INT, __VA_ARGS__)
#define l4qError(...) LOG4QT_L4Q_STATEMENT(ERROR_INT, __VA_ARGS__)
#define l4qFatal(...) LOG4QT_L4Q_STATEMENT(FATAL_INT, __VA_ARGS__)

#endif // LOG4QT_LOGGER_H
