// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/ndc.h>

#include "helpers/threadlocal_p.h"

#include <QStringList>

namespace Log4Qt {

namespace {

// Empty once the thread's stack is gone.
struct Stack
{
    QStringList m_messages;
};

QStringList *messages()
{
    Stack *stack = ThreadLocal<Stack>::local();
    return stack ? &stack->m_messages : nullptr;
}

} // namespace

void NDC::clear()
{
    if (QStringList *stack = messages())
        stack->clear();
}

int NDC::depth()
{
    const QStringList *stack = messages();
    return stack ? int(stack->size()) : 0;
}

QString NDC::peek()
{
    const QStringList *stack = messages();
    return stack && !stack->isEmpty() ? stack->constLast() : QString();
}

QString NDC::pop()
{
    QStringList *stack = messages();
    return stack && !stack->isEmpty() ? stack->takeLast() : QString();
}

void NDC::push(const QString &message)
{
    if (QStringList *stack = messages())
        stack->append(message);
}

} // namespace Log4Qt
