// SPDX-License-Identifier: BSD-3-Clause
#include "recordinglogger.h"

#include <TOVLogger/TOVLoggerBootstrap.h>
#include <TOVLogger/TOVLoggerHelper.h>
#include <TOVLogger/TOVLoggerMemory_p.h>

#include <QtTest>

using TOV::LogLevel;

Q_DECLARE_METATYPE(LogLevel)

class tst_TOVLoggerHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void hexDump_data();
    void hexDump();
    void hexDumpLogsNothing_data();
    void hexDumpLogsNothing();

    void parseLine_data();
    void parseLine();
    void memoryValueFromFile_data();
    void memoryValueFromFile();
    void memoryData();
    void memoryLogger();

private:
    QTemporaryDir m_dir;
};

void tst_TOVLoggerHelper::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(TOV::TOVLoggerBootstrap::createTOVRootLogger(QString(), false, QString(), true));
}

void tst_TOVLoggerHelper::hexDump_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("Hello") << QByteArray("Hello") << QStringList {"00000000 48 65 6C 6C 6F"};
    QTest::newRow("one byte") << QByteArray("\x0a", 1) << QStringList {"00000000 0A"};
    QTest::newRow("exactly one line") << QByteArray::fromHex("00010aff7f8090fe")
                                      << QStringList {"00000000 00 01 0A FF 7F 80 90 FE"};
    QTest::newRow("two full lines")
            << QByteArray("0123456789abcdef")
            << QStringList {"00000000 30 31 32 33 34 35 36 37", "00000008 38 39 61 62 63 64 65 66"};
    QTest::newRow("partial last line")
            << QByteArray("Ok\n456789Ok\n")
            << QStringList {"00000000 4F 6B 0A 34 35 36 37 38", "00000008 39 4F 6B 0A"};
    QByteArray big(4097, '\xff');
    QTest::newRow("offset 4096") << big << QStringList {"00001000 FF"};
}

void tst_TOVLoggerHelper::hexDump()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, lines);

    RecordingLogger logger(LogLevel::Info);
    TOV::TOVLoggerHelper::hexDumpHelper(logger, LogLevel::Warning, data.constData(),
                                        static_cast<unsigned int>(data.size()));

    QCOMPARE(logger.calls.size(), std::size_t((data.size() + 7) / 8));
    // Long dumps: compare the tail, where the last offsets are.
    const std::size_t first = logger.calls.size() - std::size_t(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const RecordingLogger::Call &call = logger.calls[first + std::size_t(i)];
        QCOMPARE(QString::fromStdString(call.message), lines[i]);
        QCOMPARE(call.level, LogLevel::Warning);
        QVERIFY(call.file && QByteArray(call.file).endsWith("TOVLogger.cpp"));
        QVERIFY(call.line > 0);
        QVERIFY(!call.function);
    }
}

void tst_TOVLoggerHelper::hexDumpLogsNothing_data()
{
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<unsigned int>("size");
    QTest::addColumn<LogLevel>("level");

    QTest::newRow("size 0") << false << 0u << LogLevel::Error;
    QTest::newRow("null data") << true << 8u << LogLevel::Error;
    QTest::newRow("disabled level") << false << 8u << LogLevel::Debug;
}

void tst_TOVLoggerHelper::hexDumpLogsNothing()
{
    QFETCH(bool, nullData);
    QFETCH(unsigned int, size);
    QFETCH(LogLevel, level);

    const char bytes[8] = {};
    RecordingLogger logger(LogLevel::Info);
    TOV::TOVLoggerHelper::hexDumpHelper(logger, level, nullData ? nullptr : bytes, size);
    QVERIFY(logger.calls.empty());
}

void tst_TOVLoggerHelper::parseLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");

    QTest::newRow("status line") << QByteArray("VmRSS:\t    5124 kB\n") << 5124;
    QTest::newRow("no unit") << QByteArray("VmRSS: 77") << 77;
    QTest::newRow("no digits") << QByteArray("VmRSS:\t kB\n") << -1;
    QTest::newRow("tag only") << QByteArray("VmRSS:") << -1;
}

void tst_TOVLoggerHelper::parseLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    QCOMPARE(TOV::parseLine(line.data()), value);
}

void tst_TOVLoggerHelper::memoryValueFromFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("value");

    QTest::newRow("normal") << QByteArray("Name:\tx\nVmPeak:\t  9000 kB\nVmRSS:\t  4321 kB\n"
                                          "RssAnon:\t 1 kB\n")
                            << 4321;
    QTest::newRow("no VmRSS line") << QByteArray("Name:\tx\nVmPeak:\t  9000 kB\n") << -1;
    // A line longer than the read buffer arrives in pieces; none of them starts with the tag.
    QTest::newRow("long line before") << "Groups:\t" + QByteArray(300, '1') + "\nVmRSS:\t 12 kB\n"
                                      << 12;
}

void tst_TOVLoggerHelper::memoryValueFromFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, value);

    const QString fileName = m_dir.filePath(QStringLiteral("status"));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QCOMPARE(TOV::getMemoryValue(QFile::encodeName(fileName).constData()), value);
    QCOMPARE(TOV::getMemoryValue(QFile::encodeName(m_dir.filePath("missing")).constData()), -1);
}

void tst_TOVLoggerHelper::memoryData()
{
    const QString text = QString::fromStdString(TOV::getMemoryData());
    const QRegularExpression format(QStringLiteral("^VmRSS: (\\d+) kB #$"));
    const QRegularExpressionMatch match = format.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QVERIFY(match.captured(1).toInt() > 0);
}

void tst_TOVLoggerHelper::memoryLogger()
{
    TOV::ITOVLogger *logger = TOV::getMemoryLogger();
    QVERIFY(logger);
    QCOMPARE(TOV::getMemoryLogger(), logger);
    QCOMPARE(logger->getLoggerName(), std::string("memorystate"));
    QCOMPARE(TOV::TOVLoggerBootstrap::getTOVRootLogger()->getTOVLogger("memorystate"), logger);
}

QTEST_GUILESS_MAIN(tst_TOVLoggerHelper)
#include "tst_tovloggerhelper.moc"
