#include <log4qt/helpers/factory.h>

#include <log4qt/consoleappender.h>
#include <log4qt/fileappender.h>
#include <log4qt/helpers/logerror.h>
#include <log4qt/helpers/optionconverter.h>
#include <log4qt/log4qt.h>
#include <log4qt/logger.h>
#include <log4qt/patternlayout.h>
#include <log4qt/rollingfileappender.h>
#include <log4qt/simplelayout.h>
#include <log4qt/ttcclayout.h>
#include <log4qt/varia/listappender.h>
#include <log4qt/varia/nullappender.h>

#include <QMetaObject>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QVariant>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, "Log4Qt::Factory")

namespace {

const char *const Context = "Log4Qt::Factory";

const QLatin1StringView JavaPrefix("org.apache.log4j.");
const QLatin1StringView JavaVariaPrefix("org.apache.log4j.varia.");
const QLatin1StringView CppPrefix("Log4Qt::");

template <typename T>
Appender *createAppenderOf()
{
    return new T;
}

template <typename T>
Layout *createLayoutOf()
{
    return new T;
}

} // namespace

Factory::Factory()
{
    registerDefaultAppenders();
    registerDefaultLayouts();
}

Factory *Factory::instance()
{
    // Never destroyed: appenders may be created while other statics go away.
    static Factory *const s_instance = new Factory;
    return s_instance;
}

Appender *Factory::createAppender(const QString &appenderClassName)
{
    return instance()->doCreateAppender(appenderClassName);
}

Appender *Factory::createAppender(const char *appenderClassName)
{
    return instance()->doCreateAppender(QString::fromUtf8(appenderClassName));
}

Layout *Factory::createLayout(const QString &layoutClassName)
{
    return instance()->doCreateLayout(layoutClassName);
}

Layout *Factory::createLayout(const char *layoutClassName)
{
    return instance()->doCreateLayout(QString::fromUtf8(layoutClassName));
}

void Factory::registerAppender(const QString &appenderClassName,
                               AppenderFactoryFunc appenderFactoryFunc)
{
    instance()->doRegisterAppender(appenderClassName, appenderFactoryFunc);
}

void Factory::registerLayout(const QString &layoutClassName, LayoutFactoryFunc layoutFactoryFunc)
{
    instance()->doRegisterLayout(layoutClassName, layoutFactoryFunc);
}

QStringList Factory::registeredAppenders()
{
    Factory *factory = instance();
    QMutexLocker locker(&factory->m_factoryGuard);
    return factory->m_appenderRegistry.keys();
}

QStringList Factory::registeredLayouts()
{
    Factory *factory = instance();
    QMutexLocker locker(&factory->m_factoryGuard);
    return factory->m_layoutRegistry.keys();
}

void Factory::unregisterAppender(const QString &appenderClassName)
{
    instance()->doUnregisterAppender(appenderClassName);
}

void Factory::unregisterLayout(const QString &layoutClassName)
{
    instance()->doUnregisterLayout(layoutClassName);
}

void Factory::setObjectProperty(QObject *object, const QString &property, const QString &value)
{
    instance()->doSetObjectProperty(object, property, value);
}

Appender *Factory::doCreateAppender(const QString &appenderClassName)
{
    AppenderFactoryFunc func = nullptr;
    {
        QMutexLocker locker(&m_factoryGuard);
        func = m_appenderRegistry.value(appenderClassName);
    }
    // The factory function runs unlocked: a constructor may itself use the factory.
    if (!func) {
        logger()->warn(QStringLiteral("Request for the creation of Appender with class '%1', "
                                      "which is not registered"),
                       appenderClassName);
        return nullptr;
    }
    return func();
}

Layout *Factory::doCreateLayout(const QString &layoutClassName)
{
    LayoutFactoryFunc func = nullptr;
    {
        QMutexLocker locker(&m_factoryGuard);
        func = m_layoutRegistry.value(layoutClassName);
    }
    if (!func) {
        logger()->warn(QStringLiteral("Request for the creation of Layout with class '%1', "
                                      "which is not registered"),
                       layoutClassName);
        return nullptr;
    }
    return func();
}

void Factory::doRegisterAppender(const QString &appenderClassName,
                                 AppenderFactoryFunc appenderFactoryFunc)
{
    if (appenderClassName.isEmpty()) {
        logger()->warn(
            QStringLiteral("Registering Appender factory function with empty class name"));
        return;
    }
    if (!appenderFactoryFunc) {
        logger()->warn(QStringLiteral("Registering null Appender factory function for class '%1'"),
                       appenderClassName);
        return;
    }
    QMutexLocker locker(&m_factoryGuard);
    m_appenderRegistry.insert(appenderClassName, appenderFactoryFunc);
}

void Factory::doRegisterLayout(const QString &layoutClassName, LayoutFactoryFunc layoutFactoryFunc)
{
    if (layoutClassName.isEmpty()) {
        logger()->warn(QStringLiteral("Registering Layout factory function with empty class name"));
        return;
    }
    if (!layoutFactoryFunc) {
        logger()->warn(QStringLiteral("Registering null Layout factory function for class '%1'"),
                       layoutClassName);
        return;
    }
    QMutexLocker locker(&m_factoryGuard);
    m_layoutRegistry.insert(layoutClassName, layoutFactoryFunc);
}

