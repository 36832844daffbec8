// SPDX-License-Identifier: BSD-3-Clause
#include <TOVLogger/TOVLoggerBootstrap.h>

namespace TOV {
namespace TOVLoggerBootstrap {

ITOVLogger *createTOVRootLogger(const QString &configFileName, bool reuseExisting,
                                const QString &logFileName, bool quiet)
{
    return TOVLogger::createTOVRootLogger(configFileName, reuseExisting, logFileName, quiet);
}

ITOVLogger *getTOVRootLogger()
{
    return TOVLogger::getTOVRootLogger();
}

} // namespace TOVLoggerBootstrap
} // namespace TOV
