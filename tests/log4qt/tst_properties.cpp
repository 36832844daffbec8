// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/properties.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QBuffer>
#include <QtTest>

using namespace Log4Qt;

class tst_Properties : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void load_data();
    void load();
    void warnings_data();
    void warnings();
    void nullDevice();
    void defaults();

private:
    static Properties loaded(const QByteArray &text);
    QStringList warningTexts() const;

    QSharedPointer<ListAppender> m_warnings;
};

Properties tst_Properties::loaded(const QByteArray &text)
{
    QByteArray data = text;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    Properties properties;
    properties.load(&buffer);
    return properties;
}

void tst_Properties::init()
{
    // The internal loggers stop at ERROR by default; the warnings are what these tests read.
    m_warnings.reset(new ListAppender);
    Logger *logger = LogManager::logger("Log4Qt::Properties");
    logger->setLevel(Level::WARN_INT);
    logger->setAdditivity(false);
    logger->addAppender(m_warnings);
}

void tst_Properties::cleanup()
{
    LogManager::resetConfiguration();
    m_warnings.reset();
}

QStringList tst_Properties::warningTexts() const
{
    QStringList texts;
    const QList<LoggingEvent> events = m_warnings->list();
    for (const LoggingEvent &event : events)
        texts << event.message();
    return texts;
}

void tst_Properties::load_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: the key must be missing

    QTest::newRow("equals") << QByteArray("a=1") << "a"
                            << "1";
    QTest::newRow("colon with blanks, trailing blank kept") << QByteArray("b : 2 ") << "b"
                                                            << "2 ";
    QTest::newRow("blank separator") << QByteArray("c 3") << "c"
                                     << "3";
    QTest::newRow("leading blanks") << QByteArray(" \t d=4") << "d"
                                    << "4";
    QTest::newRow("second separator is value") << QByteArray("e==5") << "e"
                                               << "=5";
    QTest::newRow("empty value is not missing") << QByteArray("k=") << "k"
                                                << "";
    QTest::newRow("key alone") << QByteArray("k") << "k"
                               << "";
    QTest::newRow("later duplicate wins") << QByteArray("d=1\nd=2") << "d"
                                          << "2";
    QTest::newRow("keys are case-sensitive") << QByteArray("Key=1") << "key" << QString();
    QTest::newRow("CRLF") << QByteArray("w=1\r\nx=2\r\n") << "w"
                          << "1";
    QTest::newRow("literal UTF-8")
            << QByteArray("v=caf\xc3\xa9") << "v" << QString::fromUtf8("caf\xc3\xa9");

    QTest::newRow("continuation") << QByteArray("f=one\\\n    two") << "f"
                                  << "onetwo";
    QTest::newRow("continuation over three lines") << QByteArray("f=a\\\n b\\\n c") << "f"
                                                   << "abc";
    QTest::newRow("continuation keeps '#'") << QByteArray("f=a\\\n#b") << "f"
                                            << "a#b";
    QTest::newRow("continuation at end of input") << QByteArray("f=end\\") << "f"
                                                  << "end";
    QTest::newRow("empty line ends continuation") << QByteArray("g=x\\\n\nh=y") << "h"
                                                  << "y";
    QTest::newRow("value before ended continuation") << QByteArray("g=x\\\n\nh=y") << "g"
                                                     << "x";
    QTest::newRow("escaped backslash does not continue")
            << QByteArray("path=C:\\\\\nnext=1") << "path"
            << "C:\\";
    QTest::newRow("line after escaped backslash") << QByteArray("path=C:\\\\\nnext=1") << "next"
                                                  << "1";

    QTest::newRow("hash comment") << QByteArray("#i=1") << "#i" << QString();
    QTest::newRow("bang comment") << QByteArray("  !i=1") << "!i" << QString();
    QTest::newRow("comment ending in backslash keeps next line")
            << QByteArray("# comment \\\ni=9") << "i"
            << "9";
    QTest::newRow("bang comment ending in backslash keeps next line")
            << QByteArray("! comment \\\ni=9") << "i"
            << "9";
    QTest::newRow("hash inside key") << QByteArray("f#g=7") << "f#g"
                                     << "7";
    QTest::newRow("bang inside key") << QByteArray("f!g=8") << "f!g"
                                     << "8";
    QTest::newRow("hash in value") << QByteArray("c=#ff0000") << "c"
                                   << "#ff0000";

    QTest::newRow("value escapes") << QByteArray("t=a\\tb\\nc\\rd\\\\e\\\"f\\'g\\ h") << "t"
                                   << "a\tb\nc\rd\\e\"f'g h";
    QTest::newRow("escaped leading blank") << QByteArray("t=\\  x") << "t"
                                           << "  x";
    QTest::newRow("unicode escape")
            << QByteArray("u=\\u00e9x") << "u" << QString::fromUtf8("\xc3\xa9x");
    QTest::newRow("unicode upper-case hex")
            << QByteArray("u=\\u00C9") << "u" << QString::fromUtf8("\xc3\x89");
    QTest::newRow("unicode at most four digits") << QByteArray("u=\\u004142") << "u"
                                                 << "A42";
    QTest::newRow("unicode short") << QByteArray("u=\\u41z") << "u"
                                   << "Az";
    QTest::newRow("unknown escape drops backslash") << QByteArray("w=\\q") << "w"
                                                    << "q";
    QTest::newRow("escaped blank in key") << QByteArray("a\\ b=1") << "a b"
                                          << "1";
    QTest::newRow("escaped colon in key") << QByteArray("a\\:b=2") << "a:b"
                                          << "2";
    QTest::newRow("escaped equals in key") << QByteArray("a\\=b=3") << "a=b"
                                           << "3";
    QTest::newRow("no unicode escape in key") << QByteArray("\\u0041=4") << "u0041"
                                              << "4";
    QTest::newRow("empty key") << QByteArray("=x") << ""
                               << "x";
}

