#include <log4qt/propertyconfigurator.h>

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
#include <QLoggingCategory>
#include <QMutexLocker>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, "Log4Qt::PropertyConfigurator")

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
const QLatin1StringView InheritedLevel("INHERITED");
const QLatin1StringView ErrorCaptureName("PropertyConfigurator");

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

} // namespace

bool PropertyConfigurator::doConfigure(const Properties &properties,
                                       LoggerRepository *loggerRepository)
{
    QMutexLocker locker(&configureGuard());
    startCaptureErrors(loggerRepository);
    configureFromProperties(properties, loggerRepository);
    return stopCaptureErrors();
}

bool PropertyConfigurator::doConfigure(const QString &configFileName,
                                       LoggerRepository *loggerRepository)
{
    QMutexLocker locker(&configureGuard());
    startCaptureErrors(loggerRepository);

    QFile file(configFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to open property file '%1'"),
                                  CONFIGURATOR_OPENING_FILE_ERROR, Context);
        e << configFileName;
        e.addCausingError(LogError(file.errorString(), file.error()));
        logger()->error(e);
        return stopCaptureErrors();
    }

    Properties properties;
    properties.load(&file);
    if (file.error() != QFileDevice::NoError) {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to read property file '%1'"),
                                  CONFIGURATOR_READING_FILE_ERROR, Context);
        e << configFileName;
        e.addCausingError(LogError(file.errorString(), file.error()));
        logger()->error(e);
        return stopCaptureErrors();
    }

    configureFromProperties(properties, loggerRepository);
    return stopCaptureErrors();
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
    ConfiguratorHelper::setConfigurationFile(
            configFilename,
            static_cast<ConfiguratorHelper::ConfigureFunc>(&PropertyConfigurator::configure));
    return result;
}

void PropertyConfigurator::configureFromProperties(const Properties &properties,
                                                   LoggerRepository *repository)
{
    if (!repository)
        repository = LogManager::loggerRepository();

    configureGlobalSettings(properties);

    // Every logger the properties name loses its appenders before any new appender exists:
    // the old ones are flushed and closed (their last owner deletes them) before a new one
    // opens the same file.
    if (!properties.property(RootLoggerKey).isNull()
        || !properties.property(RootCategoryKey).isNull())
        repository->rootLogger()->removeAllAppenders();
    const QStringList keys = sortedPropertyNames(properties);
    for (const QString &key : keys) {
        const QString name = loggerNameOf(key);
        if (!name.isNull())
            removeAppendersKeepingCapture(repository->logger(name));
    }

    configureRootLogger(properties, repository);
    configureNonRootElements(properties, repository);
    m_appenderRegistry.clear();
}

// The threshold is applied to the repository when the call ends.
void PropertyConfigurator::configureGlobalSettings(const Properties &properties)
{
    // Global keys are taken as written, without substitution.
    const QString reset = properties.property(ResetKey);
    if (!reset.isEmpty() && OptionConverter::toBoolean(reset, false)) {
        LogManager::resetConfiguration();
        m_deferredLevels.clear();
        // The reset strips the internal logger of its appenders, the error capture included.
        if (m_errorCapture && !LogManager::logLogger()->isAttached(m_errorCapture))
            LogManager::logLogger()->addAppender(m_errorCapture);
    }

    QString debug = properties.property(DebugKey);
    if (debug.isNull()) {
        debug = properties.property(ConfigDebugKey);
        if (!debug.isNull())
            logger()->warn(QStringLiteral("[%1] is deprecated. Use [%2] instead."),
                           QString(ConfigDebugKey), QString(DebugKey));
    }
    if (!debug.isEmpty()) {
        bool ok = false;
        const Level level = Level::fromString(debug, &ok);
        setLevelDeferred(LogManager::logLogger(), ok ? level : Level(Level::DEBUG_INT));
    }

    const QString threshold = properties.property(ThresholdKey);
    if (!threshold.isNull())
        m_threshold = OptionConverter::toLevel(threshold, Level(Level::ALL_INT));

    const QString handleQtMessages = properties.property(HandleQtMessagesKey);
    if (!handleQtMessages.isEmpty())
        LogManager::setHandleQtMessages(OptionConverter::toBoolean(handleQtMessages, false));

    const QString watchThisFile = properties.property(WatchThisFileKey);
    if (!watchThisFile.isEmpty())
        LogManager::setWatchThisFile(OptionConverter::toBoolean(watchThisFile, false));

    QString filterRules = properties.property(FilterRulesKey);
    if (!filterRules.isNull())
        QLoggingCategory::setFilterRules(filterRules.replace(QLatin1Char(';'), QLatin1Char('\n')));

    const QString messagePattern = properties.property(MessagePatternKey);
    if (!messagePattern.isNull())
        qSetMessagePattern(messagePattern);
}

void PropertyConfigurator::configureRootLogger(const Properties &properties,
                                               LoggerRepository *repository)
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
    parseLogger(properties, repository->rootLogger(), value);
}

void PropertyConfigurator::configureNonRootElements(const Properties &properties,
                                                    LoggerRepository *repository)
{
    const QStringList keys = sortedPropertyNames(properties);
    for (const QString &key : keys) {
        const QString name = loggerNameOf(key);
        if (name.isNull())
            continue;
        Logger *logger = repository->logger(name);
        parseLogger(properties, logger, OptionConverter::findAndSubst(properties, key));
        parseAdditivityForLogger(properties, logger, name);
    }
}

