// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVCOMPRESSION_TOVCOMP_TESTSUPPORT_H
#define TESTS_TOVCOMPRESSION_TOVCOMP_TESTSUPPORT_H

// Fixtures of the compression tests: fault and streaming devices, archive and tree builders,
// outside tools and data makers, and the raw tar blocks of tovcomp_tarblocks.h. Header only; a
// test program links tovcomp_codec for the archive helpers.

#include "tovcomp_tarblocks.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>
#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace TestSupport {

using TOV::BZip2IODevice;
using TOV::TarFilter;

constexpr int LowByteMask = 0xff;
//! How long an outside tool may run.
constexpr int ToolTimeoutMs = 60 * 1000;

//! More decompressed bytes than any test stream holds.
constexpr qint64 MaximumStreamSize = 64 * 1024 * 1024;
//! What readAll() reports as the last read result when it cut off a stream that never ended.
constexpr qint64 RunawayRead = -2;

// ---- this process's memory ------------------------------------------------------------------

// A field of /proc/self/status in bytes, or -1.
inline qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Lowers the peak resident size (VmHWM) to the present one; false where the kernel can't.
inline bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// ---- data makers ----------------------------------------------------------------------------

//! \a size bytes of a deterministic pattern that bzip2 shrinks well; \a seed shifts it.
inline QByteArray pattern(qint64 size, int seed = 0)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed + i / 997) & LowByteMask);
    return data;
}

//! \a size pseudo-random bytes that bzip2 cannot shrink, the same for the same \a seed.
inline QByteArray noise(qsizetype size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.generate() & LowByteMask);
    return data;
}

//! A '/'-separated name of exactly \a bytes UTF-8 bytes, built of \a unit, no component above 200.
inline QString nameOfLength(int bytes, const QString &unit = QStringLiteral("n"))
{
    constexpr int MaximumComponent = 200;
    QString name;
    int used = 0;
    int component = 0;
    const int unitBytes = unit.toUtf8().size();
    while (used < bytes) {
        const int left = bytes - used;
        if (component >= MaximumComponent - unitBytes && left > 1) {
            name += QLatin1Char('/');
            used += 1;
            component = 0;
        } else if (left >= unitBytes && left - unitBytes != 1) {
            name += unit;
            used += unitBytes;
            component += unitBytes;
        } else {
            name += QLatin1Char('a');
            used += 1;
            component += 1;
        }
    }
    return name;
}

// ---- devices --------------------------------------------------------------------------------

/*!
    A write-only sink, open from construction, that accepts writes up to a byte budget and
    refuses (-1) every write that would pass it, as a full disk does. Keeps what it accepted
    and the largest single write.
*/
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 budget = std::numeric_limits<qint64>::max())
        : m_budget(budget)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray written() const { return m_written; }
    qint64 largestWrite() const { return m_largestWrite; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_written.size() + size > m_budget)
            return -1;
        m_written.append(data, size);
        m_largestWrite = std::max(m_largestWrite, size);
        return size;
    }

private:
    const qint64 m_budget;
    QByteArray m_written;
    qint64 m_largestWrite = 0;
};

/*!
    A write-only sink, open from construction, that takes at most \a perWrite bytes of each write,
    as pipes and sockets do, and nothing (0) once \a budget bytes are in, as a file system that
    has run full. Keeps what it took.
*/
class ShortWriteDevice : public QIODevice
{
public:
    ShortWriteDevice(qint64 perWrite, qint64 budget = std::numeric_limits<qint64>::max())
        : m_perWrite(perWrite)
        , m_budget(budget)
    {
        open(QIODevice::WriteOnly);
    }
    bool isSequential() const override { return true; }
    QByteArray written() const { return m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 taken = std::min({size, m_perWrite, m_budget - qint64(m_written.size())});
        m_written.append(data, taken);
        return taken;
    }

private:
    const qint64 m_perWrite;
    const qint64 m_budget;
    QByteArray m_written;
};

