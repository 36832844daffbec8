// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/mdc.h>

namespace Log4Qt {

namespace {
thread_local QHash<QString, QString> t_context;
}

QString MDC::get(const QString &key)
{
    return t_context.value(key);
}

void MDC::put(const QString &key, const QString &value)
{
    t_context.insert(key, value);
}

void MDC::remove(const QString &key)
{
    t_context.remove(key);
}

QHash<QString, QString> MDC::context()
{
    return t_context;
}

} // namespace Log4Qt
