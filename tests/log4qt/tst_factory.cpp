// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/factory.h>
#include <log4qt/layout.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QtTest>

using namespace Log4Qt;

namespace {

class TestAppender : public ListAppender
{
    Q_OBJECT
};

Appender *createTestAppender()
{
    return new TestAppender;
}

} // namespace

class tst_Factory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void create_data();
    void create();
    void registration();
    void setObjectProperty_data();
    void setObjectProperty();
    void setObjectPropertyNullObject();

private:
    QStringList messages(Level minimum) const;

    QSharedPointer<ListAppender> m_log;
};

void tst_Factory::init()
{
    m_log.reset(new ListAppender);
    Logger *logger = LogManager::logLogger();
    logger->setLevel(Level::WARN_INT);
    logger->addAppender(m_log);
}

void tst_Factory::cleanup()
{
    LogManager::resetConfiguration();
    m_log.reset();
}

QStringList tst_Factory::messages(Level minimum) const
{
    QStringList texts;
    const QList<LoggingEvent> events = m_log->list();
    for (const LoggingEvent &event : events) {
        if (event.level() >= minimum)
            texts << event.message();
    }
    return texts;
}

void tst_Factory::create_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("expected"); // empty: not created

    const char *const appenders[] = {"ConsoleAppender", "FileAppender", "RollingFileAppender",
                                     "DailyRollingFileAppender"};
    for (const char *name : appenders) {
        QTest::addRow("java %s", name) << QStringLiteral("org.apache.log4j.%1").arg(name)
                                       << QStringLiteral("Log4Qt::%1").arg(name);
        QTest::addRow("cpp %s", name)
                << QStringLiteral("Log4Qt::%1").arg(name) << QStringLiteral("Log4Qt::%1").arg(name);
    }
    const char *const varia[] = {"ListAppender",      "NullAppender",     "DenyAllFilter",
                                 "LevelMatchFilter",  "LevelRangeFilter", "StringMatchFilter"};
    for (const char *name : varia) {
        QTest::addRow("java varia %s", name)
                << QStringLiteral("org.apache.log4j.varia.%1").arg(name)
                << QStringLiteral("Log4Qt::%1").arg(name);
        QTest::addRow("cpp %s", name)
                << QStringLiteral("Log4Qt::%1").arg(name) << QStringLiteral("Log4Qt::%1").arg(name);
    }
    const char *const layouts[] = {"PatternLayout", "SimpleLayout", "TTCCLayout"};
    for (const char *name : layouts) {
        QTest::addRow("java %s", name) << QStringLiteral("org.apache.log4j.%1").arg(name)
                                       << QStringLiteral("Log4Qt::%1").arg(name);
        QTest::addRow("cpp %s", name)
                << QStringLiteral("Log4Qt::%1").arg(name) << QStringLiteral("Log4Qt::%1").arg(name);
    }
    QTest::newRow("varia without package") << "org.apache.log4j.ListAppender"
                                           << "";
    QTest::newRow("wrong case") << "org.apache.log4j.consoleappender"
                                << "";
    QTest::newRow("trailing blank") << "org.apache.log4j.ConsoleAppender "
                                    << "";
}

void tst_Factory::create()
{
    QFETCH(QString, className);
    QFETCH(QString, expected);

    QScopedPointer<QObject> object;
    if (className.endsWith(QLatin1String("Layout")))
        object.reset(Factory::createLayout(className));
    else if (className.endsWith(QLatin1String("Filter")))
        object.reset(Factory::createFilter(className));
    else
        object.reset(Factory::createAppender(className));

    if (expected.isEmpty()) {
        QVERIFY(!object);
        QCOMPARE(
                messages(Level::WARN_INT),
                QStringList {QStringLiteral("Request for the creation of Appender with class '%1', "
                                            "which is not registered")
                                     .arg(className)});
    } else {
        QVERIFY(object);
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), expected);
        QVERIFY(messages(Level::WARN_INT).isEmpty());
    }
}

void tst_Factory::registration()
{
    const QString name = QStringLiteral("Tst::TestAppender");
    QVERIFY(!Factory::registeredAppenders().contains(name));

    Factory::registerAppender(name, &createTestAppender);
    QVERIFY(Factory::registeredAppenders().contains(name));
    QScopedPointer<Appender> appender(Factory::createAppender(name));
    QVERIFY(qobject_cast<TestAppender *>(appender.data()));

    Factory::unregisterAppender(name);
    QVERIFY(!Factory::registeredAppenders().contains(name));
    QVERIFY(!Factory::createAppender(name));

    m_log->clearList();
    Factory::unregisterAppender(name);
    Factory::registerAppender(QString(), &createTestAppender);
    Factory::registerLayout(QString(), nullptr);
    QCOMPARE(messages(Level::WARN_INT),
             (QStringList {"Request to unregister not registered Appender factory function for "
                           "class 'Tst::TestAppender'",
                           "Registering Appender factory function with empty class name",
                           "Registering Layout factory function with empty class name"}));
    QVERIFY(!Factory::registeredAppenders().contains(QString()));
}

