// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/factory.h>

#include <log4qt/consoleappender.h>
#include <log4qt/dailyrollingfileappender.h>
#include <log4qt/fileappender.h>
#include <log4qt/helpers/logerror.h>
#include <log4qt/helpers/optionconverter.h>
#include <log4qt/log4qt.h>
#include <log4qt/logger.h>
#include <log4qt/patternlayout.h>
#include <log4qt/rollingfileappender.h>
#include <log4qt/simplelayout.h>
#include <log4qt/ttcclayout.h>
#include <log4qt/varia/denyallfilter.h>
#include <log4qt/varia/levelmatchfilter.h>
#include <log4qt/varia/levelrangefilter.h>
#include <log4qt/varia/listappender.h>
#include <log4qt/varia/nullappender.h>
#include <log4qt/varia/stringmatchfilter.h>

#include <QMetaObject>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QVariant>

#include <utility>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::Factory)

namespace {

const char *const Context = "Log4Qt::Factory";

const QLatin1StringView JavaPrefix("org.apache.log4j.");
const QLatin1StringView JavaVariaPrefix("org.apache.log4j.varia.");
const QLatin1StringView CppPrefix("Log4Qt::");

// Option names of other spellings: log4j's name -> the property's.
const std::pair<QLatin1StringView, QLatin1StringView> PropertyAliases[] = {
        {QLatin1StringView("append"), QLatin1StringView("appendFile")},
};

template <typename Product, typename T>
Product *make()
{
    return new T;
}

} // namespace

template <typename Product>
Product *Factory::Registry<Product>::create(const QString &className) const
{
    Function function = nullptr;
    {
        QMutexLocker locker(&m_guard);
        function = m_functions.value(className);
    }
    if (!function) {
        logger()->warn(QStringLiteral("Request for the creation of %1 with class '%2', "
                                      "which is not registered")
                               .arg(QLatin1String(m_kind), className));
        return nullptr;
    }
    return function();
}

template <typename Product>
void Factory::Registry<Product>::add(const QString &className, Function function)
{
    if (className.isEmpty()) {
        logger()->warn(QStringLiteral("Registering %1 factory function with empty class name")
                               .arg(QLatin1String(m_kind)));
        return;
    }
    if (!function) {
        logger()->warn(QStringLiteral("Registering null %1 factory function for class '%2'")
                               .arg(QLatin1String(m_kind), className));
        return;
    }
    QMutexLocker locker(&m_guard);
    m_functions.insert(className, function);
}

template <typename Product>
void Factory::Registry<Product>::remove(const QString &className)
{
    bool removed = false;
    {
        QMutexLocker locker(&m_guard);
        removed = m_functions.remove(className);
    }
    if (!removed)
        logger()->warn(QStringLiteral("Request to unregister not registered %1 factory "
                                      "function for class '%2'")
                               .arg(QLatin1String(m_kind), className));
}

template <typename Product>
QStringList Factory::Registry<Product>::classNames() const
{
    QMutexLocker locker(&m_guard);
    return m_functions.keys();
}

Factory::Factory()
    : m_appenders("Appender")
    , m_filters("Filter")
    , m_layouts("Layout")
{
    registerDefaults();
}

Factory *Factory::instance()
{
    // Never destroyed: appenders may be created while other statics go away.
    static Factory *const s_instance = new Factory;
    return s_instance;
}

Appender *Factory::createAppender(const QString &appenderClassName)
{
    return instance()->m_appenders.create(appenderClassName);
}

Appender *Factory::createAppender(const char *appenderClassName)
{
    return createAppender(QString::fromUtf8(appenderClassName));
}

Filter *Factory::createFilter(const QString &filterClassName)
{
    return instance()->m_filters.create(filterClassName);
}

Filter *Factory::createFilter(const char *filterClassName)
{
    return createFilter(QString::fromUtf8(filterClassName));
}

Layout *Factory::createLayout(const QString &layoutClassName)
{
    return instance()->m_layouts.create(layoutClassName);
}

Layout *Factory::createLayout(const char *layoutClassName)
{
    return createLayout(QString::fromUtf8(layoutClassName));
}

