// SPDX-License-Identifier: BSD-3-Clause
#include "recordinglogger.h"

#include <TOVLogger/ITOVLogger.h>

#include <QtTest>

#include <functional>

using TOV::LogLevel;

Q_DECLARE_METATYPE(std::function<void(TOV::ITOVLogger *)>)
Q_DECLARE_METATYPE(TOV::LogLevel)

class tst_LogStreamHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageText_data();
    void messageText();
    void location();
    void macroLevels_data();
    void macroLevels();
    void disabledSkipsOperands();
    void unbracedIfElse();
    void directHelperIgnoresThreshold();
};

using Statement = std::function<void(TOV::ITOVLogger *)>;

void tst_LogStreamHelper::messageText_data()
{
    QTest::addColumn<bool>("noSpace");
    QTest::addColumn<Statement>("statement");
    QTest::addColumn<QByteArray>("expected");

    const Statement one = [](TOV::ITOVLogger *l) { TOV_LOG_DEBUG(l) << "c_tor"; };
    const Statement three = [](TOV::ITOVLogger *l) { TOV_LOG_DEBUG(l) << "size" << 42 << "B"; };
    QTest::newRow("one item") << true << one << QByteArray("c_tor");
    QTest::newRow("one item, spaced") << false << one << QByteArray("c_tor ");
    QTest::newRow("three items") << true << three << QByteArray("size42B");
    QTest::newRow("three items, spaced") << false << three << QByteArray("size 42 B ");
    QTest::newRow("bool as digits")
            << true << Statement([](TOV::ITOVLogger *l) { TOV_LOG_DEBUG(l) << true << false; })
            << QByteArray("10");
    QTest::newRow("long long, no grouping") << true << Statement([](TOV::ITOVLogger *l) {
        TOV_LOG_DEBUG(l) << -9007199254740993LL;
    }) << QByteArray("-9007199254740993");
    QTest::newRow("char pointer up to NUL") << true << Statement([](TOV::ITOVLogger *l) {
        const char *text = "abc\0def";
        TOV_LOG_DEBUG(l) << text;
    }) << QByteArray("abc");
    QTest::newRow("QString as UTF-8") << true << Statement([](TOV::ITOVLogger *l) {
        TOV_LOG_DEBUG(l) << QStringLiteral("Gr\u00fc\u00dfe \u20ac");
    })
                                      << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                    "e \xe2\x82\xac");
    QTest::newRow("QString, spaced") << false << Statement([](TOV::ITOVLogger *l) {
        TOV_LOG_DEBUG(l) << QStringLiteral("x") << 1;
    }) << QByteArray("x 1 ");
    QTest::newRow("no items") << true << Statement([](TOV::ITOVLogger *l) { TOV_LOG_DEBUG(l); })
                              << QByteArray();
}

void tst_LogStreamHelper::messageText()
{
    QFETCH(bool, noSpace);
    QFETCH(Statement, statement);
    QFETCH(QByteArray, expected);

    RecordingLogger logger;
    logger.setNoSpace(noSpace);
    statement(&logger);

    QCOMPARE(logger.calls.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(logger.calls[0].message), expected);
    QCOMPARE(logger.calls[0].level, LogLevel::Debug);
}

void tst_LogStreamHelper::location()
{
    RecordingLogger logger;
    const int line = __LINE__ + 1;
    TOV_LOG_DEBUG(&logger) << "c_tor";

    QCOMPARE(logger.calls.size(), std::size_t(1));
    const RecordingLogger::Call &call = logger.calls[0];
    QCOMPARE(call.level, LogLevel::Debug);
    QCOMPARE(call.file, __FILE__);
    QCOMPARE(call.line, line);
    QCOMPARE(call.function, Q_FUNC_INFO);
}

void tst_LogStreamHelper::macroLevels_data()
{
    QTest::addColumn<LogLevel>("threshold");
    QTest::addColumn<QList<int>>("expected");

    const QList<int> all {64, 96, 128, 150, 182, 214};
    QTest::newRow("trace") << LogLevel::Trace << all;
    QTest::newRow("debug") << LogLevel::Debug << all.mid(1);
    QTest::newRow("info") << LogLevel::Info << all.mid(2);
    QTest::newRow("warning") << LogLevel::Warning << all.mid(3);
    QTest::newRow("error") << LogLevel::Error << all.mid(4);
    QTest::newRow("fatal") << LogLevel::Fatal << all.mid(5);
}

// Each macro asks its own level and passes the same level on.
void tst_LogStreamHelper::macroLevels()
{
    QFETCH(LogLevel, threshold);
    QFETCH(QList<int>, expected);

    RecordingLogger logger(threshold);
    TOV_LOG_TRACE(&logger) << "t";
    TOV_LOG_DEBUG(&logger) << "d";
    TOV_LOG_INFO(&logger) << "i";
    TOV_LOG_WARNING(&logger) << "w";
    TOV_LOG_ERROR(&logger) << "e";
    TOV_LOG_FATAL(&logger) << "f";

    QList<int> levels;
    for (const RecordingLogger::Call &call : logger.calls)
        levels.append(static_cast<int>(call.level));
    QCOMPARE(levels, expected);
}

void tst_LogStreamHelper::disabledSkipsOperands()
{
    RecordingLogger logger(LogLevel::Info);
    int evaluated = 0;
    const auto operand = [&evaluated] { return ++evaluated; };
    int loggerEvaluated = 0;
    const auto loggerExpression = [&] {
        ++loggerEvaluated;
        return &logger;
    };

    TOV_LOG_DEBUG(loggerExpression()) << operand() << operand();
    QCOMPARE(evaluated, 0);
    QVERIFY(logger.calls.empty());

    TOV_LOG_INFO(loggerExpression()) << operand();
    QCOMPARE(evaluated, 1);
    QCOMPARE(logger.calls.size(), std::size_t(1));
    // The logger expression is evaluated once per statement, not once per use.
    QCOMPARE(loggerEvaluated, 2);
}

void tst_LogStreamHelper::unbracedIfElse()
{
    int elseTaken = 0;
    for (bool condition : {true, false}) {
        for (TOV::LogLevel threshold : {LogLevel::Debug, LogLevel::Error}) {
            RecordingLogger l(threshold);
            if (condition)
                TOV_LOG_INFO(&l) << "then";
            else
                ++elseTaken;
            // The else belongs to the outer if, whatever the level says.
            QCOMPARE(elseTaken, condition ? 0 : (threshold == LogLevel::Debug ? 1 : 2));
            QCOMPARE(l.calls.size(), std::size_t(condition && threshold == LogLevel::Debug));
        }
    }
}

void tst_LogStreamHelper::directHelperIgnoresThreshold()
{
    RecordingLogger logger(LogLevel::Fatal);
    TOV::LogStreamHelper(&logger, LogLevel::Trace, 7, "file.cpp", nullptr) << "direct";

    QCOMPARE(logger.calls.size(), std::size_t(1));
    QCOMPARE(logger.calls[0].level, LogLevel::Trace);
    QCOMPARE(logger.calls[0].message, std::string("direct"));
    QCOMPARE(logger.calls[0].line, 7);
    QVERIFY(!logger.calls[0].function);
}

QTEST_GUILESS_MAIN(tst_LogStreamHelper)
#include "tst_logstreamhelper.moc"
