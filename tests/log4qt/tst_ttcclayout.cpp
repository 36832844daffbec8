// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/logger.h>
#include <log4qt/loggingevent.h>
#include <log4qt/ttcclayout.h>

#include <QDateTime>
#include <QTest>

using namespace Log4Qt;

namespace {

// 2026-12-15 14:30:16.742 in local time, whatever the machine's time zone.
qint64 fixedTimeStamp()
{
    return QDateTime(QDate(2026, 12, 15), QTime(14, 30, 16, 742)).toMSecsSinceEpoch();
}

LoggingEvent makeEvent(bool withNdc)
{
    if (withNdc)
        return LoggingEvent(Logger::logger("com.example.Widget"), Level::WARN_INT,
                            QStringLiteral("located"), QStringLiteral("ndc1"), {},
                            QStringLiteral("worker"), fixedTimeStamp());
    return LoggingEvent(Logger::logger("com.example.Widget"), Level::INFO_INT,
                        QStringLiteral("Hello"), QString(), {}, QStringLiteral("main"),
                        fixedTimeStamp());
}

} // namespace

class tst_TTCCLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_data();
    void format();
    void relativeByDefault();
};

void tst_TTCCLayout::format_data()
{
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<bool>("threadPrinting");
    QTest::addColumn<bool>("categoryPrefixing");
    QTest::addColumn<bool>("contextPrinting");
    QTest::addColumn<bool>("withNdc");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty ndc leaves two spaces")
            << "ABSOLUTE" << true << true << true << false
            << "14:30:16.742 [main] INFO  com::example::Widget  - Hello\n";
    QTest::newRow("ndc")
            << "ISO8601" << true << true << true << true
            << "2026-12-15 14:30:16.742 [worker] WARN  com::example::Widget ndc1 - located\n";
    QTest::newRow("no date starts with a space") << "NONE" << true << true << false << false
                                                 << " [main] INFO  com::example::Widget - Hello\n";
    QTest::newRow("level and message only")
            << "NONE" << false << false << false << true << " WARN  - located\n";
    QTest::newRow("date format string") << "dd.MM.yyyy" << false << true << false << false
                                        << "15.12.2026 INFO  com::example::Widget - Hello\n";
}

void tst_TTCCLayout::format()
{
    QFETCH(QString, dateFormat);
    QFETCH(bool, threadPrinting);
    QFETCH(bool, categoryPrefixing);
    QFETCH(bool, contextPrinting);
    QFETCH(bool, withNdc);
    QFETCH(QString, expected);

    TTCCLayout layout;
    layout.setDateFormat(dateFormat);
    layout.setThreadPrinting(threadPrinting);
    layout.setCategoryPrefixing(categoryPrefixing);
    layout.setContextPrinting(contextPrinting);
    QCOMPARE(layout.format(makeEvent(withNdc)), expected);
}

void tst_TTCCLayout::relativeByDefault()
{
    TTCCLayout layout;
    QCOMPARE(layout.dateFormat(), QStringLiteral("RELATIVE"));
    const LoggingEvent plain = makeEvent(false);
    QCOMPARE(layout.format(plain),
             QString::number(plain.timeStamp() - LoggingEvent::startTime())
                     + " [main] INFO  com::example::Widget  - Hello\n");
    TTCCLayout withEnum(TTCCLayout::ABSOLUTE);
    QCOMPARE(withEnum.dateFormat(), QStringLiteral("ABSOLUTE"));
}

QTEST_GUILESS_MAIN(tst_TTCCLayout)
#include "tst_ttcclayout.moc"
