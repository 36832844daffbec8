// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_TOTALS_H
#define TOOLS_TOVCOMP_TOVCOMP_TOTALS_H

#include <QtCore/QElapsedTimer>
#include <QtCore/QIODevice>
#include <QtCore/QString>

#include <atomic>

namespace TOV::Tool {

/*!
    \a bytes as tar's totals show a size: in the largest binary unit it reaches, with one
    decimal below 10 of it, rounded up ("2.5KiB", "23KiB", "2.1MiB", "512B").
*/
QString humanSize(double bytes);

/*!
    The line --totals prints once a command is done, as tar does: "Total bytes written: N
    (2.1MiB, 22MiB/s)", \a what being "written" or "read", the rate over \a elapsedNs.
*/
QString totalsLine(const QString &what, qint64 bytes, qint64 elapsedNs);

/*!
    Writes through to another device, open for writing, and counts the bytes that passed; for
    --totals of an archive written to a pipe, whose size cannot be asked afterwards. A failed
    write keeps its error on the target too, where the messages look for it.
*/
class CountingWriter : public QIODevice
{
public:
    explicit CountingWriter(QIODevice *target);

    qint64 count() const { return m_count.load(std::memory_order_relaxed); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice *const m_target;
    std::atomic<qint64> m_count {0};
};

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_TOTALS_H
