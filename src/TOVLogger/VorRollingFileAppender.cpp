// SPDX-License-Identifier: BSD-3-Clause
#include "VorRollingFileAppender_p.h"

namespace TOV {

QString VorRollingFileAppender::m_vorLogfileName;

VorRollingFileAppender::VorRollingFileAppender(QObject *parent)
    : Log4Qt::RollingFileAppender(parent)
{ }

VorRollingFileAppender::~VorRollingFileAppender() = default;

Log4Qt::Appender *VorRollingFileAppender::create()
{
    auto *appender = new VorRollingFileAppender;
    // Before the property file's options are applied, so the file can still switch it off:
    // a restarted application appends to its log instead of rolling it away.
    appender->setAppendFile(true);
    return appender;
}

void VorRollingFileAppender::setVorLogfileName(const QString &name)
{
    m_vorLogfileName = name;
}

void VorRollingFileAppender::activateOptions()
{
    if (!m_vorLogfileName.isEmpty())
        setFile(m_vorLogfileName);
    Log4Qt::RollingFileAppender::activateOptions();
}

} // namespace TOV
