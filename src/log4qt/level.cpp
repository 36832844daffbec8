// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/level.h>

#include <log4qt/log4qt.h>
#include <log4qt/logger.h>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::Level)

namespace {

struct LevelName
{
    Level::Value value;
    const char *name;
};

constexpr LevelName LevelNames[] = {
        {Level::NULL_INT, "NULL"},   {Level::ALL_INT, "ALL"},     {Level::TRACE_INT, "TRACE"},
        {Level::DEBUG_INT, "DEBUG"}, {Level::INFO_INT, "INFO"},   {Level::WARN_INT, "WARN"},
        {Level::ERROR_INT, "ERROR"}, {Level::FATAL_INT, "FATAL"}, {Level::OFF_INT, "OFF"},
};

// Syslog severities.
constexpr int SyslogEmergency = 0;
constexpr int SyslogError = 3;
constexpr int SyslogWarning = 4;
constexpr int SyslogInformational = 6;
constexpr int SyslogDebug = 7;

} // namespace

int Level::syslogEquivalent() const
{
    switch (m_value) {
    case NULL_INT:
    case ALL_INT:
    case TRACE_INT:
    case DEBUG_INT:
        return SyslogDebug;
    case INFO_INT:
        return SyslogInformational;
    case WARN_INT:
        return SyslogWarning;
    case ERROR_INT:
        return SyslogError;
    case FATAL_INT:
    case OFF_INT:
        return SyslogEmergency;
    }
    return SyslogDebug;
}

QString Level::toString() const
{
    // Literals: every event's level is printed, and these cost no allocation.
    switch (m_value) {
    case NULL_INT:
        break;
    case ALL_INT:
        return QStringLiteral("ALL");
    case TRACE_INT:
        return QStringLiteral("TRACE");
    case DEBUG_INT:
        return QStringLiteral("DEBUG");
    case INFO_INT:
        return QStringLiteral("INFO");
    case WARN_INT:
        return QStringLiteral("WARN");
    case ERROR_INT:
        return QStringLiteral("ERROR");
    case FATAL_INT:
        return QStringLiteral("FATAL");
    case OFF_INT:
        return QStringLiteral("OFF");
    }
    return QStringLiteral("NULL");
}

Level Level::fromString(const QString &level, bool *ok)
{
    for (const LevelName &entry : LevelNames) {
        if (level == QLatin1String(entry.name)) {
            if (ok)
                *ok = true;
            return entry.value;
        }
    }
    if (ok)
        *ok = false;
    logger()->warn(
            QStringLiteral("Use of invalid level string '%1'. Using 'Level::NULL_INT' instead."),
            level);
    return NULL_INT;
}

} // namespace Log4Qt
