// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/fileappender.h>
#include <log4qt/logger.h>
#include <log4qt/loggingevent.h>
#include <log4qt/mdc.h>
#include <log4qt/ndc.h>
#include <log4qt/patternlayout.h>
#include <log4qt/rollingfileappender.h>
#include <log4qt/varia/listappender.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <thread>
#include <vector>

using namespace Log4Qt;

namespace {

constexpr int LineLength = 100; // bytes per event, newline included

// Event n as a line of exactly LineLength bytes: its number, then filler.
QString numberedMessage(int n)
{
    return QStringLiteral("%1 ")
            .arg(n, 5, 10, QLatin1Char('0'))
            .leftJustified(LineLength - 1, u'x');
}

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The number of the first event in a file written with numberedMessage(), or -1.
int firstEventIn(const QString &fileName)
{
    const QByteArray content = readAll(fileName);
    return content.isEmpty() ? -1 : content.left(5).toInt();
}

LayoutSharedPtr messageLayout()
{
    return LayoutSharedPtr(new PatternLayout(QStringLiteral("%m%n")));
}

// Hands each event to another appender before writing it itself, as a tee would.
class ForwardingAppender : public WriterAppender
{
public:
    ForwardingAppender(const LayoutSharedPtr &layout, QTextStream *stream, Appender *next)
        : WriterAppender(layout, stream)
        , m_next(next)
    { }

protected:
    void append(const LoggingEvent &event) override
    {
        m_next->doAppend(event);
        WriterAppender::append(event);
    }

private:
    Appender *const m_next;
};

// A device whose writes fail while it is broken.
class FlakyDevice : public QIODevice
{
public:
    FlakyDevice() { open(QIODevice::WriteOnly); }
    void setBroken(bool broken) { m_broken = broken; }
    QByteArray m_written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_broken) {
            setErrorString(QStringLiteral("Device broken"));
            return -1;
        }
        m_written.append(data, size);
        return size;
    }

private:
    bool m_broken = false;
};

} // namespace

class tst_FileAppenders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void rollOver_data();
    void rollOver();
    void startup_data();
    void startup();
    void createsMissingDirectories();
    void errors_data();
    void errors();
    void failedRollKeepsWriting();
    void failedRenameNamesCause();
    void outageReportedOnce();
    void reopenedAfterASecond();
    void flushedOnDestruction();
    void headerEventsFooter_data();
    void headerEventsFooter();
    void appenderWithinAppender();
    void loggingFromThreadLocalDestructor();
    void concurrentLines_data();
    void concurrentLines();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QSharedPointer<ListAppender> m_errors;
    QList<Logger *> m_errorLoggers;
};

void tst_FileAppenders::initTestCase()
{
    // The appenders' own errors are collected here rather than printed.
    m_errors.reset(new ListAppender);
    m_errors->setName(QStringLiteral("errors"));
    for (const char *name :
         {"Log4Qt::WriterAppender", "Log4Qt::FileAppender", "Log4Qt::RollingFileAppender"}) {
        Logger *logger = Logger::logger(name);
        logger->setAdditivity(false);
        logger->addAppender(m_errors);
        m_errorLoggers << logger;
    }
}

void tst_FileAppenders::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_errors->clearList();
}

void tst_FileAppenders::cleanupTestCase()
{
    for (Logger *logger : std::as_const(m_errorLoggers))
        logger->removeAllAppenders();
}

