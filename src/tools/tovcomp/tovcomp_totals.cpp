// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_totals.h"

#include "tovcomp_console.h"

#include <cmath>
#include <iterator>

namespace TOV::Tool {

namespace {

constexpr double Kibi = 1024;
constexpr double NanosecondsPerSecond = 1e9;
// Below this many of a unit a size shows a decimal.
constexpr double OneDecimalBelow = 10;

} // namespace

QString humanSize(double bytes)
{
    static const char *const Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    double value = bytes;
    while (value >= Kibi && unit < int(std::size(Units)) - 1) {
        value /= Kibi;
        ++unit;
    }
    // Rounded up, as tar rounds, which may carry into the next digit or unit.
    if (unit > 0 && value < OneDecimalBelow) {
        const double tenths = std::ceil(value * OneDecimalBelow) / OneDecimalBelow;
        if (tenths < OneDecimalBelow)
            return QStringLiteral("%1%2").arg(tenths, 0, 'f', 1).arg(QLatin1String(Units[unit]));
        value = tenths;
    }
    value = std::ceil(value);
    if (value >= Kibi && unit < int(std::size(Units)) - 1)
        return QStringLiteral("1.0%1").arg(QLatin1String(Units[unit + 1]));
    return QStringLiteral("%1%2").arg(qint64(value)).arg(QLatin1String(Units[unit]));
}

QString totalsLine(const QString &what, qint64 bytes, qint64 elapsedNs)
{
    const double seconds = double(qMax<qint64>(elapsedNs, 1)) / NanosecondsPerSecond;
    return tr("Total bytes %1: %2 (%3, %4/s)")
            .arg(what)
            .arg(bytes)
            .arg(humanSize(double(bytes)), humanSize(double(bytes) / seconds));
}

CountingWriter::CountingWriter(QIODevice *target)
    : m_target(target)
{ }

qint64 CountingWriter::readData(char *, qint64)
{
    return -1;
}

qint64 CountingWriter::writeData(const char *data, qint64 size)
{
    const qint64 written = m_target->write(data, size);
    if (written > 0)
        m_count.fetch_add(written, std::memory_order_relaxed);
    else if (written < 0)
        setErrorString(m_target->errorString());
    return written;
}

} // namespace TOV::Tool
