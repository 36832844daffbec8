// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/simplelayout.h>

namespace Log4Qt {

SimpleLayout::SimpleLayout(QObject *parent)
    : Layout(parent)
{ }

SimpleLayout::~SimpleLayout() = default;

QString SimpleLayout::format(const LoggingEvent &event)
{
    if (!showLevel())
        return event.message() + Layout::endOfLine();
    return event.level().toString() + QLatin1String(" - ") + event.message() + Layout::endOfLine();
}

} // namespace Log4Qt
