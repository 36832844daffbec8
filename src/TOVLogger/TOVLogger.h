// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_TOVLOGGER_H
#define TOVLOGGER_TOVLOGGER_H

#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/tovlogger_export.h>

#include <QString>

#include <atomic>
#include <string>

namespace Log4Qt {
class Logger;
}

// A caller that sees this final class may inline its members behind a guess of the dynamic
// type. GCC's -fsanitize=vptr check in such inlined code refers to the class's type information,
// which the library keeps hidden, so a caller built with that check would not link.
#if defined(__GNUC__)
#define TOVLOGGER_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define TOVLOGGER_NO_VPTR_CHECK
#endif

namespace TOV {

class CleanupHelper;

/*!
 * The library's logger. Declared so that callers can catch its error types; not exported: use
 * loggers through ITOVLogger.
 *
 * The error types need no exported type information either: the C++ runtime matches a thrown
 * type against a catch clause in another module by its mangled name.
 */
class TOVLOGGER_NO_EXPORT TOVLogger final : public ITOVLogger
{
public:
    //! The root logger was asked for before createTOVRootLogger() made it.
    class NotCreatedError
    {
    };
    //! createTOVRootLogger() was called again without reuseExisting.
    class AlreadyCreatedError
    {
    };

    //! \cond
    // The library's own members, left out of the reference: callers reach them through
    // ITOVLogger only.
    explicit TOVLogger(const std::string &name);
    ~TOVLogger() override;

    ITOVLogger *getTOVLogger(const char *name) override;
    ITOVLogger *getTOVLogger(const std::string &name) override;

    TOVLOGGER_NO_VPTR_CHECK bool isTraceEnabled() const override
    {
        return isEnabled(LogLevel::Trace);
    }
    TOVLOGGER_NO_VPTR_CHECK bool isDebugEnabled() const override
    {
        return isEnabled(LogLevel::Debug);
    }
    TOVLOGGER_NO_VPTR_CHECK bool isInfoEnabled() const override
    {
        return isEnabled(LogLevel::Info);
    }
    TOVLOGGER_NO_VPTR_CHECK bool isWarningEnabled() const override
    {
        return isEnabled(LogLevel::Warning);
    }
    TOVLOGGER_NO_VPTR_CHECK bool isErrorEnabled() const override
    {
        return isEnabled(LogLevel::Error);
    }
    TOVLOGGER_NO_VPTR_CHECK bool isFatalEnabled() const override
    {
        return isEnabled(LogLevel::Fatal);
    }
    TOVLOGGER_NO_VPTR_CHECK bool isLevelEnabled(LogLevel level) const override
    {
        return isEnabled(level);
    }

    void log(LogLevel level, const std::string &message, const char *file, int line,
             const char *function) override;
    void logTrace(const std::string &message, const char *file, int line,
                  const char *function) override;
    void logDebug(const std::string &message, const char *file, int line,
                  const char *function) override;
    void logInfo(const std::string &message, const char *file, int line,
                 const char *function) override;
    void logWarning(const std::string &message, const char *file, int line,
                    const char *function) override;
    void logError(const std::string &message, const char *file, int line,
                  const char *function) override;
    void logFatal(const std::string &message, const char *file, int line,
                  const char *function) override;

    void logStartup(const char *file, int line, const char *function) override;
    void logShutdown(const char *file, int line, const char *function) override;

    std::string getLoggerName() const override { return m_name; }

    void setNoSpace(bool noSpace) override { m_noSpace.store(noSpace, std::memory_order_relaxed); }
    bool noSpace() const override { return m_noSpace.load(std::memory_order_relaxed); }

    //! Recomputes the cached threshold from the back end's logger.
    void configChanged();

    static TOVLogger *getTOVRootLogger();
    static TOVLogger *createTOVRootLogger(const QString &configFileName, bool reuseExisting,
                                          const QString &logFileName, bool quiet);
    //! Recomputes the threshold of the root and every registered logger.
    static void configurationFileChanged();

private:
    Q_DISABLE_COPY_MOVE(TOVLogger)
    friend class CleanupHelper;

    bool isEnabled(LogLevel level) const
    {
        return m_threshold.load(std::memory_order_relaxed) <= static_cast<int>(level);
    }
    void logIfEnabled(LogLevel level, const std::string &message, const char *file, int line,
                      const char *function);
    int computeThreshold() const;
    void logBanner(const char *text, const char *file, int line, const char *function);
    static ITOVLogger *registeredLogger(const char *name, int length);

    Log4Qt::Logger *m_logger;
    std::string m_name;
    std::atomic<int> m_threshold;
    std::atomic<bool> m_noSpace;

    static TOVLogger *rootlogger_ptr;
    static CleanupHelper s_cleanup;
    //! \endcond
};

} // namespace TOV

#endif // TOVLOGGER_TOVLOGGER_H
