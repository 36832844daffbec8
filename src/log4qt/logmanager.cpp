#include <log4qt/logmanager.h>

#include <log4qt/appenderskeleton.h>
#include <log4qt/hierarchy.h>
#include <log4qt/log4qt.h>
#include <log4qt/ttcclayout.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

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
    logLogger->removeAllAppenders();
    logLogger->addAppender(AppenderSharedPtr(new LogLogAppender));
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
