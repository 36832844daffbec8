// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/classlogger.h>

#include <log4qt/logmanager.h>

#include <QMetaObject>
#include <QObject>

namespace Log4Qt {

Logger *ClassLogger::logger(const QObject *object)
{
    Logger *logger = m_logger.load(std::memory_order_acquire);
    if (logger)
        return logger;
    // Two threads may both look the logger up; the repository hands both the same one.
    logger = LogManager::logger(QString::fromLatin1(object->metaObject()->className()));
    m_logger.store(logger, std::memory_order_release);
    return logger;
}

} // namespace Log4Qt
