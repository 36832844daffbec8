#include <log4qt/helpers/logerror.h>

namespace Log4Qt {

LogError::LogError(const QString &message, int code, const QString &symbol,
                   const QString &context)
    : m_code(code), m_context(context), m_message(message), m_symbol(symbol)
{
}

LogError::LogError(const char *message, int code, const char *symbol, const char *context)
    : m_code(code)
    , m_context(QString::fromUtf8(context))
    , m_message(QString::fromUtf8(message))
    , m_symbol(QString::fromUtf8(symbol))
{
}

QString LogError::messageWithArgs() const
{
    QString result = m_message;
    for (const QVariant &arg : m_args)
        result = result.arg(arg.toString());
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
