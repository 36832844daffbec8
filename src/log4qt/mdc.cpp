// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/mdc.h>

namespace Log4Qt {

namespace {

struct Context
{
    QHash<QString, QString> m_values;
    ~Context();
};

thread_local Context t_context;
// Set once the context is gone: a thread may log on while its thread-local objects are
// destroyed (the main thread at exit), and a plain flag outlasts them. It is empty from then on.
thread_local bool t_contextGone = false;

Context::~Context()
{
    t_contextGone = true;
}

} // namespace

QString MDC::get(const QString &key)
{
    return t_contextGone ? QString() : t_context.m_values.value(key);
}

void MDC::put(const QString &key, const QString &value)
{
    if (!t_contextGone)
        t_context.m_values.insert(key, value);
}

void MDC::remove(const QString &key)
{
    if (!t_contextGone)
        t_context.m_values.remove(key);
}

QHash<QString, QString> MDC::context()
{
    return t_contextGone ? QHash<QString, QString>() : t_context.m_values;
}

} // namespace Log4Qt