void tst_Factory::setObjectProperty_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack"); // property to read after the call
    QTest::addColumn<QString>("expected"); // its value as text
    QTest::addColumn<QStringList>("errors");

    const QString list = QStringLiteral("Log4Qt::ListAppender");
    const QString propertyError =
            QStringLiteral("Unable to set property value on object "
                           "(Log4Qt::Factory::CONFIGURATOR_PROPERTY_ERROR, 28): ");

    QTest::newRow("int") << list << "maxCount"
                         << " 5 "
                         << "maxCount"
                         << "5" << QStringList();
    QTest::newRow("first letter lowered") << list << "MaxCount"
                                          << "6"
                                          << "maxCount"
                                          << "6" << QStringList();
    QTest::newRow("bool") << list << "ConfiguratorList"
                          << "TRUE"
                          << "configuratorList"
                          << "true" << QStringList();
    QTest::newRow("level") << list << "Threshold"
                           << " warn "
                           << "threshold"
                           << "WARN" << QStringList();
    QTest::newRow("string keeps blanks") << "Log4Qt::PatternLayout"
                                         << "ConversionPattern"
                                         << "%m %n "
                                         << "conversionPattern"
                                         << "%m %n " << QStringList();
    QTest::newRow("encoding") << "Log4Qt::ConsoleAppender"
                              << "Encoding"
                              << "UTF-16LE"
                              << "encoding" << QString::number(int(QStringConverter::Utf16LE))
                              << QStringList();
    QTest::newRow("log4j's Append") << "Log4Qt::FileAppender"
                                    << "Append"
                                    << "true"
                                    << "appendFile"
                                    << "true" << QStringList();
    QTest::newRow("filter level") << "Log4Qt::LevelRangeFilter"
                                  << "LevelMin"
                                  << " info "
                                  << "levelMin"
                                  << "INFO" << QStringList();
    QTest::newRow("filter text") << "Log4Qt::StringMatchFilter"
                                 << "StringToMatch"
                                 << "disk "
                                 << "stringToMatch"
                                 << "disk " << QStringList();
    QTest::newRow("date pattern") << "Log4Qt::DailyRollingFileAppender"
                                  << "DatePattern"
                                  << "'.'yyyy-MM"
                                  << "datePattern"
                                  << "'.'yyyy-MM" << QStringList();
    QTest::newRow("only the first letter is folded")
            << list << "MAXCOUNT"
            << "5"
            << "maxCount"
            << "0"
            << QStringList {propertyError
                            + "Property 'mAXCOUNT' does not exist in class 'Log4Qt::ListAppender' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("read-only")
            << list << "isActive"
            << "false"
            << "isActive"
            << "true"
            << QStringList {propertyError
                            + "Property 'isActive' is not writable in class 'Log4Qt::ListAppender' "
                              "(Log4Qt::Factory)"};
    QTest::newRow("empty name") << list << ""
                                << "1"
                                << "maxCount"
                                << "0"
                                << QStringList {propertyError
                                                + "Invalid empty property name (Log4Qt::Factory)"};
    QTest::newRow("bad value keeps property")
            << list << "maxCount"
            << "many"
            << "maxCount"
            << "0"
            << QStringList {"Invalid option string 'many' for an integer "
                            "(Log4Qt::OptionConverter::CONFIGURATOR_INVALID_OPTION_ERROR, 23)"};
    QTest::newRow("unconvertible type")
            << "Log4Qt::RollingFileAppender"
            << "maximumFileSize"
            << "10"
            << "maximumFileSize"
            << "10485760"
            << QStringList {"Cannot convert to type 'qlonglong' for property 'maximumFileSize' on "
                            "object "
                            "of class 'Log4Qt::RollingFileAppender' "
                            "(Log4Qt::Factory::CONFIGURATOR_UNKNOWN_TYPE_ERROR, 29)"};
}

void tst_Factory::setObjectProperty()
{
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    QFETCH(QString, expected);
    QFETCH(QStringList, errors);

    QScopedPointer<QObject> object;
    if (className.endsWith(QLatin1String("Layout")))
        object.reset(Factory::createLayout(className));
    else if (className.endsWith(QLatin1String("Filter")))
        object.reset(Factory::createFilter(className));
    else
        object.reset(Factory::createAppender(className));
    QVERIFY(object);

    Factory::setObjectProperty(object.data(), property, value);
    const QVariant actual = object->property(readBack.toLatin1().constData());
    const QString text = actual.metaType() == QMetaType::fromType<Level>()
            ? actual.value<Level>().toString()
            : actual.metaType() == QMetaType::fromType<QStringConverter::Encoding>()
            ? QString::number(int(actual.value<QStringConverter::Encoding>()))
            : actual.toString();
    QCOMPARE(text, expected);
    QCOMPARE(messages(Level::ERROR_INT), errors);
}

void tst_Factory::setObjectPropertyNullObject()
{
    Factory::setObjectProperty(nullptr, QStringLiteral("name"), QStringLiteral("x"));
    QCOMPARE(messages(Level::ERROR_INT),
             QStringList {"Unable to set property value on object "
                          "(Log4Qt::Factory::CONFIGURATOR_PROPERTY_ERROR, 28): "
                          "Invalid null object pointer (Log4Qt::Factory)"});
}

QTEST_GUILESS_MAIN(tst_Factory)
#include "tst_factory.moc"
