// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_ITOVLOGGER_H
#define TOVLOGGER_ITOVLOGGER_H

#include <QString>

#include <cstdint>
#include <sstream>
#include <string>

/*!
 * \file
 * The logger interface every library of the family logs through, its levels, and the statement
 * macros TOV_LOG_TRACE() ... TOV_LOG_FATAL() that build one message per statement.
 */

namespace TOV {

/*!
 * Log levels. The values are the back end's level integers, so a LogLevel passes to it
 * unchanged. A higher value is more severe.
 */
enum class LogLevel : std::int32_t {
    Trace = 64,
    Debug = 96,
    Info = 128,
    Warning = 150,
    Error = 182,
    Fatal = 214
};

/*!
 * A named logger. Obtain the root logger from TOVLoggerBootstrap::getTOVRootLogger() and named
 * loggers from getTOVLogger(); the library owns them until it is unloaded, so keep the pointer.
 *
 * Level queries answer from a cached threshold and are cheap; log operations may be called from
 * any thread.
 *
 * The order of the virtual operations is shared by every library that logs through this
 * interface: never reorder, insert or remove one.
 */
class ITOVLogger
{
public:
    virtual ~ITOVLogger() = default;

    //!@{
    /*!
     * The logger registered under \a name, created on first request; "" (or a null \a name)
     * gives the root logger. The library owns it; the pointer stays valid until the library is
     * unloaded. Any thread.
     */
    virtual ITOVLogger *getTOVLogger(const char *name) = 0;
    virtual ITOVLogger *getTOVLogger(const std::string &name) = 0;
    //!@}

    //!@{
    /*!
     * Whether a message at the level named (\a level for isLevelEnabled()) would be sent: the
     * logger's threshold, the most verbose level its back-end logger has enabled, is at or
     * below it. Answered from the cached threshold, which is refreshed when the watched
     * property file changes; Fatal is always enabled.
     */
    virtual bool isTraceEnabled() const = 0;
    virtual bool isDebugEnabled() const = 0;
    virtual bool isInfoEnabled() const = 0;
    virtual bool isWarningEnabled() const = 0;
    virtual bool isErrorEnabled() const = 0;
    virtual bool isFatalEnabled() const = 0;
    virtual bool isLevelEnabled(LogLevel level) const = 0;
    //!@}

    /*!
     * Sends the UTF-8 \a message at \a level with the caller's location; the back end applies
     * its own level filter. \a file and \a function must outlive the call (string literals);
     * \a function may be null.
     */
    virtual void log(LogLevel level, const std::string &message, const char *file, int line,
                     const char *function) = 0;
    //!@{
    //! As log() with a fixed level, but only when that level is enabled (logFatal always sends).
    virtual void logTrace(const std::string &message, const char *file, int line,
                          const char *function) = 0;
    virtual void logDebug(const std::string &message, const char *file, int line,
                          const char *function) = 0;
    virtual void logInfo(const std::string &message, const char *file, int line,
                         const char *function) = 0;
    virtual void logWarning(const std::string &message, const char *file, int line,
                            const char *function) = 0;
    virtual void logError(const std::string &message, const char *file, int line,
                          const char *function) = 0;
    virtual void logFatal(const std::string &message, const char *file, int line,
                          const char *function) = 0;
    //!@}

    //!@{
    //! Logs the start-up or shut-down banner with the library's version stamp at Info.
    virtual void logStartup(const char *file, int line, const char *function) = 0;
    virtual void logShutdown(const char *file, int line, const char *function) = 0;
    //!@}

    //! The name given at creation; empty for the root logger.
    virtual std::string getLoggerName() const = 0;

