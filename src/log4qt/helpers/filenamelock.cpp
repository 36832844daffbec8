// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/filenamelock_p.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace Log4Qt {

FileNameLock::FileNameLock(const QString &fileName)
    : m_mutex(mutexOf(fileName))
{
    m_mutex->lock();
}

FileNameLock::~FileNameLock()
{
    m_mutex->unlock();
}

std::shared_ptr<std::mutex> FileNameLock::mutexOf(const QString &fileName)
{
    struct Registry
    {
        std::mutex guard;
        QHash<QString, std::weak_ptr<std::mutex>> mutexes;
    };
    // Never destroyed: an appender may still roll over while statics are torn down.
    static Registry *const s_registry = new Registry;

    const QString key = QFileInfo(fileName).absoluteFilePath();
    std::lock_guard<std::mutex> locker(s_registry->guard);
    // A mutex lives as long as someone holds or waits for it; spent entries go here.
    for (auto it = s_registry->mutexes.begin(); it != s_registry->mutexes.end();)
        it = it->expired() ? s_registry->mutexes.erase(it) : std::next(it);
    std::shared_ptr<std::mutex> mutex = s_registry->mutexes.value(key).lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        s_registry->mutexes.insert(key, mutex);
    }
    return mutex;
}

bool isStillNamed(const QFile &device, const QString &fileName)
{
#ifdef Q_OS_UNIX
    struct stat open;
    struct stat named;
    if (::fstat(device.handle(), &open) != 0
        || ::stat(QFile::encodeName(fileName).constData(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#else
    Q_UNUSED(device)
    return QFileInfo::exists(fileName);
#endif
}

} // namespace Log4Qt
