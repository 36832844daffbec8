#ifndef LOG4QT_APPENDER_H
#define LOG4QT_APPENDER_H

#include <log4qt/layout.h>
#include <log4qt/loggingevent.h>

#include <QObject>
#include <QSharedPointer>

namespace Log4Qt {

/*!
 * The interface of every appender. Appenders are QObjects whose Qt properties are their
 * options, so a configurator can set them by name.
 */
class LOG4QT_EXPORT Appender : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(bool requiresLayout READ requiresLayout)

public:
    explicit Appender(QObject *parent = nullptr);
    ~Appender() override;

    virtual LayoutSharedPtr layout() const = 0;
    virtual QString name() const = 0;
    virtual void setLayout(const LayoutSharedPtr &layout) = 0;
    virtual void setName(const QString &name) = 0;
    virtual bool requiresLayout() const = 0;

    //! Applies the options set so far (opens files and the like).
    virtual void activateOptions() { }
    virtual void close() = 0;
    virtual void doAppend(const LoggingEvent &event) = 0;

private:
    Q_DISABLE_COPY_MOVE(Appender)
};

/*!
 * Appenders are shared between loggers. The last owner deletes the appender at once, which
 * closes and flushes it, whichever thread drops it.
 */
using AppenderSharedPtr = QSharedPointer<Appender>;

} // namespace Log4Qt

#endif // LOG4QT_APPENDER_H
