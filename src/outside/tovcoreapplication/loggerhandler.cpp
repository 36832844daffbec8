// SPDX-License-Identifier: BSD-3-Clause
#include "loggerhandler.h"

#include <TOVLogger/TOVLoggerBootstrap.h>

namespace TOV {

LoggerHandler LoggerHandler::createLogger(const QByteArray &name, const char *propertyFile,
                                          bool quiet)
{
    ITOVLogger *root = TOVLoggerBootstrap::createTOVRootLogger(QString::fromLocal8Bit(propertyFile),
                                                               true, QString(), quiet);
    return LoggerHandler(root->getTOVLogger(name.toStdString()));
}

} // namespace TOV