void tst_FileAppenders::rollOver_data()
{
    QTest::addColumn<QString>("maxFileSize");
    QTest::addColumn<int>("maxBackupIndex");
    QTest::addColumn<int>("events");
    // Sizes of the file, file.1, file.2, file.3 (-1: absent) and the first event each holds.
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("firstEvents");

    QTest::newRow("below the limit")
            << "1KB" << 2 << 10 << QList<int> {1000, -1, -1, -1} << QList<int> {0, -1, -1, -1};
    QTest::newRow("one over the limit rolls after the write")
            << "1KB" << 2 << 11 << QList<int> {0, 1100, -1, -1} << QList<int> {-1, 0, -1, -1};
    QTest::newRow("exactly at the limit does not roll")
            << "1000" << 2 << 10 << QList<int> {1000, -1, -1, -1} << QList<int> {0, -1, -1, -1};
    QTest::newRow("two rolls") << "1KB" << 2 << 25 << QList<int> {300, 1100, 1100, -1}
                               << QList<int> {22, 11, 0, -1};
    QTest::newRow("oldest backup dropped")
            << "1KB" << 2 << 40 << QList<int> {700, 1100, 1100, -1} << QList<int> {33, 22, 11, -1};
    QTest::newRow("one backup") << "1 kb" << 1 << 40 << QList<int> {700, 1100, -1, -1}
                                << QList<int> {33, 22, -1, -1};
    QTest::newRow("no backups truncates")
            << "1KB" << 0 << 40 << QList<int> {700, -1, -1, -1} << QList<int> {33, -1, -1, -1};
}

void tst_FileAppenders::rollOver()
{
    QFETCH(QString, maxFileSize);
    QFETCH(int, maxBackupIndex);
    QFETCH(int, events);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, firstEvents);

    const QString fileName = path(QStringLiteral("app.log"));
    RollingFileAppender appender(messageLayout(), fileName);
    appender.setName(QStringLiteral("R"));
    appender.setMaxFileSize(maxFileSize);
    appender.setMaxBackupIndex(maxBackupIndex);
    appender.activateOptions();
    QVERIFY(appender.isActive());

    for (int n = 0; n < events; ++n)
        appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, numberedMessage(n)));

    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = i == 0 ? fileName : fileName + u'.' + QString::number(i);
        const QFileInfo info(name);
        QCOMPARE(info.exists() ? int(info.size()) : -1, sizes.at(i));
        QCOMPARE(firstEventIn(name), firstEvents.at(i));
    }
    QCOMPARE(m_errors->list().size(), 0);
}

void tst_FileAppenders::startup_data()
{
    QTest::addColumn<bool>("rolling");
    QTest::addColumn<bool>("appendFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<qint64>("maxFileSize"); // rolling appender only

    const qint64 large = 1024;
    QTest::newRow("file appender truncates")
            << false << false << QByteArray("new\n") << false << QByteArray() << large;
    QTest::newRow("file appender appends")
            << false << true << QByteArray("old\nnew\n") << false << QByteArray() << large;
    QTest::newRow("rolling appender rolls")
            << true << false << QByteArray("new\n") << true << QByteArray("old\n") << large;
    QTest::newRow("rolling appender appends")
            << true << true << QByteArray("old\nnew\n") << false << QByteArray() << large;
    // The old content counts towards the limit.
    QTest::newRow("rolling appender appends beyond the limit")
            << true << true << QByteArray() << true << QByteArray("old\nnew\n") << qint64(6);
}

void tst_FileAppenders::startup()
{
    QFETCH(bool, rolling);
    QFETCH(bool, appendFile);
    QFETCH(QByteArray, content);
    QFETCH(bool, backupExists);
    QFETCH(QByteArray, backup);
    QFETCH(qint64, maxFileSize);

    const QString fileName = path(QStringLiteral("app.log"));
    {
        QFile old(fileName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    {
        std::unique_ptr<FileAppender> appender(rolling ? new RollingFileAppender
                                                       : new FileAppender);
        QVERIFY(!appender->appendFile());
        appender->setLayout(messageLayout());
        appender->setFile(fileName);
        appender->setAppendFile(appendFile);
        if (rolling)
            static_cast<RollingFileAppender *>(appender.get())->setMaximumFileSize(maxFileSize);
        appender->activateOptions();
        appender->doAppend(LoggingEvent(nullptr, Level::INFO_INT, QStringLiteral("new")));
    }
    QCOMPARE(readAll(fileName), content);
    QCOMPARE(QFile::exists(fileName + ".1"), backupExists);
    QCOMPARE(readAll(fileName + ".1"), backup);
    QCOMPARE(m_errors->list().size(), 0);
}

void tst_FileAppenders::createsMissingDirectories()
{
    const QString fileName = path(QStringLiteral("logs/deeper/app.log"));
    FileAppender appender(messageLayout(), fileName);
    appender.activateOptions();
    QVERIFY(appender.isActive());
    appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, QStringLiteral("in a new directory")));
    QCOMPARE(readAll(fileName), QByteArray("in a new directory\n"));
}

void tst_FileAppenders::errors_data()
{
    QTest::addColumn<QString>("file"); // relative to the temporary directory; empty: none set
    QTest::addColumn<bool>("active");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("no file")
            << QString() << false
            << QStringList {
                       "Activation of Appender 'F' that requires file and has no file set "
                       "(Log4Qt::FileAppender::APPENDER_ACTIVATE_MISSING_FILE_ERROR, 3)",
                       "Use of appender 'F' without open file "
                       "(Log4Qt::FileAppender::APPENDER_NO_OPEN_FILE_ERROR, 6)",
               };
    // An outage: active all the same, the event counted as lost, the open tried again later.
    QTest::newRow("folder is a file")
            << QStringLiteral("blocker/app.log") << true
            << QStringList {
                       "Unable to open file '%1' for appender 'F' "
                       "(Log4Qt::FileAppender::APPENDER_OPENING_FILE_ERROR, 8): "
                       "Not a directory (5)",
               };
}

void tst_FileAppenders::errors()
{
    QFETCH(QString, file);
    QFETCH(bool, active);
    QFETCH(QStringList, messages);

    QVERIFY(QFile(path(QStringLiteral("blocker"))).open(QIODevice::WriteOnly));
    FileAppender appender;
    appender.setName(QStringLiteral("F"));
    appender.setLayout(messageLayout());
    if (!file.isEmpty())
        appender.setFile(path(file));
    appender.activateOptions();
    QCOMPARE(appender.isActive(), active);
    appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, QStringLiteral("lost")));

    QStringList logged;
    const QList<LoggingEvent> events = m_errors->list();
    for (const LoggingEvent &event : events) {
        QCOMPARE(event.level(), Level(Level::ERROR_INT));
        logged << event.message();
    }
    for (QString &message : messages)
        message.replace(QStringLiteral("%1"), path(file));
    QCOMPARE(logged, messages);
}

