// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/appenderskeleton.h>
#include <log4qt/logger.h>
#include <log4qt/loggerrepository.h>
#include <log4qt/logmanager.h>
#include <log4qt/helpers/logerror.h>

#include <QFile>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Log4Qt;

namespace {

// Records events. append() runs under AppenderSkeleton's guard; the readers take the same guard
// the way an appender of an application would.
class MemoryAppender : public AppenderSkeleton
{
public:
    MemoryAppender()
        : AppenderSkeleton(true)
    { }
    bool requiresLayout() const override { return false; }
    QList<LoggingEvent> events() const
    {
        QMutexLocker locker(&m_objectGuard);
        return m_events;
    }
    QStringList messages() const
    {
        QStringList result;
        for (const LoggingEvent &event : events())
            result << event.message();
        return result;
    }

protected:
    void append(const LoggingEvent &event) override { m_events.append(event); }

private:
    QList<LoggingEvent> m_events;
};

// Lets two threads go on only when both have arrived.
class Rendezvous
{
public:
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        ++m_arrived;
        m_arrivals.notify_all();
        m_arrivals.wait(locker, [this] { return m_arrived >= 2; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrivals;
    int m_arrived = 0;
};

/*
 * Reports an ERROR on a logger of its choice for every message it appends, with its guard
 * held, as a failing appender reports on its class logger. Reports it receives are only kept.
 * With a rendezvous, its first message waits there, guard held, for the other thread's.
 */
class ReportingAppender : public MemoryAppender
{
public:
    ReportingAppender(Logger *reportTo, Rendezvous *rendezvous = nullptr)
        : m_reportTo(reportTo)
        , m_rendezvous(rendezvous)
    { }

protected:
    void append(const LoggingEvent &event) override
    {
        MemoryAppender::append(event);
        if (event.level() == Level::ERROR_INT)
            return;
        if (m_rendezvous) {
            m_rendezvous->arriveAndWait();
            m_rendezvous = nullptr;
        }
        m_reportTo->error(QStringLiteral("cannot append %1").arg(event.message()));
    }

private:
    Logger *const m_reportTo;
    Rendezvous *m_rendezvous;
};

} // namespace

namespace ui {

class Widget : public QObject
{
    Q_OBJECT
    LOG4QT_DECLARE_QCLASS_LOGGER

public:
    void report(int value) { l4qInfo("widget %1", value); }
};

class Button : public Widget
{
    Q_OBJECT
};

} // namespace ui

namespace parsing {
class Parser;
}

LOG4QT_DECLARE_STATIC_LOGGER(logger, parsing::Parser)

namespace {

int s_evaluations = 0;

int evaluated(int value)
{
    ++s_evaluations;
    return value;
}

} // namespace

class tst_Logger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void levelFromString_data();
    void levelFromString();
    void names_data();
    void names();
    void rootIdentity();
    void effectiveLevel_data();
    void effectiveLevel();
    void additivity();
    void logWithLocation();
    void argumentsAndStream();
    void classLogger();
    void staticLogger();
    void l4qStatements();
    void callAppenders();
    void logErrorText_data();
    void logErrorText();
    void concurrentLoggingAndReconfiguration();
    void appendersReportingIntoEachOther();
    void reportNeverReachesItsAppender();
};

void tst_Logger::cleanup()
{
    LogManager::resetConfiguration();
    LogManager::setThreshold(Level::NULL_INT);
}

void tst_Logger::levelFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("ok");
    QTest::newRow("TRACE") << "TRACE" << int(Level::TRACE_INT) << true;
    QTest::newRow("WARN") << "WARN" << int(Level::WARN_INT) << true;
    QTest::newRow("OFF") << "OFF" << int(Level::OFF_INT) << true;
    QTest::newRow("NULL is valid") << "NULL" << int(Level::NULL_INT) << true;
    QTest::newRow("lower case is not") << "debug" << int(Level::NULL_INT) << false;
    QTest::newRow("no trimming") << " DEBUG" << int(Level::NULL_INT) << false;
    QTest::newRow("WARNING is not a name") << "WARNING" << int(Level::NULL_INT) << false;
}

void tst_Logger::levelFromString()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QFETCH(bool, ok);
    bool parsed = !ok;
    QCOMPARE(int(Level::fromString(text, &parsed).toInt()), level);
    QCOMPARE(parsed, ok);
    if (ok)
        QCOMPARE(Level(Level::Value(level)).toString(), text);
}

void tst_Logger::names_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::newRow("dots become ::") << "a.b.c"
                                    << "a::b::c"
                                    << "a::b";
    QTest::newRow(":: kept") << "a::b::c"
                             << "a::b::c"
                             << "a::b";
    QTest::newRow("top level") << "single"
                               << "single"
                               << "root";
    QTest::newRow("leading ::") << "::x"
                                << "::x"
                                << "root";
    QTest::newRow("root by name is a child") << "root"
                                             << "root"
                                             << "root";
}

