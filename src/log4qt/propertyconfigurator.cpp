// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/propertyconfigurator.h>

#include <log4qt/appenderskeleton.h>
#include <log4qt/fileappender.h>
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/helpers/factory.h>
#include <log4qt/helpers/optionconverter.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/helpers/recursivemutex.h>
#include <log4qt/log4qt.h>
#include <log4qt/logger.h>
#include <log4qt/loggerrepository.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMultiHash>
#include <QMutexLocker>
#include <QSet>

#include <functional>
#include <thread>
#include <utility>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::PropertyConfigurator)

namespace {

const char *const Context = "Log4Qt::PropertyConfigurator";

const QLatin1StringView AppenderPrefix("log4j.appender.");
const QLatin1StringView LoggerPrefix("log4j.logger.");
const QLatin1StringView CategoryPrefix("log4j.category.");
const QLatin1StringView AdditivityPrefix("log4j.additivity.");
const QLatin1StringView RootLoggerKey("log4j.rootLogger");
const QLatin1StringView RootCategoryKey("log4j.rootCategory");
const QLatin1StringView ResetKey("log4j.reset");
const QLatin1StringView DebugKey("log4j.Debug");
const QLatin1StringView ConfigDebugKey("log4j.configDebug");
const QLatin1StringView ThresholdKey("log4j.threshold");
const QLatin1StringView WatchThisFileKey("log4j.watchThisFile");
const QLatin1StringView HandleQtMessagesKey("log4j.handleQtMessages");
const QLatin1StringView FilterRulesKey("log4j.qtLogging.filterRules");
const QLatin1StringView MessagePatternKey("log4j.qtLogging.messagePattern");
const QLatin1StringView LayoutOption("layout");
const QLatin1StringView FilterPrefix("filter.");
const QLatin1StringView InheritedLevel("INHERITED");
const QLatin1StringView ErrorCaptureName("PropertyConfigurator");
// The options an appender was made from, kept on it to tell whether a later configuration
// defines the same appender.
const char *const DefinitionProperty = "_log4qt_definition";

bool isInternalLogger(const Logger *logger)
{
    const QString name = logger->name();
    return name == QLatin1String("Log4Qt") || name.startsWith(QLatin1String("Log4Qt::"));
}

// One configuration at a time, so each call's error list holds its own errors only and two
// calls do not interleave their appenders.
RecursiveMutex &configureGuard()
{
    static RecursiveMutex s_guard;
    return s_guard;
}

// The logger name of a "log4j.logger.NAME" or "log4j.category.NAME" key, or a null string.
QString loggerNameOf(const QString &key)
{
    if (key.startsWith(LoggerPrefix))
        return key.mid(LoggerPrefix.size());
    if (key.startsWith(CategoryPrefix))
        return key.mid(CategoryPrefix.size());
    return QString();
}

// Sorted, so a configuration is applied in the same order every time.
QStringList sortedPropertyNames(const Properties &properties)
{
    QStringList names = properties.propertyNames();
    names.sort();
    return names;
}

// An option of an appender, layout or filter: its name after the key prefix and its value with
// ${} substituted.
using Option = std::pair<QString, QString>;

QList<Option> substitutedOptions(const Properties &properties, const QString &prefix)
{
    QList<Option> options;
    const QStringList keys = sortedPropertyNames(properties);
    for (const QString &key : keys) {
        if (key.startsWith(prefix))
            options.append(
                    {key.mid(prefix.size()), OptionConverter::findAndSubst(properties, key)});
    }
    return options;
}

// Sets the options on \a object, except those whose first name segment is one of
// \a exclusions (compared case-insensitively).
void setProperties(const QList<Option> &options, const QStringList &exclusions, QObject *object)
{
    for (const Option &option : options) {
        const QString firstSegment = option.first.section(QLatin1Char('.'), 0, 0);
        if (exclusions.contains(firstSegment, Qt::CaseInsensitive))
            continue;
        Factory::setObjectProperty(object, option.first, option.second);
    }
}

// The errors of one configure call: those logged by the thread that configures. An appender
// already in use may report its own trouble from another thread meanwhile, which says nothing
// about the configuration.
class ErrorCapture : public ListAppender
{
public:
    ErrorCapture()
        : m_thread(std::this_thread::get_id())
    { }

protected:
    void append(const LoggingEvent &event) override
    {
        if (std::this_thread::get_id() == m_thread)
            ListAppender::append(event);
    }

private:
    const std::thread::id m_thread;
};

} // namespace

