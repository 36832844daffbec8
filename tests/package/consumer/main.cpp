#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/TOVLoggerBootstrap.h>
#include <log4qt/logger.h>

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Log4Qt::Logger::logger("consumer")->debug("back end reachable");
    try {
        TOV::TOVLoggerBootstrap::getTOVRootLogger();
        return 1; // no root logger was created yet
    } catch (const TOV::TOVLogger::NotCreatedError &) {
        std::puts("installed packages work");
    }
    return 0;
}
