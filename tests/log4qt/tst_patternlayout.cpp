#include <log4qt/logger.h>
#include <log4qt/loggingevent.h>
#include <log4qt/patternlayout.h>
#include <log4qt/varia/listappender.h>

#include <QDateTime>
#include <QTest>

using namespace Log4Qt;

namespace {

// 2026-12-15 14:30:16.742 in local time, whatever the machine's time zone.
qint64 fixedTimeStamp()
{
    return QDateTime(QDate(2026, 12, 15), QTime(14, 30, 16, 742)).toMSecsSinceEpoch();
}

LoggingEvent locatedEvent()
{
    LoggingEvent event(Logger::logger("com.example.Widget"), Level::WARN_INT,
                       QStringLiteral("located"), QStringLiteral("ndc1"),
                       {{QStringLiteral("user"), QStringLiteral("alice")}},
                       QStringLiteral("worker"), fixedTimeStamp());
    event.setContext(MessageContext("src/widgets/widget.cpp", 42, "void Widget::paint()"));
    return event;
}

LoggingEvent plainEvent()
{
    return LoggingEvent(Logger::logger("com.example.Widget"), Level::INFO_INT,
                        QStringLiteral("Hello"), QString(), {}, QStringLiteral("main"),
                        fixedTimeStamp());
}

} // namespace

class tst_PatternLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void format_data();
    void format();
    void withoutLocation_data();
    void withoutLocation();
    void diagnostics_data();
    void diagnostics();

private:
    Logger *m_formatterLogger = nullptr;
    QSharedPointer<ListAppender> m_diagnostics;
};

void tst_PatternLayout::initTestCase()
{
    // Parse warnings and errors are kept here instead of going to the console.
    m_formatterLogger = Logger::logger("Log4Qt::PatternFormatter");
    m_formatterLogger->setLevel(Level::ALL_INT);
    m_formatterLogger->setAdditivity(false);
    m_diagnostics.reset(new ListAppender);
    m_diagnostics->setName(QStringLiteral("diagnostics"));
    m_formatterLogger->addAppender(m_diagnostics);
}

void tst_PatternLayout::init()
{
    m_diagnostics->clearList();
}

void tst_PatternLayout::cleanupTestCase()
{
    m_formatterLogger->removeAllAppenders();
}

void tst_PatternLayout::format_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    const QString relative = QString::number(fixedTimeStamp() - LoggingEvent::startTime());

    QTest::newRow("default") << "%m%n"
                             << "located\n";
    QTest::newRow("library pattern") << "%d %-5p %c |#| %m (%.50F:%L) %n"
                                     << "2026-12-15 14:30:16.742 WARN  com::example::Widget |#| "
                                        "located (src/widgets/widget.cpp:42) \n";
    QTest::newRow("ttcc constant")
            << "%r [%t] %p %c %x - %m%n"
            << relative + " [worker] WARN com::example::Widget ndc1 - located\n";
    QTest::newRow("literal only") << "plain text"
                                  << "plain text";
    QTest::newRow("percent") << "100%% done"
                             << "100% done";

    QTest::newRow("min width pads left") << "[%7p]"
                                         << "[   WARN]";
    QTest::newRow("left align pads right") << "[%-7p]"
                                           << "[WARN   ]";
    QTest::newRow("width already met") << "[%2p]"
                                       << "[WARN]";
    QTest::newRow("truncation keeps the end") << "[%.3m]"
                                              << "[ted]";
    QTest::newRow("no padding after truncation") << "[%-5.3p]"
                                                 << "[ARN]";
    QTest::newRow("min and max, no truncation") << "[%6.10p]"
                                                << "[  WARN]";
    QTest::newRow("max zero") << "[%.0m]"
                              << "[]";
    QTest::newRow("truncated file name") << "%.10F"
                                         << "widget.cpp";
    QTest::newRow("padded newline") << "a%3nb"
                                    << "a  \nb";

    QTest::newRow("logger") << "%c|"
                            << "com::example::Widget|";
    QTest::newRow("logger last section") << "%c{1}"
                                         << "Widget";
    QTest::newRow("logger two sections") << "%c{2}"
                                         << "example::Widget";
    QTest::newRow("logger more sections than exist") << "%c{9}"
                                                     << "com::example::Widget";
    QTest::newRow("logger with width") << "[%-10.6c{1}]"
                                       << "[Widget    ]";
    QTest::newRow("logger truncated") << "%.8c"
                                      << "::Widget";

    QTest::newRow("date default") << "%d|"
                                  << "2026-12-15 14:30:16.742|";
    QTest::newRow("date ISO8601") << "%d{ISO8601}"
                                  << "2026-12-15 14:30:16.742";
    QTest::newRow("date ABSOLUTE") << "%d{ABSOLUTE}"
                                   << "14:30:16.742";
    QTest::newRow("date DATE") << "%d{DATE}"
                               << "15 12 2026 14:30:16.742";
    QTest::newRow("date NONE") << "[%d{NONE}]"
                               << "[]";
    QTest::newRow("date RELATIVE") << "%d{RELATIVE}" << relative;
    QTest::newRow("date names are case-sensitive")
            << "%d{absolute}"
            << QDateTime::fromMSecsSinceEpoch(fixedTimeStamp())
                       .toString(QStringLiteral("absolute"));
    QTest::newRow("date format string") << "%d{yyyy/MM/dd HH-mm}"
                                        << "2026/12/15 14-30";
    QTest::newRow("date padded") << "[%14d{ABSOLUTE}]"
                                 << "[  14:30:16.742]";
    QTest::newRow("date truncated") << "%.6d{ABSOLUTE}"
                                    << "16.742";
    QTest::newRow("relative") << "%r" << relative;

    QTest::newRow("thread") << "%t"
                            << "worker";
    QTest::newRow("ndc") << "%x"
                         << "ndc1";
    QTest::newRow("mdc key") << "%X{user}"
                             << "alice";
    QTest::newRow("mdc missing key") << "[%X{nobody}]"
                                     << "[]";
    QTest::newRow("mdc padded") << "[%-7X{user}]"
                                << "[alice  ]";
    QTest::newRow("location parts") << "%F:%L %M"
                                    << "src/widgets/widget.cpp:42 void Widget::paint()";
    QTest::newRow("location") << "%l"
                              << "src/widgets/widget.cpp:42 - void Widget::paint()";
    QTest::newRow("class is ignored") << "[%C][%C{1}]"
                                      << "[][]";

    QTest::newRow("ends on logger") << "at %c"
                                    << "at com::example::Widget";
    QTest::newRow("ends on date") << "%d"
                                  << "2026-12-15 14:30:16.742";
    QTest::newRow("ends on padded logger") << "%-22c"
                                           << "com::example::Widget  ";
    QTest::newRow("ends on newline") << "%m%n"
                                     << "located\n";
    QTest::newRow("ends after percent") << "abc %"
                                        << "abc %";
    QTest::newRow("ends in modifier") << "abc %-5"
                                      << "abc %-5";
    QTest::newRow("ends after dot") << "abc %5."
                                    << "abc %5.";
    QTest::newRow("ends in option") << "abc %c{1"
                                    << "abc %c{1";
    QTest::newRow("invalid character") << "a %q b"
                                       << "a %q b";
    QTest::newRow("invalid character with modifiers") << "%-5.2q|%m"
                                                      << "%-5.2q|located";
    QTest::newRow("brace after a plain converter") << "%m{1}"
                                                   << "located{1}";
    QTest::newRow("non-digit after dot is skipped") << "%.x4m"
                                                    << "ated";
}

