// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/dailyrollingfileappender.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/patternlayout.h>
#include <log4qt/varia/listappender.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Log4Qt;

namespace {

// Goes by a clock the test sets. Without Q_OBJECT it reports as the appender it extends.
class ClockedAppender : public DailyRollingFileAppender
{
public:
    ClockedAppender(const QString &fileName, const QString &datePattern)
        : DailyRollingFileAppender(LayoutSharedPtr(new PatternLayout(QStringLiteral("%m%n"))),
                                   fileName, datePattern)
    { }

    QDateTime now;

protected:
    QDateTime currentDateTime() const override { return now; }
};

// A clock that moves on by a minute every \a step readings; the readings are serialised by the
// appender.
class SteppingAppender : public DailyRollingFileAppender
{
public:
    SteppingAppender(const QString &fileName, const QDateTime &start, int step)
        : DailyRollingFileAppender(LayoutSharedPtr(new PatternLayout(QStringLiteral("%m%n"))),
                                   fileName, QStringLiteral("'.'yyyy-MM-dd-HH-mm"))
        , m_start(start)
        , m_step(step)
    { }

protected:
    QDateTime currentDateTime() const override
    {
        return m_start.addSecs(60 * (m_readings++ / m_step));
    }

private:
    const QDateTime m_start;
    const int m_step;
    mutable std::atomic<int> m_readings {0};
};

QDateTime at(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void log(Appender &appender, const QString &message)
{
    appender.doAppend(LoggingEvent(LogManager::rootLogger(), Level::INFO_INT, message));
}

} // namespace

class tst_DailyRollingFileAppender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void rollOver_data();
    void rollOver();
    void takenNameIsKept();
    void earlierPeriodAtActivation_data();
    void earlierPeriodAtActivation();
    void quietPeriods();
    void unusablePattern_data();
    void unusablePattern();
    void noLineLostAcrossRolls();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList files() const { return QDir(m_dir->path()).entryList(QDir::Files, QDir::Name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QSharedPointer<ListAppender> m_errors;
};

void tst_DailyRollingFileAppender::initTestCase()
{
    // The appender's own errors are collected here rather than printed.
    m_errors.reset(new ListAppender);
    Logger *logger = Logger::logger("Log4Qt::DailyRollingFileAppender");
    logger->setAdditivity(false);
    logger->addAppender(m_errors);
}

void tst_DailyRollingFileAppender::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_errors->clearList();
}

void tst_DailyRollingFileAppender::cleanupTestCase()
{
    Logger::logger("Log4Qt::DailyRollingFileAppender")->removeAllAppenders();
}

void tst_DailyRollingFileAppender::rollOver_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("lastInPeriod");
    QTest::addColumn<QDateTime>("nextPeriod");
    QTest::addColumn<QString>("suffix"); // of the finished file

    QTest::newRow("minute") << "'.'yyyy-MM-dd-HH-mm" << at(2024, 1, 15, 10, 41, 30)
                            << at(2024, 1, 15, 10, 41, 59, 999) << at(2024, 1, 15, 10, 42)
                            << ".2024-01-15-10-41";
    QTest::newRow("hour") << "'.'yyyy-MM-dd-HH" << at(2024, 1, 15, 10, 5)
                          << at(2024, 1, 15, 10, 59, 59, 999) << at(2024, 1, 15, 11, 0)
                          << ".2024-01-15-10";
    QTest::newRow("morning") << "'.'yyyy-MM-dd-a" << at(2024, 1, 15, 0, 0)
                             << at(2024, 1, 15, 11, 59, 59) << at(2024, 1, 15, 12, 0)
                             << ".2024-01-15-AM";
    QTest::newRow("afternoon") << "'.'yyyy-MM-dd-a" << at(2024, 1, 15, 13, 0)
                               << at(2024, 1, 15, 23, 59, 59) << at(2024, 1, 16, 0, 0)
                               << ".2024-01-15-PM";
    QTest::newRow("day") << "'.'yyyy-MM-dd" << at(2024, 1, 15, 8, 0)
                         << at(2024, 1, 15, 23, 59, 59, 999) << at(2024, 1, 16, 0, 0)
                         << ".2024-01-15";
    QTest::newRow("day, month name, two-digit year")
            << "'.'yy-MMM-dd" << at(2024, 1, 15, 8, 0) << at(2024, 1, 15, 23, 0)
            << at(2024, 1, 16, 0, 0) << ".24-Jan-15";
    QTest::newRow("hour, quoted text and quote")
            << "'_'yyyyMMdd' at 'HH''" << at(2024, 1, 15, 9, 0) << at(2024, 1, 15, 9, 59)
            << at(2024, 1, 15, 10, 0) << "_20240115 at 09'";
    QTest::newRow("week") << "'.'yyyy-ww" << at(2024, 1, 17, 12, 0) << at(2024, 1, 21, 23, 59)
                          << at(2024, 1, 22, 0, 0) << ".2024-03";
    // 31 December 2024 is in the first week of 2025.
    QTest::newRow("week at the turn of the year")
            << "'.'yyyy-ww" << at(2024, 12, 31, 12, 0) << at(2025, 1, 5, 23, 59)
            << at(2025, 1, 6, 0, 0) << ".2025-01";
    QTest::newRow("month") << "'.'yyyy-MM" << at(2024, 1, 31, 12, 0) << at(2024, 1, 31, 23, 59)
                           << at(2024, 2, 1, 0, 0) << ".2024-01";
}

