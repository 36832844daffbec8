// SPDX-License-Identifier: BSD-3-Clause
// Cost of the logging library over its back end. One measurement per process run:
//   disabled <statements>                        ns per disabled statement (tov, log4qt, log4cxx)
//   tov|log4qt|log4cxx <threads> <per thread> <file>
//                                                enabled messages/s into a rolling file
#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/TOVLoggerBootstrap.h>

#include <log4qt/logger.h>
#include <log4qt/patternlayout.h>
#include <log4qt/rollingfileappender.h>

#include "../benchtimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#ifdef TOV_HAVE_LOG4CXX
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/rollingfileappender.h>
#endif

namespace {

const char *const Pattern = "%d %-5p %c |#| %m (%.50F:%L) %n";
// Large enough that no roll-over happens during a run: the size check is measured, not renames.
const char *const MaxFileSize = "1GB";

template <typename Body>
double nanosecondsPerCall(long long calls, Body body)
{
    QElapsedTimer timer;
    timer.start();
    for (long long i = 0; i < calls; ++i)
        body(i);
    return double(timer.nsecsElapsed()) / double(calls);
}

TOV::ITOVLogger *createRoot(const QString &configFile)
{
    return TOV::TOVLoggerBootstrap::createTOVRootLogger(configFile, false, QString(), true);
}

double runTov(const QString &file, int threads, int perThread)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("bench.props"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly))
        return 0;
    out.write(QStringLiteral("log4j.rootLogger=INFO, R\n"
                             "log4j.appender.R=Vor::RollingFileAppender\n"
                             "log4j.appender.R.File=%1\n"
                             "log4j.appender.R.AppendFile=false\n"
                             "log4j.appender.R.MaxFileSize=%2\n"
                             "log4j.appender.R.MaxBackupIndex=1\n"
                             "log4j.appender.R.layout=org.apache.log4j.PatternLayout\n"
                             "log4j.appender.R.layout.ConversionPattern=%3\n")
                      .arg(file, QLatin1String(MaxFileSize), QLatin1String(Pattern))
                      .toUtf8());
    out.close();
    TOV::ITOVLogger *logger = createRoot(config)->getTOVLogger("bench.tov");
    return messagesPerSecond(threads, perThread,
                             [logger](int i) { TOV_LOG_INFO(logger) << "message number " << i; });
}

double runLog4Qt(const QString &file, int threads, int perThread)
{
    auto layout = Log4Qt::LayoutSharedPtr(new Log4Qt::PatternLayout(QString::fromLatin1(Pattern)));
    auto *appender = new Log4Qt::RollingFileAppender(layout, file, false);
    appender->setMaxFileSize(QLatin1String(MaxFileSize));
    appender->activateOptions();
    Log4Qt::Logger *logger = Log4Qt::Logger::logger("bench.log4qt");
    logger->setAdditivity(false);
    logger->addAppender(Log4Qt::AppenderSharedPtr(appender));
    logger->setLevel(Log4Qt::Level::INFO_INT);
    const double rate = messagesPerSecond(threads, perThread, [logger](int i) {
        logger->logWithLocation(Log4Qt::Level::INFO_INT, __FILE__, __LINE__, Q_FUNC_INFO,
                                QStringLiteral("message number %1").arg(i));
    });
    logger->removeAllAppenders();
    return rate;
}

#ifdef TOV_HAVE_LOG4CXX
log4cxx::LoggerPtr log4cxxLogger(const QString &file)
{
    using namespace log4cxx;
    LayoutPtr layout(new PatternLayout(Pattern));
    auto appender = std::make_shared<rolling::RollingFileAppender>();
    appender->setLayout(layout);
    appender->setFile(file.toStdString());
    appender->setAppend(false);
    appender->setMaxFileSize(MaxFileSize);
    appender->setMaxBackupIndex(1);
    helpers::Pool pool;
    appender->activateOptions(pool);
    LoggerPtr logger = Logger::getLogger("bench.log4cxx");
    logger->setAdditivity(false);
    logger->addAppender(appender);
    logger->setLevel(Level::getInfo());
    return logger;
}

double runLog4cxx(const QString &file, int threads, int perThread)
{
    log4cxx::LoggerPtr logger = log4cxxLogger(file);
    const double rate = messagesPerSecond(
            threads, perThread, [logger](int i) { LOG4CXX_INFO(logger, "message number " << i); });
    logger->removeAllAppenders();
    return rate;
}
#endif

// Each statement is one the compiler cannot drop: the level query is a call it cannot see into.
void runDisabled(long long calls)
{
    TOV::ITOVLogger *logger = createRoot(QString())->getTOVLogger("bench.disabled");
    const double tov = nanosecondsPerCall(
            calls, [logger](long long i) { TOV_LOG_DEBUG(logger) << "message number " << i; });
    std::printf("disabled tov      ns/statement=%.3f\n", tov);

    Log4Qt::Logger *raw = Log4Qt::Logger::logger("bench.disabled");
    const double log4qt = nanosecondsPerCall(calls, [raw](long long i) {
        if (raw->isDebugEnabled())
            raw->debug(QStringLiteral("message number %1").arg(i));
    });
    std::printf("disabled log4qt   ns/statement=%.3f\n", log4qt);

#ifdef TOV_HAVE_LOG4CXX
    log4cxx::LoggerPtr other = log4cxx::Logger::getLogger("bench.disabled");
    other->setLevel(log4cxx::Level::getWarn());
    const double log4cxx = nanosecondsPerCall(
            calls, [&other](long long i) { LOG4CXX_DEBUG(other, "message number " << i); });
    std::printf("disabled log4cxx  ns/statement=%.3f\n", log4cxx);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("disabled")) {
        runDisabled(args.at(2).toLongLong());
        return 0;
    }
    if (args.size() < 5) {
        std::fprintf(stderr,
                     "usage: %s disabled <statements>\n"
                     "       %s tov|log4qt|log4cxx <threads> <messages per thread> <file>\n",
                     argv[0], argv[0]);
        return 2;
    }
    const QString which = args.at(1);
    const int threads = args.at(2).toInt();
    const int perThread = args.at(3).toInt();
    const QString file = args.at(4);

    double rate = 0;
    if (which == QLatin1String("tov")) {
        rate = runTov(file, threads, perThread);
    } else if (which == QLatin1String("log4qt")) {
        rate = runLog4Qt(file, threads, perThread);
#ifdef TOV_HAVE_LOG4CXX
    } else if (which == QLatin1String("log4cxx")) {
        rate = runLog4cxx(file, threads, perThread);
#endif
    } else {
        std::fprintf(stderr, "unknown or unavailable library: %s\n", argv[1]);
        return 2;
    }
    std::printf("%-8s threads=%d messages/s=%.0f\n", qPrintable(which), threads, rate);
    return 0;
}
