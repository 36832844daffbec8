// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_THREADLOCAL_P_H
#define LOG4QT_HELPERS_THREADLOCAL_P_H

namespace Log4Qt {

// The calling thread's object of type T, made on first use. A thread may log on while its
// thread-local objects are destroyed (the main thread at exit, where the hierarchy shuts down,
// or a thread-local object's destructor): local() then returns nullptr instead of the destroyed
// object, as a plain flag outlasts it. Each T is one object per thread.
template <typename T>
class ThreadLocal
{
public:
    static T *local() { return s_gone ? nullptr : &s_holder.m_value; }

private:
    struct Holder
    {
        T m_value;
        ~Holder() { s_gone = true; }
    };
    static inline thread_local Holder s_holder;
    static inline thread_local bool s_gone = false;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_THREADLOCAL_P_H
