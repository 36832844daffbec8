// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_APPENDERSKELETON_H
#define LOG4QT_APPENDERSKELETON_H

#include <log4qt/appender.h>
#include <log4qt/level.h>
#include <log4qt/helpers/appenderguard.h>

#include <QMutex>

#include <atomic>

namespace Log4Qt {

class Logger;

/*!
 * Common base of the appenders: name, layout, threshold, filters, the active and closed states
 * and the checks doAppend() runs before append(). The filters are asked first (see Filter); their
 * decide() must not log through a logger that reaches this appender. doAppend() is serialised by
 * the appender's own recursive guard; an event that re-enters the same appender from its own
 * thread is dropped. Subclasses lock the same guard (QMutexLocker locker(&m_objectGuard)) around
 * their state. What is logged while the guard is held, such as the appender's own error reports,
 * reaches the appenders after it is released (see AppenderGuard), never this appender itself.
 */
class LOG4QT_EXPORT AppenderSkeleton : public Appender
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive)
    Q_PROPERTY(bool isClosed READ isClosed)
    Q_PROPERTY(Log4Qt::Level threshold READ threshold WRITE setThreshold)

public:
    //! An appender that is active from the start.
    explicit AppenderSkeleton(QObject *parent = nullptr);
    ~AppenderSkeleton() override;

protected:
    AppenderSkeleton(bool isActive, QObject *parent = nullptr);
    AppenderSkeleton(bool isActive, const LayoutSharedPtr &layout, QObject *parent = nullptr);

public:
    void activateOptions() override;
    void addFilter(const FilterSharedPtr &filter) override;
    void clearFilters() override;
    void close() override;
    void doAppend(const LoggingEvent &event) override;

    FilterSharedPtr filter() const override;
    FilterSharedPtr firstFilter() const { return filter(); }

    bool isActive() const { return m_isActive.load(); }
    bool isClosed() const { return m_isClosed.load(); }
    LayoutSharedPtr layout() const override;
    QString name() const override;
    Level threshold() const { return Level(Level::Value(m_threshold.load())); }
    void setLayout(const LayoutSharedPtr &layout) override;
    void setName(const QString &name) override;
    void setThreshold(Level level) { m_threshold.store(level.toInt()); }

protected:
    //! Writes the event; called with the object guard held after every check passed.
    virtual void append(const LoggingEvent &event) = 0;
    //! Logs the reason and returns false when the appender cannot append now.
    virtual bool checkEntryConditions() const;
    bool isAsSevereAsThreshold(Level level) const { return threshold() <= level; }
    //! Whether the filter chain lets \a event through.
    bool isAcceptedByFilters(const LoggingEvent &event) const;
    //! doAppend() for an event the filters have let through: the guard, the checks, append().
    void doAppendAccepted(const LoggingEvent &event);
    void setActive(bool active) { m_isActive.store(active); }
    void setClosed(bool closed) { m_isClosed.store(closed); }
    /*!
     * The logger this appender reports its own errors on: named after its class, below the
     * internal logger "Log4Qt" ("Log4Qt::FileAppender", "Log4Qt::MyApp::NetAppender"), so that
     * the reports of every appender class reach the internal logger's output.
     */
    Logger *logger() const;
    //! The layout, without a copy of the pointer: for callers that hold the guard.
    Layout *guardedLayout() const { return m_layout.data(); }

    mutable AppenderGuard m_objectGuard;

private:
    Q_DISABLE_COPY_MOVE(AppenderSkeleton)

    LayoutSharedPtr m_layout;
    std::atomic<int> m_threshold {Level::NULL_INT};
    std::atomic<bool> m_isActive;
    std::atomic<bool> m_isClosed {false};
    bool m_appendRecursionGuard = false;
    // The head of the filter chain. A lock of its own, so that asking the filters never waits
    // for an appender that is writing.
    mutable QMutex m_filterGuard;
    FilterSharedPtr m_headFilter;
    std::atomic<bool> m_hasFilters {false};
};

} // namespace Log4Qt

#endif // LOG4QT_APPENDERSKELETON_H
