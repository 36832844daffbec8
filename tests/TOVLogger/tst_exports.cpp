#include <QtTest>

// Checks the dynamic symbol table of libTOVLogger: of its own symbols it exports exactly the
// five entry points, no class, no data.
class tst_Exports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownSymbols();
};

void tst_Exports::ownSymbols()
{
    const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
    if (nm.isEmpty())
        QSKIP("nm is not installed");

    QProcess process;
    process.start(nm,
                  {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                   QStringLiteral(TOVLOGGER_LIBRARY_FILE)});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);

    // "<address> <type> <demangled name>"
    const QRegularExpression symbolLine(QStringLiteral("^\\S+ (\\S) (.+)$"));
    QStringList functions;
    QStringList data;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = symbolLine.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        QString name = match.captured(2);
        // Symbols of Qt and the standard library instantiated here are not the library's own.
        if (!name.contains(QLatin1String("TOV")))
            continue;
        name.remove(QLatin1String("[abi:cxx11]"));
        const QChar type = match.captured(1).at(0).toUpper();
        if (type == QLatin1Char('T') || type == QLatin1Char('W') || type == QLatin1Char('I'))
            functions.append(name);
        else
            data.append(name);
    }
    functions.sort();
    data.sort();

    const QStringList expectedFunctions {
            QStringLiteral("TOV::TOVLoggerBootstrap::createTOVRootLogger(QString const&, bool, "
                           "QString const&, bool)"),
            QStringLiteral("TOV::TOVLoggerBootstrap::getTOVRootLogger()"),
            QStringLiteral("TOV::TOVLoggerHelper::hexDumpHelper(TOV::ITOVLogger&, TOV::LogLevel, "
                           "void const*, unsigned int)"),
            QStringLiteral("TOV::getMemoryData()"),
            QStringLiteral("TOV::getMemoryLogger()"),
    };
    QCOMPARE(functions, expectedFunctions);

    QCOMPARE(data, QStringList());
}

QTEST_GUILESS_MAIN(tst_Exports)
#include "tst_exports.moc"
