// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HIERARCHY_H
#define LOG4QT_HIERARCHY_H

#include <log4qt/loggerrepository.h>

#include <QHash>

#include <atomic>
#include <shared_mutex>

namespace Log4Qt {

/*!
 * The logger repository with "::"-separated names. Thread-safe.
 */
class LOG4QT_EXPORT Hierarchy : public LoggerRepository
{
public:
    Hierarchy();
    ~Hierarchy() override;

    bool exists(const QString &name) const override;
    Logger *logger(const QString &name) override;
    QList<Logger *> loggers() const override;
    Logger *rootLogger() const override { return m_rootLogger; }
    Level threshold() const override { return Level(Level::Value(m_threshold.load())); }
    void setThreshold(Level level) override { m_threshold.store(level.toInt()); }
    void setThreshold(const QString &threshold) override;

    bool isDisabled(Level level) override { return level < threshold(); }
    void resetConfiguration() override;
    void shutdown() override;

private:
    Logger *createLogger(const QString &name);

    mutable std::shared_mutex m_objectGuard;
    QHash<QString, Logger *> m_loggers;
    std::atomic<int> m_threshold {Level::NULL_INT};
    Logger *m_rootLogger;
};

} // namespace Log4Qt

#endif // LOG4QT_HIERARCHY_H
