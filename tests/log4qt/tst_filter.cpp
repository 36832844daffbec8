// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/factory.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/spi/filter.h>
#include <log4qt/varia/denyallfilter.h>
#include <log4qt/varia/levelmatchfilter.h>
#include <log4qt/varia/listappender.h>
#include <log4qt/writerappender.h>

#include <QtTest>

using namespace Log4Qt;

namespace {

// "Class" or "Class|Option=value,Option=value": a filter made and set up through the factory,
// as a configuration makes it.
FilterSharedPtr makeFilter(const QString &definition)
{
    const QString className = definition.section(QLatin1Char('|'), 0, 0);
    const FilterSharedPtr filter(Factory::createFilter(className));
    if (!filter)
        return filter;
    const QStringList options =
            definition.section(QLatin1Char('|'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &option : options)
        Factory::setObjectProperty(filter.data(), option.section(QLatin1Char('='), 0, 0),
                                   option.section(QLatin1Char('='), 1));
    filter->activateOptions();
    return filter;
}

// Counts the events it formats.
class CountingLayout : public Layout
{
public:
    QString format(const LoggingEvent &event) override
    {
        ++m_formatted;
        return event.message() + QLatin1Char('\n');
    }
    int m_formatted = 0;
};

const Level::Value AllLevels[] = {Level::TRACE_INT, Level::DEBUG_INT, Level::INFO_INT,
                                  Level::WARN_INT,  Level::ERROR_INT, Level::FATAL_INT};

} // namespace

class tst_Filter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void decide_data();
    void decide();
    void chain_data();
    void chain();
    void clearFilters();
    void noCircles();
    void deniedEventsAreNotFormatted();

private:
    // Logs one event per level, the level's name as message, through an appender with the
    // filters; returns the messages the appender took.
    static QStringList passing(const QList<FilterSharedPtr> &filters);
};

void tst_Filter::cleanup()
{
    LogManager::resetConfiguration();
}

QStringList tst_Filter::passing(const QList<FilterSharedPtr> &filters)
{
    const QSharedPointer<ListAppender> list = QSharedPointer<ListAppender>::create();
    for (const FilterSharedPtr &filter : filters)
        list->addFilter(filter);
    Logger *logger = LogManager::logger(QStringLiteral("filtered"));
    logger->setLevel(Level::ALL_INT);
    logger->setAdditivity(false);
    logger->addAppender(list);
    for (Level::Value level : AllLevels)
        logger->log(level, Level(level).toString());
    logger->removeAllAppenders();
    QStringList messages;
    const QList<LoggingEvent> events = list->list();
    for (const LoggingEvent &event : events)
        messages << event.message();
    return messages;
}

void tst_Filter::decide_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Filter::Decision>("decision");

    const QString match = QStringLiteral("org.apache.log4j.varia.LevelMatchFilter");
    const QString range = QStringLiteral("Log4Qt::LevelRangeFilter");
    const QString text = QStringLiteral("org.apache.log4j.varia.StringMatchFilter");

    QTest::newRow("deny all") << "Log4Qt::DenyAllFilter" << int(Level::FATAL_INT) << "x"
                              << Filter::DENY;

    QTest::newRow("level match") << match + "|LevelToMatch=WARN" << int(Level::WARN_INT) << "x"
                                 << Filter::ACCEPT;
    QTest::newRow("level match, denying") << match + "|LevelToMatch=WARN,AcceptOnMatch=false"
                                          << int(Level::WARN_INT) << "x" << Filter::DENY;
    QTest::newRow("level match, other level")
            << match + "|LevelToMatch=WARN" << int(Level::ERROR_INT) << "x" << Filter::NEUTRAL;
    QTest::newRow("level match without level")
            << match << int(Level::NULL_INT) << "x" << Filter::NEUTRAL;

    const QString infoToWarn = range + "|LevelMin=INFO,LevelMax=WARN";
    QTest::newRow("range, below") << infoToWarn << int(Level::DEBUG_INT) << "x" << Filter::DENY;
    QTest::newRow("range, lower bound")
            << infoToWarn << int(Level::INFO_INT) << "x" << Filter::NEUTRAL;
    QTest::newRow("range, upper bound, accepting")
            << infoToWarn + ",AcceptOnMatch=true" << int(Level::WARN_INT) << "x" << Filter::ACCEPT;
    QTest::newRow("range, above") << infoToWarn + ",AcceptOnMatch=true" << int(Level::ERROR_INT)
                                  << "x" << Filter::DENY;
    QTest::newRow("range without bounds")
            << range + "|AcceptOnMatch=true" << int(Level::TRACE_INT) << "x" << Filter::ACCEPT;
    QTest::newRow("range, minimum only")
            << range + "|LevelMin=ERROR" << int(Level::OFF_INT) << "x" << Filter::NEUTRAL;

    QTest::newRow("text") << text + "|StringToMatch=disk" << int(Level::INFO_INT) << "a disk full"
                          << Filter::ACCEPT;
    QTest::newRow("text, denying") << text + "|StringToMatch=disk,AcceptOnMatch=false"
                                   << int(Level::INFO_INT) << "disk" << Filter::DENY;
    QTest::newRow("text, case differs") << text + "|StringToMatch=Disk" << int(Level::INFO_INT)
                                        << "a disk full" << Filter::NEUTRAL;
    QTest::newRow("text, empty") << text << int(Level::INFO_INT) << "anything" << Filter::NEUTRAL;
}

