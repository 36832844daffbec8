// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_APPENDERGUARD_H
#define LOG4QT_HELPERS_APPENDERGUARD_H

#include <log4qt/log4qtshared.h>
#include <log4qt/helpers/recursivemutex.h>

#include <atomic>
#include <functional>

namespace Log4Qt {

class Appender;

/*!
 * The lock of an appender: recursive, taken with QMutexLocker (or std::lock_guard) like the
 * RecursiveMutex it wraps.
 *
 * What a thread logs while it holds the guard of any appender (an appender reporting its own
 * error, a warning of Qt's from a failed write) is held back and delivered once the thread has
 * released the last appender guard it holds. Delivered at once, the report could wait for the
 * guard of another appender whose holder waits for this one: two appenders reporting into each
 * other from two threads would deadlock.
 */
class LOG4QT_EXPORT AppenderGuard
{
public:
    AppenderGuard() = default;

    void lock();
    void unlock();
    bool tryLock();
    bool try_lock() { return tryLock(); }

    //! True while the calling thread holds the guard of an appender.
    static bool isHeldByCurrentThread();

    /*!
     * Runs \a delivery when the calling thread has released its last appender guard, in the
     * order of the calls. The appenders appending in this thread now (see AppendScope) do not
     * receive what \a delivery logs: an appender never receives its own report, as before.
     */
    static void deliverLater(std::function<void()> delivery);

    /*!
     * Marks an appender as appending in the calling thread for the scope's lifetime (its
     * doAppend(), with the guard held).
     */
    class LOG4QT_EXPORT AppendScope
    {
    public:
        explicit AppendScope(const Appender *appender);
        ~AppendScope();

        //! True when what is being delivered now was logged while the appender was appending.
        bool isExcluded() const;

        const Appender *const m_appender;

    private:
        Q_DISABLE_COPY_MOVE(AppendScope)
        friend class AppenderGuard;

        void *const m_threadState; // this thread's, looked up once
        const AppendScope *const m_outer;
    };

private:
    Q_DISABLE_COPY_MOVE(AppenderGuard)

    RecursiveMutex m_mutex;
    // How often the holder has locked it, 0 when free: read by waiters, written by the holder.
    std::atomic<int> m_depth {0};
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_APPENDERGUARD_H
