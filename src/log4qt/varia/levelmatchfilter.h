// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_VARIA_LEVELMATCHFILTER_H
#define LOG4QT_VARIA_LEVELMATCHFILTER_H

#include <log4qt/level.h>
#include <log4qt/spi/filter.h>

#include <atomic>

namespace Log4Qt {

/*!
 * Decides on the events of exactly one level: ACCEPT (acceptOnMatch, the default) or DENY
 * for an event of levelToMatch, NEUTRAL for every other event and while levelToMatch is NULL.
 */
class LOG4QT_EXPORT LevelMatchFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(bool acceptOnMatch READ acceptOnMatch WRITE setAcceptOnMatch)
    Q_PROPERTY(Log4Qt::Level levelToMatch READ levelToMatch WRITE setLevelToMatch)

public:
    explicit LevelMatchFilter(QObject *parent = nullptr);
    ~LevelMatchFilter() override;

    bool acceptOnMatch() const { return m_acceptOnMatch.load(); }
    Level levelToMatch() const { return Level(Level::Value(m_levelToMatch.load())); }
    void setAcceptOnMatch(bool accept) { m_acceptOnMatch.store(accept); }
    void setLevelToMatch(Level level) { m_levelToMatch.store(level.toInt()); }

    Decision decide(const LoggingEvent &event) const override;

private:
    Q_DISABLE_COPY_MOVE(LevelMatchFilter)

    std::atomic<bool> m_acceptOnMatch {true};
    std::atomic<int> m_levelToMatch {Level::NULL_INT};
};

} // namespace Log4Qt

#endif // LOG4QT_VARIA_LEVELMATCHFILTER_H