void tst_Logger::names()
{
    QFETCH(QString, requested);
    QFETCH(QString, name);
    QFETCH(QString, parent);
    Logger *logger = Logger::logger(requested);
    QCOMPARE(logger->name(), name);
    QVERIFY(logger->parentLogger());
    QCOMPARE(logger->parentLogger()->name(), parent);
    QCOMPARE(Logger::logger(name), logger);
    QVERIFY(logger != Logger::rootLogger());
}

void tst_Logger::rootIdentity()
{
    Logger *root = Logger::rootLogger();
    QCOMPARE(root->name(), QStringLiteral("root"));
    QCOMPARE(Logger::logger(QString()), root);
    QVERIFY(!root->parentLogger());
    QCOMPARE(root->level(), Level(Level::DEBUG_INT));

    Logger::logger("exists.check");
    QVERIFY(LogManager::exists("exists::check"));
    QVERIFY(!LogManager::exists("exists.check"));

    root->setLevel(Level::NULL_INT);
    QCOMPARE(root->level(), Level(Level::DEBUG_INT));
}

void tst_Logger::effectiveLevel_data()
{
    QTest::addColumn<int>("parentLevel");
    QTest::addColumn<int>("childLevel");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("enabled");
    const int N = Level::NULL_INT;
    QTest::newRow("inherits parent INFO, asks DEBUG")
            << int(Level::INFO_INT) << N << N << int(Level::DEBUG_INT) << false;
    QTest::newRow("inherits parent INFO, asks WARN")
            << int(Level::INFO_INT) << N << N << int(Level::WARN_INT) << true;
    QTest::newRow("own level wins")
            << int(Level::ERROR_INT) << int(Level::TRACE_INT) << N << int(Level::TRACE_INT) << true;
    QTest::newRow("threshold filters")
            << int(Level::TRACE_INT) << N << int(Level::WARN_INT) << int(Level::INFO_INT) << false;
    QTest::newRow("OFF disables FATAL")
            << int(Level::OFF_INT) << N << N << int(Level::FATAL_INT) << false;
    QTest::newRow("OFF still passes OFF")
            << int(Level::OFF_INT) << N << N << int(Level::OFF_INT) << true;
}

void tst_Logger::effectiveLevel()
{
    QFETCH(int, parentLevel);
    QFETCH(int, childLevel);
    QFETCH(int, threshold);
    QFETCH(int, asked);
    QFETCH(bool, enabled);
    Logger::logger("eff")->setLevel(Level::Value(parentLevel));
    Logger *child = Logger::logger("eff.child");
    child->setLevel(Level::Value(childLevel));
    LogManager::setThreshold(Level::Value(threshold));
    QCOMPARE(child->isEnabledFor(Level::Value(asked)), enabled);
}

void tst_Logger::additivity()
{
    auto rootAppender = QSharedPointer<MemoryAppender>::create();
    auto childAppender = QSharedPointer<MemoryAppender>::create();
    Logger::rootLogger()->addAppender(rootAppender);
    Logger *child = Logger::logger("add.child");
    child->addAppender(childAppender);
    child->addAppender(childAppender); // added once only

    child->info("both");
    child->setAdditivity(false);
    child->info("child only");
    Logger::logger("add")->warn("root only");

    QCOMPARE(childAppender->messages(), QStringList({"both", "child only"}));
    QCOMPARE(rootAppender->messages(), QStringList({"both", "root only"}));
}

void tst_Logger::logWithLocation()
{
    auto appender = QSharedPointer<MemoryAppender>::create();
    Logger *logger = Logger::logger("loc");
    logger->addAppender(appender);
    logger->setLevel(Level::INFO_INT);

    logger->logWithLocation(Level::DEBUG_INT, __FILE__, __LINE__, Q_FUNC_INFO, "dropped");
    const int line = __LINE__ + 1;
    logger->logWithLocation(Level::WARN_INT, __FILE__, line, Q_FUNC_INFO, "kept %1", 7);

    const QList<LoggingEvent> events = appender->events();
    QCOMPARE(events.size(), 1);
    const LoggingEvent event = events.constFirst();
    QCOMPARE(event.message(), QStringLiteral("kept 7"));
    QCOMPARE(event.level(), Level(Level::WARN_INT));
    QCOMPARE(event.loggename(), QStringLiteral("loc"));
    QCOMPARE(event.context().line, line);
    QCOMPARE(QString::fromUtf8(event.context().file), QStringLiteral(__FILE__));
    QVERIFY(QByteArray(event.context().function).contains("logWithLocation"));
    QCOMPARE(event.toString(), QStringLiteral("WARN:kept 7"));
}

