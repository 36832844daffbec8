// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/helpers/configuratorhelper_p.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/propertyconfigurator.h>

#include <QSaveFile>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Log4Qt;

namespace {

// Longer than the longest a reload may be held back, with room for the change event to
// arrive; used only where no signal may come.
constexpr int QuietMs = ReloadMaxDelayMs + 200;
constexpr int SignalTimeoutMs = 5000;

QStringList s_calls;
bool s_result = true;

bool recordingConfigure(const QString &fileName)
{
    s_calls << fileName;
    return s_result;
}

} // namespace

class tst_ConfiguratorHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void modifiedFileIsReloaded();
    void errorFlag();
    void atomicReplace();
    void deleteAndRecreate();
    void unrelatedChangesAreIgnored();
    void reloadsAmidBusyDirectory();
    void stopWatching();
    void configureFunction();

private:
    bool writeConfig(const QString &text);
    static Level rootLevel() { return LogManager::rootLogger()->level(); }

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_fileName;
};

void tst_ConfiguratorHelper::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_fileName =
            QFileInfo(m_dir->filePath(QStringLiteral("watched.properties"))).absoluteFilePath();
    s_calls.clear();
    s_result = true;
}

void tst_ConfiguratorHelper::cleanup()
{
    ConfiguratorHelper::setConfigurationFile();
    ConfiguratorHelper::setConfigureError({});
    LogManager::resetConfiguration();
    m_dir.reset();
}

bool tst_ConfiguratorHelper::writeConfig(const QString &text)
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

void tst_ConfiguratorHelper::modifiedFileIsReloaded()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QCOMPARE(ConfiguratorHelper::configurationFile(), m_fileName);
    QCOMPARE(rootLevel(), Level(Level::INFO_INT));

    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);
    QVERIFY(writeConfig("log4j.rootLogger=WARN"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(rootLevel(), Level(Level::WARN_INT));
    QCOMPARE(spy.at(0).at(0).toString(), m_fileName);
    QCOMPARE(spy.at(0).at(1).toBool(), false);

    // One save, one reload.
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);

    // Same size, written at once: still a change.
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(rootLevel(), Level(Level::INFO_INT));
}