void tst_FileAppenders::failedRollKeepsWriting()
{
    const QString fileName = path(QStringLiteral("app.log"));
    // A non-empty directory in place of the oldest backup cannot be removed.
    const QString blocker = fileName + QStringLiteral(".2/blocker");
    QVERIFY(QDir().mkpath(blocker));

    RollingFileAppender appender(messageLayout(), fileName, true);
    appender.setName(QStringLiteral("R"));
    appender.setMaximumFileSize(1024);
    appender.setMaxBackupIndex(2);
    appender.activateOptions();
    // The roll-over after event 10 fails, and again after event 20 (the file has grown by
    // another maximum size by then).
    int n = 0;
    for (; n < 25; ++n)
        appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, numberedMessage(n)));

    const QList<LoggingEvent> events = m_errors->list();
    QCOMPARE(events.size(), 1);
    const QString removeError = events.at(0).message();
    QVERIFY2(removeError.startsWith(
                     QStringLiteral(
                             "Unable to remove file '%1.2' for appender 'R' "
                             "(Log4Qt::RollingFileAppender::APPENDER_REMOVE_FILE_ERROR, 10): ")
                             .arg(fileName)),
             qPrintable(removeError));
    // Every event is in the file, none twice.
    QCOMPARE(QFileInfo(fileName).size(), 25 * LineLength);
    QCOMPARE(firstEventIn(fileName), 0);
    QVERIFY(!QFile::exists(fileName + QStringLiteral(".1")));

    // Once the obstacle is gone, the next attempt rolls the whole file over.
    QVERIFY(QDir(fileName + QStringLiteral(".2")).removeRecursively());
    for (; n < 35; ++n)
        appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, numberedMessage(n)));
    QCOMPARE(QFileInfo(fileName + QStringLiteral(".1")).size(), 33 * LineLength);
    QCOMPARE(firstEventIn(fileName), 33);
    QCOMPARE(QFileInfo(fileName).size(), 2 * LineLength);
    QCOMPARE(m_errors->list().size(), 1);
}

