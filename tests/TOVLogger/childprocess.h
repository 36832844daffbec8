// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVLOGGER_CHILDPROCESS_H
#define TESTS_TOVLOGGER_CHILDPROCESS_H

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

// A test program runs itself again as a child process for cases that need a fresh process (no
// root logger yet) or that end the process. The child finds its mode in the environment and, in
// initTestCase(), runs that case instead of the tests.
namespace ChildProcess {

constexpr char ModeVariable[] = "TOVLOGGER_TEST_CHILD";
constexpr char ReportVariable[] = "TOVLOGGER_TEST_REPORT";
constexpr char ReportFileName[] = "child-report.ini";
// Generous: a loaded machine or a sanitizer build starts slowly.
constexpr int TimeoutMs = 60000;

//! The mode this process was started in; empty in the test process itself.
inline QByteArray mode()
{
    return qgetenv(ModeVariable);
}

//! In the child: hands \a facts to the parent (Result::report). Call it before exiting.
inline void report(const QVariantMap &facts)
{
    QSettings settings(qEnvironmentVariable(ReportVariable), QSettings::IniFormat);
    for (auto it = facts.cbegin(); it != facts.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // std::exit() runs no destructors.
    settings.sync();
}

struct Result
{
    bool finished = false; // false: it did not start, or did not end in time
    QString errorString;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QVariantMap report; // what the child passed to report(); empty when it did not
};

/*!
 * Runs \a program (this test program unless given) in \a mode, in \a workDir and with
 * \a variables added to the environment, and waits until it ends. The child's report is kept
 * in a folder of its own, not in \a workDir: a case may leave that file system full.
 */
inline Result run(const QString &mode, const QString &workDir,
                  const QProcessEnvironment &variables = QProcessEnvironment(),
                  const QString &program = QCoreApplication::applicationFilePath())
{
    const QTemporaryDir reportDir;
    const QString reportFile = reportDir.filePath(QLatin1String(ReportFileName));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ModeVariable), mode);
    environment.insert(QString::fromLatin1(ReportVariable), reportFile);
    const QStringList keys = variables.keys();
    for (const QString &key : keys)
        environment.insert(key, variables.value(key));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workDir);
    process.start(program, {});

    Result result;
    result.finished = process.waitForFinished(TimeoutMs);
    result.errorString = process.errorString();
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    if (QFile::exists(reportFile)) {
        const QSettings settings(reportFile, QSettings::IniFormat);
        const QStringList reported = settings.allKeys();
        for (const QString &key : reported)
            result.report.insert(key, settings.value(key));
    }
    return result;
}

} // namespace ChildProcess

#endif // TESTS_TOVLOGGER_CHILDPROCESS_H
