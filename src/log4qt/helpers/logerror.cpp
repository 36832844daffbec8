// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/logerror.h>

namespace Log4Qt {

namespace {
constexpr int DecimalBase = 10;
// Digits of a placeholder are read until its number reaches this: no message has that many
// arguments.
constexpr int PlaceholderNumberLimit = 100;
} // namespace

LogError::LogError(const QString &message, int code, const QString &symbol, const QString &context)
    : m_code(code)
    , m_context(context)
    , m_message(message)
    , m_symbol(symbol)
{ }

LogError::LogError(const char *message, int code, const char *symbol, const char *context)
    : m_code(code)
    , m_context(QString::fromUtf8(context))
    , m_message(QString::fromUtf8(message))
    , m_symbol(QString::fromUtf8(symbol))
{ }

QString LogError::messageWithArgs() const
{
    // One pass over the message: a '%' inside an argument is never read as a placeholder.
    QString result;
    result.reserve(m_message.size());
    for (qsizetype i = 0; i < m_message.size(); ++i) {
        const QChar c = m_message.at(i);
        if (c == QLatin1Char('%') && i + 1 < m_message.size() && m_message.at(i + 1).isDigit()) {
            qsizetype end = i + 1;
            int number = 0;
            while (end < m_message.size() && m_message.at(end).isDigit()
                   && number < PlaceholderNumberLimit)
                number = number * DecimalBase + m_message.at(end++).digitValue();
            if (number >= 1 && number <= m_args.size()) {
                result += m_args.at(number - 1).toString();
                i = end - 1;
                continue;
            }
        }
        result += c;
    }
    return result;
}

QString LogError::toString() const
{
    QString result = messageWithArgs();
    if (result.endsWith(QLatin1Char('.')))
        result.chop(1);

    QString where = m_context;
    // A symbol that only repeats the number says nothing.
    if (!m_symbol.isEmpty() && m_symbol != QString::number(m_code))
        where = where.isEmpty() ? m_symbol : where + QStringLiteral("::") + m_symbol;
    if (m_code != 0)
        where = where.isEmpty() ? QString::number(m_code)
                                : where + QStringLiteral(", ") + QString::number(m_code);
    if (!where.isEmpty())
        result += QStringLiteral(" (") + where + QLatin1Char(')');

    for (qsizetype i = 0; i < m_causingErrors.size(); ++i)
        result += (i == 0 ? QStringLiteral(": ") : QStringLiteral(", "))
                + m_causingErrors.at(i).toString();
    return result;
}

} // namespace Log4Qt
