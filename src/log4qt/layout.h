// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LAYOUT_H
#define LOG4QT_LAYOUT_H

#include <log4qt/loggingevent.h>
#include <log4qt/helpers/log4qtsharedptr.h>

#include <QObject>
#include <QString>

namespace Log4Qt {

/*!
 * Turns an event into text. format() may be called from several threads at once; layouts
 * keep no per-call state.
 */
class LOG4QT_EXPORT Layout : public QObject, public QEnableSharedFromThis<Layout>
{
    Q_OBJECT
    Q_PROPERTY(QString footer READ footer WRITE setFooter)
    Q_PROPERTY(QString header READ header WRITE setHeader)

public:
    explicit Layout(QObject *parent = nullptr);
    ~Layout() override;

    virtual QString footer() const;
    virtual QString header() const;
    QString name() const { return objectName(); }
    virtual void setFooter(const QString &footer);
    virtual void setHeader(const QString &header);
    void setName(const QString &name) { setObjectName(name); }

    virtual void activateOptions();
    virtual QString contentType() const;
    virtual QString format(const LoggingEvent &event) = 0;
    /*!
     * Appends the text of \a event to \a out, which appenders reuse from event to event.
     * The default appends format(); layouts that can write in place do so.
     */
    virtual void formatTo(QString &out, const LoggingEvent &event);

    static QString endOfLine();

private:
    Q_DISABLE_COPY_MOVE(Layout)
    QString m_footer;
    QString m_header;
};

using LayoutSharedPtr = Log4QtSharedPtr<Layout>;

} // namespace Log4Qt

#endif // LOG4QT_LAYOUT_H