    //!@{
    /*!
     * When false, LogStreamHelper follows every streamed item with one blank. True for a new
     * logger; set it before the logger is shared between threads.
     */
    virtual void setNoSpace(bool noSpace) = 0;
    virtual bool noSpace() const = 0;
    //!@}

protected:
    //!@{
    //! For implementations; the interface holds no state.
    ITOVLogger() = default;
    ITOVLogger(const ITOVLogger &) = default;
    ITOVLogger &operator=(const ITOVLogger &) = default;
    //!@}
};

/*!
 * Collects one message from a chain of << items and hands it to the logger's log() when the
 * statement ends. Use it through the TOV_LOG_* macros, which ask the level first; a helper built
 * directly always sends its message.
 */
class LogStreamHelper
{
public:
    /*!
     * Starts a message to \a logger at \a level from \a file, \a line and \a function, which
     * must outlive the helper (string literals). \a logger must not be null.
     */
    LogStreamHelper(ITOVLogger *logger, LogLevel level, int line, const char *file,
                    const char *function)
        : m_logger(logger)
        , m_level(level)
        , m_line(line)
        , m_file(file)
        , m_function(function)
    { }

    // An exception out of log() ends the process: a destructor must not throw.
    ~LogStreamHelper() { m_logger->log(m_level, m_stream.str(), m_file, m_line, m_function); }

    LogStreamHelper(const LogStreamHelper &) = delete;
    LogStreamHelper &operator=(const LogStreamHelper &) = delete;

    /*!
     * Appends \a value as a std::ostream writes it (a QString as UTF-8), then a blank unless
     * the logger's noSpace().
     */
    template <typename T>
    LogStreamHelper &operator<<(const T &value)
    {
        m_stream << value;
        appendSeparator();
        return *this;
    }

private:
    void appendSeparator()
    {
        if (!m_logger->noSpace())
            m_stream << ' ';
    }

    std::ostringstream m_stream;
    ITOVLogger *m_logger;
    LogLevel m_level;
    int m_line;
    const char *m_file;
    const char *m_function;
};

//! \cond
// QString items are written as UTF-8 (described with the template).
template <>
inline LogStreamHelper &LogStreamHelper::operator<< <QString>(const QString &value)
{
    m_stream << value.toStdString();
    appendSeparator();
    return *this;
}
//! \endcond

} // namespace TOV

// One statement, safe in an unbraced if/else. When the level is disabled neither the helper
// nor any operand right of the macro is evaluated; the logger expression is evaluated once.
#define TOV_LOG_AT_LEVEL_(logger, query, level)                                                    \
    if (TOV::ITOVLogger *tovLogLogger_ = (logger); !tovLogLogger_->query()) {                      \
    } else                                                                                         \
        TOV::LogStreamHelper(tovLogLogger_, level, __LINE__, __FILE__, __PRETTY_FUNCTION__)

//!@{
/*!
 * One log statement at the level in the name, to the ITOVLogger pointer \a logger:
 * `TOV_LOG_INFO(log) << "read " << n << " bytes";` joins the items into one message
 * (LogStreamHelper) and sends it with the caller's file, line and function when the statement
 * ends. When the level is disabled neither the helper nor any operand after the macro is
 * evaluated; \a logger is evaluated once. One statement, safe in an unbraced if/else.
 */
#define TOV_LOG_TRACE(logger) TOV_LOG_AT_LEVEL_(logger, isTraceEnabled, TOV::LogLevel::Trace)
#define TOV_LOG_DEBUG(logger) TOV_LOG_AT_LEVEL_(logger, isDebugEnabled, TOV::LogLevel::Debug)
#define TOV_LOG_INFO(logger) TOV_LOG_AT_LEVEL_(logger, isInfoEnabled, TOV::LogLevel::Info)
#define TOV_LOG_WARNING(logger) TOV_LOG_AT_LEVEL_(logger, isWarningEnabled, TOV::LogLevel::Warning)
#define TOV_LOG_ERROR(logger) TOV_LOG_AT_LEVEL_(logger, isErrorEnabled, TOV::LogLevel::Error)
#define TOV_LOG_FATAL(logger) TOV_LOG_AT_LEVEL_(logger, isFatalEnabled, TOV::LogLevel::Fatal)
//!@}

#endif // TOVLOGGER_ITOVLOGGER_H
