// SPDX-License-Identifier: BSD-3-Clause
#include <TOVLogger/TOVLogger.h>

#include "CleanupHelper_p.h"
#include "MurmurHash2.h"
#include "TOVLoggerMemory_p.h"
#include "VorRollingFileAppender_p.h"
#include "tovlogger_buildstamp.h"

#include <TOVLogger/TOVLoggerHelper.h>

#include <log4qt/appenderskeleton.h>
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/helpers/factory.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/logger.h>
#include <log4qt/loggingevent.h>
#include <log4qt/logmanager.h>
#include <log4qt/propertyconfigurator.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

namespace TOV {

namespace {

// Build stamp, Latin-1.
constexpr char ver_major[] = TOVLOGGER_VER_MAJOR;
constexpr char ver_minor[] = TOVLOGGER_VER_MINOR;
constexpr char ver_build[] = TOVLOGGER_BUILD_ID;
constexpr char ver_patch[] = TOVLOGGER_VER_PATCH;
constexpr char ver_date[] = TOVLOGGER_VER_DATE;

constexpr char StartupText[] = "Application is started (%1.%2-%3 rev%4 from %5)";
constexpr char ShutdownText[] = "Application is shut down (%1.%2-%3 rev%4 from %5)";

constexpr char VorAppenderClassName[] = "Vor::RollingFileAppender";
constexpr char MemoryLoggerName[] = "memorystate";
constexpr char MemoryText[] = "VmRSS: %1 kB #";
constexpr char DefaultPattern[] = "%d %-5p %c |#| %m (%.50F:%L) %n";

constexpr unsigned int NameHashSeed = 0;
constexpr unsigned int HexDumpBytesPerLine = 8;
constexpr int HexDumpOffsetDigits = 8;
// One hex digit shows four bits.
constexpr unsigned int NibbleBits = 4;
constexpr unsigned int NibbleMask = 0xf;

// std::exit(-1): the parent process sees status 255.
constexpr int ConfigurationErrorExitCode = -1;

Log4Qt::Level toLog4QtLevel(LogLevel level)
{
    return Log4Qt::Level(static_cast<Log4Qt::Level::Value>(static_cast<int>(level)));
}

// The property file as given, else beside the executable; empty when neither is readable.
QString findConfigFile(const QString &configFileName)
{
    if (configFileName.isEmpty())
        return QString();
    const QFileInfo given(configFileName);
    if (given.isFile() && given.isReadable())
        return given.absoluteFilePath();
    const QFileInfo besideApp(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                              + configFileName);
    if (besideApp.isFile() && besideApp.isReadable())
        return besideApp.absoluteFilePath();
    return QString();
}

// Holds back the output of the back end's internal logger while it lives.
class HeldBackEcho
{
public:
    HeldBackEcho()
        : m_appenders(Log4Qt::LogManager::logLogger()->appenders())
    {
        for (const Log4Qt::AppenderSharedPtr &appender : std::as_const(m_appenders)) {
            auto *skeleton = qobject_cast<Log4Qt::AppenderSkeleton *>(appender.data());
            m_thresholds.append(skeleton ? skeleton->threshold() : Log4Qt::Level());
            if (skeleton)
                skeleton->setThreshold(Log4Qt::Level::OFF_INT);
        }
    }
    ~HeldBackEcho()
    {
        for (qsizetype i = 0; i < m_appenders.size(); ++i) {
            if (auto *skeleton = qobject_cast<Log4Qt::AppenderSkeleton *>(m_appenders.at(i).data()))
                skeleton->setThreshold(m_thresholds.at(i));
        }
    }

private:
    Q_DISABLE_COPY_MOVE(HeldBackEcho)