void Factory::doUnregisterAppender(const QString &appenderClassName)
{
    bool removed = false;
    {
        QMutexLocker locker(&m_factoryGuard);
        removed = m_appenderRegistry.remove(appenderClassName);
    }
    if (!removed)
        logger()->warn(QStringLiteral("Request to unregister not registered Appender factory "
                                      "function for class '%1'"),
                       appenderClassName);
}

void Factory::doUnregisterLayout(const QString &layoutClassName)
{
    bool removed = false;
    {
        QMutexLocker locker(&m_factoryGuard);
        removed = m_layoutRegistry.remove(layoutClassName);
    }
    if (!removed)
        logger()->warn(QStringLiteral("Request to unregister not registered Layout factory "
                                      "function for class '%1'"),
                       layoutClassName);
}

void Factory::registerDefaultAppenders()
{
    const auto both = [this](const QString &prefix, const QString &name, AppenderFactoryFunc func) {
        m_appenderRegistry.insert(prefix + name, func);
        m_appenderRegistry.insert(CppPrefix + name, func);
    };
    both(JavaPrefix, QStringLiteral("ConsoleAppender"), &createAppenderOf<ConsoleAppender>);
    both(JavaPrefix, QStringLiteral("FileAppender"), &createAppenderOf<FileAppender>);
    both(JavaPrefix, QStringLiteral("RollingFileAppender"), &createAppenderOf<RollingFileAppender>);
    both(JavaVariaPrefix, QStringLiteral("ListAppender"), &createAppenderOf<ListAppender>);
    both(JavaVariaPrefix, QStringLiteral("NullAppender"), &createAppenderOf<NullAppender>);
}

void Factory::registerDefaultLayouts()
{
    const auto both = [this](const QString &name, LayoutFactoryFunc func) {
        m_layoutRegistry.insert(JavaPrefix + name, func);
        m_layoutRegistry.insert(CppPrefix + name, func);
    };
    both(QStringLiteral("PatternLayout"), &createLayoutOf<PatternLayout>);
    both(QStringLiteral("SimpleLayout"), &createLayoutOf<SimpleLayout>);
    both(QStringLiteral("TTCCLayout"), &createLayoutOf<TTCCLayout>);
}

void Factory::doSetObjectProperty(QObject *object, const QString &property, const QString &value)
{
    QMetaProperty metaProperty;
    if (!validateObjectProperty(metaProperty, property, object))
        return;

    const QMetaType type = metaProperty.metaType();
    QVariant variant;
    bool ok = true;
    if (type == QMetaType::fromType<bool>()) {
        variant = OptionConverter::toBoolean(value, &ok);
    } else if (type == QMetaType::fromType<int>()) {
        variant = OptionConverter::toInt(value, &ok);
    } else if (type == QMetaType::fromType<Level>()) {
        variant = QVariant::fromValue(OptionConverter::toLevel(value, &ok));
    } else if (type == QMetaType::fromType<QString>()) {
        variant = value;
    } else if (type == QMetaType::fromType<QStringConverter::Encoding>()) {
        variant = QVariant::fromValue(OptionConverter::toEncoding(value, &ok));
    } else {
        LogError e = LOG4QT_ERROR(QT_TR_NOOP("Cannot convert to type '%1' for property '%2' on "
                                             "object of class '%3'"),
                                  CONFIGURATOR_UNKNOWN_TYPE_ERROR, Context);
        e << QString::fromLatin1(metaProperty.typeName())
          << QString::fromLatin1(metaProperty.name())
          << QString::fromLatin1(object->metaObject()->className());
        logger()->error(e);
        return;
    }
    // The converter has logged why; the property keeps its value.
    if (!ok)
        return;

    if (!metaProperty.write(object, variant))
        logger()->warn(QStringLiteral("Unxpected error result from QMetaProperty.write()"));
}

bool Factory::validateObjectProperty(QMetaProperty &metaProperty, const QString &property,
                                     QObject *object)
{
    LogError e = LOG4QT_ERROR(QT_TR_NOOP("Unable to set property value on object"),
                              CONFIGURATOR_PROPERTY_ERROR, Context);
    if (!object) {
        e.addCausingError(LogError(QT_TR_NOOP("Invalid null object pointer"), 0, nullptr, Context));
        logger()->error(e);
        return false;
    }
    if (property.isEmpty()) {
        e.addCausingError(LogError(QT_TR_NOOP("Invalid empty property name"), 0, nullptr, Context));
        logger()->error(e);
        return false;
    }

    const QMetaObject *metaObject = object->metaObject();
    int index = metaObject->indexOfProperty(property.toLatin1().constData());
    QString name = property;
    if (index < 0) {
        // Option names are often written with a capital first letter ("ConversionPattern").
        name = property.left(1).toLower() + property.mid(1);
        index = metaObject->indexOfProperty(name.toLatin1().constData());
    }
    const QString className = QString::fromLatin1(metaObject->className());
    if (index < 0) {
        LogError cause(QT_TR_NOOP("Property '%1' does not exist in class '%2'"), 0, nullptr,
                       Context);
        cause << name << className;
        e.addCausingError(cause);
        logger()->error(e);
        return false;
    }
    metaProperty = metaObject->property(index);
    if (!metaProperty.isWritable()) {
        LogError cause(QT_TR_NOOP("Property '%1' is not writable in class '%2'"), 0, nullptr,
                       Context);
        cause << name << className;
        e.addCausingError(cause);
        logger()->error(e);
        return false;
    }
    return true;
}

} // namespace Log4Qt
