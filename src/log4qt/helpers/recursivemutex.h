// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_RECURSIVEMUTEX_H
#define LOG4QT_HELPERS_RECURSIVEMUTEX_H

// Users lock it with QMutexLocker, as they locked the QRecursiveMutex it replaces.
#include <QMutexLocker>

#include <mutex>

namespace Log4Qt {

/*!
 * A recursive mutex with both Qt's and the standard names, so QMutexLocker, std::lock_guard and
 * std::unique_lock all take it, as does code written for QRecursiveMutex that calls tryLock().
 * Timed locking is not offered.
 *
 * It locks through the standard library rather than inside Qt, so thread checkers see every
 * lock and unlock and the order they impose.
 */
class RecursiveMutex
{
public:
    RecursiveMutex() = default;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.try_lock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    Q_DISABLE_COPY_MOVE(RecursiveMutex)

    std::recursive_mutex m_mutex;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_RECURSIVEMUTEX_H