void tst_Properties::load()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const Properties properties = loaded(text);
    const QString actual = properties.property(key);
    QCOMPARE(actual.isNull(), value.isNull());
    QCOMPARE(actual, value);
}

void tst_Properties::warnings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("clean") << QByteArray("a=1\n# c\\q\n") << QStringList();
    QTest::newRow("unknown escape in value, line of property start")
            << QByteArray("\n\na=x\\\n  y\\q")
            << QStringList {
                       "Unknown escape sequence '\\q' in value of property starting at line 3"};
    QTest::newRow("unknown escape in key")
            << QByteArray("a\\tb=1")
            << QStringList {"Unknown escape sequence '\\t' in key of property starting at line 1"};
    QTest::newRow("no key") << QByteArray(
            "a=1\n=x") << QStringList {"Found value with no key in property starting at line 2"};
}

void tst_Properties::warnings()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);

    loaded(text);
    QCOMPARE(warningTexts(), expected);
}

void tst_Properties::nullDevice()
{
    Properties properties;
    properties.load(static_cast<QIODevice *>(nullptr));
    QVERIFY(properties.isEmpty());
    QCOMPARE(warningTexts(), QStringList {"No device specified for load."});
}

void tst_Properties::defaults()
{
    Properties defaults = loaded("a=default\nb=only default\nempty=");
    Properties properties = loaded("a=own\nc=3");
    properties.setDefaultProperties(&defaults);

    QCOMPARE(properties.property("a"), QStringLiteral("own"));
    QCOMPARE(properties.property("b"), QStringLiteral("only default"));
    QVERIFY(properties.property("missing").isNull());
    QVERIFY(!properties.property("empty").isNull());
    QCOMPARE(properties.property("missing", "fallback"), QStringLiteral("fallback"));
    QCOMPARE(properties.property("empty", "fallback"), QString());

    QStringList names = properties.propertyNames();
    names.sort();
    QCOMPARE(names, (QStringList {"a", "b", "c", "empty"}));
}

QTEST_GUILESS_MAIN(tst_Properties)
#include "tst_properties.moc"