void tst_FileAppenders::failedRenameNamesCause()
{
    // The backup's name is one character too long for the file system.
    const QString fileName = path(QString(254, u'a'));
    RollingFileAppender appender(messageLayout(), fileName, true);
    appender.setName(QStringLiteral("R"));
    appender.setMaximumFileSize(150);
    appender.activateOptions();
    for (int n = 0; n < 3; ++n)
        appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, numberedMessage(n)));

    const QList<LoggingEvent> events = m_errors->list();
    QCOMPARE(events.size(), 1);
    QVERIFY2(events.at(0).message().endsWith(QStringLiteral(": File name too long (10)")),
             qPrintable(events.at(0).message()));
    QCOMPARE(QFileInfo(fileName).size(), 3 * LineLength);
}

void tst_FileAppenders::outageReportedOnce()
{
    FlakyDevice device;
    QTextStream stream(&device);
    WriterAppender appender(messageLayout(), &stream);
    appender.setName(QStringLiteral("W"));
    appender.activateOptions();
    const auto log = [&appender](int from, int to) {
        for (int n = from; n < to; ++n)
            appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, QString::number(n)));
    };
    const auto reports = [this] {
        QStringList logged;
        for (const LoggingEvent &event : m_errors->clearList())
            logged << event.message();
        return logged;
    };

    log(0, 2);
    device.setBroken(true);
    log(2, 10);
    QCOMPARE(reports(),
             QStringList {"Unable to write to the stream of appender 'W' "
                          "(Log4Qt::WriterAppender::APPENDER_WRITING_FILE_ERROR, 14): "
                          "Device broken"});
    // Every event is tried: the first once the device works is written.
    device.setBroken(false);
    log(10, 11);
    QCOMPARE(device.m_written, QByteArray("0\n1\n10\n"));
    QCOMPARE(reports(),
             QStringList {"Writing to the stream of appender 'W' works again; what was logged in "
                          "between could not be written: 8 messages lost "
                          "(Log4Qt::WriterAppender::APPENDER_LOST_EVENTS_ERROR, 31)"});
    log(11, 12);
    QVERIFY(reports().isEmpty());
}

void tst_FileAppenders::reopenedAfterASecond()
{
    const QString blocker = path(QStringLiteral("blocker"));
    QVERIFY(QFile(blocker).open(QIODevice::WriteOnly));
    const QString fileName = blocker + QStringLiteral("/deeper/app.log");
    FileAppender appender(messageLayout(), fileName);
    appender.setName(QStringLiteral("F"));
    appender.activateOptions();
    const auto log = [&appender](const char *message) {
        appender.doAppend(LoggingEvent(nullptr, Level::INFO_INT, QString::fromLatin1(message)));
    };

    log("lost while the folder is a file");
    QVERIFY(QFile::remove(blocker));
    log("lost until a second has passed");
    QVERIFY(!QFileInfo::exists(fileName));
    QTest::qWait(1100);
    log("written");
    QCOMPARE(readAll(fileName), QByteArray("written\n"));

    QStringList logged;
    for (const LoggingEvent &event : m_errors->clearList())
        logged << event.message();
    QCOMPARE(logged.size(), 2);
    QVERIFY2(logged.at(0).startsWith(QStringLiteral("Unable to open file '%1'").arg(fileName)),
             qPrintable(logged.at(0)));
    QCOMPARE(logged.at(1),
             QStringLiteral("Writing to file '%1' for appender 'F' works again; what was logged "
                            "in between could not be written: 2 messages lost "
                            "(Log4Qt::FileAppender::APPENDER_LOST_EVENTS_ERROR, 31)")
                     .arg(fileName));
}

void tst_FileAppenders::flushedOnDestruction()
{
    const QString fileName = path(QStringLiteral("app.log"));
    AppenderSharedPtr appender(new FileAppender(messageLayout(), fileName));
    auto *fileAppender = static_cast<FileAppender *>(appender.data());
    fileAppender->setImmediateFlush(false);
    fileAppender->activateOptions();

    Logger *logger = Logger::logger("tst.flush");
    logger->setAdditivity(false);
    logger->addAppender(appender);
    for (int n = 0; n < 10; ++n)
        logger->info(numberedMessage(n));
    QVERIFY(QFileInfo(fileName).size() < 10 * LineLength); // still buffered

    logger->removeAllAppenders();
    appender.reset(); // the last owner closes and flushes
    QCOMPARE(QFileInfo(fileName).size(), 10 * LineLength);
}

