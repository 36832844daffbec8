// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/appenderguard.h>

#include <QList>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Log4Qt {

namespace {

struct HeldBackDelivery
{
    std::function<void()> m_delivery;
    // The appenders that were appending when it was held back, in this thread or, for what a
    // held-back delivery logs in turn, in the delivery before it.
    QList<const Appender *> m_excluded;
};

// Plain values only, so that reaching them costs no initialisation check per call.
struct GuardThreadState
{
    int m_heldGuards = 0;
    bool m_delivering = false;
    const AppenderGuard::AppendScope *m_appending = nullptr;
    const QList<const Appender *> *m_excluded = nullptr;
    // Made when something is held back; deleted when everything is delivered.
    QList<HeldBackDelivery> *m_heldBack = nullptr;
};

thread_local GuardThreadState t_guardState;

// An appender is held for about one write call. Waiting that long costs less spinning than
// asleep in the kernel, where it takes a sleep and a wake-up call; beyond it the wait sleeps.
constexpr int SpinLimit = 200;

void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void deliverHeldBack(GuardThreadState &state)
{
    // What the deliveries log while they hold guards of their own joins the end of the queue.
    state.m_delivering = true;
    while (!state.m_heldBack->isEmpty()) {
        const HeldBackDelivery next = state.m_heldBack->takeFirst();
        const QList<const Appender *> *const outer = state.m_excluded;
        state.m_excluded = &next.m_excluded;
        next.m_delivery();
        state.m_excluded = outer;
    }
    delete state.m_heldBack;
    state.m_heldBack = nullptr;
    state.m_delivering = false;
}

} // namespace

void AppenderGuard::lock()
{
    bool locked = m_mutex.tryLock();
    for (int spin = 0; !locked && spin < SpinLimit; ++spin) {
        relaxCpu();
        // Read first: trying to lock would take the line from the holder each time.
        if (m_depth.load(std::memory_order_relaxed) == 0)
            locked = m_mutex.tryLock();
    }
    if (!locked)
        m_mutex.lock();
    m_depth.store(m_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ++t_guardState.m_heldGuards;
}

void AppenderGuard::unlock()
{
    m_depth.store(m_depth.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    m_mutex.unlock();
    GuardThreadState &state = t_guardState;
    if (--state.m_heldGuards == 0 && state.m_heldBack && !state.m_delivering)
        deliverHeldBack(state);
}

bool AppenderGuard::tryLock()
{
    if (!m_mutex.tryLock())
        return false;
    m_depth.store(m_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ++t_guardState.m_heldGuards;
    return true;
}

bool AppenderGuard::isHeldByCurrentThread()
{
    return t_guardState.m_heldGuards > 0;
}

void AppenderGuard::deliverLater(std::function<void()> delivery)
{
    GuardThreadState &state = t_guardState;
    HeldBackDelivery heldBack {std::move(delivery), {}};
    if (state.m_excluded)
        heldBack.m_excluded = *state.m_excluded;
    for (const AppendScope *scope = state.m_appending; scope; scope = scope->m_outer)
        heldBack.m_excluded.append(scope->m_appender);
    if (!state.m_heldBack)
        state.m_heldBack = new QList<HeldBackDelivery>;
    state.m_heldBack->append(std::move(heldBack));
}

AppenderGuard::AppendScope::AppendScope(const Appender *appender)
    : m_appender(appender)
    , m_threadState(&t_guardState)
    , m_outer(t_guardState.m_appending)
{
    static_cast<GuardThreadState *>(m_threadState)->m_appending = this;
}

AppenderGuard::AppendScope::~AppendScope()
{
    static_cast<GuardThreadState *>(m_threadState)->m_appending = m_outer;
}

bool AppenderGuard::AppendScope::isExcluded() const
{
    const QList<const Appender *> *excluded =
            static_cast<const GuardThreadState *>(m_threadState)->m_excluded;
    return excluded && excluded->contains(m_appender);
}

} // namespace Log4Qt
