// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/helpers/properties.h>

#include <log4qt/log4qt.h>
#include <log4qt/logger.h>

#include <QIODevice>
#include <QSettings>
#include <QTextStream>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::Properties)

namespace {

constexpr QChar EscapeChar = QLatin1Char('\\');
constexpr int MaxUnicodeDigits = 4;

bool isCommentStart(QChar c)
{
    return c == QLatin1Char('#') || c == QLatin1Char('!');
}

bool isKeyTerminator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('=') || c == QLatin1Char(':');
}

// A line continues when it ends in an odd number of backslashes; an even number is a run of
// escaped backslashes and belongs to the value.
bool endsWithContinuation(const QString &line)
{
    qsizetype count = 0;
    for (qsizetype i = line.size() - 1; i >= 0 && line.at(i) == EscapeChar; --i)
        ++count;
    return count % 2 == 1;
}

constexpr int HexBase = 16;
// The value of the hex digits 'a' and 'A'.
constexpr int FirstHexLetterValue = 10;

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + FirstHexLetterValue;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + FirstHexLetterValue;
    return -1;
}

qsizetype skipSpaces(const QString &text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// Keys and values know different escapes, and the warnings say which of the two it was.
enum class PropertyPart { Key, Value };

void warnUnknownEscape(QChar c, PropertyPart part, int line)
{
    const QString partName =
            part == PropertyPart::Key ? QStringLiteral("key") : QStringLiteral("value");
    logger()->warn(
            QStringLiteral("Unknown escape sequence '\\%1' in %2 of property starting at line %3")
                    .arg(QString(c), partName, QString::number(line)));
}

// The end of the key: the first unescaped blank, '=' or ':'.
qsizetype findKeyEnd(const QString &property)
{
    qsizetype i = 0;
    while (i < property.size() && !isKeyTerminator(property.at(i))) {
        if (property.at(i++) == EscapeChar && i < property.size())
            ++i;
    }
    return i;
}

// The start of the value: past blanks, at most one '=' or ':', and blanks.
qsizetype findValueStart(const QString &property, qsizetype keyEnd)
{
    qsizetype i = skipSpaces(property, keyEnd);
    if (i < property.size()
        && (property.at(i) == QLatin1Char('=') || property.at(i) == QLatin1Char(':')))
        ++i;
    return skipSpaces(property, i);
}

// A key escapes only its terminators; an unknown escape loses its backslash with a warning.
bool isKeyEscape(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char(':') || c == QLatin1Char('=');
}

// Reads the hex digits (four at most) of a "\u" escape from \a i on; false when there are none.
bool readUnicodeEscape(QStringView text, qsizetype &i, QChar &result)
{
    char16_t code = 0;
    int digits = 0;
    while (digits < MaxUnicodeDigits && i < text.size()) {
        const int digit = hexValue(text.at(i));
        if (digit < 0)
            break;
        code = char16_t(code * HexBase + digit);
        ++digits;
        ++i;
    }
    result = QChar(code);
    return digits > 0;
}

// \a text with its escapes resolved; a trailing lone backslash stays.
QString unescape(QStringView text, PropertyPart part, int line)
{
    QString result(QLatin1String(""));
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        QChar c = text.at(i++);
        if (c != EscapeChar || i >= text.size()) {
            result += c;
            continue;
        }
        c = text.at(i++);
        if (part == PropertyPart::Key) {
            if (!isKeyEscape(c))
                warnUnknownEscape(c, part, line);
            result += c;
            continue;
        }
        switch (c.unicode()) {
        case 't':
            result += QLatin1Char('\t');
            break;
        case 'n':
            result += QLatin1Char('\n');
            break;
        case 'r':
            result += QLatin1Char('\r');
            break;
        case '\\':
        case '"':
        case '\'':
        case ' ':
            result += c;
            break;
        case 'u': {
            QChar decoded;
            if (readUnicodeEscape(text, i, decoded)) {
                result += decoded;
            } else {
                warnUnknownEscape(c, part, line);
                result += c;
            }
            break;
        }
        default:
            warnUnknownEscape(c, part, line);
            result += c;
            break;
        }
    }
    return result;
}

} // namespace

void Properties::load(QIODevice *device)
{
    if (!device) {
        logger()->warn(QStringLiteral("No device specified for load."));
        return;
    }

    QTextStream stream(device);
    stream.setEncoding(QStringConverter::Utf8);

    QString property;
    bool continuing = false;
    int propertyLine = 0;
    int lineNumber = 0;
    while (!stream.atEnd()) {
        const QString rawLine = stream.readLine();
        ++lineNumber;
        QString line = rawLine.mid(skipSpaces(rawLine, 0));

        if (continuing) {
            // An empty line ends a continuation.
            if (line.isEmpty()) {
                parseProperty(property, propertyLine);
                continuing = false;
                continue;
            }
        } else {
            // A comment never continues, whatever it ends with.
            if (line.isEmpty() || isCommentStart(line.at(0)))
                continue;
            property.clear();
            propertyLine = lineNumber;
        }

        continuing = endsWithContinuation(line);
        if (continuing)
            line.chop(1);
        property += line;
        if (!continuing)
            parseProperty(property, propertyLine);
    }
    if (continuing)
        parseProperty(property, propertyLine);
}

void Properties::load(const QSettings &settings)
{
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        insert(key, settings.value(key).toString());
}

QString Properties::property(const QString &key) const
{
    const auto it = constFind(key);
    if (it != constEnd())
        return it.value();
    if (m_defaultProperties)
        return m_defaultProperties->property(key);
    return QString();
}

QString Properties::property(const QString &key, const QString &defaultValue) const
{
    const QString value = property(key);
    return value.isNull() ? defaultValue : value;
}

QStringList Properties::propertyNames() const
{
    QStringList names = keys();
    if (m_defaultProperties) {
        const QStringList defaults = m_defaultProperties->propertyNames();
        for (const QString &name : defaults) {
            if (!contains(name))
                names << name;
        }
    }
    return names;
}

void Properties::parseProperty(const QString &property, int line)
{
    const qsizetype end = findKeyEnd(property);
    const QString key = unescape(QStringView(property).left(end), PropertyPart::Key, line);
    // The value keeps its trailing blanks.
    const QString value = unescape(QStringView(property).mid(findValueStart(property, end)),
                                   PropertyPart::Value, line);
    if (key.isEmpty())
        logger()->warn(QStringLiteral("Found value with no key in property starting at line %1"),
                       line);
    insert(key, value);
}

} // namespace Log4Qt
