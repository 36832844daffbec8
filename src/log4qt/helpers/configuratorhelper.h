// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_CONFIGURATORHELPER_H
#define LOG4QT_HELPERS_CONFIGURATORHELPER_H

#include <log4qt/loggingevent.h>

#include <QList>
#include <QObject>
#include <QString>

#include <mutex>

class QFileSystemWatcher;
class QTimer;

namespace Log4Qt {

/*!
 * Keeps the errors of the last configuration and watches a configuration file. When the
 * watched file changes (also when it is replaced by rename, or deleted and created again) it
 * is read again and configurationFileChanged() is emitted with \a error true when that
 * configuration recorded errors. The watch needs an event loop in the thread that installed it.
 */
class LOG4QT_EXPORT ConfiguratorHelper : public QObject
{
    Q_OBJECT

public:
    using ConfigureFunc = bool (*)(const QString &fileName);

    static ConfiguratorHelper *instance();

    //! The errors captured by the last configuration; empty after a clean one.
    static QList<LoggingEvent> configureError();
    //! Absolute path of the watched file, or "" when nothing is watched.
    static QString configurationFile();
    static void setConfigureError(const QList<LoggingEvent> &configureError);
    /*!
     * Replaces any watch with one on \a fileName, read again through \a configureFunc on
     * change. An empty name stops watching; a missing file is not watched.
     */
    static void setConfigurationFile(const QString &fileName = QString(),
                                     ConfigureFunc configureFunc = nullptr);

Q_SIGNALS:
    void configurationFileChanged(const QString &fileName, bool error);

private Q_SLOTS:
    void doConfigurationFileChanged();
    void doConfigurationFileDirectoryChanged();
    void reconfigure();

private:
    ConfiguratorHelper();
    ~ConfiguratorHelper() override;
    Q_DISABLE_COPY_MOVE(ConfiguratorHelper)

    void doSetConfigurationFile(const QString &fileName, ConfigureFunc configureFunc);
    void scheduleReload();
    void tidyUpWatcher();

    mutable std::mutex m_guard;
    QList<LoggingEvent> m_configureError;
    QString m_configurationFile;
    ConfigureFunc m_configureFunc = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_reloadTimer = nullptr;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_CONFIGURATORHELPER_H