void tst_FileAppenders::headerEventsFooter_data()
{
    QTest::addColumn<bool>("immediateFlush");
    QTest::addColumn<bool>("toString"); // a stream on a string instead of the file

    QTest::newRow("flush each event") << true << false;
    QTest::newRow("buffered") << false << false;
    QTest::newRow("stream on a string") << true << true;
}

void tst_FileAppenders::headerEventsFooter()
{
    // The text of each event is made in a buffer the appender keeps: a short event after a
    // long one must not carry the long one's end, and header and footer keep their places.
    QFETCH(bool, immediateFlush);
    QFETCH(bool, toString);

    LayoutSharedPtr layout(new PatternLayout(QStringLiteral("%-6p|%m%n")));
    layout->setHeader(QStringLiteral("start"));
    layout->setFooter(QStringLiteral("end"));
    const QString fileName = path(QStringLiteral("app.log"));
    QString text;
    QTextStream stream(&text);
    QScopedPointer<WriterAppender> appender(toString
                                                    ? new WriterAppender(layout, &stream)
                                                    : new FileAppender(layout, fileName));
    appender->setImmediateFlush(immediateFlush);
    appender->setEncoding(QStringConverter::Utf8);
    appender->activateOptions();
    for (const QString &message : {QStringLiteral("a rather long first message"),
                                   QStringLiteral("b"), QStringLiteral("gr\u00fc\u00dfe")})
        appender->doAppend(LoggingEvent(nullptr, Level::INFO_INT, message));
    appender.reset();

    const QString expected = QStringLiteral("start\nINFO  |a rather long first message\n"
                                            "INFO  |b\nINFO  |gr\u00fc\u00dfe\nend\n");
    QCOMPARE(toString ? text : QString::fromUtf8(readAll(fileName)), expected);
}

void tst_FileAppenders::appenderWithinAppender()
{
    // Each appender formats before taking its guard; one called from within another's append()
    // must leave the outer one's text alone.
    QString innerText;
    QString outerText;
    QTextStream innerStream(&innerText);
    QTextStream outerStream(&outerText);
    WriterAppender inner(LayoutSharedPtr(new PatternLayout(QStringLiteral("inner %m%n"))),
                         &innerStream);
    ForwardingAppender outer(LayoutSharedPtr(new PatternLayout(QStringLiteral("outer %m%n"))),
                             &outerStream, &inner);
    inner.activateOptions();
    outer.activateOptions();

    outer.doAppend(LoggingEvent(nullptr, Level::INFO_INT, QStringLiteral("one")));
    outer.doAppend(LoggingEvent(nullptr, Level::INFO_INT, QStringLiteral("two")));
    QCOMPARE(innerText, QStringLiteral("inner one\ninner two\n"));
    QCOMPARE(outerText, QStringLiteral("outer one\nouter two\n"));
}

void tst_FileAppenders::loggingFromThreadLocalDestructor()
{
    // A thread's thread-local objects go in the reverse order of their making: one made before
    // the thread first logged may log from its destructor, after the back end's per-thread
    // buffers and caches, and its diagnostic contexts, are gone (the main thread does so at
    // exit, where the hierarchy shuts down). The event must still be written, from no freed
    // memory; the contexts it finds are empty.
    struct LogsWhenDestroyed
    {
        Logger *m_logger = nullptr;
        ~LogsWhenDestroyed()
        {
            if (m_logger)
                m_logger->info(QStringLiteral("from a destructor"));
        }
    };

    const QString fileName = path(QStringLiteral("app.log"));
    AppenderSharedPtr appender(new FileAppender(
            LayoutSharedPtr(new PatternLayout(
                    QStringLiteral("%d{HH:mm:ss,SSS} [%t] <%x|%X{key}> %m%n"))),
            fileName));
    appender->activateOptions();
    Logger *logger = Logger::logger("tst.threadexit");
    logger->setAdditivity(false);
    logger->addAppender(appender);

    std::thread([logger] {
        thread_local LogsWhenDestroyed late;
        late.m_logger = logger;
        NDC::push(QStringLiteral("a nested context long enough to live on the heap"));
        MDC::put(QStringLiteral("key"), QStringLiteral("a mapped value long enough for the heap"));
        logger->info(QStringLiteral("first"));
    }).join();
    logger->removeAllAppenders();
    appender.reset();

    const QList<QByteArray> lines = readAll(fileName).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).endsWith("] <a nested context long enough to live on the heap|"
                                  "a mapped value long enough for the heap> first"),
             lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith("] <|> from a destructor"), lines.at(1).constData());
    QCOMPARE(lines.at(0).left(lines.at(0).indexOf(']')).size(),
             lines.at(1).left(lines.at(1).indexOf(']')).size());
}

