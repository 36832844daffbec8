// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVLOGGER_TESTFILES_H
#define TESTS_TOVLOGGER_TESTFILES_H

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

// Written by rename, as editors save, so a file watcher sees one complete change.
inline bool writeFile(const QString &fileName, const QByteArray &content)
{
    QSaveFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
            && file.commit();
}

inline QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#endif // TESTS_TOVLOGGER_TESTFILES_H
