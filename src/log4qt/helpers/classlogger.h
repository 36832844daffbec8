// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_CLASSLOGGER_H
#define LOG4QT_HELPERS_CLASSLOGGER_H

#include <log4qt/log4qtshared.h>

#include <QtGlobal>

#include <atomic>

class QObject;

namespace Log4Qt {

class Logger;

/*!
 * The logger of a QObject class, looked up on first use: the one named after the object's
 * metaObject()->className(). LOG4QT_DECLARE_QCLASS_LOGGER keeps one per object. Thread-safe.
 */
class LOG4QT_EXPORT ClassLogger
{
public:
    ClassLogger() = default;

    //! The logger named after the class of \a object; the same pointer on every later call.
    Logger *logger(const QObject *object);

private:
    Q_DISABLE_COPY_MOVE(ClassLogger)

    std::atomic<Logger *> m_logger {nullptr};
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_CLASSLOGGER_H
