// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/varia/nullappender.h>

namespace Log4Qt {

NullAppender::NullAppender(QObject *parent)
    : AppenderSkeleton(false, parent)
{ }

NullAppender::~NullAppender() = default;

void NullAppender::append(const LoggingEvent &) { }

} // namespace Log4Qt
