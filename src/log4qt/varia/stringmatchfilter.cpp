// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/varia/stringmatchfilter.h>

#include <QMutexLocker>

namespace Log4Qt {

StringMatchFilter::StringMatchFilter(QObject *parent)
    : Filter(parent)
{ }

StringMatchFilter::~StringMatchFilter() = default;

QString StringMatchFilter::stringToMatch() const
{
    QMutexLocker locker(&m_stringGuard);
    return m_stringToMatch;
}

void StringMatchFilter::setStringToMatch(const QString &string)
{
    QMutexLocker locker(&m_stringGuard);
    m_stringToMatch = string;
}

Filter::Decision StringMatchFilter::decide(const LoggingEvent &event) const
{
    const QString string = stringToMatch();
    if (string.isEmpty() || !event.message().contains(string))
        return NEUTRAL;
    return acceptOnMatch() ? ACCEPT : DENY;
}

} // namespace Log4Qt
