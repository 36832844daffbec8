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
    m_lastError = problem;
    return false;
}

QByteArray &Stream::chunk()
{
    if (m_chunk.size() != qsizetype(m_bufferSize))
        m_chunk.resize(m_bufferSize);
    return m_chunk;
}

bool Stream::copy(QIODevice *from, QIODevice *to, qint64 count, qint64 after, qint64 *counted)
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
            m_lastError = QStringLiteral("Could not read %1 bytes from QIODevice").arg(size);
            return false;
        }
        remaining -= got;
        if (!to)
            continue;
        if (to->write(buffer.constData(), got) != got) {
            m_lastError = QStringLiteral("Could not write %1 bytes to QIODevice").arg(got);
            return false;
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
