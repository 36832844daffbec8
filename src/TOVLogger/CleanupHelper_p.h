// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_CLEANUPHELPER_P_H
#define TOVLOGGER_CLEANUPHELPER_P_H

#include <TOVLogger/TOVLogger.h>

#include <mutex>
#include <unordered_map>

namespace TOV {

/*!
 * The registry of named loggers, found by the MurmurHash2 of the name; names that share a
 * hash share a key, and the name itself tells them apart. It owns the loggers and the root
 * logger and deletes them when the library is unloaded.
 */
class CleanupHelper
{
public:
    CleanupHelper() = default;
    ~CleanupHelper();

    std::mutex &getLoggerMapMutex() { return m_mutex; }
    std::unordered_multimap<unsigned int, TOVLogger *> &loggerMap() { return m_loggers; }

private:
    Q_DISABLE_COPY_MOVE(CleanupHelper)

    std::unordered_multimap<unsigned int, TOVLogger *> m_loggers;
    std::mutex m_mutex;
};

} // namespace TOV

#endif // TOVLOGGER_CLEANUPHELPER_P_H
