// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/layout.h>

namespace Log4Qt {

Layout::Layout(QObject *parent)
    : QObject(parent)
{ }

Layout::~Layout() = default;

QString Layout::footer() const
{
    return m_footer;
}

QString Layout::header() const
{
    return m_header;
}

void Layout::setFooter(const QString &footer)
{
    m_footer = footer;
}

void Layout::setHeader(const QString &header)
{
    m_header = header;
}

void Layout::activateOptions() { }

QString Layout::contentType() const
{
    return QStringLiteral("text/plain");
}

void Layout::formatTo(QString &out, const LoggingEvent &event)
{
    out += format(event);
}

QString Layout::endOfLine()
{
    return QStringLiteral("\n");
}

} // namespace Log4Qt
