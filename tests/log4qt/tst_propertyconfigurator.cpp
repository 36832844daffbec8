// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/fileappender.h>
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/helpers/factory.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/propertyconfigurator.h>
#include <log4qt/varia/listappender.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace Log4Qt;

namespace Outside {

// An appender class of an application's own name space: it reports under its class name,
// outside the back end's internal logger.
class FileAppender : public Log4Qt::FileAppender
{
    Q_OBJECT

public:
    FileAppender() = default;
};

Appender *createFileAppender()
{
    return new FileAppender;
}

} // namespace Outside

namespace {

// What a configuration leaves on one logger.
struct LoggerState
{
    QString name; // null for the root logger
    QString level;
    bool additivity;
    QStringList appenders; // names, in the order attached
};

} // namespace

Q_DECLARE_METATYPE(LoggerState)

class tst_PropertyConfigurator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void errors_data();
    void errors();
    void silencingTakesEffectAfterwards();
    void capturedEvent();
    void unreadableFile();
    void loggers_data();
    void loggers();
    void filters_data();
    void filters();
    void appendOption_data();
    void appendOption();
    void sharedInstance();
    void reconfigureKeepsUnmentioned();
    void reset();
    void globalSettings();
    void qtMessages();
    void layoutOutput();
    void encodings_data();
    void encodings();
    void replacedAppenderIsFlushed();
    void sharedAppenderKeepsFile_data();
    void sharedAppenderKeepsFile();
    void reconfigureWhileLogging_data();
    void reconfigureWhileLogging();
    void configureProperties();
    void configureAndWatchEmptyName();

