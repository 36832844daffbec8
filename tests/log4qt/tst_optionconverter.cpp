// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/consoleappender.h>
#include <log4qt/helpers/optionconverter.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QBuffer>
#include <QtTest>

using namespace Log4Qt;

class tst_OptionConverter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void toBoolean_data();
    void toBoolean();
    void toInt_data();
    void toInt();
    void toFileSize_data();
    void toFileSize();
    void toLevel_data();
    void toLevel();
    void toTarget_data();
    void toTarget();
    void toEncoding_data();
    void toEncoding();
    void findAndSubst_data();
    void findAndSubst();
    void classNameJavaToCpp();

private:
    QStringList errorTexts() const;

    QSharedPointer<ListAppender> m_errors;
};

void tst_OptionConverter::init()
{
    m_errors.reset(new ListAppender);
    LogManager::logLogger()->addAppender(m_errors);
}

void tst_OptionConverter::cleanup()
{
    LogManager::resetConfiguration();
    m_errors.reset();
}

QStringList tst_OptionConverter::errorTexts() const
{
    QStringList texts;
    const QList<LoggingEvent> events = m_errors->list();
    for (const LoggingEvent &event : events) {
        if (event.level() >= Level::ERROR_INT)
            texts << event.message();
    }
    return texts;
}

static QString invalidOption(const QString &option, const QString &what)
{
    return QStringLiteral("Invalid option string '%1' for %2 "
                          "(Log4Qt::OptionConverter::CONFIGURATOR_INVALID_OPTION_ERROR, 23)")
            .arg(option, what);
}

void tst_OptionConverter::toBoolean_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("value");

    QTest::newRow("true") << "true" << true << true;
    QTest::newRow("TRUE padded") << " TRUE " << true << true;
    QTest::newRow("enabled") << "Enabled" << true << true;
    QTest::newRow("1") << "1" << true << true;
    QTest::newRow("false") << "false" << true << false;
    QTest::newRow("disabled") << "DISABLED" << true << false;
    QTest::newRow("0") << "0" << true << false;
    QTest::newRow("yes") << "yes" << false << false;
    QTest::newRow("off") << "off" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void tst_OptionConverter::toBoolean()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QFETCH(bool, value);

    bool ok = !valid;
    QCOMPARE(OptionConverter::toBoolean(option, &ok), value);
    QCOMPARE(ok, valid);
    QCOMPARE(OptionConverter::toBoolean(option, true), valid ? value : true);
    const QStringList expected = valid
            ? QStringList()
            : QStringList {invalidOption(option, "a boolean"), invalidOption(option, "a boolean")};
    QCOMPARE(errorTexts(), expected);
}

void tst_OptionConverter::toInt_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "42" << true << 42;
    QTest::newRow("padded") << " 7 " << true << 7;
    QTest::newRow("negative") << "-3" << true << -3;
    QTest::newRow("word") << "x" << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("overflow") << "99999999999" << false << 0;
}

void tst_OptionConverter::toInt()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QFETCH(int, value);

    bool ok = !valid;
    QCOMPARE(OptionConverter::toInt(option, &ok), value);
    QCOMPARE(ok, valid);
    QCOMPARE(errorTexts(),
             valid ? QStringList() : QStringList {invalidOption(option, "an integer")});
}

void tst_OptionConverter::toFileSize_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");

    QTest::newRow("bytes") << "10" << true << qint64(10);
    QTest::newRow("KB") << "10KB" << true << qint64(10 * 1024);
    QTest::newRow("blank before unit") << "10 MB" << true << qint64(10 * 1024 * 1024);
    QTest::newRow("padded lower-case") << " 7mb " << true << qint64(7 * 1024 * 1024);
    QTest::newRow("GB") << "2gb" << true << qint64(2) * 1024 * 1024 * 1024;
    QTest::newRow("zero") << "0" << true << qint64(0);
    QTest::newRow("fraction") << "1.5MB" << false << qint64(0);
    QTest::newRow("short unit") << "10k" << false << qint64(0);
    QTest::newRow("text after unit") << "10MBx" << false << qint64(0);
    QTest::newRow("two units") << "10mbkb" << false << qint64(0);
    QTest::newRow("unit alone") << "MB" << false << qint64(0);
    QTest::newRow("negative") << "-1KB" << false << qint64(0);
    QTest::newRow("overflow") << "9000000000000GB" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void tst_OptionConverter::toFileSize()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QFETCH(qint64, value);

    bool ok = !valid;
    QCOMPARE(OptionConverter::toFileSize(option, &ok), value);
    QCOMPARE(ok, valid);
    QCOMPARE(errorTexts(),
             valid ? QStringList() : QStringList {invalidOption(option, "a file size")});
}