/*
 * The state of one configure call: the errors it captures, the settings it holds back until
 * it ends, the appenders it builds and those it found in use.
 */
class PropertyConfigurator::Pass
{
public:
    /*!
     * Starts capturing errors. An \a allOrNothing pass changes nothing when the configuration
     * has errors: its settings wait until the whole configuration has been read, and its
     * appenders are swapped in only then.
     */
    explicit Pass(LoggerRepository *repository, bool allOrNothing = false);
    ~Pass() = default;

    void configure(const Properties &properties);
    /*!
     * Ends the call: the settings held back take effect and the captured errors become
     * ConfiguratorHelper::configureError(). True when there were none.
     */
    bool finish();

private:
    Q_DISABLE_COPY_MOVE(Pass)

    void configureGlobalSettings(const Properties &properties);
    void configureNonRootElements(const Properties &properties);
    void configureRootLogger(const Properties &properties);
    void parseAdditivityForLogger(const Properties &properties, Logger *logger,
                                  const QString &log4jName);
    AppenderSharedPtr parseAppender(const Properties &properties, const QString &name);
    void parseFilters(const QList<Option> &options, const QString &appenderName,
                      Appender *appender);
    LayoutSharedPtr parseLayout(const QList<Option> &options, const QString &appenderName);
    void parseLogger(const Properties &properties, Logger *logger, const QString &value);
    void setLevelDeferred(Logger *logger, Level level);
    //! Changes a running setting now, or, in an all-or-nothing pass, once the pass is clean.
    void apply(std::function<void()> change);
    void resetKeepingAppenders();
    void collectLiveAppenders();
    AppenderSharedPtr reusableAppender(const QString &name, const QString &definition) const;
    void swapInAppenders();

    LoggerRepository *const m_repository;
    AppenderSharedPtr m_errorCapture;
    // Settings that would hide the call's own errors take effect when the call ends.
    Level m_threshold;
    QHash<Logger *, Level> m_deferredLevels;
    // One appender per name, shared by the loggers that list it; null for a failed name.
    QHash<QString, AppenderSharedPtr> m_appenderRegistry;
    // The new configuration's appender lists, put in place together once every new appender
    // is open, so that no event finds a logger between two configurations without appenders.
    QList<Logger *> m_configuredLoggers;
    QHash<Logger *, QList<AppenderSharedPtr>> m_newAppenders;
    bool m_resetAppenders = false;
    // The appenders in use when the call started, by name, and the files they write.
    QMultiHash<QString, AppenderSharedPtr> m_liveAppenders;
    QSet<QString> m_liveFiles;
    const bool m_allOrNothing;
    QList<std::function<void()>> m_staged;
};

bool PropertyConfigurator::doConfigure(const Properties &properties,
                                       LoggerRepository *loggerRepository)
{
    QMutexLocker locker(&configureGuard());
    Pass pass(loggerRepository);
    pass.configure(properties);
    return pass.finish();
}

bool PropertyConfigurator::doConfigure(const QString &configFileName,
                                       LoggerRepository *loggerRepository)
{
    return doConfigure(configFileName, loggerRepository, false);
}

