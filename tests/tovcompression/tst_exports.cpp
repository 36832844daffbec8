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

    QProcess process;
    process.start(nm,
                  {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                   QStringLiteral(TOVCOMPRESSION_LIBRARY_FILE)});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);

    // "<address> <type> <demangled name>"; "vtable for TOV::Compress" and the like count too.
    const QRegularExpression symbolLine(QStringLiteral("^\\S+ \\S (.+)$"));
    const QRegularExpression ofCompress(QStringLiteral("^(\\w+ (\\w+ )*for )?TOV::Compress\\b"));
    QStringList own;
    QStringList others;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = symbolLine.match(QString::fromUtf8(line));
        // Symbols of Qt and the standard library instantiated here are not the library's own.
        if (!match.hasMatch() || !match.captured(1).contains(QLatin1String("TOV")))
            continue;
        // AddressSanitizer's one-definition markers are the runtime's, not the library's API.
        if (match.captured(1).startsWith(QLatin1String("__odr_asan")))
            continue;
        (ofCompress.match(match.captured(1)).hasMatch() ? own : others).append(match.captured(1));
    }
    QCOMPARE(others, QStringList());
    QVERIFY(own.contains(QStringLiteral("TOV::Compress::staticMetaObject")));
    QVERIFY(own.contains(QStringLiteral("TOV::Compress::waitForFinished()")));
}

QTEST_GUILESS_MAIN(tst_Exports)
#include "tst_exports.moc"
