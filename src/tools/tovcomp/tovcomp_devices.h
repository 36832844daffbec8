// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_DEVICES_H
#define TOOLS_TOVCOMP_TOVCOMP_DEVICES_H

#include <QtCore/QIODevice>

#include <atomic>

namespace TOV::Tool {

/*!
    Reads through to another device, open for reading, and counts the bytes that passed; the
    count may be read from any thread while a job reads on another. Sequential, so that open it
    unbuffered: the job's own buffer is enough.
*/
class CountingReader : public QIODevice
{
public:
    explicit CountingReader(QIODevice *source);

    qint64 count() const { return m_count.load(std::memory_order_relaxed); }
    bool isSequential() const override { return true; }
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice *const m_source;
    std::atomic<qint64> m_count {0};
};

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_DEVICES_H
