#include <log4qt/helpers/configuratorhelper.h>

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace Log4Qt {

namespace {

// Saving a file often produces several change events (truncate, write, rename); they are
// gathered into one reload.
constexpr int ReloadDelayMs = 100;

// What is known of the watched file at the last look, to tell a change of the file from
// unrelated changes in its directory.
struct FileState
{
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;

    static FileState of(const QString &fileName)
    {
        FileState state;
        const QFileInfo info(fileName);
        state.exists = info.exists();
        if (state.exists) {
            state.size = info.size();
            state.modified = info.lastModified();
        }
        return state;
    }

    bool operator==(const FileState &other) const
    {
        return exists == other.exists && size == other.size && modified == other.modified;
    }
};

// Watch bookkeeping lives here so the header stays as users know it.
struct WatchState
{
    FileState lastSeen;
    bool fileChanged = false;
};

WatchState &watchState()
{
    static WatchState s_state;
    return s_state;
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
    m_reloadTimer->setInterval(ReloadDelayMs);
    watchState() = WatchState {FileState::of(m_configurationFile), false};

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
    watchState().fileChanged = true;
    m_reloadTimer->start();
}

void ConfiguratorHelper::doConfigurationFileDirectoryChanged()
{
    QMutexLocker locker(&m_guard);
    if (m_reloadTimer)
        m_reloadTimer->start();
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
        const FileState now = FileState::of(fileName);
        const bool changed = now.exists && (state.fileChanged || !(now == state.lastSeen));
        state.lastSeen = now;
        state.fileChanged = false;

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
