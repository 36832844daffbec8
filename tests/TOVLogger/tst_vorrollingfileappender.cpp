// SPDX-License-Identifier: BSD-3-Clause
#include <TOVLogger/TOVLoggerBootstrap.h>

#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/propertyconfigurator.h>

#include <QtTest>

#include "childprocess.h"
#include "testfiles.h"

#include <cstdlib>

using TOV::ITOVLogger;

namespace {

// One appender V of the class under test on the logger "vor", declared with \a declaredFile.
QByteArray vorConfig(const QString &declaredFile, const QByteArray &extra = QByteArray())
{
    return "log4j.rootLogger=INFO\n"
           "log4j.logger.vor=INFO, V\n"
           "log4j.additivity.vor=false\n"
           "log4j.appender.V=Vor::RollingFileAppender\n"
           "log4j.appender.V.File="
            + declaredFile.toUtf8()
            + "\n"
              "log4j.appender.V.layout=org.apache.log4j.PatternLayout\n"
              "log4j.appender.V.layout.ConversionPattern=%m%n\n"
            + extra;
}

void configure(const QByteArray &text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    Log4Qt::Properties properties;
    properties.load(&buffer);
    Log4Qt::PropertyConfigurator::configure(properties);
}

// Runs in the child, in its own directory: no imposed name, so the file option holds.
[[noreturn]] void runDeclaredNameChild()
{
    const QDir dir = QDir::current();
    const QString config = dir.filePath(QStringLiteral("child.props"));
    if (!writeFile(config, vorConfig(dir.filePath(QStringLiteral("declared.log")))))
        std::exit(1);
    ITOVLogger *root = TOV::TOVLoggerBootstrap::createTOVRootLogger(config, false, QString(), true);
    TOV_LOG_INFO(root->getTOVLogger("vor")) << "declared line";
    std::exit(0);
}

} // namespace

class tst_VorRollingFileAppender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void imposedNameReplacesFileOption();
    void rollsOverBySize();
    void twoAppendersShareImposedName();
    void appendFile_data();
    void appendFile();
    void recreatedAfterWatchedFileChange();
    void declaredNameWithoutImposedName();

private:
    QString logPath(const char *name) const { return m_logDir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    QDir m_logDir;
    QString m_configFile;
    QString m_imposed;
    ITOVLogger *m_logger = nullptr;
};

void tst_VorRollingFileAppender::initTestCase()
{
    if (ChildProcess::mode() == "declared")
        runDeclaredNameChild();

    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("logs")));
    m_logDir = QDir(m_dir.filePath(QStringLiteral("logs")));
    m_imposed = logPath("imposed.log");
    m_configFile = m_dir.filePath(QStringLiteral("watched.props"));
    QVERIFY(writeFile(m_configFile, vorConfig(logPath("declared.log"))));

    ITOVLogger *root =
            TOV::TOVLoggerBootstrap::createTOVRootLogger(m_configFile, false, m_imposed, true);
    m_logger = root->getTOVLogger("vor");
    QVERIFY(m_logger->isInfoEnabled());
}

void tst_VorRollingFileAppender::init()
{
    // Drop the appenders (which closes their files), then start from an empty log directory.
    configure("log4j.rootLogger=INFO\nlog4j.logger.vor=INFO\n");
    const QStringList files = m_logDir.entryList(QDir::Files);
    for (const QString &file : files)
        QVERIFY(m_logDir.remove(file));
}

void tst_VorRollingFileAppender::imposedNameReplacesFileOption()
{
    configure(vorConfig(logPath("declared.log")));
    TOV_LOG_INFO(m_logger) << "first";

    QCOMPARE(readFile(m_imposed), QByteArray("first\n"));
    QVERIFY(!QFile::exists(logPath("declared.log")));
}

void tst_VorRollingFileAppender::rollsOverBySize()
{
    configure(vorConfig(logPath("declared.log"),
                        "log4j.appender.V.MaxFileSize=100\n"
                        "log4j.appender.V.MaxBackupIndex=2\n"));
    // 60 bytes a line: the file rolls after every second line.
    for (int i = 1; i <= 5; ++i)
        TOV_LOG_INFO(m_logger) << "line " << i << ' ' << QByteArray(51, 'x').constData();

    const auto line = [](int i) {
        return "line " + QByteArray::number(i) + ' ' + QByteArray(51, 'x') + '\n';
    };
    QCOMPARE(readFile(m_imposed), line(5));
    QCOMPARE(readFile(m_imposed + QLatin1String(".1")), line(3) + line(4));
    QCOMPARE(readFile(m_imposed + QLatin1String(".2")), line(1) + line(2));
    QVERIFY(!QFile::exists(logPath("declared.log")));
}

void tst_VorRollingFileAppender::twoAppendersShareImposedName()
{
    configure(vorConfig(logPath("one.log"))
              + "log4j.logger.vor.two=INFO, W\n"
                "log4j.additivity.vor.two=false\n"
                "log4j.appender.W=Vor::RollingFileAppender\n"
                "log4j.appender.W.File="
              + logPath("two.log").toUtf8()
              + "\n"
                "log4j.appender.W.layout=org.apache.log4j.PatternLayout\n"
                "log4j.appender.W.layout.ConversionPattern=W %m%n\n");
    TOV_LOG_INFO(m_logger) << "from one";
    TOV_LOG_INFO(m_logger->getTOVLogger("vor.two")) << "from two";

    QCOMPARE(readFile(m_imposed), QByteArray("from one\nW from two\n"));
    QVERIFY(!QFile::exists(logPath("one.log")));
    QVERIFY(!QFile::exists(logPath("two.log")));
}

void tst_VorRollingFileAppender::appendFile_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("backup");

    // The factory switches appendFile on: a restart appends instead of rolling the log away.
    QTest::newRow("default appends") << QByteArray() << QByteArray("old\nnew\n") << QByteArray();
    QTest::newRow("file switches it off") << QByteArray("log4j.appender.V.AppendFile=false\n")
                                          << QByteArray("new\n") << QByteArray("old\n");
}

void tst_VorRollingFileAppender::appendFile()
{
    QFETCH(QByteArray, option);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, backup);

    QVERIFY(writeFile(m_imposed, "old\n"));
    configure(vorConfig(logPath("declared.log"), option));
    TOV_LOG_INFO(m_logger) << "new";

    QCOMPARE(readFile(m_imposed), current);
    QCOMPARE(readFile(m_imposed + QLatin1String(".1")), backup);
}

void tst_VorRollingFileAppender::recreatedAfterWatchedFileChange()
{
    QSignalSpy changed(Log4Qt::ConfiguratorHelper::instance(),
                       &Log4Qt::ConfiguratorHelper::configurationFileChanged);
    QVERIFY(writeFile(m_configFile, vorConfig(logPath("changed.log"))));
    QVERIFY(changed.wait(10000));
    QCOMPARE(changed.first().at(1).toBool(), false);

    TOV_LOG_INFO(m_logger) << "after change";
    QCOMPARE(readFile(m_imposed), QByteArray("after change\n"));
    QVERIFY(!QFile::exists(logPath("changed.log")));
}

void tst_VorRollingFileAppender::declaredNameWithoutImposedName()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("declared"), work.path());
    QVERIFY2(child.finished, qPrintable(child.errorString));
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 0);

    QCOMPARE(readFile(QDir(work.path()).filePath(QStringLiteral("declared.log"))),
             QByteArray("declared line\n"));
}

QTEST_GUILESS_MAIN(tst_VorRollingFileAppender)
#include "tst_vorrollingfileappender.moc"
