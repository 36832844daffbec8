// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARSTREAM_P_H
#define TOVCOMPRESSION_TOVCOMP_TARSTREAM_P_H

// What the tar reader and writer share on one device: its last error, the stop flag, the chunk
// size and buffer, and the progress callback. Internal to the codec.

#include "tovcomp_tarfilter.h"

#include <tovcompression/tovcomp_failure.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <functional>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace TOV {
namespace Tar {

class Stream
{
public:
    Stream(QIODevice *device, const std::function<void(qint64)> &progress)
        : m_device(device)
        , m_progress(progress)
    { }

    bool aborted() const { return m_aborted.load(std::memory_order_relaxed) != 0; }
    void abort() { m_aborted.store(1, std::memory_order_relaxed); }

    // Both devices must exist and be open in their direction; the source is checked first.
    bool checkDevices(QIODevice *reading, QIODevice *writing);
    /*
        Copies count bytes; with no target they are read and dropped, without progress calls.
        The progress counts after more bytes of the entry beyond these. Bytes read are added
        to *counted when it is set.
    */
    bool copyData(QIODevice *from, QIODevice *to, qint64 count, qint64 after, qint64 *counted);
    // The chunk buffer, of the current chunk size.
    QByteArray &chunk();

    // Starts an operation in direction (reading or writing the archive): failures from here on
    // are of it.
    void begin(Failure::Operation direction)
    {
        m_direction = direction;
        m_failure = Failure();
    }
    // Sets the last error with its kind; operation NoOperation stands for the direction's.
    bool fail(Failure::Kind kind, const QString &text,
              Failure::Operation operation = Failure::NoOperation);
    bool fail(const Failure &failure);
    // The last error with what it is about; a text set without a kind takes the direction's.
    Failure failure() const;

    QIODevice *const m_device;
    const std::function<void(qint64)> m_progress;
    QString m_lastError;
    // The last error beyond its text (the text there is unused).
    Failure m_failure;
    quint32 m_bufferSize = TarFilter::DefaultBufferSize;

private:
    Failure::Operation m_direction = Failure::NoOperation;
    std::atomic<qint32> m_aborted {0};
    // Allocated on first use and reused.
    QByteArray m_chunk;
};

/*
    Reads until count bytes have arrived or a read brings none, since a sequential device may
    hand out less than asked. The count read; -1 when the first read failed.
*/
qint64 readFully(QIODevice *device, char *data, qint64 count);

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARSTREAM_P_H
