// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/mdc.h>

#include "helpers/threadlocal_p.h"

namespace Log4Qt {

namespace {

// Empty once the thread's context is gone.
struct Context
{
    QHash<QString, QString> m_values;
};

QHash<QString, QString> *values()
{
    Context *context = ThreadLocal<Context>::local();
    return context ? &context->m_values : nullptr;
}

} // namespace

QString MDC::get(const QString &key)
{
    const QHash<QString, QString> *context = values();
    return context ? context->value(key) : QString();
}

void MDC::put(const QString &key, const QString &value)
{
    if (QHash<QString, QString> *context = values())
        context->insert(key, value);
}

void MDC::remove(const QString &key)
{
    if (QHash<QString, QString> *context = values())
        context->remove(key);
}

QHash<QString, QString> MDC::context()
{
    const QHash<QString, QString> *context = values();
    return context ? *context : QHash<QString, QString>();
}

} // namespace Log4Qt
