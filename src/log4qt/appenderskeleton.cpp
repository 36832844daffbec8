// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/appenderskeleton.h>

#include <log4qt/logger.h>

namespace Log4Qt {

AppenderSkeleton::AppenderSkeleton(QObject *parent)
    : AppenderSkeleton(true, parent)
{ }

AppenderSkeleton::AppenderSkeleton(bool isActive, QObject *parent)
    : Appender(parent)
    , m_isActive(isActive)
{ }

AppenderSkeleton::AppenderSkeleton(bool isActive, const LayoutSharedPtr &layout, QObject *parent)
    : Appender(parent)
    , m_layout(layout)
    , m_isActive(isActive)
{ }

AppenderSkeleton::~AppenderSkeleton() = default;

void AppenderSkeleton::activateOptions()
{
    QMutexLocker locker(&m_objectGuard);
    if (requiresLayout() && !m_layout) {
        LogError e = LOG4QT_QCLASS_ERROR(
                QT_TR_NOOP(
                        "Activation of appender '%1' that requires layout and has no layout set"),
                APPENDER_ACTIVATE_MISSING_LAYOUT_ERROR);
        e << name();
        logger()->error(e);
        return;
    }
    setActive(true);
}

void AppenderSkeleton::addFilter(const FilterSharedPtr &filter)
{
    if (!filter)
        return;
    QMutexLocker locker(&m_filterGuard);
    if (!m_headFilter) {
        m_headFilter = filter;
        m_hasFilters.store(true);
        return;
    }
    FilterSharedPtr last = m_headFilter;
    for (FilterSharedPtr next = last->next(); next; next = next->next())
        last = next;
    // A filter that is in the chain already, or leads into it, would close a circle: it is
    // left out, as an attached appender is by Logger::addAppender(). Checked here, so that
    // setNext() has nothing to report while the chain is locked.
    for (FilterSharedPtr f = filter; f; f = f->next()) {
        if (f == last)
            return;
    }
    last->setNext(filter);
}

void AppenderSkeleton::clearFilters()
{
    FilterSharedPtr removed;
    QMutexLocker locker(&m_filterGuard);
    m_hasFilters.store(false);
    removed.swap(m_headFilter);
}

FilterSharedPtr AppenderSkeleton::filter() const
{
    QMutexLocker locker(&m_filterGuard);
    return m_headFilter;
}

bool AppenderSkeleton::isAcceptedByFilters(const LoggingEvent &event) const
{
    if (!m_hasFilters.load())
        return true;
    for (FilterSharedPtr filter = this->filter(); filter; filter = filter->next()) {
        switch (filter->decide(event)) {
        case Filter::ACCEPT:
            return true;
        case Filter::DENY:
            return false;
        case Filter::NEUTRAL:
            break;
        }
    }
    return true;
}

void AppenderSkeleton::close()
{
    QMutexLocker locker(&m_objectGuard);
    setClosed(true);
    setActive(false);
}

void AppenderSkeleton::doAppend(const LoggingEvent &event)
{
    if (isAcceptedByFilters(event))
        doAppendAccepted(event);
}

void AppenderSkeleton::doAppendAccepted(const LoggingEvent &event)
{
    QMutexLocker locker(&m_objectGuard);
    // An appender whose own error report comes back to it would recurse for ever: the report
    // is dropped by the flag when it comes straight back, and by the scope when it arrives
    // after the guard was released.
    if (m_appendRecursionGuard)
        return;
    const AppenderGuard::AppendScope scope(this);
    if (scope.isExcluded())
        return;
    m_appendRecursionGuard = true;
    if (checkEntryConditions() && isAsSevereAsThreshold(event.level()))
        append(event);
    m_appendRecursionGuard = false;
}

bool AppenderSkeleton::checkEntryConditions() const
{
    if (!isActive()) {
        LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Use of non activated appender '%1'"),
                                         APPENDER_NOT_ACTIVATED_ERROR);
        e << name();
        logger()->error(e);
        return false;
    }
    if (isClosed()) {
        LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Use of closed appender '%1'"),
                                         APPENDER_CLOSED_ERROR);
        e << name();
        logger()->error(e);
        return false;
    }
    if (requiresLayout() && !m_layout) {
        LogError e = LOG4QT_QCLASS_ERROR(
                QT_TR_NOOP("Use of appender '%1' that requires layout and has no layout set"),
                APPENDER_USE_MISSING_LAYOUT_ERROR);
        e << name();
        logger()->error(e);
        return false;
    }
    return true;
}

LayoutSharedPtr AppenderSkeleton::layout() const
{
    QMutexLocker locker(&m_objectGuard);
    return m_layout;
}

QString AppenderSkeleton::name() const
{
    QMutexLocker locker(&m_objectGuard);
    return objectName();
}

void AppenderSkeleton::setLayout(const LayoutSharedPtr &layout)
{
    QMutexLocker locker(&m_objectGuard);
    m_layout = layout;
}

void AppenderSkeleton::setName(const QString &name)
{
    QMutexLocker locker(&m_objectGuard);
    setObjectName(name);
}

Logger *AppenderSkeleton::logger() const
{
    // Below the internal logger, whatever the class's name space: its reports go where the
    // back end's own go (standard error by default). Under a name of its own they would reach
    // only the root logger, which may hold no other appender than the one failing.
    const QString className = QString::fromLatin1(metaObject()->className());
    if (className.startsWith(QLatin1String("Log4Qt::")))
        return Logger::logger(className);
    return Logger::logger(QStringLiteral("Log4Qt::") + className);
}

} // namespace Log4Qt