    const QList<Log4Qt::AppenderSharedPtr> m_appenders;
    QList<Log4Qt::Level> m_thresholds;
};

void configureDefaults()
{
    Log4Qt::Properties properties;
    properties.setProperty(QStringLiteral("log4j.rootLogger"), QStringLiteral("WARN, stdout"));
    properties.setProperty(QStringLiteral("log4j.appender.stdout"),
                           QStringLiteral("org.apache.log4j.ConsoleAppender"));
    properties.setProperty(QStringLiteral("log4j.appender.stdout.layout"),
                           QStringLiteral("org.apache.log4j.PatternLayout"));
    properties.setProperty(QStringLiteral("log4j.appender.stdout.layout.ConversionPattern"),
                           QLatin1String(DefaultPattern));
    Log4Qt::PropertyConfigurator::configure(properties);
}

} // namespace

TOVLogger *TOVLogger::rootlogger_ptr = nullptr;
CleanupHelper TOVLogger::s_cleanup;

TOVLogger::TOVLogger(const std::string &name)
    : m_logger(nullptr)
    , m_name(name)
    , m_threshold(0)
    , m_noSpace(true)
{
    m_logger = m_name.empty() ? Log4Qt::LogManager::rootLogger()
                              : Log4Qt::LogManager::logger(QString::fromUtf8(
                                      m_name.data(), static_cast<qsizetype>(m_name.size())));
    configChanged();
    // Last, so that a failure before it never leaves a dangling entry in the map. The root
    // logger is not registered.
    if (!m_name.empty())
        s_cleanup.loggerMap().emplace(
                MurmurHash2(m_name.data(), static_cast<int>(m_name.size()), NameHashSeed), this);
}

TOVLogger::~TOVLogger() = default;

ITOVLogger *TOVLogger::getTOVLogger(const char *name)
{
    if (!name)
        return registeredLogger("", 0);
    return registeredLogger(name, static_cast<int>(std::strlen(name)));
}

ITOVLogger *TOVLogger::getTOVLogger(const std::string &name)
{
    return registeredLogger(name.data(), static_cast<int>(name.size()));
}

ITOVLogger *TOVLogger::registeredLogger(const char *name, int length)
{
    // The root logger is not registered; handing it out avoids building a new unregistered
    // logger (never deleted) on every request for "".
    if (length == 0)
        return getTOVRootLogger();

    std::lock_guard<std::mutex> locker(s_cleanup.getLoggerMapMutex());
    // Two names may share a hash: the name decides.
    const auto range = s_cleanup.loggerMap().equal_range(MurmurHash2(name, length, NameHashSeed));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->m_name.compare(0, std::string::npos, name, static_cast<std::size_t>(length))
            == 0)
            return it->second;
    }
    return new TOVLogger(std::string(name, static_cast<std::size_t>(length)));
}

int TOVLogger::computeThreshold() const
{
    if (m_logger->isTraceEnabled())
        return static_cast<int>(LogLevel::Trace);
    if (m_logger->isDebugEnabled())
        return static_cast<int>(LogLevel::Debug);
    if (m_logger->isInfoEnabled())
        return static_cast<int>(LogLevel::Info);
    if (m_logger->isWarnEnabled())
        return static_cast<int>(LogLevel::Warning);
    if (m_logger->isErrorEnabled())
        return static_cast<int>(LogLevel::Error);
    return static_cast<int>(LogLevel::Fatal);
}

void TOVLogger::configChanged()
{
    m_threshold.store(computeThreshold(), std::memory_order_relaxed);
}

