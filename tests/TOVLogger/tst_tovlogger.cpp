// SPDX-License-Identifier: BSD-3-Clause
#include <TOVLogger/TOVLoggerBootstrap.h>
#include <TOVLogger/TOVLoggerHelper.h>

#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/logger.h>
#include <log4qt/loggingevent.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QtTest>

#include "childprocess.h"
#include "testfiles.h"

#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

using TOV::ITOVLogger;
using TOV::LogLevel;

namespace {

// The root-creation child's arguments.
constexpr char ChildConfigVariable[] = "TOVLOGGER_TEST_CONFIG";
constexpr char ChildQuietVariable[] = "TOVLOGGER_TEST_QUIET";

constexpr int ConfigErrorExitStatus = 255;

// What a root-creation case puts in place before the child starts.
enum class Setup {
    Nothing,
    DirectoryAsConfig, // a directory of the configuration's name
    UnreadableConfig,
    ConfigInWorkingDirectory,
    ConfigBesideProgram, // beside a copy of this program
    ConfigWithError, // names an appender it does not define
    ConfigWithResetAndError, // the same after log4j.reset=true
    UnopenableLogFile, // a rolling file in a folder that is a file
};

enum class Match { Exactly, Containing };

// The root logger as the root-creation child reports it.
struct RootState
{
    bool infoEnabled;
    bool warningEnabled;
    bool watching; // the configuration file is watched
};

// Reference MurmurHash2 (32 bit, seed 0), written independently of the library's.
unsigned int referenceMurmurHash2(const QByteArray &key)
{
    const unsigned int m = 0x5bd1e995;
    unsigned int h = static_cast<unsigned int>(key.size());
    int i = 0;
    for (; i + 4 <= key.size(); i += 4) {
        unsigned int k = 0;
        for (int b = 3; b >= 0; --b)
            k = (k << 8) | static_cast<unsigned char>(key[i + b]);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = (h * m) ^ k;
    }
    const int tail = key.size() - i;
    if (tail > 0) {
        for (int b = tail - 1; b >= 0; --b)
            h ^= static_cast<unsigned int>(static_cast<unsigned char>(key[i + b])) << (8 * b);
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// Runs in the child: create the root as told, log one WARN and one INFO line, report the root.
[[noreturn]] void runRootCreationChild()
{
    const QString config = qEnvironmentVariable(ChildConfigVariable);
    const bool quiet = qEnvironmentVariableIntValue(ChildQuietVariable) != 0;
    ITOVLogger *root =
            TOV::TOVLoggerBootstrap::createTOVRootLogger(config, false, QString(), quiet);
    ITOVLogger *logger = root->getTOVLogger("child.scenario");
    TOV_LOG_WARNING(logger) << "warn from child";
    TOV_LOG_INFO(logger) << "info from child";

    ChildProcess::report({
            {QStringLiteral("infoEnabled"), root->isInfoEnabled()},
            {QStringLiteral("warningEnabled"), root->isWarningEnabled()},
            {QStringLiteral("watching"),
             !Log4Qt::ConfiguratorHelper::configurationFile().isEmpty()},
    });
    std::exit(0);
}

// Runs in the child: nothing may hand out a logger before the root exists.
[[noreturn]] void runNotCreatedChild()
{
    const auto throwsNotCreated = [](auto &&call) {
        try {
            try {
                call();
            } catch (const std::exception &) {
                return false;
            }
        } catch (const TOV::TOVLogger::NotCreatedError &) {
            return true;
        }
        return false;
    };
    ChildProcess::report({
            {QStringLiteral("rootThrowsNotCreated"),
             throwsNotCreated([] { TOV::TOVLoggerBootstrap::getTOVRootLogger(); })},
            {QStringLiteral("memoryLoggerThrowsNotCreated"),
             throwsNotCreated([] { TOV::getMemoryLogger(); })},
    });
    std::exit(0);
}

} // namespace

Q_DECLARE_METATYPE(LogLevel)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Match)
Q_DECLARE_METATYPE(RootState)

class tst_TOVLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void registryIdentity();
    void registryConcurrentCreation();
    void hashCollisionKeepsLoggersApart();
    void levels_data();
    void levels();
    void logPassesLocationAndUtf8();
    void banners();
    void configurationChangeRefreshesThresholds();
    void secondCreation();

