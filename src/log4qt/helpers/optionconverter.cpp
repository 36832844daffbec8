// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/optionconverter.h>

#include <log4qt/consoleappender.h>
#include <log4qt/helpers/logerror.h>
#include <log4qt/helpers/properties.h>
#include <log4qt/log4qt.h>
#include <log4qt/logger.h>

#include <QStringList>
#include <QtGlobal>

#include <iterator>
#include <limits>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::OptionConverter)

namespace {

const char *const Context = "Log4Qt::OptionConverter";

constexpr QLatin1StringView SubstitutionStart("${");
constexpr QChar SubstitutionEnd = QLatin1Char('}');
constexpr QLatin1StringView EnvironmentPrefix("LOG4QT_");
constexpr QLatin1StringView JavaPackagePrefix("org.apache.log4j.");
constexpr QLatin1StringView CppNamespacePrefix("Log4Qt::");

constexpr qint64 SizeFactor = 1024;

void logInvalidOption(const char *message, const QString &option)
{
    LogError e = LOG4QT_ERROR(message, CONFIGURATOR_INVALID_OPTION_ERROR, Context);
    e << option;
    logger()->error(e);
}

/*
 * Replaces every ${name} in value. \a active holds the names being expanded on the way down,
 * so a reference back to one of them is reported instead of recursing for ever.
 */
QString substitute(const Properties &properties, const QString &value, QStringList &active)
{
    QString result;
    qsizetype i = 0;
    while (true) {
        const qsizetype begin = value.indexOf(SubstitutionStart, i);
        if (begin < 0) {
            result += QStringView(value).mid(i);
            break;
        }
        result += QStringView(value).mid(i, begin - i);
        // The closing brace is searched after the opening one: a '}' earlier in the value
        // belongs to the text.
        const qsizetype end = value.indexOf(SubstitutionEnd, begin + SubstitutionStart.size());
        if (end < 0) {
            LogError e =
                    LOG4QT_ERROR(QT_TR_NOOP("Missing closing bracket for opening bracket at %1. "
                                            "Invalid subsitution in value %2"),
                                 CONFIGURATOR_INVALID_SUBSTITUTION_ERROR, Context);
            e << int(begin) << value;
            logger()->error(e);
            break;
        }

        const qsizetype nameStart = begin + SubstitutionStart.size();
        const QString name = value.mid(nameStart, end - nameStart);
        if (active.contains(name)) {
            LogError e =
                    LOG4QT_ERROR(QT_TR_NOOP("Cyclic reference to '%1' in substitution of value %2"),
                                 CONFIGURATOR_INVALID_SUBSTITUTION_ERROR, Context);
            e << name << value;
            logger()->error(e);
        } else {
            const QString referenced = properties.property(name);
            if (!referenced.isNull()) {
                active.append(name);
                result += substitute(properties, referenced, active);
                active.removeLast();
            } else if (name.startsWith(EnvironmentPrefix)) {
                result += qEnvironmentVariable(name.toLocal8Bit().constData());
            }
        }
        i = end + 1;
    }
    return result;
}

} // namespace

QString OptionConverter::findAndSubst(const Properties &properties, const QString &key)
{
    const QString value = properties.property(key);
    if (value.isNull())
        return value;
    QStringList active {key};
    const QString result = substitute(properties, value, active);
    // Keep "present but empty" apart from "missing".
    return result.isNull() ? QString(QLatin1String("")) : result;
}

QString OptionConverter::classNameJavaToCpp(const QString &className)
{
    if (!className.startsWith(JavaPackagePrefix))
        return className;
    return CppNamespacePrefix + className.section(QLatin1Char('.'), -1);
}

bool OptionConverter::toBoolean(const QString &option, bool *ok)
{
    const QString s = option.trimmed().toLower();
    bool result = false;
    bool valid = true;
    if (s == QLatin1String("true") || s == QLatin1String("enabled") || s == QLatin1String("1"))
        result = true;
    else if (s == QLatin1String("false") || s == QLatin1String("disabled")
             || s == QLatin1String("0"))
        result = false;
    else
        valid = false;

    if (!valid)
        logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for a boolean"), option);
    if (ok)
        *ok = valid;
    return result;
}

