// SPDX-License-Identifier: BSD-3-Clause
#ifndef BENCH_QUIETROOTLOGGER_H
#define BENCH_QUIETROOTLOGGER_H

#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

// The root logger as an application would run it: WARN and worse enabled, written nowhere. Its
// property file lives in dir, which must outlive the logger's watch.
inline bool createQuietRootLogger(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("bench.props"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("log4j.rootLogger=WARN, N\n"
               "log4j.appender.N=org.apache.log4j.varia.NullAppender\n");
    file.close();
    TOV::TOVLoggerBootstrap::createTOVRootLogger(path, false, QString(), true);
    return true;
}

#endif // BENCH_QUIETROOTLOGGER_H
