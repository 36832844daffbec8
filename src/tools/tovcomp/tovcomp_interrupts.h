// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_INTERRUPTS_H
#define TOOLS_TOVCOMP_TOVCOMP_INTERRUPTS_H

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace TOV::Tool {

/*!
    Catches SIGINT and SIGTERM for the lifetime of the object (one per process) and reports the
    first through interrupted() on the object's thread, once its event loop runs, and through
    caught() at once. A second signal ends the process the default way, so that a stuck tool
    still yields to a second Ctrl-C.
*/
class Interrupts : public QObject
{
    Q_OBJECT

public:
    explicit Interrupts(QObject *parent = nullptr);
    ~Interrupts() override;

    //! Whether a signal has arrived; for loops that run without events.
    static bool caught();
    //! The first signal that arrived, 0 before one did.
    static int signalNumber();

Q_SIGNALS:
    void interrupted();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;

    Q_DISABLE_COPY_MOVE(Interrupts)
};

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_INTERRUPTS_H
