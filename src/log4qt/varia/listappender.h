// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_VARIA_LISTAPPENDER_H
#define LOG4QT_VARIA_LISTAPPENDER_H

#include <log4qt/appenderskeleton.h>

#include <QList>

namespace Log4Qt {

/*!
 * Keeps events in memory. maxCount 0 means unlimited; when full, new events are dropped.
 */
class LOG4QT_EXPORT ListAppender : public AppenderSkeleton
{
    Q_OBJECT
    Q_PROPERTY(bool configuratorList READ configuratorList WRITE setConfiguratorList)
    Q_PROPERTY(int maxCount READ maxCount WRITE setMaxCount)

public:
    explicit ListAppender(QObject *parent = nullptr);
    ~ListAppender() override;

    bool configuratorList() const { return m_configuratorList; }
    QList<LoggingEvent> list() const;
    int maxCount() const;
    void setConfiguratorList(bool value) { m_configuratorList = value; }
    void setMaxCount(int maxCount);
    QList<LoggingEvent> clearList();
    bool requiresLayout() const override { return false; }

protected:
    void append(const LoggingEvent &event) override;

private:
    Q_DISABLE_COPY_MOVE(ListAppender)

    bool m_configuratorList = false;
    QList<LoggingEvent> m_list;
    int m_maxCount = 0;
};

} // namespace Log4Qt

#endif // LOG4QT_VARIA_LISTAPPENDER_H
