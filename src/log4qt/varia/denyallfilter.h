// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_VARIA_DENYALLFILTER_H
#define LOG4QT_VARIA_DENYALLFILTER_H

#include <log4qt/spi/filter.h>

namespace Log4Qt {

/*!
 * Denies every event. Put at the end of a chain, it lets only the events through that an
 * earlier filter accepted.
 */
class LOG4QT_EXPORT DenyAllFilter : public Filter
{
    Q_OBJECT

public:
    explicit DenyAllFilter(QObject *parent = nullptr);
    ~DenyAllFilter() override;

    Decision decide(const LoggingEvent &event) const override;

private:
    Q_DISABLE_COPY_MOVE(DenyAllFilter)
};

} // namespace Log4Qt

#endif // LOG4QT_VARIA_DENYALLFILTER_H
