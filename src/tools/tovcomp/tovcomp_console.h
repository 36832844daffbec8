// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_CONSOLE_H
#define TOOLS_TOVCOMP_TOVCOMP_CONSOLE_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <atomic>
#include <cstdio>
#include <functional>

namespace TOV::Tool {

//! The program's exit statuses.
enum ExitStatus {
    ExitSuccess = 0,
    //! A failure, or an archive that lacks what could not be packed.
    ExitFailure = 1,
    ExitUsage = 2,
    //! Plus the signal's number, as shells report a program a signal ended.
    ExitSignalBase = 128
};

//! A text for people, translatable in the tool's context.
QString tr(const char *text);

/*!
    Everything the tool writes to the terminal besides archive data and listings: entry names
    under -v, warnings, errors, and the progress line.

    The progress line lives on standard error, and only when standard error is a terminal and
    the tool is not quiet. It is redrawn from a timer at most ten times a second while the event
    loop runs, in place, and cleared by stopProgress(); lines printed meanwhile clear it first.
    Its figures are atomics that a job's thread may set directly: a queued signal per entry
    would wake the main thread thousands of times a second for nothing.

    Everything else is for the main thread.
*/
class Console : public QObject
{
    Q_OBJECT

public:
    enum Verbosity { Quiet, Normal, Verbose };

    //! Entry names go to \a nameStream (standard output or standard error).
    Console(Verbosity verbosity, FILE *nameStream, QObject *parent = nullptr);
    ~Console() override;

    bool isVerbose() const { return m_verbosity == Verbose; }
    //! Whether there is a progress line to feed.
    bool showsProgress() const { return m_progressEnabled; }
    //! Under -v: \a name on a line of its own on the name stream, flushed at once.
    void entry(const QString &name);
    //! Always: "tovcomp: " and \a text on standard error.
    void error(const QString &text);
    //! Unless quiet: "tovcomp: " and \a text on standard error.
    void warning(const QString &text);

    /*!
        Starts the progress line. A total below 0 is unknown. \a bytesWhat follows the byte
        figures (for instance "read" when they count archive bytes).
    */
    void startProgress(qint64 totalEntries, qint64 totalBytes, const QString &bytesWhat);
    //! Any thread.
    void setProgress(qint64 entries, qint64 bytes);
    //! Any thread.
    void setEntries(qint64 entries) { m_entries.store(entries, std::memory_order_relaxed); }
    //! Asked on the main thread at each redraw for the bytes done, instead of setProgress().
    void setByteSampler(const std::function<qint64()> &sampler) { m_sampler = sampler; }
    //! Stops and clears the progress line.
    void stopProgress();
    //! Shows the totals as reached, when the progress line is shown, then stops and clears it.
    void finishProgress();

private:
    void redraw();
    void clearLine();
    void printLine(FILE *stream, const QString &text);

    const Verbosity m_verbosity;
    FILE *const m_nameStream;
    const bool m_progressEnabled;
    bool m_lineShown = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_totalEntries = -1;
    qint64 m_totalBytes = -1;
    QString m_bytesWhat;
    std::atomic<qint64> m_entries {0};
    std::atomic<qint64> m_bytes {0};
    std::function<qint64()> m_sampler;
};

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_CONSOLE_H