void tst_PatternLayout::format()
{
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    PatternLayout layout(pattern);
    QCOMPARE(layout.conversionPattern(), pattern);
    QCOMPARE(layout.format(locatedEvent()), expected);
}

void tst_PatternLayout::withoutLocation_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file line function") << "[%F][%L][%M]"
                                        << "[][-1][]";
    QTest::newRow("location") << "[%l]"
                              << "[:-1 - ]";
    QTest::newRow("library pattern") << "%-5p %c |#| %m (%.50F:%L) %n"
                                     << "INFO  com::example::Widget |#| Hello (:-1) \n";
    QTest::newRow("empty ndc") << "[%x]"
                               << "[]";
}

void tst_PatternLayout::withoutLocation()
{
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    PatternLayout layout(pattern);
    QCOMPARE(layout.format(plainEvent()), expected);
}

void tst_PatternLayout::diagnostics_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("valid pattern") << "%d %-5p %c{2} %m%n"
                                   << "" << QStringList();
    QTest::newRow("invalid character")
            << "%q"
            << "%q" << QStringList {"WARN:Invalid conversion character 'q' at 1 in pattern '%q'"};
    QTest::newRow("unexpected end")
            << "x %-"
            << "x %-" << QStringList {"WARN:Unexptected end of pattern 'x %-'"};
    QTest::newRow("digit expected")
            << "%.x3m"
            << "ted"
            << QStringList {"ERROR:Found character 'x' where digit was expected "
                            "(Log4Qt::PatternFormatter::LAYOUT_EXPECTED_DIGIT_ERROR, 16)"};
    QTest::newRow("logger option not an integer")
            << "%c{two}"
            << "com::example::Widget"
            << QStringList {"ERROR:Option 'two' cannot be converted into an integer "
                            "(Log4Qt::Patteformatter::LAYOUT_OPTION_IS_NOT_INTEGER_ERROR, 17)"};
    QTest::newRow("logger option negative")
            << "%c{-2}"
            << "com::example::Widget"
            << QStringList {"ERROR:Option -2 isn't a positive integer "
                            "(Log4Qt::PatternFormatter::LAYOUT_INTEGER_IS_NOT_POSITIVE_ERROR, 18)"};
}

void tst_PatternLayout::diagnostics()
{
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QFETCH(QStringList, messages);

    PatternLayout layout(pattern);
    QStringList logged;
    const QList<LoggingEvent> events = m_diagnostics->clearList();
    for (const LoggingEvent &event : events)
        logged << event.toString();
    QCOMPARE(logged, messages);
    if (!expected.isEmpty())
        QCOMPARE(layout.format(locatedEvent()), expected);
}

QTEST_GUILESS_MAIN(tst_PatternLayout)
#include "tst_patternlayout.moc"