bool OptionConverter::toBoolean(const QString &option, bool defaultValue)
{
    bool ok = false;
    const bool result = toBoolean(option, &ok);
    return ok ? result : defaultValue;
}

qint64 OptionConverter::toFileSize(const QString &option, bool *ok)
{
    const QString s = option.trimmed().toLower();

    // The earliest unit in the text decides; it must end the text.
    static const QLatin1StringView units[] = {QLatin1StringView("kb"), QLatin1StringView("mb"),
                                              QLatin1StringView("gb")};
    constexpr qsizetype UnitLength = 2;
    qsizetype unitIndex = -1;
    qint64 factor = 1;
    for (int u = 0; u < int(std::size(units)); ++u) {
        const qsizetype index = s.indexOf(units[u]);
        if (index >= 0 && (unitIndex < 0 || index < unitIndex)) {
            unitIndex = index;
            factor = SizeFactor;
            for (int k = 0; k < u; ++k)
                factor *= SizeFactor;
        }
    }

    bool valid = true;
    qint64 result = 0;
    QStringView number = s;
    if (unitIndex >= 0) {
        valid = unitIndex + UnitLength == s.size();
        number = number.left(unitIndex);
    }
    if (valid) {
        const qint64 value = number.trimmed().toLongLong(&valid);
        valid = valid && value >= 0 && value <= std::numeric_limits<qint64>::max() / factor;
        if (valid)
            result = value * factor;
    }

    if (!valid)
        logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for a file size"), option);
    if (ok)
        *ok = valid;
    return valid ? result : 0;
}

int OptionConverter::toInt(const QString &option, bool *ok)
{
    bool valid = false;
    const int result = option.trimmed().toInt(&valid);
    if (!valid)
        logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for an integer"), option);
    if (ok)
        *ok = valid;
    return valid ? result : 0;
}

Level OptionConverter::toLevel(const QString &option, bool *ok)
{
    static const Level::Value values[] = {Level::NULL_INT,  Level::ALL_INT,   Level::TRACE_INT,
                                          Level::DEBUG_INT, Level::INFO_INT,  Level::WARN_INT,
                                          Level::ERROR_INT, Level::FATAL_INT, Level::OFF_INT};
    const QString s = option.trimmed().toUpper();
    for (const Level::Value value : values) {
        if (Level(value).toString() == s) {
            if (ok)
                *ok = true;
            return value;
        }
    }
    logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for a level"), option);
    if (ok)
        *ok = false;
    return Level::NULL_INT;
}

Level OptionConverter::toLevel(const QString &option, const Level &defaultValue)
{
    bool ok = false;
    const Level result = toLevel(option, &ok);
    return ok ? result : defaultValue;
}

int OptionConverter::toTarget(const QString &option, bool *ok)
{
    const QString s = option.trimmed().toLower();
    int result = ConsoleAppender::STDOUT_TARGET;
    bool valid = true;
    if (s == QLatin1String("system.out") || s == QLatin1String("stdout_target"))
        result = ConsoleAppender::STDOUT_TARGET;
    else if (s == QLatin1String("system.err") || s == QLatin1String("stderr_target"))
        result = ConsoleAppender::STDERR_TARGET;
    else
        valid = false;

    if (!valid)
        logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for a target"), option);
    if (ok)
        *ok = valid;
    return result;
}

QStringConverter::Encoding OptionConverter::toEncoding(const QString &option, bool *ok)
{
    const QByteArray name = option.trimmed().toLatin1();
    const auto encoding = QStringConverter::encodingForName(name.constData());
    if (!encoding)
        logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for a QStringConverter::Encoding"),
                         option);
    if (ok)
        *ok = encoding.has_value();
    return encoding.value_or(QStringConverter::Utf8);
}

QString OptionConverter::toEncodingName(const QString &option, bool *ok)
{
    const QString name = option.trimmed();
    const bool known = !name.isEmpty() && QStringEncoder(name.toLatin1().constData()).isValid();
    if (!known)
        logInvalidOption(QT_TR_NOOP("Invalid option string '%1' for a QStringConverter::Encoding"),
                         option);
    if (ok)
        *ok = known;
    return known ? name : QString();
}

} // namespace Log4Qt