bool PropertyConfigurator::doConfigure(const QString &configFileName,
                                       LoggerRepository *loggerRepository, bool allOrNothing)
{
    QMutexLocker locker(&configureGuard());
    Pass pass(loggerRepository, allOrNothing);

    QFile file(configFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to open property file '%1'"),
                                  CONFIGURATOR_OPENING_FILE_ERROR, Context);
        e << configFileName;
        e.addCausingError(LogError(file.errorString(), file.error()));
        logger()->error(e);
        return pass.finish();
    }

    Properties properties;
    properties.load(&file);
    if (file.error() != QFileDevice::NoError) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to read property file '%1'"),
                                  CONFIGURATOR_READING_FILE_ERROR, Context);
        e << configFileName;
        e.addCausingError(LogError(file.errorString(), file.error()));
        logger()->error(e);
        return pass.finish();
    }

    pass.configure(properties);
    return pass.finish();
}

bool PropertyConfigurator::configure(const Properties &properties)
{
    PropertyConfigurator configurator;
    return configurator.doConfigure(properties);
}

bool PropertyConfigurator::configure(const QString &configFilename)
{
    PropertyConfigurator configurator;
    return configurator.doConfigure(configFilename);
}

bool PropertyConfigurator::configureAndWatch(const QString &configFilename)
{
    ConfiguratorHelper::setConfigurationFile();
    if (configFilename.isEmpty())
        return true;

    const bool result = configure(configFilename);
    ConfiguratorHelper::setConfigurationFile(configFilename,
                                             &PropertyConfigurator::configureChangedFile);
    return result;
}

bool PropertyConfigurator::configureChangedFile(const QString &configFilename)
{
    PropertyConfigurator configurator;
    if (configurator.doConfigure(configFilename, nullptr, true))
        return true;
    // Said once per change, after its errors: nothing of it took effect.
    LogError e = LOG4QT_ERROR(QT_TR_NOOP("The changed property file '%1' has errors and is not "
                                         "applied; the configuration in force stays"),
                              CONFIGURATOR_CHANGE_NOT_APPLIED_ERROR, Context);
    e << configFilename;
    logger()->error(e);
    return false;
}

/*
 * Errors are ERROR events on "Log4Qt" and its children. A threshold above ERROR, or such a
 * level on those loggers (log4j.Debug=FATAL, log4j.logger.Log4Qt=OFF), would hide them and make
 * a broken configuration look clean, so both are held at ERROR until the call ends.
 */
PropertyConfigurator::Pass::Pass(LoggerRepository *repository, bool allOrNothing)
    : m_repository(repository ? repository : LogManager::loggerRepository())
    , m_threshold(m_repository->threshold())
    , m_allOrNothing(allOrNothing)
{
    m_repository->setThreshold(Level::NULL_INT);
    const QList<Logger *> loggers = m_repository->loggers();
    for (Logger *logger : loggers) {
        if (isInternalLogger(logger) && logger->effectiveLevel() > Level::ERROR_INT)
            setLevelDeferred(logger, logger->level());
    }

    auto *list = new ErrorCapture;
    list->setName(ErrorCaptureName);
    list->setConfiguratorList(true);
    list->setThreshold(Level::ERROR_INT);
    m_errorCapture = AppenderSharedPtr(list);
    LogManager::logLogger()->addAppender(m_errorCapture);
}

bool PropertyConfigurator::Pass::finish()
{
    LogManager::logLogger()->removeAppender(m_errorCapture);
    const QList<LoggingEvent> errors = qobject_cast<ListAppender *>(m_errorCapture.data())->list();
    m_errorCapture.reset();

    for (auto it = m_deferredLevels.cbegin(); it != m_deferredLevels.cend(); ++it)
        it.key()->setLevel(it.value());
    m_deferredLevels.clear();
    m_repository->setThreshold(m_threshold);

    ConfiguratorHelper::setConfigureError(errors);
    return errors.isEmpty();
}