void tst_ConfiguratorHelper::errorFlag()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);

    QVERIFY(writeConfig("log4j.rootLogger=ERROR, Missing"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(spy.last().at(1).toBool(), true);
    QCOMPARE(ConfiguratorHelper::configureError().size(), 1);
    // A change with errors is not applied: the configuration in force stays.
    QCOMPARE(rootLevel(), Level(Level::INFO_INT));

    QVERIFY(writeConfig("log4j.rootLogger=WARN"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(spy.last().at(1).toBool(), false);
    QVERIFY(ConfiguratorHelper::configureError().isEmpty());
    QCOMPARE(rootLevel(), Level(Level::WARN_INT));
}

void tst_ConfiguratorHelper::atomicReplace()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);

    // Write a temporary file, then rename it over the watched one, as many editors save.
    QSaveFile save(m_fileName);
    QVERIFY(save.open(QIODevice::WriteOnly));
    save.write("log4j.rootLogger=ERROR");
    QVERIFY(save.commit());

    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(rootLevel(), Level(Level::ERROR_INT));
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), 1);

    // The replacement is watched in turn.
    QVERIFY(writeConfig("log4j.rootLogger=WARN"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(rootLevel(), Level(Level::WARN_INT));
}

void tst_ConfiguratorHelper::deleteAndRecreate()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);

    QVERIFY(QFile::remove(m_fileName));
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(rootLevel(), Level(Level::INFO_INT));
    QCOMPARE(ConfiguratorHelper::configurationFile(), m_fileName);

    QVERIFY(writeConfig("log4j.rootLogger=ERROR"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(rootLevel(), Level(Level::ERROR_INT));

    QVERIFY(writeConfig("log4j.rootLogger=WARN"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(rootLevel(), Level(Level::WARN_INT));
}

void tst_ConfiguratorHelper::unrelatedChangesAreIgnored()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);

    // Log files next to the configuration come and go (rolling); that is no reason to reload.
    QFile other(m_dir->filePath(QStringLiteral("app.log")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("x");
    other.close();
    QVERIFY(QFile::rename(other.fileName(), other.fileName() + QStringLiteral(".1")));
    QVERIFY(!spy.wait(QuietMs));
}

// A rolling log beside the property file renames, deletes and creates files there all the
// time. Each rewrite of the property file is still applied, once, however it is written.
void tst_ConfiguratorHelper::reloadsAmidBusyDirectory()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);

    std::atomic<bool> stop {false};
    // A standard thread, so that a thread checker sees the join.
    std::thread roller([&stop, log = m_dir->filePath(QStringLiteral("app.log"))] {
        while (!stop.load()) {
            QFile file(log);
            if (file.open(QIODevice::WriteOnly))
                file.write("x");
            file.close();
            QFile::rename(log, log + QStringLiteral(".1"));
            QFile::remove(log + QStringLiteral(".1"));
            QThread::msleep(2);
        }
    });
    const auto joinRoller = qScopeGuard([&stop, &roller] {
        stop = true;
        roller.join();
    });

    const QStringList levels {QStringLiteral("WARN"), QStringLiteral("ERROR"),
                              QStringLiteral("DEBUG")};
    const int rewrites = 6;
    int applied = 0;
    for (int n = 0; n < rewrites; ++n) {
        const QString text = QStringLiteral("log4j.rootLogger=%1").arg(levels.at(n % 3));
        switch (n % 3) {
        case 0: // in place
            QVERIFY(writeConfig(text));
            break;
        case 1: { // renamed over the file
            QSaveFile save(m_fileName);
            QVERIFY(save.open(QIODevice::WriteOnly));
            save.write(text.toUtf8());
            QVERIFY(save.commit());
            break;
        }
        default: // deleted and written anew
            QVERIFY(QFile::remove(m_fileName));
            QVERIFY(writeConfig(text));
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), n + 1, SignalTimeoutMs);
        applied += rootLevel().toString() == levels.at(n % 3);
    }
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(spy.count(), rewrites);
    QCOMPARE(applied, rewrites);
}

void tst_ConfiguratorHelper::stopWatching()
{
    QVERIFY(writeConfig("log4j.rootLogger=INFO"));
    QVERIFY(PropertyConfigurator::configureAndWatch(m_fileName));
    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);

    ConfiguratorHelper::setConfigurationFile();
    QCOMPARE(ConfiguratorHelper::configurationFile(), QString());
    QVERIFY(writeConfig("log4j.rootLogger=WARN"));
    QVERIFY(!spy.wait(QuietMs));
    QCOMPARE(rootLevel(), Level(Level::INFO_INT));
}

void tst_ConfiguratorHelper::configureFunction()
{
    QVERIFY(writeConfig("anything"));
    // A relative name is remembered and reported as an absolute path.
    const QString relative = QDir::current().relativeFilePath(m_fileName);
    ConfiguratorHelper::setConfigurationFile(relative, &recordingConfigure);
    QCOMPARE(ConfiguratorHelper::configurationFile(), m_fileName);
    QVERIFY(s_calls.isEmpty());

    QSignalSpy spy(ConfiguratorHelper::instance(), &ConfiguratorHelper::configurationFileChanged);
    s_result = false;
    QVERIFY(writeConfig("changed"));
    QVERIFY(spy.wait(SignalTimeoutMs));
    QCOMPARE(s_calls, QStringList {m_fileName});
    QCOMPARE(spy.at(0).at(1).toBool(), true);

    // A missing file is remembered but not watched.
    const QString missing = m_dir->filePath(QStringLiteral("missing.properties"));
    ConfiguratorHelper::setConfigurationFile(missing, &recordingConfigure);
    QCOMPARE(ConfiguratorHelper::configurationFile(), QFileInfo(missing).absoluteFilePath());
}

QTEST_GUILESS_MAIN(tst_ConfiguratorHelper)
#include "tst_configuratorhelper.moc"
