// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/logger.h>
#include <log4qt/loggingevent.h>
#include <log4qt/patternlayout.h>
#include <log4qt/varia/listappender.h>

#include <QDateTime>
#include <QTest>

#include <ctime>

using namespace Log4Qt;

namespace {

// Central European time, with its daylight saving rules, for every test here: set before Qt
// first reads the zone, which it does not read again. A rule, so no zone database is needed.
const bool s_zoneSet = [] {
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

qint64 utcTimeStamp(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
            .toMSecsSinceEpoch();
}

LoggingEvent eventAt(qint64 timeStamp)
{
    return LoggingEvent(Logger::logger("com.example.Widget"), Level::INFO_INT,
                        QStringLiteral("Hello"), QString(), {}, QStringLiteral("main"),
                        timeStamp);
}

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
    void dateFormatsAsQt_data();
    void dateFormatsAsQt();
    void log4jDateLetters_data();
    void log4jDateLetters();
    void datesAcrossSecondsAndZoneChanges();
    void manyDateFormatsInOneThread();
    void locationText_data();
    void locationText();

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
    QTest::newRow("date locale long")
            << "%d{locale:long}|%d{locale}"
            << QLocale().toString(QDateTime::fromMSecsSinceEpoch(fixedTimeStamp()),
                                  QLocale::LongFormat)
                    + u'|'
                    + QLocale().toString(QDateTime::fromMSecsSinceEpoch(fixedTimeStamp()),
                                         QLocale::ShortFormat);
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

void tst_PatternLayout::dateFormatsAsQt_data()
{
    // Formats Qt reads alone: the text must be Qt's, whatever the millisecond, although only
    // the milliseconds are formatted per event.
    QTest::addColumn<QString>("format");

    QTest::newRow("date and time") << "yyyy-MM-dd hh:mm:ss.zzz";
    QTest::newRow("fraction") << "s.z";
    QTest::newRow("two single z") << "zz";
    QTest::newRow("three and one") << "zzzz";
    QTest::newRow("three and two") << "zzzzz";
    QTest::newRow("12-hour clock read from the whole format") << "h:mm:ss.zzz ap";
    QTest::newRow("quoted letters") << "'zzz SSS' z";
    QTest::newRow("escaped quotes") << "''zzz'' 'it''s' z";
    QTest::newRow("unterminated quote") << "zzz 'z";
    QTest::newRow("no milliseconds") << "yyyy/MM/dd HH-mm";
    QTest::newRow("a marker character of the formatter's own") << QStringLiteral("zzz \uE000 z");
}

void tst_PatternLayout::dateFormatsAsQt()
{
    QFETCH(QString, format);

    PatternLayout layout(QStringLiteral("%d{") + format + u'}');
    const qint64 second = utcTimeStamp(2026, 12, 15, 13, 30, 16, 0);
    for (const int ms : {0, 5, 50, 120, 500, 742, 999, 1000, 1007, 61010}) {
        const qint64 timeStamp = second + ms;
        QCOMPARE(layout.format(eventAt(timeStamp)),
                 QDateTime::fromMSecsSinceEpoch(timeStamp).toString(format));
    }
}

void tst_PatternLayout::log4jDateLetters_data()
{
    // log4j's milliseconds (S, at least as many digits as letters) and zone offset (Z), which
    // Qt's format would print as letters.
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("timeStamp");
    QTest::addColumn<QString>("expected");

    const qint64 winter = utcTimeStamp(2026, 12, 15, 13, 30, 16, 742);
    const qint64 summer = utcTimeStamp(2026, 7, 1, 8, 5, 0, 7);
    QTest::newRow("log4j layout") << "yyyy-MM-dd HH:mm:ss,SSS" << winter
                                  << "2026-12-15 14:30:16,742";
    QTest::newRow("padded milliseconds") << "ss,SSS" << summer << "00,007";
    QTest::newRow("one S") << "S" << summer << "7";
    QTest::newRow("two S") << "SS" << summer << "07";
    QTest::newRow("four S") << "SSSS" << winter << "0742";
    QTest::newRow("zone in winter") << "HH:mm Z" << winter << "14:30 +0100";
    QTest::newRow("zone in summer") << "HH:mm Z" << summer << "10:05 +0200";
    QTest::newRow("a run of Z is one offset") << "ZZZ" << winter << "+0100";
    QTest::newRow("together") << "dd.MM.yyyy HH:mm:ss.SSS Z" << summer
                              << "01.07.2026 10:05:00.007 +0200";
    QTest::newRow("quoted letters stay letters") << "'SSS Z' SSS" << winter << "SSS Z 742";
    QTest::newRow("next to Qt's") << "zzz|SSS" << winter << "742|742";
}

void tst_PatternLayout::log4jDateLetters()
{
    QFETCH(QString, format);
    QFETCH(qint64, timeStamp);
    QFETCH(QString, expected);

    PatternLayout layout(QStringLiteral("%d{") + format + u'}');
    QCOMPARE(layout.format(eventAt(timeStamp)), expected);
}

void tst_PatternLayout::datesAcrossSecondsAndZoneChanges()
{
    // The text is kept per second; it must follow the clock to the next second, back to an
    // earlier one, and across the changes to and from daylight saving time.
    PatternLayout layout(QStringLiteral("%d{yyyy-MM-dd HH:mm:ss.zzz Z}|%d{ABSOLUTE}"));
    struct Row
    {
        qint64 timeStamp;
        const char *expected;
    };
    const Row rows[] = {
            {utcTimeStamp(2026, 3, 29, 0, 59, 59, 998), "2026-03-29 01:59:59.998 +0100|01:59:59.998"},
            {utcTimeStamp(2026, 3, 29, 0, 59, 59, 999), "2026-03-29 01:59:59.999 +0100|01:59:59.999"},
            {utcTimeStamp(2026, 3, 29, 1, 0, 0, 0), "2026-03-29 03:00:00.000 +0200|03:00:00.000"},
            {utcTimeStamp(2026, 3, 29, 0, 59, 59, 500), "2026-03-29 01:59:59.500 +0100|01:59:59.500"},
            {utcTimeStamp(2026, 10, 25, 0, 59, 59, 999), "2026-10-25 02:59:59.999 +0200|02:59:59.999"},
            {utcTimeStamp(2026, 10, 25, 1, 0, 0, 1), "2026-10-25 02:00:00.001 +0100|02:00:00.001"},
            {utcTimeStamp(1969, 12, 31, 23, 59, 59, 999), "1970-01-01 00:59:59.999 +0100|00:59:59.999"},
    };
    for (const Row &row : rows)
        QCOMPARE(layout.format(eventAt(row.timeStamp)), QString::fromLatin1(row.expected));
}

void tst_PatternLayout::manyDateFormatsInOneThread()
{
    // More date converters than a thread keeps texts for, used in turn: none may take
    // another's text.
    QStringList formats;
    for (const char *format : {"s", "ss", "m", "mm", "H", "HH", "d", "dd", "M", "MM", "yy"})
        formats << QString::fromLatin1(format);
    QString pattern;
    for (const QString &format : std::as_const(formats))
        pattern += QStringLiteral("%d{") + format + QStringLiteral("}|");
    PatternLayout layout(pattern);
    PatternLayout other(QStringLiteral("%d{HH:mm:ss.zzz}"));

    for (const qint64 timeStamp : {utcTimeStamp(2026, 12, 15, 13, 30, 16, 742),
                                   utcTimeStamp(2027, 1, 2, 3, 4, 5, 6)}) {
        QString expected;
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(timeStamp);
        for (const QString &format : std::as_const(formats))
            expected += time.toString(format) + u'|';
        QCOMPARE(layout.format(eventAt(timeStamp)), expected);
        QCOMPARE(other.format(eventAt(timeStamp)), time.toString(QStringLiteral("HH:mm:ss.zzz")));
    }
}

void tst_PatternLayout::locationText_data()
{
    // Source locations are UTF-8; plain ASCII takes a way of its own, in blocks of 16 bytes.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short") << QByteArray("a.cpp") << "%F:%L"
                           << "a.cpp:42";
    QTest::newRow("two blocks and some") << QByteArray("src/widgets/painting/widget.cpp") << "%F"
                                         << "src/widgets/painting/widget.cpp";
    QTest::newRow("not ASCII") << QByteArray("src/gr\xc3\xb6\xc3\x9f" "e/\xc3\xbc" "ber.cpp") << "%F"
                               << QStringLiteral("src/gr\u00f6\u00dfe/\u00fcber.cpp");
    QTest::newRow("not ASCII after a block") << QByteArray("0123456789abcdef0123/\xe4\xb8\xad.cpp")
                                             << "%l"
                                             << QStringLiteral("0123456789abcdef0123/\u4e2d.cpp:42 - "
                                                               "void Widget::paint()");
    QTest::newRow("not ASCII, truncated") << QByteArray("\xc3\xbc" "ber/widget.cpp") << "%.14F"
                                          << "ber/widget.cpp";
    QTest::newRow("not ASCII, padded") << QByteArray("\xc3\xbc.cpp") << "[%-8F]"
                                       << QStringLiteral("[\u00fc.cpp   ]");
}

void tst_PatternLayout::locationText()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    LoggingEvent event = plainEvent();
    event.setContext(MessageContext(file.constData(), 42, "void Widget::paint()"));
    QCOMPARE(PatternLayout(pattern).format(event), expected);
}

QTEST_GUILESS_MAIN(tst_PatternLayout)
#include "tst_patternlayout.moc"