void PropertyConfigurator::Pass::configure(const Properties &properties)
{
    // The running configuration stays in place while the new one is built: its appenders keep
    // receiving events until the new ones are open and swapped in.
    collectLiveAppenders();
    configureGlobalSettings(properties);
    configureRootLogger(properties);
    configureNonRootElements(properties);
    if (m_allOrNothing) {
        // A configuration with errors changes nothing: the appenders it made are dropped
        // (which closes them), and those in use go on.
        if (!qobject_cast<ListAppender *>(m_errorCapture.data())->list().isEmpty()) {
            m_staged.clear();
            m_configuredLoggers.clear();
            m_newAppenders.clear();
            m_appenderRegistry.clear();
            m_liveAppenders.clear();
            return;
        }
        const QList<std::function<void()>> staged = std::exchange(m_staged, {});
        for (const std::function<void()> &change : staged)
            change();
    }
    swapInAppenders();
}

void PropertyConfigurator::Pass::apply(std::function<void()> change)
{
    if (m_allOrNothing)
        m_staged.append(std::move(change));
    else
        change();
}

// The threshold is applied to the repository when the call ends.
void PropertyConfigurator::Pass::configureGlobalSettings(const Properties &properties)
{
    // Global keys are taken as written, without substitution.
    const QString reset = properties.property(ResetKey);
    if (!reset.isEmpty() && OptionConverter::toBoolean(reset, false))
        apply([this] { resetKeepingAppenders(); });

    QString debug = properties.property(DebugKey);
    if (debug.isNull()) {
        debug = properties.property(ConfigDebugKey);
        if (!debug.isNull())
            logger()->warn(QStringLiteral("[%1] is deprecated. Use [%2] instead."),
                           QString(ConfigDebugKey), QString(DebugKey));
    }
    if (!debug.isEmpty()) {
        bool ok = false;
        const Level parsed = Level::fromString(debug, &ok);
        const Level level = ok ? parsed : Level(Level::DEBUG_INT);
        apply([this, level] { setLevelDeferred(LogManager::logLogger(), level); });
    }

    const QString threshold = properties.property(ThresholdKey);
    if (!threshold.isNull()) {
        const Level level = OptionConverter::toLevel(threshold, Level(Level::ALL_INT));
        apply([this, level] { m_threshold = level; });
    }

    const QString handleQtMessages = properties.property(HandleQtMessagesKey);
    if (!handleQtMessages.isEmpty()) {
        const bool handle = OptionConverter::toBoolean(handleQtMessages, false);
        apply([handle] { LogManager::setHandleQtMessages(handle); });
    }

    const QString watchThisFile = properties.property(WatchThisFileKey);
    if (!watchThisFile.isEmpty()) {
        const bool watch = OptionConverter::toBoolean(watchThisFile, false);
        apply([watch] { LogManager::setWatchThisFile(watch); });
    }

    QString filterRules = properties.property(FilterRulesKey);
    if (!filterRules.isNull()) {
        filterRules.replace(QLatin1Char(';'), QLatin1Char('\n'));
        apply([filterRules] { QLoggingCategory::setFilterRules(filterRules); });
    }

    const QString messagePattern = properties.property(MessagePatternKey);
    if (!messagePattern.isNull())
        apply([messagePattern] { qSetMessagePattern(messagePattern); });
}

void PropertyConfigurator::Pass::configureRootLogger(const Properties &properties)
{
    QString key = RootLoggerKey;
    QString value = OptionConverter::findAndSubst(properties, key);
    if (value.isNull()) {
        key = RootCategoryKey;
        value = OptionConverter::findAndSubst(properties, key);
        if (!value.isNull())
            logger()->warn(QStringLiteral("[%1] is deprecated. Use [%2] instead."), key,
                           QString(RootLoggerKey));
    }
    if (value.isNull()) {
        logger()->debug(QStringLiteral("Could not find root logger information. Is this correct?"));
        return;
    }
    parseLogger(properties, m_repository->rootLogger(), value);
}

void PropertyConfigurator::Pass::configureNonRootElements(const Properties &properties)
{
    const QStringList keys = sortedPropertyNames(properties);
    for (const QString &key : keys) {
        const QString name = loggerNameOf(key);
        if (name.isNull())
            continue;
        Logger *logger = m_repository->logger(name);
        parseLogger(properties, logger, OptionConverter::findAndSubst(properties, key));
        parseAdditivityForLogger(properties, logger, name);
    }
}

