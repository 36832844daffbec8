// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_FACTORY_H
#define LOG4QT_HELPERS_FACTORY_H

#include <log4qt/log4qtshared.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

class QObject;
class QMetaProperty;

namespace Log4Qt {

class Appender;
class Filter;
class Layout;

/*!
 * Creates appenders, filters and layouts by class name ("org.apache.log4j.ConsoleAppender" or
 * "Log4Qt::ConsoleAppender", "org.apache.log4j.varia.LevelRangeFilter" or
 * "Log4Qt::LevelRangeFilter") and sets their options by Qt property name. Thread-safe.
 */
class LOG4QT_EXPORT Factory
{
public:
    using AppenderFactoryFunc = Appender *(*)();
    using FilterFactoryFunc = Filter *(*)();
    using LayoutFactoryFunc = Layout *(*)();

    static Factory *instance();

    //! A new appender of \a appenderClassName, or null (with a warning) for an unknown class.
    static Appender *createAppender(const QString &appenderClassName);
    static Appender *createAppender(const char *appenderClassName);
    static Filter *createFilter(const QString &filterClassName);
    static Filter *createFilter(const char *filterClassName);
    static Layout *createLayout(const QString &layoutClassName);
    static Layout *createLayout(const char *layoutClassName);

    //! Registers (or replaces) the factory function of a class name.
    static void registerAppender(const QString &appenderClassName,
                                 AppenderFactoryFunc appenderFactoryFunc);
    static void registerFilter(const QString &filterClassName, FilterFactoryFunc filterFactoryFunc);
    static void registerLayout(const QString &layoutClassName, LayoutFactoryFunc layoutFactoryFunc);
    static QStringList registeredAppenders();
    static QStringList registeredFilters();
    static QStringList registeredLayouts();
    static void unregisterAppender(const QString &appenderClassName);
    static void unregisterFilter(const QString &filterClassName);
    static void unregisterLayout(const QString &layoutClassName);

    /*!
     * Sets the Qt property \a property (as given, then with its first letter lower-cased; log4j's
     * "Append" is appendFile) of \a object from text. Supports bool, int, Level, QString and
     * QStringConverter::Encoding; failures are logged as errors.
     */
    static void setObjectProperty(QObject *object, const QString &property, const QString &value);

private:
    Factory();
    Q_DISABLE_COPY_MOVE(Factory)

    /*
     * Class name -> factory function, for appenders, filters or layouts. Factory functions run
     * unlocked: a constructor may use the factory itself.
     */
    template <typename Product>
    class Registry
    {
    public:
        using Function = Product *(*)();

        //! \a kind names the product in warnings: "Appender", "Filter" or "Layout".
        explicit Registry(const char *kind)
            : m_kind(kind)
        { }

        Product *create(const QString &className) const;
        void add(const QString &className, Function function);
        void remove(const QString &className);
        QStringList classNames() const;

    private:
        Q_DISABLE_COPY_MOVE(Registry)

        const char *const m_kind;
        mutable std::mutex m_guard;
        QHash<QString, Function> m_functions;
    };

    void registerDefaults();
    void doSetObjectProperty(QObject *object, const QString &property, const QString &value);
    bool validateObjectProperty(QMetaProperty &metaProperty, const QString &property,
                                QObject *object);

    Registry<Appender> m_appenders;
    Registry<Filter> m_filters;
    Registry<Layout> m_layouts;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_FACTORY_H