    void rootCreation_data();
    void rootCreation();
    void notCreatedBeforeRoot();

private:
    Log4Qt::ListAppender *attachList(const char *log4QtName);

    QTemporaryDir m_dir;
    QString m_configFile;
    ITOVLogger *m_root = nullptr;
    QList<QPair<Log4Qt::Logger *, Log4Qt::AppenderSharedPtr>> m_attached;
};

static const QByteArray InitialConfig = "log4j.rootLogger=INFO\n"
                                        "log4j.logger.watched=DEBUG\n";

void tst_TOVLogger::initTestCase()
{
    const QByteArray mode = ChildProcess::mode();
    if (mode == "root-creation")
        runRootCreationChild();
    if (mode == "not-created")
        runNotCreatedChild();

    QVERIFY(m_dir.isValid());
    m_configFile = m_dir.filePath(QStringLiteral("tst_tovlogger.props"));
    QVERIFY(writeFile(m_configFile, InitialConfig));
    m_root = TOV::TOVLoggerBootstrap::createTOVRootLogger(m_configFile, false, QString(), true);
    QVERIFY(m_root);
    QCOMPARE(TOV::TOVLoggerBootstrap::getTOVRootLogger(), m_root);
}

void tst_TOVLogger::cleanup()
{
    for (const auto &attached : std::as_const(m_attached))
        attached.first->removeAppender(attached.second);
    m_attached.clear();
}

Log4Qt::ListAppender *tst_TOVLogger::attachList(const char *log4QtName)
{
    auto *list = new Log4Qt::ListAppender;
    const Log4Qt::AppenderSharedPtr appender(list);
    Log4Qt::Logger *logger = Log4Qt::LogManager::logger(log4QtName);
    logger->addAppender(appender);
    m_attached.append({logger, appender});
    return list;
}

void tst_TOVLogger::registryIdentity()
{
    ITOVLogger *logger = m_root->getTOVLogger("tovcompress");
    QVERIFY(logger);
    QVERIFY(logger != m_root);
    QCOMPARE(m_root->getTOVLogger("tovcompress"), logger);
    QCOMPARE(m_root->getTOVLogger(std::string("tovcompress")), logger);
    // The receiving logger plays no part, and names are not composed.
    QCOMPARE(logger->getTOVLogger("tovcompress"), logger);
    QVERIFY(logger->getTOVLogger("other") != logger);
    QCOMPARE(logger->getLoggerName(), std::string("tovcompress"));
    QVERIFY(logger->noSpace());

    // The root is not registered; asking for "" gives the root instead of a new logger.
    QCOMPARE(m_root->getLoggerName(), std::string());
    QCOMPARE(logger->getTOVLogger(""), m_root);
    QCOMPARE(logger->getTOVLogger(std::string()), m_root);
}