void Factory::registerAppender(const QString &appenderClassName,
                               AppenderFactoryFunc appenderFactoryFunc)
{
    instance()->m_appenders.add(appenderClassName, appenderFactoryFunc);
}

void Factory::registerFilter(const QString &filterClassName, FilterFactoryFunc filterFactoryFunc)
{
    instance()->m_filters.add(filterClassName, filterFactoryFunc);
}

void Factory::registerLayout(const QString &layoutClassName, LayoutFactoryFunc layoutFactoryFunc)
{
    instance()->m_layouts.add(layoutClassName, layoutFactoryFunc);
}

QStringList Factory::registeredAppenders()
{
    return instance()->m_appenders.classNames();
}

QStringList Factory::registeredFilters()
{
    return instance()->m_filters.classNames();
}

QStringList Factory::registeredLayouts()
{
    return instance()->m_layouts.classNames();
}

void Factory::unregisterAppender(const QString &appenderClassName)
{
    instance()->m_appenders.remove(appenderClassName);
}

void Factory::unregisterFilter(const QString &filterClassName)
{
    instance()->m_filters.remove(filterClassName);
}

void Factory::unregisterLayout(const QString &layoutClassName)
{
    instance()->m_layouts.remove(layoutClassName);
}

void Factory::setObjectProperty(QObject *object, const QString &property, const QString &value)
{
    instance()->doSetObjectProperty(object, property, value);
}

void Factory::registerDefaults()
{
    // Each class under its Java name and its C++ name.
    const auto both = [](auto &registry, QLatin1StringView javaPrefix, const QString &name,
                         auto function) {
        registry.add(javaPrefix + name, function);
        registry.add(CppPrefix + name, function);
    };
    both(m_appenders, JavaPrefix, QStringLiteral("ConsoleAppender"),
         &make<Appender, ConsoleAppender>);
    both(m_appenders, JavaPrefix, QStringLiteral("FileAppender"), &make<Appender, FileAppender>);
    both(m_appenders, JavaPrefix, QStringLiteral("RollingFileAppender"),
         &make<Appender, RollingFileAppender>);
    both(m_appenders, JavaPrefix, QStringLiteral("DailyRollingFileAppender"),
         &make<Appender, DailyRollingFileAppender>);
    both(m_appenders, JavaVariaPrefix, QStringLiteral("ListAppender"),
         &make<Appender, ListAppender>);
    both(m_appenders, JavaVariaPrefix, QStringLiteral("NullAppender"),
         &make<Appender, NullAppender>);
    both(m_filters, JavaVariaPrefix, QStringLiteral("DenyAllFilter"), &make<Filter, DenyAllFilter>);
    both(m_filters, JavaVariaPrefix, QStringLiteral("LevelMatchFilter"),
         &make<Filter, LevelMatchFilter>);
    both(m_filters, JavaVariaPrefix, QStringLiteral("LevelRangeFilter"),
         &make<Filter, LevelRangeFilter>);
    both(m_filters, JavaVariaPrefix, QStringLiteral("StringMatchFilter"),
         &make<Filter, StringMatchFilter>);
    both(m_layouts, JavaPrefix, QStringLiteral("PatternLayout"), &make<Layout, PatternLayout>);
    both(m_layouts, JavaPrefix, QStringLiteral("SimpleLayout"), &make<Layout, SimpleLayout>);
    both(m_layouts, JavaPrefix, QStringLiteral("TTCCLayout"), &make<Layout, TTCCLayout>);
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
        // A writer also takes the names Qt's converters know beyond its Encoding values (GBK).
        auto *writer = qobject_cast<WriterAppender *>(object);
        if (writer && qstrcmp(metaProperty.name(), "encoding") == 0) {
            const QString name = OptionConverter::toEncodingName(value, &ok);
            if (ok)
                writer->setEncodingName(name);
            return;
        }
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
    for (const auto &alias : PropertyAliases) {
        if (index >= 0)
            break;
        if (name == alias.first)
            index = metaObject->indexOfProperty(alias.second.data());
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
