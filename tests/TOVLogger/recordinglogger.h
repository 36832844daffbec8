// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVLOGGER_RECORDINGLOGGER_H
#define TESTS_TOVLOGGER_RECORDINGLOGGER_H

#include <TOVLogger/ITOVLogger.h>

#include <string>
#include <vector>

// An ITOVLogger that records every log() call; the threshold is set by the test.
class RecordingLogger : public TOV::ITOVLogger
{
public:
    struct Call
    {
        TOV::LogLevel level;
        std::string message;
        const char *file;
        int line;
        const char *function;
    };

    explicit RecordingLogger(TOV::LogLevel threshold = TOV::LogLevel::Trace)
        : m_threshold(static_cast<int>(threshold))
    { }

    ITOVLogger *getTOVLogger(const char *) override { return this; }
    ITOVLogger *getTOVLogger(const std::string &) override { return this; }
    bool isTraceEnabled() const override { return isLevelEnabled(TOV::LogLevel::Trace); }
    bool isDebugEnabled() const override { return isLevelEnabled(TOV::LogLevel::Debug); }
    bool isInfoEnabled() const override { return isLevelEnabled(TOV::LogLevel::Info); }
    bool isWarningEnabled() const override { return isLevelEnabled(TOV::LogLevel::Warning); }
    bool isErrorEnabled() const override { return isLevelEnabled(TOV::LogLevel::Error); }
    bool isFatalEnabled() const override { return isLevelEnabled(TOV::LogLevel::Fatal); }
    bool isLevelEnabled(TOV::LogLevel level) const override
    {
        return m_threshold <= static_cast<int>(level);
    }
    void log(TOV::LogLevel level, const std::string &message, const char *file, int line,
             const char *function) override
    {
        calls.push_back({level, message, file, line, function});
    }
    void logTrace(const std::string &, const char *, int, const char *) override { }
    void logDebug(const std::string &, const char *, int, const char *) override { }
    void logInfo(const std::string &, const char *, int, const char *) override { }
    void logWarning(const std::string &, const char *, int, const char *) override { }
    void logError(const std::string &, const char *, int, const char *) override { }
    void logFatal(const std::string &, const char *, int, const char *) override { }
    void logStartup(const char *, int, const char *) override { }
    void logShutdown(const char *, int, const char *) override { }
    std::string getLoggerName() const override { return "recording"; }
    void setNoSpace(bool noSpace) override { m_noSpace = noSpace; }
    bool noSpace() const override { return m_noSpace; }

    std::vector<Call> calls;

private:
    int m_threshold;
    bool m_noSpace = true;
};

#endif // TESTS_TOVLOGGER_RECORDINGLOGGER_H
