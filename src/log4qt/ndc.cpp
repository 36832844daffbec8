// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/ndc.h>

#include <QStringList>

namespace Log4Qt {

namespace {

struct Stack
{
    QStringList m_messages;
    ~Stack();
};

thread_local Stack t_stack;
// Set once the stack is gone: a thread may log on while its thread-local objects are destroyed
// (the main thread at exit), and a plain flag outlasts them. The context is empty from then on.
thread_local bool t_stackGone = false;

Stack::~Stack()
{
    t_stackGone = true;
}

} // namespace

void NDC::clear()
{
    if (!t_stackGone)
        t_stack.m_messages.clear();
}

int NDC::depth()
{
    return t_stackGone ? 0 : int(t_stack.m_messages.size());
}

QString NDC::peek()
{
    if (t_stackGone || t_stack.m_messages.isEmpty())
        return QString();
    return t_stack.m_messages.constLast();
}

QString NDC::pop()
{
    if (t_stackGone || t_stack.m_messages.isEmpty())
        return QString();
    return t_stack.m_messages.takeLast();
}

void NDC::push(const QString &message)
{
    if (!t_stackGone)
        t_stack.m_messages.append(message);
}

} // namespace Log4Qt