void PropertyConfigurator::Pass::parseAdditivityForLogger(const Properties &properties,
                                                          Logger *logger, const QString &log4jName)
{
    const QString value = OptionConverter::findAndSubst(properties, AdditivityPrefix + log4jName);
    if (value.isEmpty())
        return;
    const bool additivity = OptionConverter::toBoolean(value, true);
    apply([logger, additivity] { logger->setAdditivity(additivity); });
}

void PropertyConfigurator::Pass::parseLogger(const Properties &properties, Logger *logger,
                                             const QString &value)
{
    QStringList parts = value.split(QLatin1Char(','));
    const QString level = parts.takeFirst().trimmed();
    if (!level.isEmpty()) {
        const Level parsed = level.compare(InheritedLevel, Qt::CaseInsensitive) == 0
                ? Level(Level::NULL_INT)
                : OptionConverter::toLevel(level, Level(Level::DEBUG_INT));
        apply([this, logger, parsed] { setLevelDeferred(logger, parsed); });
    }

    QList<AppenderSharedPtr> appenders;
    for (const QString &part : std::as_const(parts)) {
        const QString appenderName = part.trimmed();
        if (appenderName.isEmpty())
            continue;
        const AppenderSharedPtr appender = parseAppender(properties, appenderName);
        if (appender && !appenders.contains(appender))
            appenders.append(appender);
    }
    // A logger named twice (log4j.logger.X and log4j.category.X) keeps the later list.
    if (!m_newAppenders.contains(logger))
        m_configuredLoggers.append(logger);
    m_newAppenders.insert(logger, appenders);
}

AppenderSharedPtr PropertyConfigurator::Pass::parseAppender(const Properties &properties,
                                                            const QString &name)
{
    // One instance per name and call, shared by every logger that lists it; a failed name is
    // remembered too, so its error is reported once.
    const auto cached = m_appenderRegistry.constFind(name);
    if (cached != m_appenderRegistry.constEnd())
        return cached.value();
    m_appenderRegistry.insert(name, AppenderSharedPtr());

    const QString key = AppenderPrefix + name;
    QString className = OptionConverter::findAndSubst(properties, key);
    if (className.isNull()) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Missing appender definition for appender named '%1'"),
                                  CONFIGURATOR_MISSING_APPENDER_ERROR, Context);
        e << name;
        logger()->error(e);
        return AppenderSharedPtr();
    }
    className = className.trimmed();

    // An appender whose definition is unchanged carries on as it is: closing and reopening
    // its file would gain nothing and could lose or repeat lines.
    const QList<Option> options = substitutedOptions(properties, key + QLatin1Char('.'));
    QString definition = className;
    for (const Option &option : options)
        definition += QLatin1Char('\n') + option.first + QLatin1Char('=') + option.second;
    if (const AppenderSharedPtr live = reusableAppender(name, definition)) {
        m_appenderRegistry.insert(name, live);
        return live;
    }

    const AppenderSharedPtr appender(Factory::createAppender(className));
    if (!appender) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to create appender of class '%1' named '%2'"),
                                  CONFIGURATOR_UNKNOWN_APPENDER_CLASS_ERROR, Context);
        e << className << name;
        logger()->error(e);
        return AppenderSharedPtr();
    }
    appender->setName(name);

    if (appender->requiresLayout()) {
        const LayoutSharedPtr layout = parseLayout(options, key);
        if (!layout)
            return AppenderSharedPtr();
        appender->setLayout(layout);
    }

    QList<Option> appenderOptions;
    for (const Option &option : options) {
        if (!option.first.startsWith(FilterPrefix))
            appenderOptions.append(option);
    }
    setProperties(appenderOptions, QStringList(LayoutOption), appender.data());
    parseFilters(options, name, appender.data());
    // An outgoing appender still writes to this file until the swap: continue the file
    // rather than truncate (or roll away) what it is writing.
    if (auto *fileAppender = qobject_cast<FileAppender *>(appender.data())) {
        if (!fileAppender->file().isEmpty()
            && m_liveFiles.contains(QFileInfo(fileAppender->file()).absoluteFilePath()))
            fileAppender->setAppendFile(true);
    }
    // Every appender class reports below "Log4Qt" (AppenderSkeleton::logger()), where the
    // capture listens: a log file that cannot be opened fails the configuration.
    appender->activateOptions();
    appender->setProperty(DefinitionProperty, definition);
    m_appenderRegistry.insert(name, appender);
    return appender;
}

