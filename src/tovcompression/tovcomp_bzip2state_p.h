// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2STATE_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2STATE_P_H

// What the reading and the writing side of one BZip2IODevice share. Internal to BZip2IODevice.

#include "tovcomp_bzip2iodevice.h"

#include <tovcompression/tovcomp_failure.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <functional>

namespace TOV {

struct BZip2State
{
    BZip2State(QIODevice *underlying, std::function<void(const QString &)> errorSink)
        : device(underlying)
        , m_errorSink(std::move(errorSink))
    {
        buffer.resize(bufferSize);
    }

    /*!
        Records a failure of \a kind, with libbz2's or the device's short \a reason where there
        is one; error() tells it until the next open().
    */
    void setError(const QString &text, Failure::Kind kind = Failure::Internal,
                  const QString &reason = QString())
    {
        m_errorSink(text);
        hasError = true;
        failureKind = kind;
        failureReason = reason;
    }
    //! Records a failed BZ2_bzCompress() or BZ2_bzDecompress() with its return code.
    void setStreamError(int code);
    bool aborted() const { return m_abortRequested.load(std::memory_order_relaxed) != 0; }
    //! The threads a count set by setThreadCount() stands for.
    static int effectiveThreads(int count);
    //! The text of a failed BZ2_bzCompress() or BZ2_bzDecompress(); both report under it.
    static QString streamErrorText(int code);

    QIODevice *const device;
    // The work buffer compressed bytes pass through.
    quint32 bufferSize = BZip2IODevice::DefaultBufferSize;
    QByteArray buffer;
    std::atomic<qint32> m_abortRequested {0};
    // QIODevice::errorString() answers "Unknown error" when no text is set, so whether one was
    // set is tracked here.
    bool hasError = false;
    Failure::Kind failureKind = Failure::None;
    QString failureReason;
    // Whether the device was last opened for reading or for writing.
    Failure::Operation direction = Failure::NoOperation;

private:
    const std::function<void(const QString &)> m_errorSink;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2STATE_P_H
