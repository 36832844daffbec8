// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/loggerrepository.h>

namespace Log4Qt {

LoggerRepository::LoggerRepository() = default;

LoggerRepository::~LoggerRepository() = default;

} // namespace Log4Qt
