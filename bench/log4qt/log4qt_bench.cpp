// SPDX-License-Identifier: BSD-3-Clause
// Messages per second through a pattern layout into a file appender, for the back end and,
// when built with it, log4cxx with the same pattern. One library per process run.
#include <log4qt/fileappender.h>
#include <log4qt/logger.h>
#include <log4qt/patternlayout.h>

#include "../benchtimer.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef TOV_HAVE_LOG4CXX
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#endif

namespace {

const char *const Pattern = "%d %-5p %c |#| %m (%.50F:%L) %n";

double runLog4Qt(const QString &file, int threads, int perThread)
{
    auto layout = Log4Qt::LayoutSharedPtr(new Log4Qt::PatternLayout(QString::fromLatin1(Pattern)));
    auto *appender = new Log4Qt::FileAppender(layout, file, false);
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
double runLog4cxx(const QString &file, int threads, int perThread)
{
    using namespace log4cxx;
    LayoutPtr layout(new PatternLayout(LOG4CXX_STR("%d %-5p %c |#| %m (%.50F:%L) %n")));
    FileAppenderPtr appender(new FileAppender(layout, file.toStdString(), false));
    LoggerPtr logger = Logger::getLogger("bench.log4cxx");
    logger->setAdditivity(false);
    logger->addAppender(appender);
    logger->setLevel(Level::getInfo());
    const double rate = messagesPerSecond(
            threads, perThread, [logger](int i) { LOG4CXX_INFO(logger, "message number " << i); });
    logger->removeAllAppenders();
    return rate;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: %s log4qt|log4cxx <threads> <messages per thread> <file>\n",
                     argv[0]);
        return 2;
    }
    const QString which = args.at(1);
    const int threads = args.at(2).toInt();
    const int perThread = args.at(3).toInt();
    const QString file = args.at(4);

    double rate = 0;
    if (which == QLatin1String("log4qt")) {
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