void tst_Logger::argumentsAndStream()
{
    auto appender = QSharedPointer<MemoryAppender>::create();
    Logger *logger = Logger::logger("args");
    logger->addAppender(appender);
    logger->info("arg %1 and %2", 5, QStringLiteral("five"));
    logger->debug() << "stream " << 42 << ' ' << QStringLiteral("é");
    logger->setLevel(Level::ERROR_INT);
    logger->warn() << "dropped";
    QCOMPARE(appender->messages(), QStringList({"arg 5 and five", "stream 42 é"}));
}

void tst_Logger::classLogger()
{
    ui::Widget widget;
    ui::Widget other;
    ui::Button button;
    QCOMPARE(widget.logger()->name(), QStringLiteral("ui::Widget"));
    QCOMPARE(other.logger(), widget.logger());
    QCOMPARE(button.logger()->name(), QStringLiteral("ui::Button"));

    auto appender = QSharedPointer<MemoryAppender>::create();
    widget.logger()->addAppender(appender);
    widget.report(3);
    const QList<LoggingEvent> events = appender->events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.constFirst().message(), QStringLiteral("widget 3"));
    QVERIFY(QByteArray(events.constFirst().context().function).contains("report"));
}

void tst_Logger::staticLogger()
{
    QCOMPARE(logger()->name(), QStringLiteral("parsing::Parser"));
    QCOMPARE(logger(), Logger::logger("parsing::Parser"));
}

// The l4q... statements log with their own location, through the logger() in scope, and build
// nothing for a level that is off.
void tst_Logger::l4qStatements()
{
    auto appender = QSharedPointer<MemoryAppender>::create();
    logger()->addAppender(appender);
    logger()->setLevel(Level::DEBUG_INT);
    s_evaluations = 0;

    const int line = __LINE__ + 1;
    l4qInfo("value %1 of %2", evaluated(5), 7);
    l4qDebug() << "stream " << evaluated(1) << ' ' << 2.5;
    l4qError("plain");
    l4qWarn(QStringLiteral("from %1"), QStringLiteral("QString"));
    l4qTrace("off %1", evaluated(0));
    l4qTrace() << "off " << evaluated(0);
    logger()->setLevel(Level::OFF_INT);
    l4qFatal("off as well");

    QCOMPARE(s_evaluations, 2);
    const QList<LoggingEvent> events = appender->events();
    QCOMPARE(appender->messages(),
             QStringList({"value 5 of 7", "stream 1 2.5", "plain", "from QString"}));
    const int levels[] = {Level::INFO_INT, Level::DEBUG_INT, Level::ERROR_INT, Level::WARN_INT};
    for (int i = 0; i < events.size(); ++i) {
        const LoggingEvent &event = events.at(i);
        QCOMPARE(event.level(), Level(Level::Value(levels[i])));
        QCOMPARE(event.loggename(), QStringLiteral("parsing::Parser"));
        QCOMPARE(event.context().line, line + i);
        QCOMPARE(QString::fromUtf8(event.context().file), QStringLiteral(__FILE__));
        QVERIFY(QByteArray(event.context().function).contains("l4qStatements"));
    }
}

// Public, as in Log4Qt: an event handed over directly reaches the appenders whatever the levels.
void tst_Logger::callAppenders()
{
    auto appender = QSharedPointer<MemoryAppender>::create();
    Logger *parent = Logger::logger("direct");
    parent->addAppender(appender);
    Logger *child = Logger::logger("direct.child");
    child->setLevel(Level::OFF_INT);
    child->callAppenders(LoggingEvent(child, Level::DEBUG_INT, QStringLiteral("handed over")));
    QCOMPARE(appender->messages(), QStringList {"handed over"});
}

