// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_MDC_H
#define LOG4QT_MDC_H

#include <log4qt/log4qtshared.h>

#include <QHash>
#include <QString>

namespace Log4Qt {

/*!
 * Mapped diagnostic context: per-thread key/value pairs; %X{key} prints a value.
 */
class LOG4QT_EXPORT MDC
{
public:
    static QString get(const QString &key);
    static void put(const QString &key, const QString &value);
    static void remove(const QString &key);
    static QHash<QString, QString> context();
};

} // namespace Log4Qt

#endif // LOG4QT_MDC_H
