// SPDX-License-Identifier: BSD-3-Clause
#include "CleanupHelper_p.h"

namespace TOV {

CleanupHelper::~CleanupHelper()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    for (const auto &entry : m_loggers)
        delete entry.second;
    m_loggers.clear();
    delete TOVLogger::rootlogger_ptr;
    TOVLogger::rootlogger_ptr = nullptr;
}

} // namespace TOV
