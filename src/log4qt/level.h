// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LEVEL_H
#define LOG4QT_LEVEL_H

#include <log4qt/log4qtshared.h>

#include <QMetaType>
#include <QString>

namespace Log4Qt {

/*!
 * A logging level. The integers are fixed: they travel between libraries unchanged.
 * Comparisons compare the integers. Thread-safe (a value type).
 */
class LOG4QT_EXPORT Level
{
public:
    enum Value {
        NULL_INT = 0,
        ALL_INT = 32,
        TRACE_INT = 64,
        DEBUG_INT = 96,
        INFO_INT = 128,
        WARN_INT = 150,
        ERROR_INT = 182,
        FATAL_INT = 214,
        OFF_INT = 255
    };

    Level(Value value = NULL_INT)
        : m_value(value)
    { }

    int syslogEquivalent() const;
    //! The upper-case name: "NULL", "ALL", "TRACE" ... "OFF".
    QString toString() const;
    Value toInt() const { return m_value; }

    /*!
     * Exact, case-sensitive name lookup. An unknown name gives NULL_INT, sets \a ok to false
     * and logs a warning.
     */
    static Level fromString(const QString &level, bool *ok = nullptr);

    bool operator==(const Level &other) const { return m_value == other.m_value; }
    bool operator!=(const Level &other) const { return m_value != other.m_value; }
    bool operator<(const Level &other) const { return m_value < other.m_value; }
    bool operator<=(const Level &other) const { return m_value <= other.m_value; }
    bool operator>(const Level &other) const { return m_value > other.m_value; }
    bool operator>=(const Level &other) const { return m_value >= other.m_value; }

private:
    Value m_value;
};

} // namespace Log4Qt

Q_DECLARE_METATYPE(Log4Qt::Level)
Q_DECLARE_TYPEINFO(Log4Qt::Level, Q_PRIMITIVE_TYPE);

#endif // LOG4QT_LEVEL_H
