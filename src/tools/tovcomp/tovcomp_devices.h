#ifndef TOOLS_TOVCOMP_TOVCOMP_DEVICES_H
#define TOOLS_TOVCOMP_TOVCOMP_DEVICES_H

#include <QtCore/QIODevice>

#include <atomic>
#include <functional>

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

//! Takes every byte written and keeps none; fails the write once \a stop answers true.
class DiscardDevice : public QIODevice
{
public:
    explicit DiscardDevice(const std::function<bool()> &stop);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    const std::function<bool()> m_stop;
};

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_DEVICES_H
