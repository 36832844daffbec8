// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_NDC_H
#define LOG4QT_NDC_H

#include <log4qt/log4qtshared.h>

#include <QString>

namespace Log4Qt {

/*!
 * Nested diagnostic context: a per-thread stack of texts; the top entry prints as %x.
 */
class LOG4QT_EXPORT NDC
{
public:
    static void clear();
    static int depth();
    static QString peek();
    static QString pop();
    static void push(const QString &message);
};

} // namespace Log4Qt

#endif // LOG4QT_NDC_H
