// SPDX-License-Identifier: BSD-3-Clause
#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/TOVLoggerBootstrap.h>
#include <TOVLogger/tovlogger_version.h>
#include <log4qt/logger.h>

#include <QCoreApplication>
#include <cstdio>

static_assert(TOVLOGGER_VERSION >= TOVLOGGER_VERSION_CHECK(2, 0, 0),
              "the installed version header must say 2.0.0 or later");

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Log4Qt::Logger::logger("consumer")->debug("back end reachable");
    try {
        TOV::TOVLoggerBootstrap::getTOVRootLogger();
        return 1; // no root logger was created yet
    } catch (const TOV::TOVLogger::NotCreatedError &) {
        std::printf("installed packages work (TOVLogger %s)\n", TOVLOGGER_VERSION_STRING);
    }
    return 0;
}
