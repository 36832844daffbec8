// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_SPI_FILTER_H
#define LOG4QT_SPI_FILTER_H

#include <log4qt/loggingevent.h>
#include <log4qt/helpers/log4qtsharedptr.h>

#include <QMutex>
#include <QObject>

namespace Log4Qt {

class Filter;

//! Filters are shared by the appenders that use them; a raw pointer converts implicitly.
using FilterSharedPtr = Log4QtSharedPtr<Filter>;

/*!
 * Decides whether an appender writes an event. An appender asks its filters in the order they
 * were added: the first that answers ACCEPT or DENY decides, NEUTRAL passes the event on to
 * the next one, and an event no filter decides on is written.
 *
 * Filters form a chain through next(); Appender::addFilter() extends it. decide() may be
 * called from several threads at once. Options are Qt properties, so that a configurator can
 * set them by name.
 */
class LOG4QT_EXPORT Filter : public QObject, public QEnableSharedFromThis<Filter>
{
    Q_OBJECT

public:
    enum Decision { ACCEPT, DENY, NEUTRAL };
    Q_ENUM(Decision)

    explicit Filter(QObject *parent = nullptr);
    ~Filter() override;

    //! The next filter of the chain, or null.
    FilterSharedPtr next() const;
    /*!
     * Makes \a filter the next one of the chain. A filter that would close a circle (the
     * chain from \a filter leads back to this one) is refused with a warning.
     */
    void setNext(const FilterSharedPtr &filter);

    //! Applies the options set so far.
    virtual void activateOptions();
    virtual Decision decide(const LoggingEvent &event) const = 0;

private:
    Q_DISABLE_COPY_MOVE(Filter)

    mutable QMutex m_nextGuard;
    FilterSharedPtr m_next;
};

} // namespace Log4Qt

#endif // LOG4QT_SPI_FILTER_H