/*!
    A sequential read-only source, open from construction and unbuffered, that serves \a data at
    most \a perRead bytes a read, as pipes do, and fails every read (-1, with errorString()
    ReadFailureText) once \a budget bytes are out.
*/
class FailingSource : public QIODevice
{
public:
    static constexpr char ReadFailureText[] = "Input/output error";

    FailingSource(const QByteArray &data, qint64 budget,
                  qint64 perRead = std::numeric_limits<qint64>::max())
        : m_data(data)
        , m_budget(budget)
        , m_perRead(perRead)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_position >= m_data.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_position >= m_budget) {
            setErrorString(QLatin1String(ReadFailureText));
            return -1;
        }
        const qint64 count = std::min(
                {maxSize, m_perRead, m_budget - m_position, qint64(m_data.size()) - m_position});
        std::memcpy(data, m_data.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    const qint64 m_budget;
    const qint64 m_perRead;
    qint64 m_position = 0;
};

/*!
    A sequential read-only source, open from construction, of \a size bytes of byteAt() without
    holding them; remembers the largest read asked of it.
*/
class GeneratorDevice : public QIODevice
{
public:
    explicit GeneratorDevice(qint64 size)
        : m_size(size)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    //! The byte at \a position; the period is not a power of two, so blocks differ.
    static char byteAt(qint64 position)
    {
        return char((position * 7 + position / 4093) & LowByteMask);
    }
    qint64 largestRead() const { return m_largestRead; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        m_largestRead = std::max(m_largestRead, maxSize);
        const qint64 count = std::min(maxSize, m_size - m_position);
        for (qint64 i = 0; i < count; ++i)
            data[i] = byteAt(m_position + i);
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const qint64 m_size;
    qint64 m_position = 0;
    qint64 m_largestRead = 0;
};

/*!
    Passes reads through to \a device, which is open for reading, and ends the test program with
    a message when a reader keeps reading after that device has nothing more: a reader that takes
    a short read for data would otherwise spin inside the code under test until the test run's
    timeout. Open from construction; unbuffered, so every read reaches the device.
*/
class EndGuardDevice : public QIODevice
{
public:
    //! Empty reads in a row that a correct reader makes at most (each layer looks once or twice).
    static constexpr int AllowedEmptyReads = 100;

    explicit EndGuardDevice(QIODevice *device)
        : m_device(device)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_device->atEnd(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = m_device->read(data, maxSize);
        m_emptyReads = got > 0 ? 0 : m_emptyReads + 1;
        if (m_emptyReads > AllowedEmptyReads)
            qFatal("The reader keeps reading after the end of its data (last read: %lld)", got);
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *const m_device;
    int m_emptyReads = 0;
};

//! A write-only sink, open from construction, that checks bytes against GeneratorDevice's.
class VerifyingSink : public QIODevice
{
public:
    VerifyingSink() { open(QIODevice::WriteOnly); }
    qint64 received() const { return m_received; }
    qint64 largestWrite() const { return m_largestWrite; }
    //! Whether every byte so far was the generator's byte at its position.
    bool matches() const { return m_matches; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_largestWrite = std::max(m_largestWrite, size);
        for (qint64 i = 0; i < size; ++i)
            m_matches = m_matches && data[i] == GeneratorDevice::byteAt(m_received + i);
        m_received += size;
        return size;
    }

private:
    qint64 m_received = 0;
    qint64 m_largestWrite = 0;
    bool m_matches = true;
};

// ---- bzip2 streams --------------------------------------------------------------------------

//! \a plain as one bzip2 stream written by BZip2IODevice; empty when the device fails.
inline QByteArray bzip2Compress(const QByteArray &plain,
                                int blockSize = BZip2IODevice::DefaultBlockSize)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, blockSize);
    if (!bzip.open(QIODevice::WriteOnly) || bzip.write(plain) != plain.size())
        return QByteArray();
    bzip.close();
    return bzip.error() ? QByteArray() : sink.data();
}

