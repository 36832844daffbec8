// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/helpers/configuratorhelper_p.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace Log4Qt {

namespace {

// The watched file's identity and contents stamp, to tell a change of the file from the many
// unrelated changes in its directory (a rolling log beside it renames and creates files there
// several times a second).
struct FileState
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    static FileState of(const QString &fileName)
    {
        FileState state;
#ifdef Q_OS_UNIX
        struct stat info;
        if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
            return state;
        state.exists = true;
        state.device = quint64(info.st_dev);
        state.inode = quint64(info.st_ino);
        state.size = qint64(info.st_size);
        state.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        state.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
#else
        const QFileInfo info(fileName);
        state.exists = info.exists();
        if (state.exists) {
            state.size = info.size();
            state.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
            state.changedNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
        }
#endif
        return state;
    }

    bool operator==(const FileState &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
                && size == other.size && modifiedNs == other.modifiedNs
                && changedNs == other.changedNs;
    }
    bool operator!=(const FileState &other) const
    {
        return !(*this == other);
    }
};

// Watch bookkeeping lives here so the header stays as users know it. Guarded by the helper's
// m_guard.
struct WatchState
{
    FileState lastSeen; // when the file was last read (or found missing)
    QByteArray lastContent; // what was read then
    FileState lastEvent; // at the latest event that concerned the file
    QElapsedTimer firstEvent; // since the first event of a pending reload
};

WatchState &watchState()
{
    static WatchState s_state;
    return s_state;
}

QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ConfiguratorHelper::ConfiguratorHelper() = default;

ConfiguratorHelper::~ConfiguratorHelper()
{
    tidyUpWatcher();
}

ConfiguratorHelper *ConfiguratorHelper::instance()
{
    // Never destroyed: the watch may be needed until the very end of the process.
    static ConfiguratorHelper *const s_instance = new ConfiguratorHelper;
    return s_instance;
}

QList<LoggingEvent> ConfiguratorHelper::configureError()
{
    ConfiguratorHelper *helper = instance();
    QMutexLocker locker(&helper->m_guard);
    return helper->m_configureError;
}

QString ConfiguratorHelper::configurationFile()
{
    ConfiguratorHelper *helper = instance();
    QMutexLocker locker(&helper->m_guard);
    return helper->m_configurationFile;
}

void ConfiguratorHelper::setConfigureError(const QList<LoggingEvent> &configureError)
{
    ConfiguratorHelper *helper = instance();
    QMutexLocker locker(&helper->m_guard);
    helper->m_configureError = configureError;
}

void ConfiguratorHelper::setConfigurationFile(const QString &fileName, ConfigureFunc configureFunc)
{
    instance()->doSetConfigurationFile(fileName, configureFunc);
}

void ConfiguratorHelper::doSetConfigurationFile(const QString &fileName,
                                                ConfigureFunc configureFunc)
{
    QMutexLocker locker(&m_guard);
    tidyUpWatcher();
    m_configurationFile.clear();
    m_configureFunc = nullptr;
    if (fileName.isEmpty())
        return;

    const QFileInfo info(fileName);
    m_configurationFile = info.absoluteFilePath();
    m_configureFunc = configureFunc;
    if (!info.exists())
        return;

    // Watcher and timer belong to the calling thread, whose event loop delivers the changes;
    // they get no parent because this object may live in another thread.
    m_watcher = new QFileSystemWatcher;
    m_watcher->addPath(m_configurationFile);
    m_watcher->addPath(info.absolutePath());
    m_reloadTimer = new QTimer;
    m_reloadTimer->setSingleShot(true);
    WatchState &state = watchState();
    state.lastSeen = FileState::of(m_configurationFile);
    state.lastEvent = state.lastSeen;
    state.lastContent = contentOf(m_configurationFile);
    state.firstEvent.invalidate();

    QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, m_watcher,
                     [this] { doConfigurationFileChanged(); });
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watcher,
                     [this] { doConfigurationFileDirectoryChanged(); });
    QObject::connect(m_reloadTimer, &QTimer::timeout, m_reloadTimer, [this] { reconfigure(); });
}

void ConfiguratorHelper::doConfigurationFileChanged()
{
    QMutexLocker locker(&m_guard);
    if (!m_reloadTimer)
        return;
    watchState().lastEvent = FileState::of(m_configurationFile);
    scheduleReload();
}

void ConfiguratorHelper::doConfigurationFileDirectoryChanged()
{
    QMutexLocker locker(&m_guard);
    if (!m_reloadTimer)
        return;
    // The directory is watched only to notice the file being replaced, deleted or created;
    // anything else happening there leaves the file as it was at the latest event, and must
    // not hold a pending reload back either.
    WatchState &state = watchState();
    const FileState now = FileState::of(m_configurationFile);
    if (now == state.lastEvent)
        return;
    state.lastEvent = now;
    scheduleReload();
}

// Called with m_guard held. Every event restarts the quiet period, up to the fixed maximum
// counted from the first event, so a steady stream of changes cannot put a reload off for ever.
void ConfiguratorHelper::scheduleReload()
{
    if (!m_reloadTimer)
        return;
    QElapsedTimer &firstEvent = watchState().firstEvent;
    if (!m_reloadTimer->isActive() || !firstEvent.isValid())
        firstEvent.start();
    const qint64 left = ReloadMaxDelayMs - firstEvent.elapsed();
    m_reloadTimer->start(int(qBound(qint64(0), left, qint64(ReloadQuietMs))));
}

void ConfiguratorHelper::reconfigure()
{
    QString fileName;
    ConfigureFunc func = nullptr;
    {
        QMutexLocker locker(&m_guard);
        if (!m_watcher)
            return;
        fileName = m_configurationFile;
        func = m_configureFunc;

        WatchState &state = watchState();
        state.firstEvent.invalidate();
        const FileState now = FileState::of(fileName);
        // A late event of a change already read, or a rewrite with the same contents and
        // stamp, is no reason to configure again. The contents are compared too: a rewrite
        // within the file system's clock tick may leave the stamp as it was.
        bool changed = false;
        if (now.exists) {
            const QByteArray content = contentOf(fileName);
            changed = now != state.lastSeen || content != state.lastContent;
            state.lastContent = content;
        }
        state.lastSeen = now;
        state.lastEvent = now;

        // A deleted or replaced file drops out of the watch; follow whatever now has the name.
        if (now.exists) {
            m_watcher->removePath(fileName);
            m_watcher->addPath(fileName);
        }
        if (!changed)
            return;
    }

    // Unlocked: the configure function records its errors through setConfigureError().
    const bool error = func ? !func(fileName) : false;
    Q_EMIT configurationFileChanged(fileName, error);
}

void ConfiguratorHelper::tidyUpWatcher()
{
    // Possibly called from the watcher's own signal (a reload that installs a new watch):
    // disconnect now, delete once control is back in the event loop.
    if (m_watcher) {
        m_watcher->disconnect();
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    if (m_reloadTimer) {
        // A timer can only be stopped in its own thread; elsewhere disconnecting it is enough.
        if (m_reloadTimer->thread() == QThread::currentThread())
            m_reloadTimer->stop();
        m_reloadTimer->disconnect();
        m_reloadTimer->deleteLater();
        m_reloadTimer = nullptr;
    }
}

} // namespace Log4Qt
