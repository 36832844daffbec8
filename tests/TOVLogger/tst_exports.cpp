// SPDX-License-Identifier: BSD-3-Clause
#include "../exportedsymbols.h"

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
    QString error;
    const QList<TestSupport::ExportedSymbol> symbols =
            TestSupport::exportedSymbols(nm, QStringLiteral(TOVLOGGER_LIBRARY_FILE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList functions;
    QStringList data;
    for (const TestSupport::ExportedSymbol &symbol : symbols)
        (symbol.isCode() ? functions : data).append(symbol.name);
    functions.sort();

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
