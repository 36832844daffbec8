// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/appender.h>

#include <QThread>

namespace Log4Qt {

Appender::Appender(QObject *parent)
    : QObject(parent)
{ }

Appender::~Appender() = default;

void releaseSharedObject(QObject *object)
{
    if (!object)
        return;
    // Closed here and now: a deferred deletion may come late or, without an event loop, never,
    // and the appender's buffered text with it.
    if (auto *appender = qobject_cast<Appender *>(object))
        appender->close();
    QThread *owner = object->thread();
    if (!owner || owner == QThread::currentThread() || owner->isFinished())
        delete object;
    else
        object->deleteLater();
}

} // namespace Log4Qt