void tst_OptionConverter::toLevel_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("upper") << "WARN" << true << int(Level::WARN_INT);
    QTest::newRow("lower padded") << " debug " << true << int(Level::DEBUG_INT);
    QTest::newRow("NULL") << "null" << true << int(Level::NULL_INT);
    QTest::newRow("ALL") << "All" << true << int(Level::ALL_INT);
    QTest::newRow("OFF") << "off" << true << int(Level::OFF_INT);
    QTest::newRow("INHERITED is no level") << "INHERITED" << false << int(Level::NULL_INT);
    QTest::newRow("unknown") << "LOUD" << false << int(Level::NULL_INT);
}

void tst_OptionConverter::toLevel()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QFETCH(int, value);

    bool ok = !valid;
    QCOMPARE(int(OptionConverter::toLevel(option, &ok).toInt()), value);
    QCOMPARE(ok, valid);
    QCOMPARE(OptionConverter::toLevel(option, Level(Level::FATAL_INT)),
             valid ? Level(Level::Value(value)) : Level(Level::FATAL_INT));
    const QStringList expected = valid
            ? QStringList()
            : QStringList {invalidOption(option, "a level"), invalidOption(option, "a level")};
    QCOMPARE(errorTexts(), expected);
}

void tst_OptionConverter::toTarget_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("System.out") << "System.out" << true << int(ConsoleAppender::STDOUT_TARGET);
    QTest::newRow("System.err") << " system.ERR " << true << int(ConsoleAppender::STDERR_TARGET);
    QTest::newRow("STDOUT_TARGET")
            << "stdout_target" << true << int(ConsoleAppender::STDOUT_TARGET);
    QTest::newRow("STDERR_TARGET")
            << "STDERR_TARGET" << true << int(ConsoleAppender::STDERR_TARGET);
    QTest::newRow("stdout") << "stdout" << false << int(ConsoleAppender::STDOUT_TARGET);
}

void tst_OptionConverter::toTarget()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QFETCH(int, value);

    bool ok = !valid;
    QCOMPARE(OptionConverter::toTarget(option, &ok), value);
    QCOMPARE(ok, valid);
    QCOMPARE(errorTexts(), valid ? QStringList() : QStringList {invalidOption(option, "a target")});
}

void tst_OptionConverter::toEncoding_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("UTF-8") << "UTF-8" << true << int(QStringConverter::Utf8);
    QTest::newRow("Latin1") << "ISO-8859-1" << true << int(QStringConverter::Latin1);
    QTest::newRow("UTF-16LE") << "utf-16le" << true << int(QStringConverter::Utf16LE);
    QTest::newRow("unknown") << "klingon" << false << int(QStringConverter::Utf8);
}

void tst_OptionConverter::toEncoding()
{
    QFETCH(QString, option);
    QFETCH(bool, valid);
    QFETCH(int, value);

    bool ok = !valid;
    QCOMPARE(int(OptionConverter::toEncoding(option, &ok)), value);
    QCOMPARE(ok, valid);
    QCOMPARE(errorTexts(),
             valid ? QStringList()
                   : QStringList {invalidOption(option, "a QStringConverter::Encoding")});
}