private:
    QString writeFile(const QString &text, const QString &name = QStringLiteral("test.properties"));
    bool configureText(const QString &text);
    static QStringList errorTexts();
    QString readFile(const QString &name) const;

    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_PropertyConfigurator::init()
{
    Factory::registerAppender(QStringLiteral("Outside::FileAppender"),
                              &Outside::createFileAppender);
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_PropertyConfigurator::cleanup()
{
    LogManager::resetConfiguration();
    LogManager::setThreshold(Level::NULL_INT);
    ConfiguratorHelper::setConfigurationFile();
    ConfiguratorHelper::setConfigureError({});
    m_dir.reset();
}

QString tst_PropertyConfigurator::writeFile(const QString &text, const QString &name)
{
    const QString fileName = m_dir->filePath(name);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QString content = text;
    file.write(content.replace(QLatin1String("@DIR@"), m_dir->path()).toUtf8());
    return fileName;
}

bool tst_PropertyConfigurator::configureText(const QString &text)
{
    return PropertyConfigurator::configure(writeFile(text));
}

QStringList tst_PropertyConfigurator::errorTexts()
{
    QStringList texts;
    const QList<LoggingEvent> events = ConfiguratorHelper::configureError();
    for (const LoggingEvent &event : events)
        texts << event.message();
    return texts;
}

QString tst_PropertyConfigurator::readFile(const QString &name) const
{
    QFile file(m_dir->filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void tst_PropertyConfigurator::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("errors");

    const QString list = QStringLiteral("org.apache.log4j.varia.ListAppender");
    const QString console =
            QStringLiteral("log4j.appender.A=org.apache.log4j.ConsoleAppender\n"
                           "log4j.appender.A.layout=org.apache.log4j.SimpleLayout\n");
    const QString conf = QStringLiteral(" (Log4Qt::PropertyConfigurator::");
    const QString factory = QStringLiteral("Unable to set property value on object "
                                           "(Log4Qt::Factory::CONFIGURATOR_PROPERTY_ERROR, 28): ");
    const QString option =
            QStringLiteral(" (Log4Qt::OptionConverter::CONFIGURATOR_INVALID_OPTION_ERROR, 23)");

    QTest::newRow("clean") << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list << true
                           << QStringList();
    QTest::newRow("empty file") << "" << true << QStringList();
    QTest::newRow("daily rolling file appender")
            << "log4j.rootLogger=INFO, D\nlog4j.appender.D=org.apache.log4j.DailyRollingFileAppender\n"
               "log4j.appender.D.File=@DIR@/d.log\nlog4j.appender.D.DatePattern='.'yyyy-MM-dd-HH\n"
               "log4j.appender.D.layout=org.apache.log4j.SimpleLayout"
            << true << QStringList();
    QTest::newRow("daily rolling file appender, Log4Qt's name")
            << "log4j.rootLogger=INFO, D\nlog4j.appender.D=Log4Qt::DailyRollingFileAppender\n"
               "log4j.appender.D.File=@DIR@/d.log\nlog4j.appender.D.layout=Log4Qt::SimpleLayout"
            << true << QStringList();
    QTest::newRow("date pattern without a period")
            << "log4j.rootLogger=INFO, D\nlog4j.appender.D=Log4Qt::DailyRollingFileAppender\n"
               "log4j.appender.D.File=@DIR@/d.log\nlog4j.appender.D.layout=Log4Qt::SimpleLayout\n"
               "log4j.appender.D.DatePattern='.'yyyy"
            << false
            << QStringList {"The pattern ''.'yyyy' does not specify a frequency for appender 'D' "
                            "(Log4Qt::DailyRollingFileAppender::APPENDER_INVALID_PATTERN_ERROR, 5)"};
    QTest::newRow("typos are ignored")
            << "log4j.rootlogger=INFO, D\nlog4j.Logger.x=INFO, D" << true << QStringList();
    QTest::newRow("warnings are no errors")
            << "log4j.rootCategory=INFO\nlog4j.configDebug=ERROR\nx=\\q" << true << QStringList();
    QTest::newRow("class name with blanks around")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A= " + list + " \t" << true
            << QStringList();
    QTest::newRow("layout class name with trailing blank")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=org.apache.log4j.ConsoleAppender\n"
               "log4j.appender.A.layout=org.apache.log4j.SimpleLayout  "
            << true << QStringList();

    QTest::newRow("missing appender")
            << "log4j.rootLogger=INFO, D" << false
            << QStringList {"Missing appender definition for appender named 'D'" + conf
                            + "CONFIGURATOR_MISSING_APPENDER_ERROR, 24)"};
    QTest::newRow("missing appender shared by two loggers reported once")
            << "log4j.rootLogger=INFO, D\nlog4j.logger.x=INFO, D" << false
            << QStringList {"Missing appender definition for appender named 'D'" + conf
                            + "CONFIGURATOR_MISSING_APPENDER_ERROR, 24)"};
    QTest::newRow("unknown appender class")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=org.apache.log4j.Foo" << false
            << QStringList {"Unable to create appender of class 'org.apache.log4j.Foo' named 'A'"
                            + conf + "CONFIGURATOR_UNKNOWN_APPENDER_CLASS_ERROR, 25)"};
    QTest::newRow("missing layout")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=org.apache.log4j.ConsoleAppender"
            << false
            << QStringList {"Missing layout definition for appender 'log4j.appender.A'" + conf
                            + "CONFIGURATOR_MISSING_LAYOUT_ERROR, 26)"};
    QTest::newRow("unknown layout class")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=org.apache.log4j.ConsoleAppender\n"
               "log4j.appender.A.layout=Bar"
            << false
            << QStringList {"Unable to create layoput of class 'Bar' requested by appender "
                            "'log4j.appender.A'"
                            + conf + "CONFIGURATOR_UNKNOWN_LAYOUT_CLASS_ERROR, 27)"};
    QTest::newRow("unknown appender option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list + "\nlog4j.appender.A.Bogus=1"
            << false
            << QStringList {factory
                            + "Property 'bogus' does not exist in class 'Log4Qt::ListAppender' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("unknown filter class")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.filter.1=org.apache.log4j.varia.NoSuchFilter"
            << false
            << QStringList {"Unable to create filter of class "
                            "'org.apache.log4j.varia.NoSuchFilter' with id '1' for appender 'A'"
                            + conf + "CONFIGURATOR_UNKNOWN_FILTER_CLASS_ERROR, 30)"};
    QTest::newRow("filter options without a class")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.filter.x.LevelMin=INFO"
            << false
            << QStringList {"Unable to create filter of class '' with id 'x' for appender 'A'"
                            + conf + "CONFIGURATOR_UNKNOWN_FILTER_CLASS_ERROR, 30)"};
    QTest::newRow("unknown filter option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.filter.1=Log4Qt::DenyAllFilter"
                      "\nlog4j.appender.A.filter.1.LevelMin=INFO"
            << false
            << QStringList {factory
                            + "Property 'levelMin' does not exist in class 'Log4Qt::DenyAllFilter' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("invalid filter level")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.filter.1=org.apache.log4j.varia.LevelRangeFilter"
                      "\nlog4j.appender.A.filter.1.LevelMin=LOUD"
            << false << QStringList {"Invalid option string 'LOUD' for a level" + option};
    QTest::newRow("filter without an id is an appender option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.filter=org.apache.log4j.varia.DenyAllFilter"
            << false
            << QStringList {factory
                            + "Property 'filter' does not exist in class 'Log4Qt::ListAppender' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("layout options of a layout-less appender are skipped")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.Layout.x=1\nlog4j.appender.A.LAYOUT=y"
            << true << QStringList();
    QTest::newRow("unknown layout option")
            << "log4j.rootLogger=INFO, A\n" + console + "log4j.appender.A.layout.Pattern=%m"
            << false
            << QStringList {factory
                            + "Property 'pattern' does not exist in class 'Log4Qt::SimpleLayout' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("upper-case option name")
            << "log4j.rootLogger=INFO, A\n" + console + "log4j.appender.A.IMMEDIATEFLUSH=true"
            << false
            << QStringList {factory
                            + "Property 'iMMEDIATEFLUSH' does not exist in class "
                              "'Log4Qt::ConsoleAppender' (Log4Qt::Factory)"};
    QTest::newRow("Append is appendFile")
            << "log4j.rootLogger=INFO, F\nlog4j.appender.F=org.apache.log4j.FileAppender\n"
               "log4j.appender.F.layout=org.apache.log4j.SimpleLayout\n"
               "log4j.appender.F.File=@DIR@/f.log\nlog4j.appender.F.Append=true"
            << true << QStringList();
    QTest::newRow("Append of an appender without files")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.Append=true"
            << false
            << QStringList {factory
                            + "Property 'append' does not exist in class 'Log4Qt::ListAppender' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("read-only option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.isClosed=true"
            << false
            << QStringList {factory
                            + "Property 'isClosed' is not writable in class 'Log4Qt::ListAppender' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("qint64 option")
            << "log4j.rootLogger=INFO, R\nlog4j.appender.R=org.apache.log4j.RollingFileAppender\n"
               "log4j.appender.R.layout=org.apache.log4j.SimpleLayout\n"
               "log4j.appender.R.File=@DIR@/r.log\nlog4j.appender.R.MaximumFileSize=10"
            << false
            << QStringList {"Cannot convert to type 'qlonglong' for property 'maximumFileSize' on "
                            "object of class 'Log4Qt::RollingFileAppender' "
                            "(Log4Qt::Factory::CONFIGURATOR_UNKNOWN_TYPE_ERROR, 29)"};
    QTest::newRow("invalid file size")
            << "log4j.rootLogger=INFO, R\nlog4j.appender.R=org.apache.log4j.RollingFileAppender\n"
               "log4j.appender.R.layout=org.apache.log4j.SimpleLayout\n"
               "log4j.appender.R.File=@DIR@/r.log\nlog4j.appender.R.MaxFileSize=1.5MB"
            << false << QStringList {"Invalid option string '1.5MB' for a file size" + option};
    QTest::newRow("invalid boolean option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.ConfiguratorList=yes"
            << false << QStringList {"Invalid option string 'yes' for a boolean" + option};
    QTest::newRow("invalid integer option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.MaxCount=x"
            << false << QStringList {"Invalid option string 'x' for an integer" + option};
    QTest::newRow("invalid threshold option")
            << "log4j.rootLogger=INFO, A\nlog4j.appender.A=" + list
                    + "\nlog4j.appender.A.Threshold=LOUD"
            << false << QStringList {"Invalid option string 'LOUD' for a level" + option};
    QTest::newRow("invalid encoding")
            << "log4j.rootLogger=INFO, A\n" + console + "log4j.appender.A.Encoding=klingon" << false
            << QStringList {"Invalid option string 'klingon' for a QStringConverter::Encoding"
                            + option};
    QTest::newRow("invalid logger level")
            << "log4j.logger.x=LOUD" << false
            << QStringList {"Invalid option string 'LOUD' for a level" + option};
    QTest::newRow("invalid additivity")
            << "log4j.logger.x=INFO\nlog4j.additivity.x=maybe" << false
            << QStringList {"Invalid option string 'maybe' for a boolean" + option};
    QTest::newRow("invalid threshold")
            << "log4j.threshold=LOUD" << false
            << QStringList {"Invalid option string 'LOUD' for a level" + option};
    QTest::newRow("file appender without file")
            << "log4j.rootLogger=INFO, F\nlog4j.appender.F=org.apache.log4j.FileAppender\n"
               "log4j.appender.F.layout=org.apache.log4j.SimpleLayout"
            << false
            << QStringList {"Activation of Appender 'F' that requires file and has no file set "
                            "(Log4Qt::FileAppender::APPENDER_ACTIVATE_MISSING_FILE_ERROR, 3)"};
    QTest::newRow("appender class of another name space")
            << "log4j.rootLogger=INFO, F\nlog4j.appender.F=Outside::FileAppender\n"
               "log4j.appender.F.layout=org.apache.log4j.SimpleLayout"
            << false
            << QStringList {"Activation of Appender 'F' that requires file and has no file set "
                            "(Outside::FileAppender::APPENDER_ACTIVATE_MISSING_FILE_ERROR, 3)"};

    const QString subst = QStringLiteral(
            " (Log4Qt::OptionConverter::CONFIGURATOR_INVALID_SUBSTITUTION_ERROR, 22)");
    QTest::newRow("unterminated substitution")
            << "log4j.rootLogger=INFO, ${A" << false
            << QStringList {"Missing closing bracket for opening bracket at 6. Invalid subsitution "
                            "in value INFO, ${A"
                            + subst};
    QTest::newRow("cyclic substitution")
            << "a=${b}\nb=${a}\nlog4j.rootLogger=INFO, ${a}" << false
            << QStringList {"Cyclic reference to 'a' in substitution of value ${a}" + subst};
    QTest::newRow("global keys are not substituted")
            << "t=OFF\nlog4j.threshold=${t}" << false
            << QStringList {"Invalid option string '${t}' for a level" + option};

    // A reset removes the internal logger's appenders; errors after it are still captured.
    QTest::newRow("reset keeps capturing")
            << "log4j.reset=true\nlog4j.rootLogger=INFO, D" << false
            << QStringList {"Missing appender definition for appender named 'D'" + conf
                            + "CONFIGURATOR_MISSING_APPENDER_ERROR, 24)"};
    QTest::newRow("threshold WARN still captures")
            << "log4j.threshold=WARN\nlog4j.rootLogger=INFO, D" << false
            << QStringList {"Missing appender definition for appender named 'D'" + conf
                            + "CONFIGURATOR_MISSING_APPENDER_ERROR, 24)"};
    // Settings that silence the internal logger take effect after the call: its own
    // errors are still reported.
    const QStringList missingD {"Missing appender definition for appender named 'D'" + conf
                                + "CONFIGURATOR_MISSING_APPENDER_ERROR, 24)"};
    QTest::newRow("threshold OFF still captures")
            << "log4j.threshold=OFF\nlog4j.rootLogger=INFO, D" << false << missingD;
    QTest::newRow("internal logger FATAL still captures")
            << "log4j.Debug=FATAL\nlog4j.rootLogger=INFO, D" << false << missingD;
    QTest::newRow("internal logger OFF by name still captures")
            << "log4j.logger.Log4Qt=OFF\nlog4j.rootLogger=INFO, D" << false << missingD;
}

void tst_PropertyConfigurator::errors()
{
    QFETCH(QString, text);
    QFETCH(bool, result);
    QFETCH(QStringList, errors);

    ConfiguratorHelper::setConfigureError({LoggingEvent()}); // stale errors must go
    QCOMPARE(configureText(text), result);
    QCOMPARE(errorTexts(), errors);
}

void tst_PropertyConfigurator::silencingTakesEffectAfterwards()
{
    QVERIFY(!configureText("log4j.threshold=OFF\nlog4j.Debug=FATAL\n"
                           "log4j.logger.Log4Qt.Factory=OFF\nlog4j.rootLogger=INFO, D"));
    QCOMPARE(LogManager::threshold(), Level(Level::OFF_INT));
    QCOMPARE(LogManager::logLogger()->level(), Level(Level::FATAL_INT));
    QCOMPARE(Logger::logger("Log4Qt::Factory")->level(), Level(Level::OFF_INT));
    LogManager::setThreshold(Level::NULL_INT);
}

void tst_PropertyConfigurator::capturedEvent()
{
    QVERIFY(!configureText("log4j.rootLogger=INFO, D\nlog4j.appender.A.x=${"));
    const QList<LoggingEvent> events = ConfiguratorHelper::configureError();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().level(), Level(Level::ERROR_INT));
    QVERIFY(events.first().logger());
    QCOMPARE(events.first().logger()->name(), QStringLiteral("Log4Qt::PropertyConfigurator"));

    // The capture is gone after the call.
    QVERIFY(!LogManager::logLogger()->appender(QStringLiteral("PropertyConfigurator")));

    // A clean configuration empties the list.
    QVERIFY(configureText("log4j.rootLogger=INFO"));
    QVERIFY(ConfiguratorHelper::configureError().isEmpty());
}

void tst_PropertyConfigurator::unreadableFile()
{
    Logger *root = LogManager::rootLogger();
    root->setLevel(Level::WARN_INT);
    const QString fileName = m_dir->filePath(QStringLiteral("missing.properties"));

    QVERIFY(!PropertyConfigurator::configure(fileName));
    QCOMPARE(
            errorTexts(),
            QStringList {"Unable to open property file '" + fileName
                         + "' (Log4Qt::PropertyConfigurator::CONFIGURATOR_OPENING_FILE_ERROR, 20): "
                           "No such file or directory (5)"});
    QCOMPARE(root->level(), Level(Level::WARN_INT));
}

void tst_PropertyConfigurator::loggers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<LoggerState>>("expected");

    const QString appenders =
            QStringLiteral("log4j.appender.A=org.apache.log4j.varia.ListAppender\n"
                           "log4j.appender.B=org.apache.log4j.varia.ListAppender\n");
    const QString root; // the root logger's entry

    QTest::newRow("root") << appenders + "log4j.rootLogger=WARN, A, B"
                          << QList<LoggerState> {{root, "WARN", true, {"A", "B"}}};
    QTest::newRow("root category") << appenders + "log4j.rootCategory=ERROR, B"
                                   << QList<LoggerState> {{root, "ERROR", true, {"B"}}};
    QTest::newRow("root logger wins over root category")
            << appenders + "log4j.rootLogger=INFO, A\nlog4j.rootCategory=ERROR, B"
            << QList<LoggerState> {{root, "INFO", true, {"A"}}};
    QTest::newRow("no root information")
            << appenders << QList<LoggerState> {{root, "DEBUG", true, {}}};
    QTest::newRow("root inherited")
            << "log4j.rootLogger=INHERITED" << QList<LoggerState> {{root, "DEBUG", true, {}}};
    QTest::newRow("root null") << "log4j.rootLogger=NULL"
                               << QList<LoggerState> {{root, "DEBUG", true, {}}};
    QTest::newRow("dots become separators")
            << appenders + "log4j.logger.a.b.c=INFO, A"
            << QList<LoggerState> {{"a::b::c", "INFO", true, {"A"}}, {"a::b", "NULL", true, {}}};
    QTest::newRow("category") << appenders + "log4j.category.x=ERROR, B"
                              << QList<LoggerState> {{"x", "ERROR", true, {"B"}}};
    QTest::newRow("inherited any case")
            << "log4j.logger.x=inherited" << QList<LoggerState> {{"x", "NULL", true, {}}};
    QTest::newRow("level trimmed, any case")
            << "log4j.logger.x= debug " << QList<LoggerState> {{"x", "DEBUG", true, {}}};
    QTest::newRow("invalid level gives DEBUG")
            << "log4j.logger.x=LOUD" << QList<LoggerState> {{"x", "DEBUG", true, {}}};
    QTest::newRow("empty level leaves level")
            << appenders + "log4j.logger.x=, A" << QList<LoggerState> {{"x", "NULL", true, {"A"}}};
    QTest::newRow("empty appender names skipped")
            << appenders + "log4j.logger.x=INFO, ,A , ,B,"
            << QList<LoggerState> {{"x", "INFO", true, {"A", "B"}}};
    QTest::newRow("additivity false") << "log4j.logger.x=INFO\nlog4j.additivity.x= False "
                                      << QList<LoggerState> {{"x", "INFO", false, {}}};
    QTest::newRow("additivity needs a logger line")
            << "log4j.additivity.y=false" << QList<LoggerState> {{"y", "NULL", true, {}}};
    QTest::newRow("invalid additivity gives true")
            << "log4j.logger.x=INFO\nlog4j.additivity.x=maybe"
            << QList<LoggerState> {{"x", "INFO", true, {}}};
    QTest::newRow("failed appender is left out")
            << appenders + "log4j.logger.x=INFO, A, Missing, B"
            << QList<LoggerState> {{"x", "INFO", true, {"A", "B"}}};
    QTest::newRow("substituted values") << appenders
                    + "lvl=WARN\nname=B\nlog4j.logger.x=${lvl}, ${name}\nlog4j.additivity.x=${no}"
                                        << QList<LoggerState> {{"x", "WARN", true, {"B"}}};
    QTest::newRow("environment substitution") << appenders + "log4j.logger.x=${LOG4QT_TST_LEVEL}, A"
                                              << QList<LoggerState> {{"x", "ERROR", true, {"A"}}};
    QTest::newRow("substituted class name") << "cls=org.apache.log4j.varia.ListAppender\nlog4j."
                                               "appender.C=${cls}\nlog4j.logger.x=INFO, C"
                                            << QList<LoggerState> {{"x", "INFO", true, {"C"}}};
}

void tst_PropertyConfigurator::loggers()
{
    QFETCH(QString, text);
    QFETCH(QList<LoggerState>, expected);

    qputenv("LOG4QT_TST_LEVEL", "ERROR");
    configureText(text);
    for (const LoggerState &state : std::as_const(expected)) {
        Logger *logger =
                state.name.isNull() ? LogManager::rootLogger() : LogManager::logger(state.name);
        QStringList names;
        const QList<AppenderSharedPtr> appenders = logger->appenders();
        for (const AppenderSharedPtr &appender : appenders)
            names << appender->name();
        QCOMPARE(logger->level().toString(), state.level);
        QCOMPARE(logger->additivity(), state.additivity);
        QCOMPARE(names, state.appenders);
    }
}

void tst_PropertyConfigurator::filters_data()
{
    QTest::addColumn<QString>("text"); // the filter keys of appender A
    QTest::addColumn<QStringList>("passing"); // of one event per level, named by it

    const QString rangeThenDeny =
            QStringLiteral("log4j.appender.A.filter.1=%1LevelRangeFilter\n"
                           "log4j.appender.A.filter.1.LevelMin=INFO\n"
                           "log4j.appender.A.filter.1.LevelMax=WARN\n"
                           "log4j.appender.A.filter.1.AcceptOnMatch=true\n"
                           "log4j.appender.A.filter.2=%1DenyAllFilter\n");
    QTest::newRow("log4j class names") << rangeThenDeny.arg("org.apache.log4j.varia.")
                                       << QStringList {"INFO", "WARN"};
    QTest::newRow("Log4Qt class names")
            << rangeThenDeny.arg("Log4Qt::") << QStringList {"INFO", "WARN"};
    QTest::newRow("range passes on by default")
            << QString(rangeThenDeny.arg("Log4Qt::"))
                       .remove(QLatin1String("log4j.appender.A.filter.1.AcceptOnMatch=true\n"))
            << QStringList();
    // As log4j sorts them: "10" comes before "9".
    QTest::newRow("ids in text order")
            << "log4j.appender.A.filter.9=Log4Qt::LevelMatchFilter\n"
               "log4j.appender.A.filter.9.LevelToMatch=ERROR\n"
               "log4j.appender.A.filter.10=Log4Qt::DenyAllFilter\n"
            << QStringList();
    QTest::newRow("named ids")
            << "log4j.appender.A.filter.b=Log4Qt::DenyAllFilter\n"
               "log4j.appender.A.filter.a=Log4Qt::LevelMatchFilter\n"
               "log4j.appender.A.filter.a.LevelToMatch=ERROR\n"
            << QStringList {"ERROR"};
    QTest::newRow("substituted options")
            << "quiet=false\nword=ARN\n"
               "log4j.appender.A.filter.1=org.apache.log4j.varia.StringMatchFilter\n"
               "log4j.appender.A.filter.1.StringToMatch=${word}\n"
               "log4j.appender.A.filter.1.AcceptOnMatch=${quiet}\n"
            << QStringList {"TRACE", "DEBUG", "INFO", "ERROR", "FATAL"};
    QTest::newRow("an unknown filter leaves the others")
            << "log4j.appender.A.filter.1=Log4Qt::NoSuchFilter\n"
               "log4j.appender.A.filter.2=Log4Qt::LevelRangeFilter\n"
               "log4j.appender.A.filter.2.LevelMax=DEBUG\n"
            << QStringList {"TRACE", "DEBUG"};
}

void tst_PropertyConfigurator::filters()
{
    QFETCH(QString, text);
    QFETCH(QStringList, passing);

    configureText("log4j.rootLogger=ALL, A\nlog4j.appender.A=org.apache.log4j.varia.ListAppender\n"
                  + text);
    Logger *logger = LogManager::logger("filtered");
    for (const char *level : {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"})
        logger->log(Level::fromString(QLatin1String(level)), QLatin1String(level));
    const auto list =
            qSharedPointerCast<ListAppender>(LogManager::rootLogger()->appender(QStringLiteral("A")));
    QVERIFY(list);
    QStringList messages;
    const QList<LoggingEvent> events = list->list();
    for (const LoggingEvent &event : events)
        messages << event.message();
    QCOMPARE(messages, passing);

    // An unchanged definition keeps its appender and so its filters.
    configureText("log4j.rootLogger=ALL, A\nlog4j.appender.A=org.apache.log4j.varia.ListAppender\n"
                  + text);
    QCOMPARE(LogManager::rootLogger()->appender(QStringLiteral("A")), AppenderSharedPtr(list));
}

void tst_PropertyConfigurator::appendOption_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("content");

    QTest::newRow("log4j's Append") << "Append=true"
                                    << "INFO - old\nINFO - new\n";
    QTest::newRow("Append false") << "Append=false"
                                  << "INFO - new\n";
    QTest::newRow("Log4Qt's appendFile") << "appendFile=true"
                                         << "INFO - old\nINFO - new\n";
    QTest::newRow("neither truncates") << "ImmediateFlush=true"
                                       << "INFO - new\n";
}

void tst_PropertyConfigurator::appendOption()
{
    QFETCH(QString, option);
    QFETCH(QString, content);

    QFile file(m_dir->filePath(QStringLiteral("a.log")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("INFO - old\n");
    file.close();
    QVERIFY(configureText("log4j.rootLogger=INFO, F\n"
                          "log4j.appender.F=org.apache.log4j.FileAppender\n"
                          "log4j.appender.F.layout=org.apache.log4j.SimpleLayout\n"
                          "log4j.appender.F.File=@DIR@/a.log\n"
                          "log4j.appender.F."
                          + option));
    LogManager::logger("x")->info("new");
    LogManager::resetConfiguration();
    QCOMPARE(readFile(QStringLiteral("a.log")), content);
}

void tst_PropertyConfigurator::sharedInstance()
{
    const QString text = QStringLiteral("log4j.rootLogger=INFO, A\nlog4j.logger.x=DEBUG, A, B\n"
                                        "log4j.logger.y=DEBUG, B\n"
                                        "log4j.appender.A=org.apache.log4j.varia.ListAppender\n"
                                        "log4j.appender.A.MaxCount=7\n"
                                        "log4j.appender.B=org.apache.log4j.varia.NullAppender\n");
    QVERIFY(configureText(text));
    const AppenderSharedPtr a = LogManager::rootLogger()->appender(QStringLiteral("A"));
    QVERIFY(a);
    QCOMPARE(LogManager::logger("x")->appender(QStringLiteral("A")), a);
    QCOMPARE(LogManager::logger("x")->appender(QStringLiteral("B")),
             LogManager::logger("y")->appender(QStringLiteral("B")));
    QCOMPARE(a->property("maxCount").toInt(), 7);
    QCOMPARE(a->objectName(), QStringLiteral("A"));

    // An unchanged definition keeps its instance through a reload; a changed one gets a new one.
    QVERIFY(configureText(text));
    QCOMPARE(LogManager::rootLogger()->appender(QStringLiteral("A")), a);
    QVERIFY(configureText(
            QString(text).replace(QLatin1String("MaxCount=7"), QLatin1String("MaxCount=8"))));
    QVERIFY(LogManager::rootLogger()->appender(QStringLiteral("A")) != a);
    QCOMPARE(LogManager::rootLogger()->appender(QStringLiteral("A"))->property("maxCount").toInt(),
             8);
}

void tst_PropertyConfigurator::reconfigureKeepsUnmentioned()
{
    const QString list = QStringLiteral("log4j.appender.A=org.apache.log4j.varia.ListAppender\n");
    QVERIFY(configureText(list
                          + "log4j.rootLogger=INFO, A\nlog4j.logger.x=WARN, A\n"
                            "log4j.additivity.x=false\nlog4j.threshold=INFO"));
    QVERIFY(configureText(list + "log4j.logger.y=ERROR, A"));

    Logger *x = LogManager::logger("x");
    QCOMPARE(x->level(), Level(Level::WARN_INT));
    QCOMPARE(x->additivity(), false);
    QCOMPARE(x->appenders().size(), 1);
    QCOMPARE(LogManager::rootLogger()->level(), Level(Level::INFO_INT));
    QCOMPARE(LogManager::rootLogger()->appenders().size(), 1);
    QCOMPARE(LogManager::threshold(), Level(Level::INFO_INT));

    // A root line without appenders empties the root.
    QVERIFY(configureText("log4j.rootLogger=DEBUG"));
    QVERIFY(LogManager::rootLogger()->appenders().isEmpty());
    QCOMPARE(x->appenders().size(), 1);
}

void tst_PropertyConfigurator::reset()
{
    const QString list = QStringLiteral("log4j.appender.A=org.apache.log4j.varia.ListAppender\n");
    QVERIFY(configureText(list
                          + "log4j.rootLogger=INFO, A\nlog4j.logger.x=WARN, A\n"
                            "log4j.additivity.x=false\nlog4j.threshold=INFO"));
    QVERIFY(configureText(list + "log4j.reset=true\nlog4j.logger.y=ERROR, A"));

    Logger *x = LogManager::logger("x");
    QCOMPARE(x->level(), Level(Level::NULL_INT));
    QCOMPARE(x->additivity(), true);
    QVERIFY(x->appenders().isEmpty());
    QCOMPARE(LogManager::rootLogger()->level(), Level(Level::DEBUG_INT));
    QVERIFY(LogManager::rootLogger()->appenders().isEmpty());
    QCOMPARE(LogManager::logger("y")->appenders().size(), 1);
    // The threshold survives a reset.
    QCOMPARE(LogManager::threshold(), Level(Level::INFO_INT));
    // The internal logger is set up again and the capture has been detached.
    QCOMPARE(LogManager::logLogger()->level(), Level(Level::ERROR_INT));
    QVERIFY(!LogManager::logLogger()->appender(QStringLiteral("PropertyConfigurator")));
    QVERIFY(!LogManager::logLogger()->appenders().isEmpty());

    // An invalid or false value does not reset.
    QVERIFY(configureText("log4j.reset=false"));
    QCOMPARE(LogManager::logger("y")->appenders().size(), 1);
}

void tst_PropertyConfigurator::globalSettings()
{
    QVERIFY(configureText("log4j.threshold= warn \nlog4j.Debug=TRACE"));
    QCOMPARE(LogManager::threshold(), Level(Level::WARN_INT));
    QCOMPARE(LogManager::logLogger()->level(), Level(Level::TRACE_INT));

    // log4j.Debug takes exact level names only; anything else means DEBUG.
    QVERIFY(configureText("log4j.Debug=trace"));
    QCOMPARE(LogManager::logLogger()->level(), Level(Level::DEBUG_INT));
    QVERIFY(configureText("log4j.configDebug=WARN"));
    QCOMPARE(LogManager::logLogger()->level(), Level(Level::WARN_INT));

    QVERIFY(!configureText("log4j.threshold=LOUD"));
    QCOMPARE(LogManager::threshold(), Level(Level::ALL_INT));
}

// Qt's messages reach the logger "Qt" at the matching level while the handler is on; switching
// it off gives Qt's messages back to the handler that was there before.
void tst_PropertyConfigurator::qtMessages()
{
    static QStringList s_previous;
    s_previous.clear();
    const QtMessageHandler outer = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { s_previous << text; });

    const QString list = QStringLiteral("log4j.appender.A=org.apache.log4j.varia.ListAppender\n");
    QVERIFY(configureText(list + "log4j.handleQtMessages=true\nlog4j.logger.Qt=DEBUG, A\n"));
    QVERIFY(LogManager::handleQtMessages());
    qDebug("debug");
    qInfo("info");
    qWarning("warning");
    qCritical("critical");
    const auto events =
            qSharedPointerCast<ListAppender>(LogManager::qtLogger()->appender(QStringLiteral("A")))
                    ->list();
    QCOMPARE(events.size(), 4);
    const QList<int> levels = {Level::DEBUG_INT, Level::INFO_INT, Level::WARN_INT,
                               Level::ERROR_INT};
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(events.at(i).level().toInt(), levels.at(i));
    QCOMPARE(events.at(2).message(), QStringLiteral("warning"));
    QCOMPARE(events.at(2).categoryName(), QStringLiteral("Qt default"));
    QVERIFY(s_previous.isEmpty());

    // A reload that says nothing about it leaves the handler installed.
    QVERIFY(configureText(list + "log4j.logger.Qt=DEBUG, A\n"));
    QVERIFY(LogManager::handleQtMessages());
    QVERIFY(configureText("log4j.handleQtMessages=false\n"));
    QVERIFY(!LogManager::handleQtMessages());
    qWarning("after");
    QCOMPARE(s_previous, QStringList {QStringLiteral("after")});
    qInstallMessageHandler(outer);
}

void tst_PropertyConfigurator::layoutOutput()
{
    QVERIFY(configureText("log4j.rootLogger=INFO, F\n"
                          "log4j.appender.F=org.apache.log4j.FileAppender\n"
                          "log4j.appender.F.File=@DIR@/out.log\n"
                          "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                          "log4j.appender.F.layout.ConversionPattern=[%p] %c: %m %n\n"));
    LogManager::logger("a.b")->info("hello");
    LogManager::logger("a.b")->debug("filtered");
    LogManager::resetConfiguration();
    QCOMPARE(readFile(QStringLiteral("out.log")), QStringLiteral("[INFO] a::b: hello \n"));
}

void tst_PropertyConfigurator::encodings_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("bytes"); // of the line "\u00e9\u4e2d"
    QTest::addColumn<QString>("name"); // the appender's encodingName()
    QTest::addColumn<QStringList>("errors");

    const QByteArray utf8 = QByteArray::fromHex("c3a9e4b8ad0a");
    QTest::newRow("UTF-8") << "UTF-8" << utf8 << "UTF-8" << QStringList();
    QTest::newRow("Latin-1 has no Chinese")
            << "ISO-8859-1" << QByteArray::fromHex("e93f0a") << "ISO-8859-1" << QStringList();
    QTest::newRow("UTF-16BE") << "UTF-16BE" << QByteArray::fromHex("00e94e2d000a") << "UTF-16BE"
                              << QStringList();
    // Known to Qt's converters by name only, through ICU.
    QTest::newRow("GBK") << "GBK" << QByteArray::fromHex("a8a6d6d00a") << "GBK" << QStringList();
    QTest::newRow("GBK in lower case, blanks around")
            << " gbk " << QByteArray::fromHex("a8a6d6d00a") << "GBK" << QStringList();
    QTest::newRow("unknown name keeps UTF-8")
            << "bogus" << utf8 << "UTF-8"
            << QStringList {"Invalid option string 'bogus' for a QStringConverter::Encoding "
                            "(Log4Qt::OptionConverter::CONFIGURATOR_INVALID_OPTION_ERROR, 23)"};
}

void tst_PropertyConfigurator::encodings()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QStringList, errors);

    QCOMPARE(configureText("log4j.rootLogger=INFO, F\n"
                           "log4j.appender.F=org.apache.log4j.FileAppender\n"
                           "log4j.appender.F.File=@DIR@/out.log\n"
                           "log4j.appender.F.Encoding="
                           + encoding
                           + "\n"
                             "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                             "log4j.appender.F.layout.ConversionPattern=%m%n\n"),
             errors.isEmpty());
    QCOMPARE(errorTexts(), errors);
    auto *writer = qobject_cast<WriterAppender *>(
            LogManager::rootLogger()->appender(QStringLiteral("F")).data());
    QVERIFY(writer);
    QCOMPARE(writer->encodingName(), name);

    LogManager::logger("x")->info(QStringLiteral("\u00e9\u4e2d"));
    LogManager::resetConfiguration();
    QFile file(m_dir->filePath(QStringLiteral("out.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toHex(), bytes.toHex());
}

void tst_PropertyConfigurator::replacedAppenderIsFlushed()
{
    // Buffered and not flushed per event: only closing the replaced appender writes the text.
    const QString text = QStringLiteral("log4j.rootLogger=INFO, F\n"
                                        "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                        "log4j.appender.F.File=@DIR@/%1\n"
                                        "log4j.appender.F.AppendFile=true\n"
                                        "log4j.appender.F.ImmediateFlush=false\n"
                                        "log4j.appender.F.layout=org.apache.log4j.SimpleLayout\n");
    QVERIFY(configureText(text.arg("first.log")));
    Logger *logger = LogManager::logger("flush");
    logger->info("one");
    logger->info("two");

    QVERIFY(configureText(text.arg("second.log")));
    QCOMPARE(readFile(QStringLiteral("first.log")), QStringLiteral("INFO - one\nINFO - two\n"));

    // Same file again: the old instance is flushed before the new one opens it.
    logger->info("three");
    QVERIFY(configureText(text.arg("second.log")));
    logger->info("four");
    QVERIFY(configureText("log4j.rootLogger=INFO"));
    QCOMPARE(readFile(QStringLiteral("second.log")), QStringLiteral("INFO - three\nINFO - four\n"));
}

void tst_PropertyConfigurator::sharedAppenderKeepsFile_data()
{
    QTest::addColumn<QString>("threshold"); // a different one makes a new instance

    QTest::newRow("same definition") << "NULL";
    QTest::newRow("changed definition") << "INFO";
}

void tst_PropertyConfigurator::sharedAppenderKeepsFile()
{
    QFETCH(QString, threshold);

    // Two loggers hold the appender, which truncates at start-up and buffers its text. A reload
    // neither truncates what it wrote nor writes its buffered text into the middle of the
    // file.
    const QString text = QStringLiteral("log4j.rootLogger=INFO, F\n"
                                        "log4j.logger.x=INFO, F\n"
                                        "log4j.additivity.x=false\n"
                                        "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                        "log4j.appender.F.File=@DIR@/shared.log\n"
                                        "log4j.appender.F.ImmediateFlush=false\n"
                                        "log4j.appender.F.Threshold=%1\n"
                                        "log4j.appender.F.layout=org.apache.log4j.SimpleLayout\n");
    QVERIFY(configureText(text.arg("NULL")));
    LogManager::logger("x")->info("a long line that the old instance holds");

    QVERIFY(configureText(text.arg(threshold)));
    LogManager::logger("x")->info("new");
    QVERIFY(configureText("log4j.rootLogger=INFO\nlog4j.logger.x=INFO"));
    QCOMPARE(readFile(QStringLiteral("shared.log")),
             QStringLiteral("INFO - a long line that the old instance holds\nINFO - new\n"));
}

void tst_PropertyConfigurator::reconfigureWhileLogging_data()
{
    QTest::addColumn<bool>("appendFile");
    QTest::addColumn<bool>("changeDefinition"); // every other configuration differs

    QTest::newRow("same definition, appending") << true << false;
    QTest::newRow("same definition, truncating") << false << false;
    QTest::newRow("changed definition, appending") << true << true;
    QTest::newRow("changed definition, truncating") << false << true;
}

// Every event logged while configurations come and go arrives exactly once: the old
// appenders take events until the new ones are in place.
void tst_PropertyConfigurator::reconfigureWhileLogging()
{
    QFETCH(bool, appendFile);
    QFETCH(bool, changeDefinition);

    const QString text = QStringLiteral("log4j.rootLogger=INFO, F\n"
                                        "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                        "log4j.appender.F.File=@DIR@/stress.log\n"
                                        "log4j.appender.F.AppendFile=%1\n"
                                        "log4j.appender.F.Threshold=%2\n"
                                        "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                                        "log4j.appender.F.layout.ConversionPattern=%m%n\n")
                                 .arg(appendFile ? "true" : "false");
    QVERIFY(configureText(text.arg("NULL")));

    constexpr int Threads = 2;
    constexpr int Reconfigurations = 40;
    std::atomic<bool> stop {false};
    std::vector<int> logged(Threads, 0);
    // Standard threads, so that a thread checker sees the joins.
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &stop, &logged] {
            Logger *logger = LogManager::logger(QStringLiteral("stress.t%1").arg(t));
            int i = 0;
            for (; !stop.load(); ++i)
                logger->info(QStringLiteral("thread %1 line %2 end"), t, i);
            logged[t] = i;
        });
    }
    int configured = 0;
    for (int n = 1; n <= Reconfigurations; ++n) {
        const bool odd = changeDefinition && n % 2;
        configured += PropertyConfigurator::configure(
                writeFile(text.arg(odd ? QStringLiteral("INFO") : QStringLiteral("NULL"))));
    }
    stop = true;
    // Joined before any check can leave the function.
    for (std::thread &thread : threads)
        thread.join();
    LogManager::resetConfiguration();
    QCOMPARE(configured, Reconfigurations);

    const QStringList lines =
            readFile(QStringLiteral("stress.log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression whole(QStringLiteral("^thread ([01]) line (\\d+) end$"));
    std::vector<std::vector<int>> seen(Threads);
    for (int t = 0; t < Threads; ++t)
        seen[t].assign(logged[t], 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(1).toInt();
        const int i = match.captured(2).toInt();
        QVERIFY2(i < logged[t] && ++seen[t][i] == 1, qPrintable(line));
    }
    int lost = 0;
    for (int t = 0; t < Threads; ++t)
        lost += int(std::count(seen[t].cbegin(), seen[t].cend(), 0));
    QCOMPARE(lost, 0);
    QCOMPARE(lines.size(), logged[0] + logged[1]);
}

void tst_PropertyConfigurator::configureProperties()
{
    Properties defaults;
    defaults.setProperty(QStringLiteral("log4j.appender.A"),
                         QStringLiteral("org.apache.log4j.varia.ListAppender"));
    defaults.setProperty(QStringLiteral("lvl"), QStringLiteral("WARN"));
    Properties properties(&defaults);
    properties.setProperty(QStringLiteral("log4j.rootLogger"), QStringLiteral("${lvl}, A"));
    properties.setProperty(QStringLiteral("log4j.logger.x"), QStringLiteral("INFO, Missing"));

    QVERIFY(!PropertyConfigurator::configure(properties));
    QCOMPARE(errorTexts().size(), 1);
    QCOMPARE(LogManager::rootLogger()->level(), Level(Level::WARN_INT));
    QCOMPARE(LogManager::rootLogger()->appenders().size(), 1);
}

void tst_PropertyConfigurator::configureAndWatchEmptyName()
{
    const QString fileName = writeFile(QStringLiteral("log4j.rootLogger=WARN"));
    QVERIFY(PropertyConfigurator::configureAndWatch(fileName));
    QCOMPARE(ConfiguratorHelper::configurationFile(), QFileInfo(fileName).absoluteFilePath());

    QVERIFY(PropertyConfigurator::configureAndWatch(QString()));
    QCOMPARE(ConfiguratorHelper::configurationFile(), QString());

    QVERIFY(!PropertyConfigurator::configureAndWatch(
            m_dir->filePath(QStringLiteral("none.properties"))));
    QCOMPARE(errorTexts().size(), 1);
}

QTEST_GUILESS_MAIN(tst_PropertyConfigurator)
#include "tst_propertyconfigurator.moc"
