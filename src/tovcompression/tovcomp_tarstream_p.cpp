// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarstream_p.h"

#include "tovcomp_devicecheck_p.h"

#include <QtCore/QIODevice>

#include <algorithm>

namespace TOV {
namespace Tar {

bool Stream::checkDevices(QIODevice *reading, QIODevice *writing)
{
    QString problem = deviceProblem(reading, QIODevice::ReadOnly);
    if (problem.isEmpty())
        problem = deviceProblem(writing, QIODevice::WriteOnly);
    if (problem.isEmpty())
        return true;
    return fail(Failure::InvalidDevice, problem);
}

bool Stream::fail(Failure::Kind kind, const QString &text, Failure::Operation operation)
{
    m_lastError = text;
    m_failure = Failure();
    m_failure.kind = kind;
    m_failure.operation = operation == Failure::NoOperation ? m_direction : operation;
    return false;
}

bool Stream::fail(const Failure &failure)
{
    m_lastError = failure.text;
    m_failure = failure;
    return false;
}

Failure Stream::failure() const
{
    Failure result = m_failure;
    result.text = m_lastError;
    if (m_lastError.isEmpty())
        return Failure();
    if (result.operation == Failure::NoOperation)
        result.operation = m_direction;
    if (result.kind == Failure::None) {
        result.kind = m_direction == Failure::WritingArchive ? Failure::WriteError
                                                             : Failure::DamagedArchive;
    }
    return result;
}

QByteArray &Stream::chunk()
{
    if (m_chunk.size() != qsizetype(m_bufferSize))
        m_chunk.resize(m_bufferSize);
    return m_chunk;
}

bool Stream::copyData(QIODevice *from, QIODevice *to, qint64 count, qint64 after, qint64 *counted)
{
    if (count <= 0)
        return true;
    QByteArray &buffer = chunk();
    qint64 remaining = count;
    while (remaining > 0) {
        if (aborted())
            return false;
        const qint64 size = std::min<qint64>(m_bufferSize, remaining);
        const qint64 got = from->read(buffer.data(), size);
        if (aborted())
            return false;
        if (got > 0 && counted)
            *counted += got;
        if (got <= 0) {
            const QString text = QStringLiteral("Could not read %1 bytes from QIODevice").arg(size);
            // From the archive: cut short. From a file being packed: it failed, or it shrank.
            if (from == m_device)
                return fail(Failure::DamagedArchive, text);
            return fail(got < 0 ? Failure::ReadError : Failure::FileChanged, text,
                        Failure::ReadingFile);
        }
        remaining -= got;
        if (!to)
            continue;
        if (to->write(buffer.constData(), got) != got) {
            return fail(Failure::WriteError,
                        QStringLiteral("Could not write %1 bytes to QIODevice").arg(got),
                        to == m_device ? Failure::WritingArchive : Failure::WritingFile);
        }
        if (m_progress)
            m_progress(remaining + after);
    }
    return true;
}

qint64 readFully(QIODevice *device, char *data, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 got = device->read(data + done, count - done);
        if (got <= 0)
            return done > 0 ? done : got;
        done += got;
    }
    return done;
}

} // namespace Tar
} // namespace TOV
