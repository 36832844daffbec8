// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOV_TESTS_EXPORTEDSYMBOLS_H
#define TOV_TESTS_EXPORTEDSYMBOLS_H

// The dynamic symbols a shared library of ours defines, for the tests that check what each
// library exports.

#include <QtCore/QList>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>

namespace TestSupport {

struct ExportedSymbol
{
    QChar type; // nm's letter, upper case: T, W and I are code
    QString name; // demangled, without ABI tags

    bool isCode() const { return type == u'T' || type == u'W' || type == u'I'; }
};

/*
    The symbols that libraryFile defines in its dynamic table and that name TOV, as `nm -D`
    (found at nm) lists them. Symbols of Qt and the standard library instantiated in the library
    and AddressSanitizer's one-definition markers are not the library's own and are left out.
    On failure, an empty list and the reason in *error.
*/
inline QList<ExportedSymbol> exportedSymbols(const QString &nm, const QString &libraryFile,
                                             QString *error)
{
    QProcess process;
    process.start(nm, {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                       libraryFile});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("nm failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    // "<address> <type> <demangled name>"
    static const QRegularExpression symbolLine(QStringLiteral("^\\S+ (\\S) (.+)$"));
    QList<ExportedSymbol> symbols;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = symbolLine.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        QString name = match.captured(2);
        if (!name.contains(QLatin1String("TOV")) || name.startsWith(QLatin1String("__odr_asan")))
            continue;
        name.remove(QLatin1String("[abi:cxx11]"));
        symbols.append({match.captured(1).at(0).toUpper(), name});
    }
    return symbols;
}

} // namespace TestSupport

#endif // TOV_TESTS_EXPORTEDSYMBOLS_H
