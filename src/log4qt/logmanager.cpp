// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/logmanager.h>

#include <log4qt/appenderskeleton.h>
#include <log4qt/hierarchy.h>
#include <log4qt/log4qt.h>
#include <log4qt/ttcclayout.h>

#include <QtCore/QByteArray>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Log4Qt {

namespace {

/*
 * The internal logger's console output: INFO and below to standard output, WARN and above to
 * standard error, each line written with one call so lines from several threads stay whole.
 */
class LogLogAppender : public AppenderSkeleton
{
public:
    LogLogAppender()
        : AppenderSkeleton(true)
    {
        auto layout = QSharedPointer<TTCCLayout>::create();
        layout->setContextPrinting(false);
        setLayout(layout);
        setObjectName(QStringLiteral("LogLog"));
    }
    bool requiresLayout() const override { return true; }

protected:
    void append(const LoggingEvent &event) override
    {
        const QByteArray text = layout()->format(event).toUtf8();
        FILE *stream = event.level() <= Level::INFO_INT ? stdout : stderr;
        std::fwrite(text.constData(), 1, size_t(text.size()), stream);
        std::fflush(stream);
    }
};

struct LogManagerState
{
    LogManagerState()
    {
        hierarchy = new Hierarchy;
        // A last-resort flush: appenders are closed (and their buffers written) at exit.
        std::atexit(&LogManager::shutdown);
    }

    Hierarchy *hierarchy;
    std::atomic<bool> watchThisFile {false};

    std::mutex qtHandlerMutex;
    bool qtHandlerInstalled = false;
    QtMessageHandler previousQtHandler = nullptr;
};

LogManagerState *state()
{
    // Never destroyed: loggers handed out must stay valid during static destruction.
    static LogManagerState *const s_state = new LogManagerState;
    return s_state;
}

Logger *managerLogger()
{
    static Logger *const s_logger =
            state()->hierarchy->logger(QStringLiteral("Log4Qt::LogManager"));
    return s_logger;
}

Level levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return Level::DEBUG_INT;
    case QtInfoMsg:
        return Level::INFO_INT;
    case QtWarningMsg:
        return Level::WARN_INT;
    case QtCriticalMsg:
        return Level::ERROR_INT;
    case QtFatalMsg:
        return Level::FATAL_INT;
    }
    return Level::WARN_INT;
}

// Qt's own rule for which messages end the process.
bool endsProcess(QtMsgType type)
{
    return type == QtFatalMsg
            || (type == QtCriticalMsg && qEnvironmentVariableIsSet("QT_FATAL_CRITICALS"))
            || (type == QtWarningMsg && qEnvironmentVariableIsSet("QT_FATAL_WARNINGS"));
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // An appender that makes Qt warn while appending must not come back in here.
    static thread_local bool s_inHandler = false;
    if (s_inHandler) {
        const QByteArray text = message.toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
    } else {
        s_inHandler = true;
        const Level level = levelOf(type);
        Logger *logger = LogManager::qtLogger();
        if (logger->isEnabledFor(level)) {
            const QString category =
                    QStringLiteral("Qt ") + QLatin1String(context.category ? context.category : "");
            logger->log(LoggingEvent(logger, level, message,
                                     MessageContext(context.file, context.line, context.function),
                                     category));
        }
        s_inHandler = false;
    }
    if (endsProcess(type))
        std::abort();
}

} // namespace

LogManager::LogManager() = default;

LogManager::~LogManager() = default;

LogManager *LogManager::instance()
{
    static LogManager *const s_instance = [] {
        auto *manager = new LogManager;
        state();
        configureLogLogger();
        managerLogger()->info(QStringLiteral("Initialising Log4Qt %1"), version());
        return manager;
    }();
    return s_instance;
}

Logger *LogManager::logger(const QString &name)
{
    instance();
    return state()->hierarchy->logger(name);
}

Logger *LogManager::rootLogger()
{
    instance();
    return state()->hierarchy->rootLogger();
}

QList<Logger *> LogManager::loggers()
{
    instance();
    return state()->hierarchy->loggers();
}

bool LogManager::exists(const char *name)
{
    instance();
    return state()->hierarchy->exists(QString::fromUtf8(name));
}

Level LogManager::threshold()
{
    return state()->hierarchy->threshold();
}

void LogManager::setThreshold(Level level)
{
    state()->hierarchy->setThreshold(level);
}

Logger *LogManager::logLogger()
{
    return logger(QStringLiteral("Log4Qt"));
}

Logger *LogManager::qtLogger()
{
    return logger(QStringLiteral("Qt"));
}

LoggerRepository *LogManager::loggerRepository()
{
    instance();
    return state()->hierarchy;
}

void LogManager::resetConfiguration()
{
    instance();
    setHandleQtMessages(false);
    state()->hierarchy->resetConfiguration();
    configureLogLogger();
}

void LogManager::shutdown()
{
    state()->hierarchy->shutdown();
}

void LogManager::configureLogLogger()
{
    Logger *logLogger = state()->hierarchy->logger(QStringLiteral("Log4Qt"));
    logLogger->setLevel(Level::ERROR_INT);
    // A console output in place carries on as it is: a caller that holds its echo back for a
    // while (through its threshold) keeps it held back when a configuration resets.
    AppenderSharedPtr console;
    const QList<AppenderSharedPtr> appenders = logLogger->appenders();
    for (const AppenderSharedPtr &appender : appenders) {
        if (dynamic_cast<LogLogAppender *>(appender.data())) {
            console = appender;
            break;
        }
    }
    if (!console)
        console = AppenderSharedPtr(new LogLogAppender);
    logLogger->removeAllAppenders();
    logLogger->addAppender(console);
}

bool LogManager::handleQtMessages()
{
    std::lock_guard<std::mutex> lock(state()->qtHandlerMutex);
    return state()->qtHandlerInstalled;
}

void LogManager::setHandleQtMessages(bool handleQtMessages)
{
    LogManagerState *s = state();
    std::lock_guard<std::mutex> lock(s->qtHandlerMutex);
    if (handleQtMessages == s->qtHandlerInstalled)
        return;
    if (handleQtMessages)
        s->previousQtHandler = qInstallMessageHandler(&qtMessageHandler);
    else
        qInstallMessageHandler(s->previousQtHandler);
    s->qtHandlerInstalled = handleQtMessages;
}

bool LogManager::watchThisFile()
{
    return state()->watchThisFile.load();
}

void LogManager::setWatchThisFile(bool watchThisFile)
{
    state()->watchThisFile.store(watchThisFile);
}

QString LogManager::version()
{
    return QStringLiteral(LOG4QT_VERSION_STR);
}

int LogManager::versionNumber()
{
    return LOG4QT_VERSION;
}

} // namespace Log4Qt
