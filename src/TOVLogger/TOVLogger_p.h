#ifndef TOVLOGGER_TOVLOGGER_P_H
#define TOVLOGGER_TOVLOGGER_P_H

#include <TOVLogger/TOVLoggerBootstrap.h>

#include <log4qt/rollingfileappender.h>

#include <QString>

#include <mutex>
#include <unordered_map>

namespace TOV {

/*!
 * The registry of named loggers, keyed by the MurmurHash2 of the name. It owns the loggers and
 * the root logger and deletes them when the library is unloaded.
 */
class CleanupHelper
{
public:
    CleanupHelper() = default;
    ~CleanupHelper();

    std::mutex &getLoggerMapMutex() { return m_mutex; }
    std::unordered_map<unsigned int, TOVLogger *> &loggerMap() { return m_loggers; }

private:
    Q_DISABLE_COPY_MOVE(CleanupHelper)

    std::unordered_map<unsigned int, TOVLogger *> m_loggers;
    std::mutex m_mutex;
};

/*!
 * The back end's rolling file appender, except that a file name imposed by the application
 * replaces the file option at each activation. Property files use it as
 * "Vor::RollingFileAppender".
 */
class VorRollingFileAppender : public Log4Qt::RollingFileAppender
{
    Q_OBJECT

public:
    explicit VorRollingFileAppender(QObject *parent = nullptr);
    ~VorRollingFileAppender() override;

    //! The file every instance writes to from its next activation on; empty keeps the option.
    static void setVorLogfileName(const QString &name);

    void activateOptions() override;

private:
    Q_DISABLE_COPY_MOVE(VorRollingFileAppender)

    // Written once during root creation, before the first configuration reads it.
    static QString m_vorLogfileName;
};

} // namespace TOV

#endif // TOVLOGGER_TOVLOGGER_P_H
