// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/varia/denyallfilter.h>

namespace Log4Qt {

DenyAllFilter::DenyAllFilter(QObject *parent)
    : Filter(parent)
{ }

DenyAllFilter::~DenyAllFilter() = default;

Filter::Decision DenyAllFilter::decide(const LoggingEvent &event) const
{
    Q_UNUSED(event)
    return DENY;
}

} // namespace Log4Qt