void tst_DailyRollingFileAppender::rollOver()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, lastInPeriod);
    QFETCH(QDateTime, nextPeriod);
    QFETCH(QString, suffix);

    ClockedAppender appender(path(QStringLiteral("app.log")), pattern);
    appender.now = start;
    appender.activateOptions();
    log(appender, QStringLiteral("one"));
    appender.now = lastInPeriod;
    log(appender, QStringLiteral("two"));
    QCOMPARE(files(), QStringList {"app.log"});

    appender.now = nextPeriod;
    log(appender, QStringLiteral("three"));
    appender.close();
    QCOMPARE(files(), (QStringList {"app.log", "app.log" + suffix}));
    QCOMPARE(readAll(path("app.log" + suffix)), QByteArray("one\ntwo\n"));
    QCOMPARE(readAll(path(QStringLiteral("app.log"))), QByteArray("three\n"));
    QVERIFY(m_errors->list().isEmpty());
}

// log4j deletes a file of the finished period's name; here it stays.
void tst_DailyRollingFileAppender::takenNameIsKept()
{
    QVERIFY(writeFile(path(QStringLiteral("app.log.2024-01-15")), "first\n"));
    QVERIFY(writeFile(path(QStringLiteral("app.log.2024-01-15.1")), "second\n"));

    ClockedAppender appender(path(QStringLiteral("app.log")), QStringLiteral("'.'yyyy-MM-dd"));
    appender.now = at(2024, 1, 15, 8, 0);
    appender.activateOptions();
    log(appender, QStringLiteral("third"));
    appender.now = at(2024, 1, 16, 8, 0);
    log(appender, QStringLiteral("fourth"));
    appender.close();

    QCOMPARE(readAll(path(QStringLiteral("app.log.2024-01-15"))), QByteArray("first\n"));
    QCOMPARE(readAll(path(QStringLiteral("app.log.2024-01-15.1"))), QByteArray("second\n"));
    QCOMPARE(readAll(path(QStringLiteral("app.log.2024-01-15.2"))), QByteArray("third\n"));
    QCOMPARE(readAll(path(QStringLiteral("app.log"))), QByteArray("fourth\n"));
}

void tst_DailyRollingFileAppender::earlierPeriodAtActivation_data()
{
    QTest::addColumn<QDateTime>("modified"); // of the file found at activation
    QTest::addColumn<bool>("appendFile");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("current");

    const QDateTime yesterday = at(2024, 1, 14, 20, 0);
    const QDateTime today = at(2024, 1, 15, 7, 0);
    QTest::newRow("yesterday's, appending")
            << yesterday << true << QStringList {"app.log", "app.log.2024-01-14"}
            << QByteArray("today\n");
    QTest::newRow("yesterday's, truncating")
            << yesterday << false << QStringList {"app.log", "app.log.2024-01-14"}
            << QByteArray("today\n");
    QTest::newRow("today's, appending")
            << today << true << QStringList {"app.log"} << QByteArray("earlier\ntoday\n");
    QTest::newRow("today's, truncating")
            << today << false << QStringList {"app.log"} << QByteArray("today\n");
}