void tst_OptionConverter::findAndSubst_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // null: missing key
    QTest::addColumn<QStringList>("errors");

    const QString subst = QStringLiteral(
            " (Log4Qt::OptionConverter::CONFIGURATOR_INVALID_SUBSTITUTION_ERROR, 22)");

    QTest::newRow("missing key") << QByteArray("a=1") << "b" << QString() << QStringList();
    QTest::newRow("no reference") << QByteArray("a=plain $ {x}") << "a"
                                  << "plain $ {x}" << QStringList();
    QTest::newRow("reference") << QByteArray("dir=logs\nf=${dir}/app.log") << "f"
                               << "logs/app.log" << QStringList();
    QTest::newRow("several references") << QByteArray("a=1\nb=2\nc=${a}-${b}-${a}") << "c"
                                        << "1-2-1" << QStringList();
    QTest::newRow("nested") << QByteArray("a=x\nb=[${a}]\nc=<${b}>") << "c"
                            << "<[x]>" << QStringList();
    QTest::newRow("diamond is no cycle") << QByteArray("a=x\nb=${a}\nc=${a}${b}") << "c"
                                         << "xx" << QStringList();
    QTest::newRow("missing reference is empty") << QByteArray("a=<${none}>") << "a"
                                                << "<>" << QStringList();
    QTest::newRow("empty result is not missing") << QByteArray("a=${none}") << "a"
                                                 << "" << QStringList();
    QTest::newRow("environment") << QByteArray("a=${LOG4QT_TST_SUBST}") << "a"
                                 << "from env" << QStringList();
    QTest::newRow("key before environment")
            << QByteArray("LOG4QT_TST_SUBST=key\na=${LOG4QT_TST_SUBST}") << "a"
            << "key" << QStringList();
    QTest::newRow("other environment not read") << QByteArray("a=<${TST_SUBST_OTHER}>") << "a"
                                                << "<>" << QStringList();
    QTest::newRow("brace before reference") << QByteArray("n=N\na=x}y${n}") << "a"
                                            << "x}yN" << QStringList();
    QTest::newRow("unterminated") << QByteArray("a=INFO, ${x") << "a"
                                  << "INFO, "
                                  << QStringList {
                                             "Missing closing bracket for opening bracket at 6. "
                                             "Invalid subsitution in value INFO, ${x"
                                             + subst};
    QTest::newRow("unterminated after reference")
            << QByteArray("n=N\na=${n}${") << "a"
            << "N"
            << QStringList {"Missing closing bracket for opening bracket at 4. "
                            "Invalid subsitution in value ${n}${"
                            + subst};
    QTest::newRow("self reference")
            << QByteArray("a=<${a}>") << "a"
            << "<>"
            << QStringList {"Cyclic reference to 'a' in substitution of value <${a}>" + subst};
    QTest::newRow("cycle") << QByteArray("a=1${b}\nb=2${a}") << "a"
                           << "12"
                           << QStringList {"Cyclic reference to 'a' in substitution of value 2${a}"
                                           + subst};
}

void tst_OptionConverter::findAndSubst()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QStringList, errors);

    qputenv("LOG4QT_TST_SUBST", "from env");
    qputenv("TST_SUBST_OTHER", "not read");
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    Properties properties;
    properties.load(&buffer);

    const QString actual = OptionConverter::findAndSubst(properties, key);
    QCOMPARE(actual.isNull(), expected.isNull());
    QCOMPARE(actual, expected);
    QCOMPARE(errorTexts(), errors);
}

void tst_OptionConverter::classNameJavaToCpp()
{
    QCOMPARE(OptionConverter::classNameJavaToCpp("org.apache.log4j.ConsoleAppender"),
             QStringLiteral("Log4Qt::ConsoleAppender"));
    QCOMPARE(OptionConverter::classNameJavaToCpp("org.apache.log4j.varia.ListAppender"),
             QStringLiteral("Log4Qt::ListAppender"));
    QCOMPARE(OptionConverter::classNameJavaToCpp("Vor::RollingFileAppender"),
             QStringLiteral("Vor::RollingFileAppender"));
}

QTEST_GUILESS_MAIN(tst_OptionConverter)
#include "tst_optionconverter.moc"