/*!
    Reads \a bzip in reads of \a chunk bytes until one returns 0 or -1, and returns what came
    before; \a last gets that final result, or RunawayRead when the loop never ended.
*/
inline QByteArray readAll(BZip2IODevice &bzip, qint64 *last, qint64 chunk = 4096)
{
    QByteArray result;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = bzip.read(buffer.data(), chunk);
        if (got <= 0) {
            *last = got;
            return result;
        }
        result.append(buffer.constData(), got);
        if (result.size() > MaximumStreamSize) {
            qWarning("The stream never ends: cut off after %lld bytes", qint64(result.size()));
            *last = RunawayRead;
            return result;
        }
    }
}

// ---- archives -------------------------------------------------------------------------------

//! Runs \a body on a TarFilter over a buffer and returns the bytes; \a error gets its failure.
inline QByteArray writeArchive(const std::function<bool(TarFilter &)> &body,
                               QString *error = nullptr)
{
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TarFilter tar(&archive, {});
    const bool ok = body(tar);
    if (error)
        *error = ok ? QString() : tar.lastError();
    return archive.data();
}

//! One entry as read back.
struct Entry
{
    TarFilter::FileInformations info;
    QByteArray data;
};

/*!
    Reads every entry of the tar stream on \a device into \a entries, with
    TarFilter::setTarCompatible(\a compatible), through an
    EndGuardDevice. False with \a error set when the reader fails.
*/
inline bool readArchive(QIODevice *device, bool compatible, QList<Entry> *entries, QString *error)
{
    EndGuardDevice guarded(device);
    TarFilter tar(&guarded, {});
    tar.setTarCompatible(compatible);
    Entry entry;
    while (tar.getData(entry.info, entry.data))
        entries->append(entry);
    *error = tar.lastError();
    return !tar.error();
}

//! readArchive() with tar compatibility off, as this library's own archives need.
inline bool readArchive(QIODevice *device, QList<Entry> *entries, QString *error)
{
    return readArchive(device, false, entries, error);
}

/*!
    Reads every entry of the bzip2-compressed archive file \a path into \a entries, as
    readArchive() does. False with \a error set when the file, the stream or the archive fails.
*/
inline bool readCompressedArchive(const QString &path, QList<Entry> *entries, QString *error)
{
    QFile file(path);
    BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
    if (!file.open(QIODevice::ReadOnly) || !bzip.open(QIODevice::ReadOnly)) {
        *error = file.isOpen() ? bzip.errorString() : file.errorString();
        return false;
    }
    return readArchive(&bzip, entries, error);
}

// ---- files and tools ------------------------------------------------------------------------

//! Writes \a data to \a path, creating the folders above it.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

//! Relative path -> content of every regular file below \a root, hidden ones included.
inline QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        result.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return result;
}

//! The full path of the program \a name on PATH, or an empty text.
inline QString findTool(const char *name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

/*!
    Ends the global pool's idle threads before a program is started. Qt starts programs with a
    clone that shares the parent's memory until the exec; the thread checker handles that clone
    as a fork and loses what it knew of the order between the parent's earlier accesses and
    threads that already exist, so that their later accesses show as false races. Threads
    started afterwards are not affected. Call it only when no job runs.
*/
inline void waitForPoolThreadsToEnd()
{
    QThreadPool::globalInstance()->waitForDone();
}

/*!
    Runs \a program with \a arguments in \a workingDirectory (or the current one) and waits for
    it. True when it exits normally with 0; \a output, when given, gets its standard output.
    Otherwise a warning shows the command and its standard error.
*/
inline bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                const QString &workingDirectory = QString())
{
    waitForPoolThreadsToEnd();
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(ToolTimeoutMs)) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' '))
                             << "did not finish:" << process.errorString();
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' '))
                             << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

//! The lines of \a text that are not empty, as UTF-8.
inline QStringList nonEmptyLines(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace TestSupport

#endif // TESTS_TOVCOMPRESSION_TOVCOMP_TESTSUPPORT_H
