// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVCOMPRESSION_TOVCOMP_ASNOBODY_H
#define TESTS_TOVCOMPRESSION_TOVCOMP_ASNOBODY_H

// Runs one test function of the running test program again as the account nobody, for what
// only an ordinary account shows (refused owners, devices, closed folders) when the suite runs
// as root.

#include "tovcomp_testsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace TestSupport {

constexpr uid_t NobodyAccount = 65534;

/*
    The test program and the project's libraries copied into dir, made open to everyone, so that
    an account that cannot enter the build tree (below a home or a private temporary folder)
    runs them.
*/
inline bool openCopyOfThisProgram(const QTemporaryDir &dir, QString *program, QString *libraries)
{
    Dl_info info;
    if (!dir.isValid() || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0
        || ::dladdr(reinterpret_cast<const void *>(&TOV::Compress::staticMetaObject), &info) == 0
        || !info.dli_fname)
        return false;
    const QDir built = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir();
    *libraries = dir.filePath(QStringLiteral("lib"));
    *program = dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QDir().mkpath(*libraries)
        || !QFile::copy(QCoreApplication::applicationFilePath(), *program))
        return false;
    // A link is copied as what it names, under the link's name: the names the loader asks for.
    for (const QString &name : built.entryList({QStringLiteral("lib*.so*")}, QDir::Files)) {
        if (!QFile::copy(built.filePath(name), *libraries + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

/*
    Runs \a function of this program ("name", or "name:tag" for one row) as nobody through
    setpriv, with \a extraOptions for setpriv (such as dropped capabilities). False with the
    child's output, or why it could not run, in \a output.
*/
inline bool runAsNobody(const QString &function, QByteArray *output,
                        const QStringList &extraOptions = {})
{
    const QString setpriv = findTool("setpriv");
    QTemporaryDir open;
    QString program;
    QString libraries;
    if (setpriv.isEmpty() || !openCopyOfThisProgram(open, &program, &libraries)) {
        *output = "cannot run the program as nobody: no setpriv, or no copy of it";
        return false;
    }
    QStringList command {"--reuid=" + QString::number(NobodyAccount),
                         "--regid=" + QString::number(NobodyAccount), "--clear-groups"};
    command << extraOptions << findTool("env") << "LD_LIBRARY_PATH=" + libraries;
    // A sanitizer's suppression files lie in the closed source tree as well: copied too.
    for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (!qEnvironmentVariableIsSet(variable))
            continue;
        // Options are separated by ':' or blanks; the copy's are by blanks.
        QStringList options = QString::fromLocal8Bit(qgetenv(variable))
                                      .split(QRegularExpression(QStringLiteral("[: ]")),
                                             Qt::SkipEmptyParts);
        for (QString &option : options) {
            if (!option.startsWith(QLatin1String("suppressions=")))
                continue;
            const QString from = option.mid(int(qstrlen("suppressions=")));
            const QString to = open.filePath(QLatin1String(variable) + QLatin1String(".supp"));
            if (!QFile::copy(from, to)) {
                *output = "cannot copy " + QFile::encodeName(from);
                return false;
            }
            option = QLatin1String("suppressions=") + to;
        }
        command << QLatin1String(variable) + QLatin1Char('=') + options.join(QLatin1Char(' '));
    }
    command << program << function;
    return run(setpriv, command, output);
}

} // namespace TestSupport

#endif // TESTS_TOVCOMPRESSION_TOVCOMP_ASNOBODY_H