void tst_FileAppenders::concurrentLines_data()
{
    QTest::addColumn<bool>("immediateFlush");
    QTest::addColumn<bool>("bufferedIo");
    QTest::addColumn<int>("appenders"); // on the same file, each with its own threads

    QTest::newRow("flush each event") << true << true << 1;
    QTest::newRow("buffered stream") << false << true << 1;
    QTest::newRow("unbuffered file") << true << false << 1;
    // Two configurations' appenders in quick succession roll the same file over in turn.
    QTest::newRow("two appenders, one file") << true << true << 2;
}

void tst_FileAppenders::concurrentLines()
{
    QFETCH(bool, immediateFlush);
    QFETCH(bool, bufferedIo);
    QFETCH(int, appenders);

    constexpr int Threads = 6;
    constexpr int EventsPerThread = 400;
    constexpr int MaxBackups = 1000;

    const QString fileName = path(QStringLiteral("threads.log"));
    QList<Logger *> loggers;
    for (int a = 0; a < appenders; ++a) {
        auto *rolling = new RollingFileAppender(
                LayoutSharedPtr(new PatternLayout(QStringLiteral("%m|%X{thread}%n"))), fileName,
                a > 0);
        AppenderSharedPtr appender(rolling);
        rolling->setName(QStringLiteral("threads"));
        rolling->setImmediateFlush(immediateFlush);
        rolling->setBufferedIo(bufferedIo);
        rolling->setMaximumFileSize(16 * 1024);
        rolling->setMaxBackupIndex(MaxBackups);
        rolling->activateOptions();

        Logger *logger = Logger::logger(QStringLiteral("tst.threads.%1").arg(a));
        logger->setAdditivity(false);
        logger->addAppender(appender);
        loggers << logger;
    }

    // Standard threads, so that a thread checker sees the joins.
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([logger = loggers.at(t % appenders), t] {
            for (int n = 0; n < EventsPerThread; ++n) {
                LoggingEvent event(
                        logger, Level::INFO_INT,
                        QStringLiteral("T%1 E%2 ").arg(t).arg(n).leftJustified(60, u'.'));
                event.setProperty(QStringLiteral("thread"), QString::number(t));
                logger->log(event);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (Logger *logger : std::as_const(loggers))
        logger->removeAllAppenders();

    QByteArray all = readAll(fileName);
    int backups = 0;
    for (int i = 1; i <= MaxBackups && QFile::exists(fileName + '.' + QString::number(i)); ++i) {
        all += readAll(fileName + '.' + QString::number(i));
        ++backups;
    }
    QVERIFY(backups > 1);

    static const QRegularExpression line(QStringLiteral("^T(\\d+) E(\\d+) \\.+\\|(\\d+)$"));
    QSet<QString> seen;
    const QList<QByteArray> lines = all.split('\n');
    QCOMPARE(lines.size(), Threads * EventsPerThread + 1);
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < lines.size() - 1; ++i) {
        const QString text = QString::fromUtf8(lines.at(i));
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch() && match.captured(1) == match.captured(3), qPrintable(text));
        QVERIFY2(!seen.contains(text), qPrintable(text));
        seen.insert(text);
    }
    QCOMPARE(m_errors->list().size(), 0);
}

QTEST_GUILESS_MAIN(tst_FileAppenders)
#include "tst_fileappenders.moc"