void tst_TOVLogger::registryConcurrentCreation()
{
    constexpr int threadCount = 4;
    constexpr int nameCount = 50;
    std::vector<std::vector<ITOVLogger *>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([this, t, &seen] {
            for (int n = 0; n < nameCount; ++n)
                seen[t].push_back(m_root->getTOVLogger("concurrent." + std::to_string(n)));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 1; t < threadCount; ++t)
        QVERIFY(seen[t] == seen[0]);
}

void tst_TOVLogger::hashCollisionKeepsLoggersApart()
{
    // Found once by a search among names of this form: the registry's hash of both is the same.
    const QByteArray first = "svc31.mod85631";
    const QByteArray second = "svc8.mod76308";
    QCOMPARE(referenceMurmurHash2(first), referenceMurmurHash2(second));

    ITOVLogger *firstLogger = m_root->getTOVLogger(first.constData());
    ITOVLogger *secondLogger = m_root->getTOVLogger(second.toStdString());
    QVERIFY(firstLogger != secondLogger);
    QCOMPARE(m_root->getTOVLogger(first.toStdString()), firstLogger);
    QCOMPARE(m_root->getTOVLogger(second.constData()), secondLogger);
    QCOMPARE(firstLogger->getLoggerName(), first.toStdString());
    QCOMPARE(secondLogger->getLoggerName(), second.toStdString());

    // Each message under its own name.
    Log4Qt::ListAppender *firstList = attachList("svc31.mod85631");
    Log4Qt::ListAppender *secondList = attachList("svc8.mod76308");
    TOV_LOG_WARNING(secondLogger) << "to the second";
    QCOMPARE(firstList->list().size(), 0);
    QCOMPARE(secondList->list().size(), 1);
    QCOMPARE(secondList->list().first().message(), QStringLiteral("to the second"));
}

void tst_TOVLogger::levels_data()
{
    QTest::addColumn<int>("log4QtLevel");
    QTest::addColumn<LogLevel>("firstEnabled"); // lowest level the queries answer true for
    QTest::addColumn<QList<int>>("reaching"); // levels of logTrace ... logFatal that arrive

    QTest::newRow("TRACE") << int(Log4Qt::Level::TRACE_INT) << LogLevel::Trace
                           << QList<int> {64, 96, 128, 150, 182, 214};
    QTest::newRow("DEBUG") << int(Log4Qt::Level::DEBUG_INT) << LogLevel::Debug
                           << QList<int> {96, 128, 150, 182, 214};
    QTest::newRow("WARN") << int(Log4Qt::Level::WARN_INT) << LogLevel::Warning
                          << QList<int> {150, 182, 214};
    QTest::newRow("FATAL") << int(Log4Qt::Level::FATAL_INT) << LogLevel::Fatal << QList<int> {214};
    // OFF still caches FATAL; logFatal goes to the back end, which drops it.
    QTest::newRow("OFF") << int(Log4Qt::Level::OFF_INT) << LogLevel::Fatal << QList<int> {};
}

void tst_TOVLogger::levels()
{
    QFETCH(int, log4QtLevel);
    QFETCH(LogLevel, firstEnabled);
    QFETCH(QList<int>, reaching);

    const QByteArray name = "levels." + QByteArray(QTest::currentDataTag());
    Log4Qt::LogManager::logger(name.constData())->setLevel(Log4Qt::Level::Value(log4QtLevel));
    ITOVLogger *logger = m_root->getTOVLogger(name.constData());

    const int threshold = static_cast<int>(firstEnabled);
    QCOMPARE(logger->isTraceEnabled(), threshold <= 64);
    QCOMPARE(logger->isDebugEnabled(), threshold <= 96);
    QCOMPARE(logger->isInfoEnabled(), threshold <= 128);
    QCOMPARE(logger->isWarningEnabled(), threshold <= 150);
    QCOMPARE(logger->isErrorEnabled(), threshold <= 182);
    QCOMPARE(logger->isFatalEnabled(), true);
    QCOMPARE(logger->isLevelEnabled(LogLevel::Info), threshold <= 128);

    Log4Qt::ListAppender *list = attachList(name.constData());
    logger->logTrace("t", __FILE__, __LINE__, nullptr);
    logger->logDebug("d", __FILE__, __LINE__, nullptr);
    logger->logInfo("i", __FILE__, __LINE__, nullptr);
    logger->logWarning("w", __FILE__, __LINE__, nullptr);
    logger->logError("e", __FILE__, __LINE__, nullptr);
    logger->logFatal("f", __FILE__, __LINE__, nullptr);
    QList<int> arrived;
    const QList<Log4Qt::LoggingEvent> events = list->list();
    for (const Log4Qt::LoggingEvent &event : events)
        arrived.append(event.level().toInt());
    QCOMPARE(arrived, reaching);
}

void tst_TOVLogger::logPassesLocationAndUtf8()
{
    Log4Qt::LogManager::logger("forward.check")->setLevel(Log4Qt::Level::TRACE_INT);
    ITOVLogger *logger = m_root->getTOVLogger("forward.check");
    Log4Qt::ListAppender *list = attachList("forward.check");

    static const char file[] = "some/file.cpp";
    static const char function[] = "void Some::function(int)";
    logger->log(LogLevel::Warning,
                "Gr\xc3\xbc\xc3\x9f"
                "e \xe2\x82\xac",
                file, 42, function);
    TOV_LOG_ERROR(logger) << "via macro";
    const int macroLine = __LINE__ - 1;

    const QList<Log4Qt::LoggingEvent> events = list->list();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].level().toInt(), Log4Qt::Level::WARN_INT);
    QCOMPARE(events[0].message(), QStringLiteral("Gr\u00fc\u00dfe \u20ac"));
    QCOMPARE(events[0].context().file, file);
    QCOMPARE(events[0].context().line, 42);
    QCOMPARE(events[0].context().function, function);
    QCOMPARE(events[0].logger(),
             static_cast<const Log4Qt::Logger *>(Log4Qt::LogManager::logger("forward.check")));

    QCOMPARE(events[1].level().toInt(), Log4Qt::Level::ERROR_INT);
    QCOMPARE(events[1].message(), QStringLiteral("via macro"));
    QCOMPARE(events[1].context().file, __FILE__);
    QCOMPARE(events[1].context().line, macroLine);
    QCOMPARE(events[1].context().function, Q_FUNC_INFO);
}

