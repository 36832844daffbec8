#ifndef LOG4QT_PROPERTYCONFIGURATOR_H
#define LOG4QT_PROPERTYCONFIGURATOR_H

#include <log4qt/appender.h>
#include <log4qt/layout.h>
#include <log4qt/level.h>
#include <log4qt/helpers/logerror.h>

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>

#include <utility>

namespace Log4Qt {

class Logger;
class LoggerRepository;
class Properties;

/*!
 * Configures the logger repository from log4j-style properties ("log4j.rootLogger",
 * "log4j.logger.X", "log4j.appender.X", ...). Every configure call returns true exactly when
 * no error was recorded; the errors are then in ConfiguratorHelper::configureError().
 */
class LOG4QT_EXPORT PropertyConfigurator
{
public:
    PropertyConfigurator() = default;

    bool doConfigure(const Properties &properties, LoggerRepository *loggerRepository = nullptr);
    bool doConfigure(const QString &configFileName, LoggerRepository *loggerRepository = nullptr);

    static bool configure(const Properties &properties);
    static bool configure(const QString &configFilename);
    /*!
     * Configures from the file, then watches it for changes (see ConfiguratorHelper). An
     * empty name stops any watch and returns true.
     */
    static bool configureAndWatch(const QString &configFilename);

private:
    Q_DISABLE_COPY_MOVE(PropertyConfigurator)

    // An option of an appender or layout: its name after the key prefix and its value with
    // ${} substituted.
    using Option = std::pair<QString, QString>;

    void configureFromProperties(const Properties &properties, LoggerRepository *repository);
    void configureGlobalSettings(const Properties &properties, LoggerRepository *repository);
    void configureNonRootElements(const Properties &properties, LoggerRepository *repository);
    void configureRootLogger(const Properties &properties, LoggerRepository *repository);
    void parseAdditivityForLogger(const Properties &properties, Logger *logger,
                                  const QString &log4jName);
    AppenderSharedPtr parseAppender(const Properties &properties, const QString &name);
    LayoutSharedPtr parseLayout(const QList<Option> &options, const QString &appenderName);
    void parseLogger(const Properties &properties, Logger *logger, const QString &value);
    QList<Option> substitutedOptions(const Properties &properties, const QString &prefix) const;
    void setProperties(const QList<Option> &options, const QStringList &exclusions,
                       QObject *object);
    void startCaptureErrors(LoggerRepository *repository);
    bool stopCaptureErrors();
    void setLevelDeferred(Logger *logger, Level level);
    void resetKeepingAppenders(LoggerRepository *repository);
    void collectLiveAppenders(LoggerRepository *repository);
    AppenderSharedPtr reusableAppender(const QString &name, const QString &definition) const;
    void swapInAppenders(LoggerRepository *repository);

    QHash<QString, AppenderSharedPtr> m_appenderRegistry;
    AppenderSharedPtr m_errorCapture;
    LoggerRepository *m_repository = nullptr;
    // Settings that would hide the call's own errors take effect when the call ends.
    Level m_threshold;
    QHash<Logger *, Level> m_deferredLevels;
    // The new configuration's appender lists, put in place together once every new appender
    // is open, so that no event finds a logger between two configurations without appenders.
    QList<Logger *> m_configuredLoggers;
    QHash<Logger *, QList<AppenderSharedPtr>> m_newAppenders;
    bool m_resetAppenders = false;
    // The appenders in use when the call started, by name, and the files they write.
    QMultiHash<QString, AppenderSharedPtr> m_liveAppenders;
    QSet<QString> m_liveFiles;
};

} // namespace Log4Qt

#endif // LOG4QT_PROPERTYCONFIGURATOR_H
