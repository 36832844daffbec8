// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/loggingevent.h>

#include <log4qt/logger.h>
#include <log4qt/mdc.h>
#include <log4qt/ndc.h>

#include "helpers/threadlocal_p.h"

#include <QDateTime>
#include <QThread>

#include <atomic>

namespace Log4Qt {

namespace {

// A thread without a name shows its address: "0x" and 16 hex digits.
constexpr int ThreadAddressBase = 16;
constexpr int ThreadAddressDigits = 16;

std::atomic<qint64> s_sequenceCount {0};
// Taken when the library is loaded: %r and RELATIVE dates count from here.
const qint64 s_startTime = QDateTime::currentMSecsSinceEpoch();

// The address text of the thread's QThread, made once per thread (or per QThread object, should
// one thread get another).
struct ThreadAddress
{
    const QThread *m_thread = nullptr;
    QString m_text;
};

QString threadAddressText(const QThread *thread)
{
    return QStringLiteral("0x")
            + QString::number(quintptr(thread), ThreadAddressBase)
                      .rightJustified(ThreadAddressDigits, QLatin1Char('0'));
}

QString currentThreadName()
{
    QThread *thread = QThread::currentThread();
    // The name is read each time: a thread may be named after it has logged.
    QString name = thread ? thread->objectName() : QString();
    if (!name.isEmpty())
        return name;
    ThreadAddress *address = ThreadLocal<ThreadAddress>::local();
    if (!address)
        return threadAddressText(thread);
    if (address->m_thread != thread || address->m_text.isEmpty()) {
        address->m_thread = thread;
        address->m_text = threadAddressText(thread);
    }
    return address->m_text;
}

} // namespace

LoggingEvent::LoggingEvent()
    : m_ndc(NDC::peek())
    , m_properties(MDC::context())
    , m_sequenceNumber(++s_sequenceCount)
    , m_threadName(currentThreadName())
    , m_timeStamp(QDateTime::currentMSecsSinceEpoch())
{ }

LoggingEvent::LoggingEvent(const Logger *logger, Level level, const QString &message)
    : m_level(level)
    , m_logger(logger)
    , m_message(message)
    , m_ndc(NDC::peek())
    , m_properties(MDC::context())
    , m_sequenceNumber(++s_sequenceCount)
    , m_threadName(currentThreadName())
    , m_timeStamp(QDateTime::currentMSecsSinceEpoch())
{ }

LoggingEvent::LoggingEvent(const Logger *logger, Level level, const QString &message,
                           const MessageContext &context, const QString &categoryName)
    : LoggingEvent(logger, level, message)
{
    m_context = context;
    m_categoryName = categoryName;
}

LoggingEvent::LoggingEvent(const Logger *logger, Level level, const QString &message,
                           const QString &ndc, const QHash<QString, QString> &properties,
                           const QString &threadName, qint64 timeStamp)
    : m_level(level)
    , m_logger(logger)
    , m_message(message)
    , m_ndc(ndc)
    , m_properties(properties)
    , m_sequenceNumber(++s_sequenceCount)
    , m_threadName(threadName)
    , m_timeStamp(timeStamp)
{ }

QString LoggingEvent::loggename() const
{
    return m_logger ? m_logger->name() : QString();
}

QString LoggingEvent::toString() const
{
    return m_level.toString() + QLatin1Char(':') + m_message;
}

qint64 LoggingEvent::sequenceCount()
{
    return s_sequenceCount.load();
}

qint64 LoggingEvent::startTime()
{
    return s_startTime;
}

} // namespace Log4Qt
