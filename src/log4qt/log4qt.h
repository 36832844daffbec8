// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LOG4QT_H
#define LOG4QT_LOG4QT_H

#include <log4qt/log4qtshared.h>

#include <QtGlobal>

#define LOG4QT_VERSION_STR "1.6.0"
#define LOG4QT_VERSION 0x010600

namespace Log4Qt {
class Logger;
}

/*!
 * Declares a static function \a FUNCTION returning the logger named after \a CLASS, a class
 * name written as it is (LOG4QT_DECLARE_STATIC_LOGGER(logger, MyApp::Parser)). The logger is
 * looked up once, thread-safely.
 */
#define LOG4QT_DECLARE_STATIC_LOGGER(FUNCTION, CLASS)                                              \
    static ::Log4Qt::Logger *FUNCTION()                                                            \
    {                                                                                              \
        static ::Log4Qt::Logger *const s_logger = ::Log4Qt::Logger::logger(#CLASS);                \
        return s_logger;                                                                           \
    }

#endif // LOG4QT_LOG4QT_H
