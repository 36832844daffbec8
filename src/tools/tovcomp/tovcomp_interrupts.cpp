// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_interrupts.h"

#include <QtCore/QSocketNotifier>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace TOV::Tool {

namespace {

// The handler may only touch these: a flag and the writing end of a pipe that the event loop
// watches. Everything else (aborting the job, printing) happens on the main thread.
volatile std::sig_atomic_t s_caught = 0;
int s_pipe[2] = {-1, -1};

void onSignal(int number)
{
    const int savedErrno = errno;
    if (s_caught == 0)
        s_caught = number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restarted calls spare the job's reads and writes an EINTR; SA_RESETHAND makes the second
    // signal end the process.
    action.sa_flags = SA_RESTART | (handler == SIG_DFL ? 0 : SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

Interrupts::Interrupts(QObject *parent)
    : QObject(parent)
{
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Interrupts::drain);
    setHandler(onSignal);
}

Interrupts::~Interrupts()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    close(s_pipe[0]);
    close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

bool Interrupts::caught()
{
    return s_caught != 0;
}

int Interrupts::signalNumber()
{
    return s_caught;
}

void Interrupts::drain()
{
    char buffer[16];
    while (read(s_pipe[0], buffer, sizeof(buffer)) > 0) { }
    Q_EMIT interrupted();
}

} // namespace TOV::Tool