/*
 * log4j's form: "filter.ID" names the class, "filter.ID.Option" sets an option. The filters are
 * chained in the order of their IDs compared as text, as log4j sorts them.
 */
void PropertyConfigurator::Pass::parseFilters(const QList<Option> &options,
                                              const QString &appenderName, Appender *appender)
{
    struct FilterDefinition
    {
        QString className;
        QList<Option> options;
    };
    QMap<QString, FilterDefinition> definitions;
    for (const Option &option : options) {
        if (!option.first.startsWith(FilterPrefix))
            continue;
        const QString rest = option.first.mid(FilterPrefix.size());
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        FilterDefinition &definition = definitions[rest.left(dot)];
        if (dot < 0)
            definition.className = option.second.trimmed();
        else
            definition.options.append({rest.mid(dot + 1), option.second});
    }

    for (auto it = definitions.cbegin(); it != definitions.cend(); ++it) {
        const FilterSharedPtr filter(Factory::createFilter(it->className));
        if (!filter) {
            LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to create filter of class '%1' with id "
                                                 "'%2' for appender '%3'"),
                                      CONFIGURATOR_UNKNOWN_FILTER_CLASS_ERROR, Context);
            e << it->className << it.key() << appenderName;
            logger()->error(e);
            continue;
        }
        filter->setObjectName(it.key());
        setProperties(it->options, QStringList(), filter.data());
        filter->activateOptions();
        appender->addFilter(filter);
    }
}

LayoutSharedPtr PropertyConfigurator::Pass::parseLayout(const QList<Option> &options,
                                                        const QString &appenderName)
{
    QString className;
    QList<Option> layoutOptions;
    const QString prefix = LayoutOption + QLatin1Char('.');
    for (const Option &option : options) {
        if (option.first == LayoutOption)
            className = option.second;
        else if (option.first.startsWith(prefix))
            layoutOptions.append({option.first.mid(prefix.size()), option.second});
    }
    if (className.isNull()) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Missing layout definition for appender '%1'"),
                                  CONFIGURATOR_MISSING_LAYOUT_ERROR, Context);
        e << appenderName;
        logger()->error(e);
        return LayoutSharedPtr();
    }
    className = className.trimmed();

    const LayoutSharedPtr layout(Factory::createLayout(className));
    if (!layout) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to create layoput of class '%1' requested by "
                                             "appender '%2'"),
                                  CONFIGURATOR_UNKNOWN_LAYOUT_CLASS_ERROR, Context);
        e << className << appenderName;
        logger()->error(e);
        return LayoutSharedPtr();
    }

    setProperties(layoutOptions, QStringList(), layout.data());
    layout->activateOptions();
    return layout;
}

// log4j.reset=true: levels and additivity as LogManager::resetConfiguration() leaves them, but
// the appender lists are emptied only when the new ones are swapped in.
void PropertyConfigurator::Pass::resetKeepingAppenders()
{
    LogManager::setHandleQtMessages(false);
    const QList<Logger *> loggers = m_repository->loggers();
    for (Logger *logger : loggers) {
        logger->setLevel(Level::NULL_INT);
        logger->setAdditivity(true);
    }
    m_repository->rootLogger()->setLevel(Level::DEBUG_INT);
    m_repository->rootLogger()->setAdditivity(true);
    m_deferredLevels.clear();
    // The internal logger is set up again at once, keeping its console output as it is (a
    // caller may hold that back for the call); the reset strips it of the error capture too.
    LogManager::configureLogLogger();
    if (m_errorCapture)
        LogManager::logLogger()->addAppender(m_errorCapture);
    m_resetAppenders = true;
}

