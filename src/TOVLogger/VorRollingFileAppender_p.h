// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_VORROLLINGFILEAPPENDER_P_H
#define TOVLOGGER_VORROLLINGFILEAPPENDER_P_H

#include <log4qt/rollingfileappender.h>

#include <QString>

namespace TOV {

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

    //! The factory function of the class name: a new appender with appendFile switched on.
    static Log4Qt::Appender *create();

    //! The file every instance writes to from its next activation on; empty keeps the option.
    static void setVorLogfileName(const QString &name);

    void activateOptions() override;

private:
    Q_DISABLE_COPY_MOVE(VorRollingFileAppender)

    // Written once during root creation, before the first configuration reads it.
    static QString m_vorLogfileName;
};

} // namespace TOV

#endif // TOVLOGGER_VORROLLINGFILEAPPENDER_P_H
