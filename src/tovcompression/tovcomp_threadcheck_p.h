// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_THREADCHECK_P_H
#define TOVCOMPRESSION_TOVCOMP_THREADCHECK_P_H

/*
    QThreadPool hands a task to its thread, and QFuture reports it finished, under Qt's own
    locks, which the thread checker does not see. A release where one thread hands work over and
    an acquire on the same address where the other takes it show it that ordering. Nothing
    outside thread-checker builds.
*/
#if defined(__SANITIZE_THREAD__)
#define TOV_HAS_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOV_HAS_THREAD_CHECKER 1
#endif
#endif

#ifdef TOV_HAS_THREAD_CHECKER
#include <sanitizer/tsan_interface.h>
#define TOV_HAND_OVER(address)                                                                     \
    __tsan_release(const_cast<void *>(static_cast<const void *>(address)))
#define TOV_TAKE_OVER(address)                                                                     \
    __tsan_acquire(const_cast<void *>(static_cast<const void *>(address)))
#else
#define TOV_HAND_OVER(address) static_cast<void>(address)
#define TOV_TAKE_OVER(address) static_cast<void>(address)
#endif

#endif // TOVCOMPRESSION_TOVCOMP_THREADCHECK_P_H
