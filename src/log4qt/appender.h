// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_APPENDER_H
#define LOG4QT_APPENDER_H

#include <log4qt/layout.h>
#include <log4qt/loggingevent.h>
#include <log4qt/helpers/log4qtsharedptr.h>
#include <log4qt/spi/filter.h>

#include <QObject>

namespace Log4Qt {

/*!
 * The interface of every appender. Appenders are QObjects whose Qt properties are their
 * options, so a configurator can set them by name.
 */
class LOG4QT_EXPORT Appender : public QObject, public QEnableSharedFromThis<Appender>
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(bool requiresLayout READ requiresLayout)

public:
    explicit Appender(QObject *parent = nullptr);
    ~Appender() override;

    //! The first filter of the chain, or null.
    virtual FilterSharedPtr filter() const = 0;
    virtual LayoutSharedPtr layout() const = 0;
    virtual QString name() const = 0;
    virtual void setLayout(const LayoutSharedPtr &layout) = 0;
    virtual void setName(const QString &name) = 0;
    virtual bool requiresLayout() const = 0;

    //! Applies the options set so far (opens files and the like).
    virtual void activateOptions() { }
    //! Adds \a filter at the end of the filter chain; a filter in the chain already is left out.
    virtual void addFilter(const FilterSharedPtr &filter) = 0;
    virtual void clearFilters() = 0;
    virtual void close() = 0;
    virtual void doAppend(const LoggingEvent &event) = 0;

private:
    Q_DISABLE_COPY_MOVE(Appender)
};

/*!
 * Appenders are shared between loggers. The last owner closes the appender at once, which
 * flushes it, whichever thread drops it (see Log4QtSharedPtr). A raw pointer converts to it
 * implicitly: logger->addAppender(new ConsoleAppender(layout)).
 */
using AppenderSharedPtr = Log4QtSharedPtr<Appender>;

} // namespace Log4Qt

#endif // LOG4QT_APPENDER_H
