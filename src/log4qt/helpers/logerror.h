// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_LOGERROR_H
#define LOG4QT_HELPERS_LOGERROR_H

#include <log4qt/log4qtshared.h>

#include <QList>
#include <QString>
#include <QVariant>

namespace Log4Qt {

/*!
 * An error with a code, a symbolic name, a context (usually a class name), a message with
 * %1... placeholders filled by operator<<, and a list of causing errors.
 *
 * toString() renders "<message with args, one trailing '.' removed> (<context>::<SYMBOL>, <code>)"
 * followed by ": <cause>" for each cause, separated by ", ".
 */
class LOG4QT_EXPORT LogError
{
public:
    enum ErrorCode {
        OK = 0,
        APPENDER_ACTIVATE_MISSING_LAYOUT_ERROR = 1,
        APPENDER_ACTIVATE_MISSING_WRITER_ERROR,
        APPENDER_ACTIVATE_MISSING_FILE_ERROR,
        APPENDER_CLOSED_ERROR,
        APPENDER_INVALID_PATTERN_ERROR,
        APPENDER_NO_OPEN_FILE_ERROR,
        APPENDER_NOT_ACTIVATED_ERROR,
        APPENDER_OPENING_FILE_ERROR,
        APPENDER_RENAMING_FILE_ERROR,
        APPENDER_REMOVE_FILE_ERROR,
        APPENDER_USE_INVALID_PATTERN_ERROR,
        APPENDER_USE_MISSING_LAYOUT_ERROR,
        APPENDER_USE_MISSING_WRITER_ERROR,
        APPENDER_WRITING_FILE_ERROR,
        LEVEL_INVALID_LEVEL_STRING,
        LAYOUT_EXPECTED_DIGIT_ERROR,
        LAYOUT_OPTION_IS_NOT_INTEGER_ERROR,
        LAYOUT_INTEGER_IS_NOT_POSITIVE_ERROR,
        LOGGER_INVALID_LEVEL_FOR_ROOT,
        CONFIGURATOR_OPENING_FILE_ERROR,
        CONFIGURATOR_READING_FILE_ERROR,
        CONFIGURATOR_INVALID_SUBSTITUTION_ERROR,
        CONFIGURATOR_INVALID_OPTION_ERROR,
        CONFIGURATOR_MISSING_APPENDER_ERROR,
        CONFIGURATOR_UNKNOWN_APPENDER_CLASS_ERROR,
        CONFIGURATOR_MISSING_LAYOUT_ERROR,
        CONFIGURATOR_UNKNOWN_LAYOUT_CLASS_ERROR,
        CONFIGURATOR_PROPERTY_ERROR,
        CONFIGURATOR_UNKNOWN_TYPE_ERROR,
        CONFIGURATOR_UNKNOWN_FILTER_CLASS_ERROR,
        APPENDER_LOST_EVENTS_ERROR,
        CONFIGURATOR_CHANGE_NOT_APPLIED_ERROR
    };

    LogError() = default;
    LogError(const QString &message, int code = 0, const QString &symbol = QString(),
             const QString &context = QString());
    LogError(const char *message, int code = 0, const char *symbol = nullptr,
             const char *context = nullptr);

    int code() const { return m_code; }
    QString context() const { return m_context; }
    QString message() const { return m_message; }
    QString symbol() const { return m_symbol; }
    QString translatedMessage() const { return m_message; }
    QList<QVariant> args() const { return m_args; }
    QList<LogError> causingErrors() const { return m_causingErrors; }

    void setCode(int code) { m_code = code; }
    void setContext(const QString &context) { m_context = context; }
    void setMessage(const QString &message) { m_message = message; }
    void setSymbol(const QString &symbol) { m_symbol = symbol; }
    void addArg(const QVariant &arg) { m_args << arg; }
    void addCausingError(const LogError &error) { m_causingErrors << error; }

    //! The message with its arguments filled in.
    QString messageWithArgs() const;
    QString toString() const;

    LogError &operator<<(const QVariant &arg)
    {
        addArg(arg);
        return *this;
    }
    LogError &operator<<(const QString &arg)
    {
        addArg(arg);
        return *this;
    }
    LogError &operator<<(const char *arg)
    {
        addArg(QString::fromUtf8(arg));
        return *this;
    }
    LogError &operator<<(int arg)
    {
        addArg(arg);
        return *this;
    }

private:
    int m_code = 0;
    QString m_context;
    QString m_message;
    QString m_symbol;
    QList<QVariant> m_args;
    QList<LogError> m_causingErrors;
};

} // namespace Log4Qt

//! Builds a LogError whose symbol is the code's name.
//! \a code is a bare ErrorCode enumerator name.
#define LOG4QT_ERROR(message, code, context)                                                       \
    ::Log4Qt::LogError(message, ::Log4Qt::LogError::code, #code, context)

//! The same, with the runtime class name of the QObject \c this as context.
#define LOG4QT_QCLASS_ERROR(message, code)                                                         \
    ::Log4Qt::LogError(message, ::Log4Qt::LogError::code, #code, this->metaObject()->className())

#endif // LOG4QT_HELPERS_LOGERROR_H