void tst_TOVLogger::banners()
{
    Log4Qt::LogManager::logger("banner.check")->setLevel(Log4Qt::Level::INFO_INT);
    ITOVLogger *logger = m_root->getTOVLogger("banner.check");
    Log4Qt::ListAppender *list = attachList("banner.check");

    logger->logStartup(__FILE__, 10, Q_FUNC_INFO);
    logger->logShutdown(__FILE__, 20, nullptr);

    const QList<Log4Qt::LoggingEvent> events = list->list();
    QCOMPARE(events.size(), 2);
    const QString stamp = QStringLiteral(TOVLOGGER_STAMP_TEXT);
    QCOMPARE(events[0].message(), QStringLiteral("Application is started (%1)").arg(stamp));
    QCOMPARE(events[0].level().toInt(), Log4Qt::Level::INFO_INT);
    QCOMPARE(events[0].context().file, __FILE__);
    QCOMPARE(events[0].context().line, 10);
    QCOMPARE(events[0].context().function, Q_FUNC_INFO);
    QCOMPARE(events[1].message(), QStringLiteral("Application is shut down (%1)").arg(stamp));
    QCOMPARE(events[1].context().line, 20);

    // Under WARN the back end drops the banners.
    Log4Qt::LogManager::logger("banner.check")->setLevel(Log4Qt::Level::WARN_INT);
    logger->logStartup(__FILE__, __LINE__, nullptr);
    QCOMPARE(list->list().size(), 2);
}

