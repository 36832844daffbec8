// SPDX-License-Identifier: BSD-3-Clause
#ifndef BENCH_BENCHTIMER_H
#define BENCH_BENCHTIMER_H

#include <QElapsedTimer>

#include <thread>
#include <vector>

// Runs body(i) for i in [0, perThread) on each of \a threads threads; messages per second.
template <typename Body>
double messagesPerSecond(int threads, int perThread, Body body)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([=] {
            for (int i = 0; i < perThread; ++i)
                body(i);
        });
    for (std::thread &worker : workers)
        worker.join();
    return double(threads) * perThread * 1e9 / double(timer.nsecsElapsed());
}

#endif // BENCH_BENCHTIMER_H
