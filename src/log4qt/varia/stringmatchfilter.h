// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_VARIA_STRINGMATCHFILTER_H
#define LOG4QT_VARIA_STRINGMATCHFILTER_H

#include <log4qt/spi/filter.h>

#include <QMutex>
#include <QString>

#include <atomic>

namespace Log4Qt {

/*!
 * Decides on the events whose message contains stringToMatch (case-sensitive): ACCEPT
 * (acceptOnMatch, the default) or DENY. Other events, and every event while stringToMatch
 * is empty, are passed on (NEUTRAL).
 */
class LOG4QT_EXPORT StringMatchFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(bool acceptOnMatch READ acceptOnMatch WRITE setAcceptOnMatch)
    Q_PROPERTY(QString stringToMatch READ stringToMatch WRITE setStringToMatch)

public:
    explicit StringMatchFilter(QObject *parent = nullptr);
    ~StringMatchFilter() override;

    bool acceptOnMatch() const { return m_acceptOnMatch.load(); }
    QString stringToMatch() const;
    void setAcceptOnMatch(bool accept) { m_acceptOnMatch.store(accept); }
    void setStringToMatch(const QString &string);

    Decision decide(const LoggingEvent &event) const override;

private:
    Q_DISABLE_COPY_MOVE(StringMatchFilter)

    std::atomic<bool> m_acceptOnMatch {true};
    mutable QMutex m_stringGuard;
    QString m_stringToMatch;
};

} // namespace Log4Qt

#endif // LOG4QT_VARIA_STRINGMATCHFILTER_H