void tst_TOVLogger::configurationChangeRefreshesThresholds()
{
    ITOVLogger *watched = m_root->getTOVLogger("watched");
    QVERIFY(watched->isDebugEnabled());
    QVERIFY(m_root->isInfoEnabled());

    QVERIFY(writeFile(m_configFile,
                      "log4j.rootLogger=WARN\n"
                      "log4j.logger.watched=ERROR\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!watched->isWarningEnabled(), 10000);
    QVERIFY(watched->isErrorEnabled());
    // The root's threshold follows the file too, not only the registered loggers'.
    QTRY_VERIFY_WITH_TIMEOUT(!m_root->isInfoEnabled(), 10000);
    QVERIFY(m_root->isWarningEnabled());

    QVERIFY(writeFile(m_configFile, InitialConfig));
    QTRY_VERIFY_WITH_TIMEOUT(watched->isDebugEnabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_root->isInfoEnabled(), 10000);
}

void tst_TOVLogger::secondCreation()
{
    const QString otherConfig = m_dir.filePath(QStringLiteral("other.props"));
    QVERIFY(writeFile(otherConfig, "log4j.rootLogger=ERROR\n"));

    QCOMPARE(TOV::TOVLoggerBootstrap::createTOVRootLogger(otherConfig, true, QString(), false),
             m_root);
    QVERIFY_THROWS_EXCEPTION(
            TOV::TOVLogger::AlreadyCreatedError,
            TOV::TOVLoggerBootstrap::createTOVRootLogger(otherConfig, false, QString(), false));
    // Neither call touched the configuration.
    QCOMPARE(Log4Qt::ConfiguratorHelper::configurationFile(), m_configFile);
    QCOMPARE(Log4Qt::LogManager::rootLogger()->level().toInt(), Log4Qt::Level::INFO_INT);
    QVERIFY(m_root->isInfoEnabled());
}

void tst_TOVLogger::rootCreation_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<Match>("errorOutputMatch");
    QTest::addColumn<bool>("defaultOutput"); // WARN, but not INFO, on standard output
    QTest::addColumn<RootState>("root"); // only for a child that ran to its end

    const QByteArray notice = "Could not find log4cxx configuration file %1\n"
                              "Using default logging to stdout\n";
    const RootState defaults {false, true, false};
    const RootState fromFile {true, true, true};
    const RootState unreported {}; // the child ends inside the root creation

    QTest::newRow("no name") << Setup::Nothing << "" << false << 0
                             << QByteArray(notice).replace("%1", "") << Match::Exactly << true
                             << defaults;
    QTest::newRow("no name, quiet") << Setup::Nothing << "" << true << 0 << QByteArray()
                                    << Match::Exactly << true << defaults;
    QTest::newRow("missing file") << Setup::Nothing << "missing.props" << false << 0
                                  << QByteArray(notice).replace("%1", "missing.props")
                                  << Match::Exactly << true << defaults;
    QTest::newRow("directory") << Setup::DirectoryAsConfig << "dir.props" << false << 0
                               << QByteArray(notice).replace("%1", "dir.props") << Match::Exactly
                               << true << defaults;
    QTest::newRow("unreadable file") << Setup::UnreadableConfig << "locked.props" << true << 0
                                     << QByteArray() << Match::Exactly << true << defaults;
    QTest::newRow("in working directory")
            << Setup::ConfigInWorkingDirectory << "child.props" << false << 0 << QByteArray()
            << Match::Exactly << false << fromFile;
    QTest::newRow("beside the executable")
            << Setup::ConfigBesideProgram << "child.props" << false << 0 << QByteArray()
            << Match::Exactly << false << fromFile;
    QTest::newRow("configuration error")
            << Setup::ConfigWithError << "child.props" << false << ConfigErrorExitStatus
            << QByteArray("Missing appender definition for appender named 'NOSUCH'")
            << Match::Containing << false << unreported;
    // The reset sets the back end's own console output up again; it stays held back.
    QTest::newRow("configuration error after a reset")
            << Setup::ConfigWithResetAndError << "child.props" << false << ConfigErrorExitStatus
            << QByteArray("Missing appender definition for appender named 'NOSUCH'")
            << Match::Containing << false << unreported;
    // The library's own appender class reports outside the back end's name space; a log file
    // that cannot be opened must still stop the start.
    QTest::newRow("rolling file cannot be opened")
            << Setup::UnopenableLogFile << "child.props" << false << ConfigErrorExitStatus
            << QByteArray("Unable to open file '") << Match::Containing << false << unreported;
}

void tst_TOVLogger::rootCreation()
{
    QFETCH(Setup, setup);
    QFETCH(QString, config);
    QFETCH(bool, quiet);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errorOutput);
    QFETCH(Match, errorOutputMatch);
    QFETCH(bool, defaultOutput);
    QFETCH(RootState, root);

    QTemporaryDir work;
    QTemporaryDir appDir;
    QVERIFY(work.isValid() && appDir.isValid());
    QString program = QCoreApplication::applicationFilePath();
    const QString logFile = work.filePath(QStringLiteral("child.log"));
    const QByteArray fileConfig = "log4j.rootLogger=INFO, F\n"
                                  "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                  "log4j.appender.F.File="
            + logFile.toUtf8()
            + "\n"
              "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
              "log4j.appender.F.layout.ConversionPattern=%p %c %m%n\n";

    switch (setup) {
    case Setup::Nothing:
        break;
    case Setup::DirectoryAsConfig:
        QVERIFY(QDir(work.path()).mkdir(config));
        break;
    case Setup::UnreadableConfig: {
        const QString locked = work.filePath(config);
        QVERIFY(writeFile(locked, fileConfig));
        QVERIFY(QFile::setPermissions(locked, QFile::WriteOwner));
        if (QFileInfo(locked).isReadable())
            QSKIP("Running with rights that read any file");
        break;
    }
    case Setup::ConfigInWorkingDirectory:
        QVERIFY(writeFile(work.filePath(config), fileConfig));
        break;
    case Setup::ConfigBesideProgram:
        // A copy of this program, so that its directory is one the test owns.
        program = appDir.filePath(QFileInfo(program).fileName());
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(writeFile(appDir.filePath(config), fileConfig));
        break;
    case Setup::ConfigWithError:
        QVERIFY(writeFile(work.filePath(config), "log4j.rootLogger=INFO, NOSUCH\n"));
        break;
    case Setup::ConfigWithResetAndError:
        QVERIFY(writeFile(work.filePath(config),
                          "log4j.reset=true\nlog4j.rootLogger=INFO, NOSUCH\n"));
        break;
    case Setup::UnopenableLogFile:
        QVERIFY(writeFile(work.filePath(QStringLiteral("blocked")), "a file\n"));
        QVERIFY(writeFile(work.filePath(config),
                          "log4j.rootLogger=INFO, R\n"
                          "log4j.appender.R=Vor::RollingFileAppender\n"
                          "log4j.appender.R.File="
                                  + work.filePath(QStringLiteral("blocked/child.log")).toUtf8()
                                  + "\n"
                                    "log4j.appender.R.layout=org.apache.log4j.SimpleLayout\n"));
        break;
    }

    QProcessEnvironment arguments;
    arguments.insert(QString::fromLatin1(ChildConfigVariable), config);
    arguments.insert(QString::fromLatin1(ChildQuietVariable), quiet ? "1" : "0");
    const ChildProcess::Result child =
            ChildProcess::run(QStringLiteral("root-creation"), work.path(), arguments, program);
    QVERIFY2(child.finished, qPrintable(child.errorString));
    const QByteArray &out = child.standardOutput;
    const QByteArray &err = child.standardError;

    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, exitCode);
    if (errorOutputMatch == Match::Containing)
        QVERIFY2(err.count(errorOutput) == 1, err.constData()); // once, not echoed twice
    else
        QCOMPARE(err, errorOutput);

    if (exitCode == 0) {
        QVERIFY(!child.report.isEmpty());
        QCOMPARE(child.report.value(QStringLiteral("infoEnabled")).toBool(), root.infoEnabled);
        QCOMPARE(child.report.value(QStringLiteral("warningEnabled")).toBool(),
                 root.warningEnabled);
        QCOMPARE(child.report.value(QStringLiteral("watching")).toBool(), root.watching);
    }

    if (defaultOutput) {
        // "%d %-5p %c |#| %m (%.50F:%L) %n"
        const QRegularExpression warnLine(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} WARN  "
                               "child::scenario \\|#\\| "
                               "warn from child \\(.*tst_tovlogger\\.cpp:\\d+\\) $"),
                QRegularExpression::MultilineOption);
        QVERIFY2(warnLine.match(QString::fromUtf8(out)).hasMatch(), out.constData());
        QVERIFY(!out.contains("info from child"));
    } else if (exitCode == 0) {
        QCOMPARE(readFile(logFile),
                 QByteArray("WARN child::scenario warn from child\n"
                            "INFO child::scenario info from child\n"));
    }
}

void tst_TOVLogger::notCreatedBeforeRoot()
{
    const ChildProcess::Result child =
            ChildProcess::run(QStringLiteral("not-created"), m_dir.path());
    QVERIFY2(child.finished, qPrintable(child.errorString));
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 0);
    QVERIFY(child.report.value(QStringLiteral("rootThrowsNotCreated")).toBool());
    QVERIFY(child.report.value(QStringLiteral("memoryLoggerThrowsNotCreated")).toBool());
}

QTEST_GUILESS_MAIN(tst_TOVLogger)
#include "tst_tovlogger.moc"
