// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_FILENAMELOCK_P_H
#define LOG4QT_HELPERS_FILENAMELOCK_P_H

#include <QString>

#include <memory>
#include <mutex>

class QFile;

namespace Log4Qt {

/*
 * Holds the process-wide lock of one file name. Appenders that write the same file (two
 * configurations in quick succession, or one file under two appender names) take turns at
 * rolling it over, so that none finds a backup name taken or gone halfway through.
 */
class FileNameLock
{
public:
    explicit FileNameLock(const QString &fileName);
    ~FileNameLock();

private:
    Q_DISABLE_COPY_MOVE(FileNameLock)

    static std::shared_ptr<std::mutex> mutexOf(const QString &fileName);

    const std::shared_ptr<std::mutex> m_mutex;
};

// Whether the open \a device is still the file called \a fileName, that is, no other appender
// has rolled it away.
bool isStillNamed(const QFile &device, const QString &fileName);

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_FILENAMELOCK_P_H
