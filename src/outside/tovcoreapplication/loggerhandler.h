// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOREAPPLICATION_LOGGERHANDLER_H
#define TOVCOREAPPLICATION_LOGGERHANDLER_H

#include <QtCore/QByteArray>

namespace TOV {

class ITOVLogger;

// Stand-in for the outside library's logger set-up: creates the process's root logger.
class LoggerHandler
{
public:
    /*!
        Creates the root logger (or reuses one that exists) from the property file
        \a propertyFile, or from the built-in defaults when it is not found; \a quiet suppresses
        the notice about the defaults. \a name names the program's own logger.
    */
    static LoggerHandler createLogger(const QByteArray &name, const char *propertyFile, bool quiet);

    //! The program's own logger, named at creation.
    ITOVLogger *logger() const { return m_logger; }

private:
    explicit LoggerHandler(ITOVLogger *logger)
        : m_logger(logger)
    { }

    ITOVLogger *m_logger;
};

} // namespace TOV

#endif // TOVCOREAPPLICATION_LOGGERHANDLER_H