void tst_Filter::decide()
{
    QFETCH(QString, filter);
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(Filter::Decision, decision);

    const FilterSharedPtr made = makeFilter(filter);
    QVERIFY(made);
    const LoggingEvent event(LogManager::rootLogger(), Level(Level::Value(level)), message);
    QCOMPARE(made->decide(event), decision);
}

void tst_Filter::chain_data()
{
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("passing");

    const QStringList all = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    const QString range = QStringLiteral("Log4Qt::LevelRangeFilter|LevelMin=INFO,LevelMax=WARN");
    const QString denyAll = QStringLiteral("Log4Qt::DenyAllFilter");

    QTest::newRow("no filters") << QStringList() << all;
    QTest::newRow("neutral only") << QStringList {"Log4Qt::LevelMatchFilter"} << all;
    QTest::newRow("range passes on, deny all ends")
            << QStringList {range, denyAll} << QStringList();
    QTest::newRow("range accepts before deny all")
            << QStringList {range + ",AcceptOnMatch=true", denyAll} << QStringList {"INFO", "WARN"};
    QTest::newRow("first decision wins")
            << QStringList {"Log4Qt::LevelMatchFilter|LevelToMatch=DEBUG",
                            "Log4Qt::LevelMatchFilter|LevelToMatch=DEBUG,AcceptOnMatch=false",
                            "Log4Qt::LevelRangeFilter|LevelMax=INFO"}
            << QStringList {"TRACE", "DEBUG", "INFO"};
    QTest::newRow("denial before acceptance")
            << QStringList {"Log4Qt::StringMatchFilter|StringToMatch=ERR,AcceptOnMatch=false",
                            "Log4Qt::LevelRangeFilter|LevelMin=WARN,AcceptOnMatch=true", denyAll}
            << QStringList {"WARN", "FATAL"};
}

void tst_Filter::chain()
{
    QFETCH(QStringList, filters);
    QFETCH(QStringList, passing);

    QList<FilterSharedPtr> made;
    for (const QString &definition : std::as_const(filters)) {
        made << makeFilter(definition);
        QVERIFY(made.last());
    }
    QCOMPARE(tst_Filter::passing(made), passing);
}

// Filters added after clearing are asked like the first ones.
void tst_Filter::clearFilters()
{
    ListAppender appender;
    appender.addFilter(new DenyAllFilter);
    QVERIFY(appender.filter());
    appender.clearFilters();
    QVERIFY(!appender.filter());

    auto *errors = new LevelMatchFilter;
    errors->setLevelToMatch(Level::ERROR_INT);
    errors->setAcceptOnMatch(false);
    appender.addFilter(errors);
    appender.addFilter(new DenyAllFilter);
    QVERIFY(appender.filter()->next());

    Logger *logger = LogManager::rootLogger();
    appender.doAppend(LoggingEvent(logger, Level::ERROR_INT, QStringLiteral("error")));
    appender.doAppend(LoggingEvent(logger, Level::INFO_INT, QStringLiteral("info")));
    QCOMPARE(appender.list().size(), 0);

    appender.clearFilters();
    appender.doAppend(LoggingEvent(logger, Level::INFO_INT, QStringLiteral("info")));
    QCOMPARE(appender.list().size(), 1);
}

// A filter added twice, or linked back to itself, would make every event loop for ever. The
// warning about a refused link reaches the appender itself here: nothing may hold its chain
// locked meanwhile.
void tst_Filter::noCircles()
{
    LogManager::logLogger()->setLevel(Level::WARN_INT);
    const QSharedPointer<ListAppender> appender = QSharedPointer<ListAppender>::create();
    LogManager::rootLogger()->addAppender(appender);
    const FilterSharedPtr first(new LevelMatchFilter);
    const FilterSharedPtr second(new LevelMatchFilter);
    appender->addFilter(first);
    appender->addFilter(second);
    appender->addFilter(first);
    appender->addFilter(second);
    second->setNext(first);
    QCOMPARE(appender->filter(), first);
    QCOMPARE(first->next(), second);
    QVERIFY(!second->next());

    LogManager::rootLogger()->info("passes");
    QStringList messages;
    const QList<LoggingEvent> events = appender->list();
    for (const LoggingEvent &event : events)
        messages << event.message();
    QCOMPARE(messages,
             QStringList({"Refused to link filter '' into a circle of filters", "passes"}));
}

// A writer appender formats before it takes its guard; an event its filters deny costs no
// formatting and writes nothing.
void tst_Filter::deniedEventsAreNotFormatted()
{
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QTextStream stream(&buffer);
    auto *layout = new CountingLayout;
    WriterAppender appender {LayoutSharedPtr(layout)};
    appender.setWriter(&stream);
    appender.setEncoding(QStringConverter::Utf8);
    appender.activateOptions();
    auto *infoOnly = new LevelMatchFilter;
    infoOnly->setLevelToMatch(Level::INFO_INT);
    infoOnly->setAcceptOnMatch(true);
    appender.addFilter(infoOnly);
    appender.addFilter(new DenyAllFilter);

    Logger *logger = LogManager::rootLogger();
    appender.doAppend(LoggingEvent(logger, Level::ERROR_INT, QStringLiteral("error")));
    appender.doAppend(LoggingEvent(logger, Level::INFO_INT, QStringLiteral("info")));
    appender.doAppend(LoggingEvent(logger, Level::DEBUG_INT, QStringLiteral("debug")));
    appender.close();
    QCOMPARE(layout->m_formatted, 1);
    QCOMPARE(buffer.data(), QByteArray("info\n"));
}

QTEST_GUILESS_MAIN(tst_Filter)
#include "tst_filter.moc"
