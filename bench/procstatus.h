// SPDX-License-Identifier: BSD-3-Clause
#ifndef BENCH_PROCSTATUS_H
#define BENCH_PROCSTATUS_H

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>

// A line "<key>: <n> kB" of /proc/self/status (VmRSS, VmHWM, ...), in KiB; -1 when unreadable.
inline qint64 statusKiB(const char *key)
{
    // A /proc file has no size: read it whole instead of testing atEnd().
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

#endif // BENCH_PROCSTATUS_H
