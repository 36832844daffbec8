// SPDX-License-Identifier: BSD-3-Clause
#ifndef FUZZ_TOVFUZZ_SUPPORT_H
#define FUZZ_TOVFUZZ_SUPPORT_H

// What the fuzz targets share: the libFuzzer entry points, a quiet Qt, the application object
// the jobs need, devices that drop or bound data, and a check that fails like a crash.

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace TOVFuzz {

//! Decompressed bytes one input may yield: a few bytes of bzip2 can make gigabytes.
constexpr qint64 OutputBudget = 32 * 1024 * 1024;

//! Ends the process like a crash when \a condition is false: the fuzzer keeps the input.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

//! Whether \a device has a text of its own: QIODevice answers "Unknown error" without one.
inline bool hasErrorText(const QIODevice &device)
{
    return !device.errorString().isEmpty() && device.errorString() != QBuffer().errorString();
}

// Qt's messages (the jobs warn on every destruction) would flood the fuzzer's output.
inline void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

//! Silences Qt and creates the application object once; for LLVMFuzzerInitialize().
inline void initializeQt(int *argc, char ***argv)
{
    qInstallMessageHandler(dropMessage);
    static QCoreApplication app(*argc, *argv);
}

//! Opens \a buffer for reading over a copy of the input.
inline void openInput(QBuffer *buffer, const uint8_t *data, size_t size)
{
    buffer->setData(reinterpret_cast<const char *>(data), qsizetype(size));
    buffer->open(QIODevice::ReadOnly);
}

//! A write-only sink, open from construction, that drops what it is given and counts it.
class DiscardDevice : public QIODevice
{
public:
    DiscardDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 received() const { return m_received; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        m_received += size;
        return size;
    }

private:
    qint64 m_received = 0;
};

/*!
    Passes reads through from \a device, open for reading, until \a budget bytes have passed,
    then ends as at the end of the data: the budget keeps one input's run short without
    changing how the data before it are read.
*/
class BudgetDevice : public QIODevice
{
public:
    BudgetDevice(QIODevice *device, qint64 budget)
        : m_device(device)
        , m_budget(budget)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_budget == 0 || m_device->atEnd(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = m_device->read(data, qMin(maxSize, m_budget));
        if (got > 0)
            m_budget -= got;
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *const m_device;
    qint64 m_budget;
};

} // namespace TOVFuzz

#endif // FUZZ_TOVFUZZ_SUPPORT_H
