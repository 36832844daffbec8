// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/ndc.h>

#include <QStringList>

namespace Log4Qt {

namespace {
thread_local QStringList t_stack;
}

void NDC::clear()
{
    t_stack.clear();
}

int NDC::depth()
{
    return int(t_stack.size());
}

QString NDC::peek()
{
    return t_stack.isEmpty() ? QString() : t_stack.constLast();
}

QString NDC::pop()
{
    return t_stack.isEmpty() ? QString() : t_stack.takeLast();
}

void NDC::push(const QString &message)
{
    t_stack.append(message);
}

} // namespace Log4Qt
