// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_PROPERTYCONFIGURATOR_H
#define LOG4QT_PROPERTYCONFIGURATOR_H

#include <log4qt/log4qtshared.h>

#include <QString>

namespace Log4Qt {

class LoggerRepository;
class Properties;

/*!
 * Configures the logger repository from log4j-style properties ("log4j.rootLogger",
 * "log4j.logger.X", "log4j.appender.X", ...). Every configure call returns true exactly when
 * no error was recorded; the errors are then in ConfiguratorHelper::configureError().
 *
 * Beyond Log4Qt, appender filters are read as log4j reads them: "log4j.appender.A.filter.ID"
 * names the class of a filter and "log4j.appender.A.filter.ID.Option" sets its options; the
 * filters of an appender are chained in the order of their IDs compared as text, so "10" comes
 * before "9". "Append" sets a file appender's appendFile.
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
     *
     * A change of the watched file is applied whole or not at all, unlike a configure() call:
     * when the changed file has errors (an appender that cannot be made or cannot open its
     * file, an unknown class, a missing layout, ...), the configuration in force stays, its
     * appenders writing on; the errors are reported once on the internal logger (standard
     * error by default), followed by a line saying the file was not applied. The next change
     * without errors is applied.
     */
    static bool configureAndWatch(const QString &configFilename);

private:
    Q_DISABLE_COPY_MOVE(PropertyConfigurator)

    bool doConfigure(const QString &configFileName, LoggerRepository *loggerRepository,
                     bool allOrNothing);
    //! A change of the watched file: all or nothing (see configureAndWatch()).
    static bool configureChangedFile(const QString &configFilename);

    // One configure call: made by it, gone when it returns.
    class Pass;
};

} // namespace Log4Qt

#endif // LOG4QT_PROPERTYCONFIGURATOR_H