void PropertyConfigurator::parseAdditivityForLogger(const Properties &properties, Logger *logger,
                                                    const QString &log4jName)
{
    const QString value = OptionConverter::findAndSubst(properties, AdditivityPrefix + log4jName);
    if (value.isEmpty())
        return;
    logger->setAdditivity(OptionConverter::toBoolean(value, true));
}

void PropertyConfigurator::parseLogger(const Properties &properties, Logger *logger,
                                       const QString &value)
{
    QStringList parts = value.split(QLatin1Char(','));
    const QString level = parts.takeFirst().trimmed();
    if (!level.isEmpty()) {
        if (level.compare(InheritedLevel, Qt::CaseInsensitive) == 0)
            setLevelDeferred(logger, Level::NULL_INT);
        else
            setLevelDeferred(logger, OptionConverter::toLevel(level, Level(Level::DEBUG_INT)));
    }

    removeAppendersKeepingCapture(logger);
    for (const QString &part : std::as_const(parts)) {
        const QString appenderName = part.trimmed();
        if (appenderName.isEmpty())
            continue;
        const AppenderSharedPtr appender = parseAppender(properties, appenderName);
        if (appender)
            logger->addAppender(appender);
    }
}

AppenderSharedPtr PropertyConfigurator::parseAppender(const Properties &properties,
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
        const LayoutSharedPtr layout = parseLayout(properties, key);
        if (!layout)
            return AppenderSharedPtr();
        appender->setLayout(layout);
    }

    setProperties(properties, key + QLatin1Char('.'), QStringList(LayoutOption), appender.data());
    // An appender class of another name space reports under its own class name, outside
    // "Log4Qt": listen there too, or a log file that cannot be opened would pass as a clean
    // configuration and its events would be lost silently.
    Logger *classLogger = Logger::logger(QString::fromLatin1(appender->metaObject()->className()));
    const bool outsideClass = m_errorCapture && !isInternalLogger(classLogger);
    if (outsideClass)
        classLogger->addAppender(m_errorCapture);
    appender->activateOptions();
    if (outsideClass)
        classLogger->removeAppender(m_errorCapture);
    m_appenderRegistry.insert(name, appender);
    return appender;
}

LayoutSharedPtr PropertyConfigurator::parseLayout(const Properties &properties,
                                                  const QString &appenderName)
{
    const QString key = appenderName + QLatin1Char('.') + LayoutOption;
    QString className = OptionConverter::findAndSubst(properties, key);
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

    setProperties(properties, key + QLatin1Char('.'), QStringList(), layout.data());
    layout->activateOptions();
    return layout;
}

void PropertyConfigurator::setProperties(const Properties &properties, const QString &prefix,
                                         const QStringList &exclusions, QObject *object)
{
    const QStringList keys = sortedPropertyNames(properties);
    for (const QString &key : keys) {
        if (!key.startsWith(prefix))
            continue;
        const QString option = key.mid(prefix.size());
        const QString firstSegment = option.section(QLatin1Char('.'), 0, 0);
        if (exclusions.contains(firstSegment, Qt::CaseInsensitive))
            continue;
        Factory::setObjectProperty(object, option, OptionConverter::findAndSubst(properties, key));
    }
}

/*
 * Errors are ERROR events on "Log4Qt" and its children. A threshold above ERROR, or such a
 * level on those loggers (log4j.Debug=FATAL, log4j.logger.Log4Qt=OFF), would hide them and make
 * a broken configuration look clean, so both are held at ERROR until the call ends.
 */
void PropertyConfigurator::startCaptureErrors(LoggerRepository *repository)
{
    m_repository = repository ? repository : LogManager::loggerRepository();
    m_threshold = m_repository->threshold();
    m_repository->setThreshold(Level::NULL_INT);
    m_deferredLevels.clear();
    const QList<Logger *> loggers = m_repository->loggers();
    for (Logger *logger : loggers) {
        if (isInternalLogger(logger) && logger->effectiveLevel() > Level::ERROR_INT)
            setLevelDeferred(logger, logger->level());
    }

    auto *list = new ListAppender;
    list->setName(ErrorCaptureName);
    list->setConfiguratorList(true);
    list->setThreshold(Level::ERROR_INT);
    m_errorCapture = AppenderSharedPtr(list);
    LogManager::logLogger()->addAppender(m_errorCapture);
}

bool PropertyConfigurator::stopCaptureErrors()
{
    LogManager::logLogger()->removeAppender(m_errorCapture);
    const QList<LoggingEvent> errors = qobject_cast<ListAppender *>(m_errorCapture.data())->list();
    m_errorCapture.reset();

    for (auto it = m_deferredLevels.cbegin(); it != m_deferredLevels.cend(); ++it)
        it.key()->setLevel(it.value());
    m_deferredLevels.clear();
    m_repository->setThreshold(m_threshold);
    m_repository = nullptr;

    ConfiguratorHelper::setConfigureError(errors);
    return errors.isEmpty();
}

// "log4j.logger.Log4Qt=..." replaces the internal logger's appenders, the capture aside.
void PropertyConfigurator::removeAppendersKeepingCapture(Logger *logger)
{
    logger->removeAllAppenders();
    if (m_errorCapture && logger == LogManager::logLogger())
        logger->addAppender(m_errorCapture);
}

void PropertyConfigurator::setLevelDeferred(Logger *logger, Level level)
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
