// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/varia/levelrangefilter.h>

namespace Log4Qt {

LevelRangeFilter::LevelRangeFilter(QObject *parent)
    : Filter(parent)
{ }

LevelRangeFilter::~LevelRangeFilter() = default;

Filter::Decision LevelRangeFilter::decide(const LoggingEvent &event) const
{
    const Level min = levelMin();
    const Level max = levelMax();
    if (min != Level::NULL_INT && event.level() < min)
        return DENY;
    if (max != Level::NULL_INT && event.level() > max)
        return DENY;
    return acceptOnMatch() ? ACCEPT : NEUTRAL;
}

} // namespace Log4Qt
