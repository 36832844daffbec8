// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_VARIA_LEVELRANGEFILTER_H
#define LOG4QT_VARIA_LEVELRANGEFILTER_H

#include <log4qt/level.h>
#include <log4qt/spi/filter.h>

#include <atomic>

namespace Log4Qt {

/*!
 * Denies the events below levelMin or above levelMax; a bound that is NULL (the default)
 * does not limit. An event inside the range is accepted when acceptOnMatch is set and
 * passed on (NEUTRAL) otherwise; acceptOnMatch is false by default, as in log4j.
 */
class LOG4QT_EXPORT LevelRangeFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(bool acceptOnMatch READ acceptOnMatch WRITE setAcceptOnMatch)
    Q_PROPERTY(Log4Qt::Level levelMin READ levelMin WRITE setLevelMin)
    Q_PROPERTY(Log4Qt::Level levelMax READ levelMax WRITE setLevelMax)

public:
    explicit LevelRangeFilter(QObject *parent = nullptr);
    ~LevelRangeFilter() override;

    bool acceptOnMatch() const { return m_acceptOnMatch.load(); }
    Level levelMin() const { return Level(Level::Value(m_levelMin.load())); }
    Level levelMax() const { return Level(Level::Value(m_levelMax.load())); }
    void setAcceptOnMatch(bool accept) { m_acceptOnMatch.store(accept); }
    void setLevelMin(Level level) { m_levelMin.store(level.toInt()); }
    void setLevelMax(Level level) { m_levelMax.store(level.toInt()); }

    Decision decide(const LoggingEvent &event) const override;

private:
    Q_DISABLE_COPY_MOVE(LevelRangeFilter)

    std::atomic<bool> m_acceptOnMatch {false};
    std::atomic<int> m_levelMin {Level::NULL_INT};
    std::atomic<int> m_levelMax {Level::NULL_INT};
};

} // namespace Log4Qt

#endif // LOG4QT_VARIA_LEVELRANGEFILTER_H