void tst_DailyRollingFileAppender::earlierPeriodAtActivation()
{
    QFETCH(QDateTime, modified);
    QFETCH(bool, appendFile);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, current);

    {
        QFile file(path(QStringLiteral("app.log")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier\n");
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    ClockedAppender appender(path(QStringLiteral("app.log")), QStringLiteral("'.'yyyy-MM-dd"));
    appender.setAppendFile(appendFile);
    appender.now = at(2024, 1, 15, 9, 0);
    appender.activateOptions();
    log(appender, QStringLiteral("today"));
    appender.close();

    QCOMPARE(this->files(), files);
    QCOMPARE(readAll(path(QStringLiteral("app.log"))), current);
    if (files.size() > 1)
        QCOMPARE(readAll(path(files.last())), QByteArray("earlier\n"));
}

// A file holds the events of the period it was started in, however long the pause after it.
void tst_DailyRollingFileAppender::quietPeriods()
{
    ClockedAppender appender(path(QStringLiteral("app.log")), QStringLiteral("'.'yyyy-MM-dd"));
    appender.now = at(2024, 1, 15, 8, 0);
    appender.activateOptions();
    log(appender, QStringLiteral("monday"));
    appender.now = at(2024, 1, 18, 8, 0);
    log(appender, QStringLiteral("thursday"));
    appender.now = at(2024, 1, 18, 23, 0);
    log(appender, QStringLiteral("thursday night"));
    appender.now = at(2024, 1, 19, 0, 30);
    log(appender, QStringLiteral("friday"));
    appender.close();

    QCOMPARE(files(), (QStringList {"app.log", "app.log.2024-01-15", "app.log.2024-01-18"}));
    QCOMPARE(readAll(path(QStringLiteral("app.log.2024-01-15"))), QByteArray("monday\n"));
    QCOMPARE(readAll(path(QStringLiteral("app.log.2024-01-18"))),
             QByteArray("thursday\nthursday night\n"));
    QCOMPARE(readAll(path(QStringLiteral("app.log"))), QByteArray("friday\n"));
}

void tst_DailyRollingFileAppender::unusablePattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("error");

    const QString code = QStringLiteral(
            " (Log4Qt::DailyRollingFileAppender::APPENDER_INVALID_PATTERN_ERROR, 5)");
    QTest::newRow("no period") << "'.'yyyy"
                               << "The pattern ''.'yyyy' does not specify a frequency for appender "
                                  "'D'"
                    + code;
    QTest::newRow("seconds only") << "'.'ss"
                                  << "The pattern ''.'ss' does not specify a frequency for "
                                     "appender 'D'"
                    + code;
    QTest::newRow("unknown letter") << "'.'yyyy-MM-dd-q"
                                    << "Invalid date pattern ''.'yyyy-MM-dd-q' for appender 'D'"
                    + code + ": Illegal pattern character 'q'";
    QTest::newRow("open quote") << "'.yyyy-MM-dd"
                                << "Invalid date pattern ''.yyyy-MM-dd' for appender 'D'" + code
                    + ": Unterminated quote";
}

// The pattern is reported once, at activation; the events are still written, to one file.
void tst_DailyRollingFileAppender::unusablePattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, error);

    ClockedAppender appender(path(QStringLiteral("app.log")), pattern);
    appender.setName(QStringLiteral("D"));
    appender.now = at(2024, 1, 15, 8, 0);
    appender.activateOptions();
    log(appender, QStringLiteral("one"));
    appender.now = at(2025, 3, 1, 8, 0);
    log(appender, QStringLiteral("two"));
    appender.close();

    QStringList errors;
    const QList<LoggingEvent> events = m_errors->list();
    for (const LoggingEvent &event : events)
        errors << event.message();
    QCOMPARE(errors, QStringList {error});
    QCOMPARE(files(), QStringList {"app.log"});
    QCOMPARE(readAll(path(QStringLiteral("app.log"))), QByteArray("one\ntwo\n"));
}

// Two threads log while the clock passes many minutes: every line is written once, into the
// file of its minute or a later one, and each file's lines keep their order.
void tst_DailyRollingFileAppender::noLineLostAcrossRolls()
{
    constexpr int Threads = 2;
    constexpr int Lines = 600;
    constexpr int ReadingsPerMinute = 50;
    SteppingAppender appender(path(QStringLiteral("app.log")), at(2024, 1, 15, 10, 0),
                              ReadingsPerMinute);
    appender.activateOptions();

    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &appender] {
            for (int i = 0; i < Lines; ++i)
                log(appender, QStringLiteral("%1 %2").arg(t).arg(i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    appender.close();

    const QStringList names = files();
    // One reading at activation, one per line.
    QCOMPARE(names.size(), (1 + Threads * Lines) / ReadingsPerMinute + 1);
    std::vector<std::vector<int>> seen(Threads, std::vector<int>(Lines, 0));
    std::vector<int> last(Threads, -1);
    // "app.log" sorts first but holds the last lines: read it last.
    QStringList ordered = names.mid(1);
    ordered << names.first();
    const QRegularExpression line(QStringLiteral("^([01]) (\\d+)$"));
    for (const QString &name : std::as_const(ordered)) {
        const QList<QByteArray> lines = readAll(path(name)).split('\n');
        for (const QByteArray &text : lines) {
            if (text.isEmpty())
                continue;
            const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
            QVERIFY2(match.hasMatch(), text.constData());
            const int t = match.captured(1).toInt();
            const int i = match.captured(2).toInt();
            QVERIFY2(i > last[t], text.constData());
            last[t] = i;
            ++seen[t][i];
        }
    }
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < Lines; ++i)
            QVERIFY2(seen[t][i] == 1, qPrintable(QStringLiteral("%1 %2").arg(t).arg(i)));
    }
}

QTEST_GUILESS_MAIN(tst_DailyRollingFileAppender)
#include "tst_dailyrollingfileappender.moc"