void tst_Logger::logErrorText_data()
{
    QTest::addColumn<QString>("rendered");
    QTest::addColumn<QString>("expected");

    LogError missing =
            LOG4QT_ERROR("Missing appender definition for appender named '%1'",
                         CONFIGURATOR_MISSING_APPENDER_ERROR, "Log4Qt::PropertyConfigurator");
    missing << QStringLiteral("D");
    QTest::newRow("context, symbol, code")
            << missing.toString()
            << "Missing appender definition for appender named 'D' "
               "(Log4Qt::PropertyConfigurator::CONFIGURATOR_MISSING_APPENDER_ERROR, 24)";

    LogError open = LOG4QT_ERROR("Unable to open property file '%1'",
                                 CONFIGURATOR_OPENING_FILE_ERROR, "Log4Qt::PropertyConfigurator");
    open << QStringLiteral("x.properties");
    open.addCausingError(LogError(QStringLiteral("No such file or directory"), 5));
    QTest::newRow("cause with a bare code")
            << open.toString()
            << "Unable to open property file 'x.properties' "
               "(Log4Qt::PropertyConfigurator::CONFIGURATOR_OPENING_FILE_ERROR, 20): "
               "No such file or directory (5)";

    LogError property = LOG4QT_ERROR("Unable to set property value on object",
                                     CONFIGURATOR_PROPERTY_ERROR, "Log4Qt::Factory");
    LogError cause(QStringLiteral("Property '%1' does not exist in class '%2'"), 0, QString(),
                   QStringLiteral("Log4Qt::Factory"));
    cause << QStringLiteral("bogus") << QStringLiteral("Log4Qt::ConsoleAppender");
    property.addCausingError(cause);
    QTest::newRow("cause with a context only")
            << property.toString()
            << "Unable to set property value on object "
               "(Log4Qt::Factory::CONFIGURATOR_PROPERTY_ERROR, 28): Property 'bogus' does not "
               "exist in class 'Log4Qt::ConsoleAppender' (Log4Qt::Factory)";

    LogError percent(QStringLiteral("class '%1' named '%2'"));
    percent << QStringLiteral("A%2") << QStringLiteral("B");
    QTest::newRow("placeholder inside an argument stays")
            << percent.toString() << "class 'A%2' named 'B'";

    QTest::newRow("trailing dot removed, nothing else")
            << LogError(QStringLiteral("Plain text.")).toString() << "Plain text";
}

void tst_Logger::logErrorText()
{
    QFETCH(QString, rendered);
    QFETCH(QString, expected);
    QCOMPARE(rendered, expected);
}

void tst_Logger::concurrentLoggingAndReconfiguration()
{
    Logger *logger = Logger::logger("threads");
    auto counting = QSharedPointer<MemoryAppender>::create();
    logger->addAppender(counting);
    logger->setAdditivity(false);

    constexpr int Threads = 4;
    constexpr int PerThread = 5000;
    std::atomic<bool> stop {false};
    // Appenders come and go while the writers log: the writers must neither crash nor lose
    // the appender that stays attached. Standard threads, so that a thread checker sees the
    // joins.
    std::thread churn([&] {
        while (!stop.load()) {
            auto extra = QSharedPointer<MemoryAppender>::create();
            logger->addAppender(extra);
            logger->removeAppender(extra);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([logger, t] {
            for (int i = 0; i < PerThread; ++i)
                logger->info(QStringLiteral("%1:%2").arg(t).arg(i));
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    stop.store(true);
    churn.join();

    QCOMPARE(counting->events().size(), Threads * PerThread);
}

void tst_Logger::appendersReportingIntoEachOther()
{
    // Each appender reports on the other one's logger from its own thread. Their first messages
    // meet with both guards held, so a report that waited for the other guard would deadlock.
    Logger *first = Logger::logger("reporting.first");
    Logger *second = Logger::logger("reporting.second");
    Rendezvous rendezvous;
    auto toSecond = QSharedPointer<ReportingAppender>::create(second, &rendezvous);
    auto toFirst = QSharedPointer<ReportingAppender>::create(first, &rendezvous);
    first->setAdditivity(false);
    first->addAppender(toSecond);
    second->setAdditivity(false);
    second->addAppender(toFirst);

    constexpr int Messages = 500;
    QSemaphore finished;
    const auto writer = [&finished](Logger *logger) {
        for (int i = 0; i < Messages; ++i)
            logger->info(QString::number(i));
        finished.release();
    };
    std::thread firstWriter(writer, first);
    std::thread secondWriter(writer, second);
    // Far beyond what the writers need, even under a thread checker: a deadlock fails here.
    constexpr int DeadlockTimeoutMs = 120 * 1000;
    if (!finished.tryAcquire(2, DeadlockTimeoutMs))
        qFatal("appenders reporting into each other deadlocked");
    firstWriter.join();
    secondWriter.join();

    for (const auto &appender : {toSecond, toFirst}) {
        const QList<LoggingEvent> events = appender->events();
        QCOMPARE(events.size(), 2 * Messages);
        int reports = 0;
        for (const LoggingEvent &event : events)
            reports += event.level() == Level::ERROR_INT;
        QCOMPARE(reports, Messages);
    }
}

void tst_Logger::reportNeverReachesItsAppender()
{
    // A report on a logger the appender itself is attached to reaches the other appenders only,
    // in the place it had when reports were delivered at once: before the message that caused
    // it reaches them.
    Logger *logger = Logger::logger("reporting.self");
    logger->setAdditivity(false);
    auto reporting = QSharedPointer<ReportingAppender>::create(logger);
    auto memory = QSharedPointer<MemoryAppender>::create();
    logger->addAppender(reporting);
    logger->addAppender(memory);

    logger->info("one");
    logger->info("two");

    QCOMPARE(reporting->messages(), QStringList({"one", "two"}));
    QCOMPARE(memory->messages(),
             QStringList({"cannot append one", "one", "cannot append two", "two"}));
}

QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_logger.moc"
