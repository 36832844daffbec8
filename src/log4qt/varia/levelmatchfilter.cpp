// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/varia/levelmatchfilter.h>

namespace Log4Qt {

LevelMatchFilter::LevelMatchFilter(QObject *parent)
    : Filter(parent)
{ }

LevelMatchFilter::~LevelMatchFilter() = default;

Filter::Decision LevelMatchFilter::decide(const LoggingEvent &event) const
{
    const Level level = levelToMatch();
    if (level == Level::NULL_INT || event.level() != level)
        return NEUTRAL;
    return acceptOnMatch() ? ACCEPT : DENY;
}

} // namespace Log4Qt
