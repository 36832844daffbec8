// SPDX-License-Identifier: BSD-3-Clause
// Written as programs that use Log4Qt are: raw pointers handed to loggers and appenders, the
// class and static logger macros, the l4q... statements. Built against the installed headers
// only; it checks what reached the loggers and exits non-zero on a difference.
#include <log4qt/consoleappender.h>
#include <log4qt/dailyrollingfileappender.h>
#include <log4qt/fileappender.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/patternlayout.h>
#include <log4qt/propertyconfigurator.h>
#include <log4qt/helpers/classlogger.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/spi/filter.h>
#include <log4qt/varia/denyallfilter.h>
#include <log4qt/varia/levelmatchfilter.h>
#include <log4qt/varia/levelrangefilter.h>
#include <log4qt/varia/listappender.h>
#include <log4qt/varia/stringmatchfilter.h>

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>

#include <cstdio>

namespace app {

class Counter : public QObject
{
    Q_OBJECT
    LOG4QT_DECLARE_QCLASS_LOGGER

public:
    void count(int value)
    {
        l4qDebug() << "counting " << value;
        l4qInfo("%d", value); // Log4Qt fills in %1, %2 ...: this logs "%d"
        l4qWarn("value %1 of %2", value, 10);
        l4qTrace() << "not enabled, not built: " << expensive();
    }

    static int expensive()
    {
        ++s_expensiveCalls;
        return 0;
    }
    static int s_expensiveCalls;
};

int Counter::s_expensiveCalls = 0;

class MyClass
{
};

} // namespace app

LOG4QT_DECLARE_STATIC_LOGGER(logger, app::MyClass)

namespace {

int failures = 0;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

void fromFreeFunction()
{
    l4qError("free function %1", QStringLiteral("here"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    Log4Qt::Logger *root = Log4Qt::Logger::rootLogger();
    root->setLevel(Log4Qt::Level::DEBUG_INT);

    auto *layout = new Log4Qt::PatternLayout(QStringLiteral("%-5p %c %m (%L)%n"));
    layout->activateOptions();
    auto *console = new Log4Qt::ConsoleAppender(layout, Log4Qt::ConsoleAppender::STDOUT_TARGET);
    console->activateOptions();
    root->addAppender(console);

    auto *list = new Log4Qt::ListAppender;
    list->addFilter(new Log4Qt::LevelRangeFilter);
    root->addAppender(list);

    auto *file = new Log4Qt::DailyRollingFileAppender(new Log4Qt::PatternLayout,
                                                      dir.filePath(QStringLiteral("app.log")),
                                                      QStringLiteral("'.'yyyy-MM-dd"));
    auto *warnings = new Log4Qt::LevelMatchFilter;
    warnings->setLevelToMatch(Log4Qt::Level::WARN_INT);
    file->addFilter(warnings);
    file->addFilter(new Log4Qt::DenyAllFilter);
    file->activateOptions();
    Log4Qt::Logger::logger("app.Counter")->addAppender(file);

    app::Counter counter;
    counter.count(5);
    fromFreeFunction();

    const QList<Log4Qt::LoggingEvent> events = list->list();
    check(events.size() == 4, "four events");
    if (events.size() == 4) {
        check(events.at(0).message() == QLatin1String("counting 5"), "stream form");
        check(events.at(0).loggename() == QLatin1String("app::Counter"), "class logger name");
        check(events.at(0).context().line > 0, "location recorded");
        check(events.at(1).message() == QLatin1String("%d"), "%d is kept as Log4Qt keeps it");
        check(events.at(2).message() == QLatin1String("value 5 of 10"), "arguments");
        check(events.at(3).message() == QLatin1String("free function here"), "static logger");
        check(events.at(3).loggename() == QLatin1String("app::MyClass"), "static logger name");
    }
    check(app::Counter::s_expensiveCalls == 0, "disabled statement not evaluated");
    check(counter.logger() == Log4Qt::Logger::logger("app::Counter"), "one class logger");

    root->removeAllAppenders();
    Log4Qt::Logger::logger("app.Counter")->removeAllAppenders();
    QFile written(dir.filePath(QStringLiteral("app.log")));
    check(written.open(QIODevice::ReadOnly) && written.readAll() == "value 5 of 10\n",
          "filtered file");

    // A log4j property file with a filter.
    Log4Qt::Properties properties;
    properties.setProperty(QStringLiteral("log4j.rootLogger"), QStringLiteral("DEBUG, L"));
    properties.setProperty(QStringLiteral("log4j.appender.L"),
                           QStringLiteral("org.apache.log4j.varia.ListAppender"));
    properties.setProperty(QStringLiteral("log4j.appender.L.filter.1"),
                           QStringLiteral("org.apache.log4j.varia.StringMatchFilter"));
    properties.setProperty(QStringLiteral("log4j.appender.L.filter.1.StringToMatch"),
                           QStringLiteral("secret"));
    properties.setProperty(QStringLiteral("log4j.appender.L.filter.1.AcceptOnMatch"),
                           QStringLiteral("false"));
    check(Log4Qt::PropertyConfigurator::configure(properties), "property file with a filter");
    logger()->info("a secret");
    logger()->info("public");
    const auto configured =
            qSharedPointerCast<Log4Qt::ListAppender>(root->appender(QStringLiteral("L")));
    check(configured && configured->list().size() == 1, "configured filter");
    Log4Qt::LogManager::resetConfiguration();

    if (failures == 0)
        std::printf("Log4Qt-style source works against the installed headers\n");
    return failures == 0 ? 0 : 1;
}

#include "log4qt_user.moc"
