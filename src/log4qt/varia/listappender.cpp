// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/varia/listappender.h>

#include <QMutexLocker>

namespace Log4Qt {

ListAppender::ListAppender(QObject *parent)
    : AppenderSkeleton(parent)
{ }

ListAppender::~ListAppender() = default;

QList<LoggingEvent> ListAppender::list() const
{
    // A copy of its own: sharing the storage would let append() grow it in place, unordered
    // with the caller's reads, once the caller's copy looks released.
    QMutexLocker locker(&m_objectGuard);
    return QList<LoggingEvent>(m_list.cbegin(), m_list.cend());
}

int ListAppender::maxCount() const
{
    QMutexLocker locker(&m_objectGuard);
    return m_maxCount;
}

void ListAppender::setMaxCount(int maxCount)
{
    QMutexLocker locker(&m_objectGuard);
    m_maxCount = qMax(0, maxCount);
}

QList<LoggingEvent> ListAppender::clearList()
{
    QMutexLocker locker(&m_objectGuard);
    QList<LoggingEvent> result;
    result.swap(m_list);
    return result;
}

void ListAppender::append(const LoggingEvent &event)
{
    // Once full, the earliest events are kept: they usually explain what followed.
    if (m_maxCount > 0 && m_list.size() >= m_maxCount)
        return;
    m_list << event;
}

} // namespace Log4Qt
