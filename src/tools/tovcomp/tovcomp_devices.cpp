// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_devices.h"

namespace TOV::Tool {

CountingReader::CountingReader(QIODevice *source)
    : m_source(source)
{ }

bool CountingReader::atEnd() const
{
    return QIODevice::atEnd() && m_source->atEnd();
}

qint64 CountingReader::readData(char *data, qint64 maxSize)
{
    const qint64 got = m_source->read(data, maxSize);
    if (got > 0)
        m_count.fetch_add(got, std::memory_order_relaxed);
    else if (got < 0)
        setErrorString(m_source->errorString());
    return got;
}

qint64 CountingReader::writeData(const char *, qint64)
{
    return -1;
}

} // namespace TOV::Tool