void PropertyConfigurator::Pass::collectLiveAppenders()
{
    QList<Logger *> loggers = m_repository->loggers();
    loggers.prepend(m_repository->rootLogger());
    for (const Logger *logger : std::as_const(loggers)) {
        const QList<AppenderSharedPtr> appenders = logger->appenders();
        for (const AppenderSharedPtr &appender : appenders) {
            if (appender == m_errorCapture)
                continue;
            m_liveAppenders.insert(appender->name(), appender);
            if (const auto *fileAppender = qobject_cast<const FileAppender *>(appender.data())) {
                if (!fileAppender->file().isEmpty())
                    m_liveFiles.insert(QFileInfo(fileAppender->file()).absoluteFilePath());
            }
        }
    }
}

// A live appender of this name made from the same definition, still in working order.
AppenderSharedPtr PropertyConfigurator::Pass::reusableAppender(const QString &name,
                                                               const QString &definition) const
{
    const auto range = m_liveAppenders.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        const AppenderSharedPtr &appender = it.value();
        if (appender->property(DefinitionProperty).toString() != definition)
            continue;
        const auto *skeleton = qobject_cast<const AppenderSkeleton *>(appender.data());
        if (skeleton && (!skeleton->isActive() || skeleton->isClosed()))
            continue;
        // A log file removed or moved away behind the appender's back is opened anew; one
        // that could not be opened is being tried again by the appender itself.
        const auto *fileAppender = qobject_cast<const FileAppender *>(appender.data());
        if (fileAppender && !fileAppender->isInOutage() && !QFileInfo::exists(fileAppender->file()))
            continue;
        return appender;
    }
    return AppenderSharedPtr();
}

void PropertyConfigurator::Pass::swapInAppenders()
{
    // Released at the end, outside every logger's lock: the last reference closes an
    // appender, which flushes it and may log. The old lists are kept whole, never edited:
    // logging threads may have read their storage a moment ago.
    QList<QList<AppenderSharedPtr>> retired;
    Logger *logLogger = LogManager::logLogger();
    const auto swap = [&](Logger *logger, QList<AppenderSharedPtr> appenders) {
        // The capture stays on the internal logger until the call ends.
        if (m_errorCapture && logger == logLogger && !appenders.contains(m_errorCapture))
            appenders.append(m_errorCapture);
        retired.append(logger->replaceAppenders(appenders));
    };

    for (Logger *logger : std::as_const(m_configuredLoggers))
        swap(logger, m_newAppenders.value(logger));
    if (m_resetAppenders) {
        QList<Logger *> loggers = m_repository->loggers();
        loggers.prepend(m_repository->rootLogger());
        for (Logger *logger : std::as_const(loggers)) {
            // The internal logger got its fresh console output at the reset.
            if (!m_newAppenders.contains(logger) && logger != logLogger)
                swap(logger, {});
        }
    }

    // The old appenders this call replaced are closed here, while the configure lock is held.
    retired.clear();
    m_appenderRegistry.clear();
    m_liveAppenders.clear();
}

void PropertyConfigurator::Pass::setLevelDeferred(Logger *logger, Level level)
{
    if (isInternalLogger(logger)) {
        const Level inherited =
                logger->parentLogger() ? logger->parentLogger()->effectiveLevel() : Level();
        const Level effective = level == Level::NULL_INT ? inherited : level;
        if (effective > Level::ERROR_INT) {
            m_deferredLevels.insert(logger, level);
            logger->setLevel(Level::ERROR_INT);
            return;
        }
        m_deferredLevels.remove(logger);
    }
    logger->setLevel(level);
}

} // namespace Log4Qt
