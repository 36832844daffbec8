// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/spi/filter.h>

#include <log4qt/log4qt.h>
#include <log4qt/logger.h>

#include <QMutexLocker>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::Filter)

Filter::Filter(QObject *parent)
    : QObject(parent)
{ }

Filter::~Filter() = default;

FilterSharedPtr Filter::next() const
{
    QMutexLocker locker(&m_nextGuard);
    return m_next;
}

void Filter::setNext(const FilterSharedPtr &filter)
{
    // A circle would make every appender that asks this chain loop for ever.
    for (FilterSharedPtr f = filter; f; f = f->next()) {
        if (f.data() == this) {
            logger()->warn(QStringLiteral("Refused to link filter '%1' into a circle of filters")
                                   .arg(objectName()));
            return;
        }
    }
    FilterSharedPtr previous;
    {
        QMutexLocker locker(&m_nextGuard);
        previous = m_next;
        m_next = filter;
    }
    // The old successor, if this was its last owner, is released outside the lock.
}

void Filter::activateOptions() { }

} // namespace Log4Qt
