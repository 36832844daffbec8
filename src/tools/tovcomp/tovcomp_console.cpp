// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_console.h"

#include "tovcomp_messages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <sys/ioctl.h>
#include <unistd.h>

#include <iterator>

namespace TOV::Tool {

namespace {

constexpr int RedrawInterval = 100; // ms: ten redraws a second at most
constexpr qint64 MillisecondsPerSecond = 1000;
constexpr qint64 SecondsPerMinute = 60;
constexpr qint64 SecondsPerHour = 3600;
constexpr qint64 Kibi = 1024;
// A throughput measured over less time than this says little; no time left is guessed from it.
constexpr qint64 MinimumRateTime = 1000; // ms
// Carriage return, then erase the whole line.
constexpr char ClearLine[] = "\r\033[2K";
constexpr int FallbackColumns = 80;
// Columns kept free at the end of the progress line: the terminal echoes Ctrl-C as "^C" after
// it, and a line that wrapped would leave its first part behind when cleared.
constexpr int EchoRoom = 3;

QString formatBytes(qint64 bytes)
{
    static const char *const Units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < Kibi)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes);
    int unit = -1;
    while (value >= Kibi && unit < int(std::size(Units)) - 1) {
        value /= Kibi;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(Units[unit]));
}

QString formatDuration(qint64 seconds)
{
    const QChar zero(QLatin1Char('0'));
    if (seconds >= SecondsPerHour) {
        return QStringLiteral("%1:%2:%3")
                .arg(seconds / SecondsPerHour)
                .arg(seconds % SecondsPerHour / SecondsPerMinute, 2, 10, zero)
                .arg(seconds % SecondsPerMinute, 2, 10, zero);
    }
    return QStringLiteral("%1:%2")
            .arg(seconds / SecondsPerMinute)
            .arg(seconds % SecondsPerMinute, 2, 10, zero);
}

int terminalColumns()
{
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return FallbackColumns;
}

} // namespace

QString tr(const char *text)
{
    return QCoreApplication::translate("tovcomp", text);
}

Console::Console(Verbosity verbosity, FILE *nameStream, QObject *parent)
    : QObject(parent)
    , m_verbosity(verbosity)
    , m_nameStream(nameStream)
    , m_progressEnabled(verbosity != Quiet && isatty(STDERR_FILENO))
{
    m_timer.setInterval(RedrawInterval);
    connect(&m_timer, &QTimer::timeout, this, &Console::redraw);
}

Console::~Console()
{
    stopProgress();
}

void Console::entry(const QString &name)
{
    if (m_verbosity == Verbose)
        printLine(m_nameStream, name);
}

void Console::error(const QString &text)
{
    printLine(stderr, QLatin1String("tovcomp: ") + text);
}

void Console::warning(const QString &text)
{
    if (m_verbosity != Quiet)
        printLine(stderr, QLatin1String("tovcomp: ") + text);
}

void Console::startProgress(qint64 totalEntries, qint64 totalBytes, const QString &bytesWhat)
{
    m_totalEntries = totalEntries;
    m_totalBytes = totalBytes;
    m_bytesWhat = bytesWhat;
    setProgress(0, 0);
    m_clock.start();
    if (m_progressEnabled)
        m_timer.start();
}

void Console::setProgress(qint64 entries, qint64 bytes)
{
    m_entries.store(entries, std::memory_order_relaxed);
    m_bytes.store(bytes, std::memory_order_relaxed);
}

void Console::stopProgress()
{
    m_timer.stop();
    clearLine();
}

void Console::finishProgress()
{
    m_timer.stop();
    if (m_lineShown) {
        if (m_totalEntries >= 0)
            m_entries.store(m_totalEntries, std::memory_order_relaxed);
        if (m_totalBytes >= 0 && !m_sampler)
            m_bytes.store(m_totalBytes, std::memory_order_relaxed);
        redraw();
    }
    clearLine();
}

void Console::redraw()
{
    const qint64 entries = m_entries.load(std::memory_order_relaxed);
    const qint64 done = m_sampler ? m_sampler() : m_bytes.load(std::memory_order_relaxed);
    const qint64 elapsed = m_clock.elapsed();

    QStringList parts;
    parts << (m_totalEntries >= 0 ? tr("%1/%2 entries").arg(entries).arg(m_totalEntries)
                                  : entryCount(entries));
    QString bytes = m_totalBytes > 0
            ? tr("%1 of %2").arg(formatBytes(done), formatBytes(m_totalBytes))
            : formatBytes(done);
    if (!m_bytesWhat.isEmpty())
        bytes += QLatin1Char(' ') + m_bytesWhat;
    parts << bytes;
    if (elapsed >= MinimumRateTime) {
        const double rate = double(done) * MillisecondsPerSecond / elapsed;
        parts << tr("%1/s").arg(formatBytes(qint64(rate)));
        if (m_totalBytes > 0 && rate > 0) {
            const qint64 left = qint64(double(qMax<qint64>(0, m_totalBytes - done)) / rate);
            parts << tr("%1 left").arg(formatDuration(left));
        }
    }

    // A line wider than the terminal would wrap, and the carriage return would no longer
    // reach its start.
    QByteArray line = (QLatin1String("tovcomp: ") + parts.join(QLatin1String(", "))).toUtf8();
    line.truncate(qMax(0, terminalColumns() - EchoRoom));
    std::fputs(ClearLine, stderr);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    m_lineShown = true;
}

void Console::clearLine()
{
    if (!m_lineShown)
        return;
    std::fputs(ClearLine, stderr);
    std::fflush(stderr);
    m_lineShown = false;
}

void Console::printLine(FILE *stream, const QString &text)
{
    // Only a line on the same terminal as the progress line disturbs it.
    if (m_lineShown && isatty(fileno(stream)))
        clearLine();
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace TOV::Tool