void TOVLogger::log(LogLevel level, const std::string &message, const char *file, int line,
                    const char *function)
{
    m_logger->logWithLocation(
            toLog4QtLevel(level), file, line, function,
            QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void TOVLogger::logIfEnabled(LogLevel level, const std::string &message, const char *file, int line,
                             const char *function)
{
    if (isEnabled(level))
        log(level, message, file, line, function);
}

void TOVLogger::logTrace(const std::string &message, const char *file, int line,
                         const char *function)
{
    logIfEnabled(LogLevel::Trace, message, file, line, function);
}

void TOVLogger::logDebug(const std::string &message, const char *file, int line,
                         const char *function)
{
    logIfEnabled(LogLevel::Debug, message, file, line, function);
}

void TOVLogger::logInfo(const std::string &message, const char *file, int line,
                        const char *function)
{
    logIfEnabled(LogLevel::Info, message, file, line, function);
}

void TOVLogger::logWarning(const std::string &message, const char *file, int line,
                           const char *function)
{
    logIfEnabled(LogLevel::Warning, message, file, line, function);
}

void TOVLogger::logError(const std::string &message, const char *file, int line,
                         const char *function)
{
    logIfEnabled(LogLevel::Error, message, file, line, function);
}

void TOVLogger::logFatal(const std::string &message, const char *file, int line,
                         const char *function)
{
    // The cached threshold never disables FATAL; the back end filters.
    log(LogLevel::Fatal, message, file, line, function);
}

void TOVLogger::logBanner(const char *text, const char *file, int line, const char *function)
{
    const QString banner = QString::fromLatin1(text).arg(
            QString::fromLatin1(ver_major), QString::fromLatin1(ver_minor),
            QString::fromLatin1(ver_build), QString::fromLatin1(ver_patch),
            QString::fromLatin1(ver_date));
    log(LogLevel::Info, banner.toStdString(), file, line, function);
}

void TOVLogger::logStartup(const char *file, int line, const char *function)
{
    logBanner(StartupText, file, line, function);
}

void TOVLogger::logShutdown(const char *file, int line, const char *function)
{
    logBanner(ShutdownText, file, line, function);
}

TOVLogger *TOVLogger::getTOVRootLogger()
{
    if (!rootlogger_ptr)
        throw NotCreatedError();
    return rootlogger_ptr;
}

void TOVLogger::configurationFileChanged()
{
    std::lock_guard<std::mutex> locker(s_cleanup.getLoggerMapMutex());
    for (const auto &entry : s_cleanup.loggerMap())
        entry.second->configChanged();
    // The root is not in the map, but a stale threshold would drop its messages silently
    // after a level change in the file.
    if (rootlogger_ptr)
        rootlogger_ptr->configChanged();
}

TOVLogger *TOVLogger::createTOVRootLogger(const QString &configFileName, bool reuseExisting,
                                          const QString &logFileName, bool quiet)
{
    if (rootlogger_ptr) {
        if (reuseExisting)
            return rootlogger_ptr;
        throw AlreadyCreatedError();
    }

    Log4Qt::Factory::registerAppender(QLatin1String(VorAppenderClassName),
                                      &VorRollingFileAppender::create);
    VorRollingFileAppender::setVorLogfileName(logFileName);
    rootlogger_ptr = new TOVLogger(std::string());

    const QString configFile = findConfigFile(configFileName);
    if (!configFile.isEmpty()) {
        {
            // The back end echoes configuration errors on its internal logger's console as
            // well; this first configuration's errors are printed once, below.
            const HeldBackEcho heldBack;
            Log4Qt::PropertyConfigurator::configureAndWatch(configFile);
        }
        // No receiver context: a direct call on the watcher's thread, whatever the error flag.
        QObject::connect(Log4Qt::ConfiguratorHelper::instance(),
                         &Log4Qt::ConfiguratorHelper::configurationFileChanged,
                         [] { TOVLogger::configurationFileChanged(); });

        const QList<Log4Qt::LoggingEvent> errors = Log4Qt::ConfiguratorHelper::configureError();
        for (const Log4Qt::LoggingEvent &error : errors)
            std::cerr << error.message().toStdString() << std::endl;
        if (!errors.isEmpty())
            std::exit(ConfigurationErrorExitCode);
    } else {
        if (!quiet) {
            std::cerr << "Could not find log4cxx configuration file "
                      << configFileName.toStdString() << std::endl;
            std::cerr << "Using default logging to stdout" << std::endl;
        }
        configureDefaults();
    }

    rootlogger_ptr->configChanged();
    return rootlogger_ptr;
}

// ---------------------------------------------------------------------------------------------
// Diagnostic helpers. The hex dump's lines name this file as their location.

void TOVLoggerHelper::hexDumpHelper(ITOVLogger &logger, LogLevel level, const void *data,
                                    unsigned int size)
{
    if (!logger.isLevelEnabled(level) || !data || size == 0)
        return;

    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string line;
    for (unsigned int i = 0; i < size; ++i) {
        if (i % HexDumpBytesPerLine == 0) {
            line.assign(HexDumpOffsetDigits, '0');
            for (unsigned int offset = i, pos = HexDumpOffsetDigits; offset && pos > 0;
                 offset >>= NibbleBits)
                line[--pos] = hexDigits[offset & NibbleMask];
        }
        line += ' ';
        line += hexDigits[bytes[i] >> NibbleBits];
        line += hexDigits[bytes[i] & NibbleMask];
        if (i % HexDumpBytesPerLine == HexDumpBytesPerLine - 1)
            logger.log(level, line, __FILE__, __LINE__, nullptr);
    }
    if (size % HexDumpBytesPerLine != 0)
        logger.log(level, line, __FILE__, __LINE__, nullptr);
}

std::string getMemoryData()
{
    return QString::fromLatin1(MemoryText).arg(getMemoryValue()).toStdString();
}

ITOVLogger *getMemoryLogger()
{
    try {
        return TOVLogger::getTOVRootLogger()->getTOVLogger(MemoryLoggerName);
    } catch (const std::exception &e) {
        std::cerr << "Error retrieving logger: " << e.what();
        std::abort();
    }
}

} // namespace TOV
