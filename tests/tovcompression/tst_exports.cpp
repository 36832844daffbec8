// SPDX-License-Identifier: BSD-3-Clause
#include "../exportedsymbols.h"

#include <QtTest>

// Checks the dynamic symbol table of libtovcompression: of its own symbols it exports only
// those of TOV::Compress; the codec inside stays hidden.
class tst_Exports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyCompress();
};

void tst_Exports::onlyCompress()
{
    const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
    if (nm.isEmpty())
        QSKIP("nm is not installed");
    QString error;
    const QList<TestSupport::ExportedSymbol> symbols =
            TestSupport::exportedSymbols(nm, QStringLiteral(TOVCOMPRESSION_LIBRARY_FILE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // "vtable for TOV::Compress" and the like count too.
    const QRegularExpression ofCompress(QStringLiteral("^(\\w+ (\\w+ )*for )?TOV::Compress\\b"));
    QStringList own;
    QStringList others;
    for (const TestSupport::ExportedSymbol &symbol : symbols)
        (ofCompress.match(symbol.name).hasMatch() ? own : others).append(symbol.name);
    QCOMPARE(others, QStringList());
    QVERIFY(own.contains(QStringLiteral("TOV::Compress::staticMetaObject")));
    QVERIFY(own.contains(QStringLiteral("TOV::Compress::waitForFinished()")));
}

QTEST_GUILESS_MAIN(tst_Exports)
#include "tst_exports.moc"
