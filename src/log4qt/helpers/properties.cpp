#include <log4qt/helpers/properties.h>

#include <log4qt/log4qt.h>
#include <log4qt/logger.h>

#include <QIODevice>
#include <QSettings>
#include <QTextStream>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, "Log4Qt::Properties")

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

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

qsizetype skipSpaces(const QString &text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

void warnUnknownEscape(QChar c, bool inKey, int line)
{
    if (inKey)
        logger()->warn(
            QStringLiteral("Unknown escape sequence '\\%1' in key of property starting at line %2"),
            QString(c), line);
    else
        logger()->warn(
            QStringLiteral(
                "Unknown escape sequence '\\%1' in value of property starting at line %2"),
            QString(c), line);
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
    QString key;
    qsizetype i = 0;
    const qsizetype size = property.size();

    // Key: up to the first unescaped blank, '=' or ':'.
    while (i < size && !isKeyTerminator(property.at(i))) {
        QChar c = property.at(i++);
        if (c == EscapeChar && i < size) {
            c = property.at(i++);
            if (c != QLatin1Char(' ') && c != QLatin1Char(':') && c != QLatin1Char('='))
                warnUnknownEscape(c, true, line);
        }
        key += c;
    }

    // Separator: blanks, at most one '=' or ':', blanks.
    i = skipSpaces(property, i);
    if (i < size && (property.at(i) == QLatin1Char('=') || property.at(i) == QLatin1Char(':')))
        ++i;
    i = skipSpaces(property, i);

    // Value: the rest, trailing blanks included.
    QString value(QLatin1String(""));
    value.reserve(size - i);
    while (i < size) {
        QChar c = property.at(i++);
        if (c != EscapeChar || i >= size) {
            value += c;
            continue;
        }
        c = property.at(i++);
        switch (c.unicode()) {
        case 't':
            value += QLatin1Char('\t');
            break;
        case 'n':
            value += QLatin1Char('\n');
            break;
        case 'r':
            value += QLatin1Char('\r');
            break;
        case '\\':
        case '"':
        case '\'':
        case ' ':
            value += c;
            break;
        case 'u': {
            char16_t code = 0;
            int digits = 0;
            while (digits < MaxUnicodeDigits && i < size) {
                const int digit = hexValue(property.at(i));
                if (digit < 0)
                    break;
                code = char16_t(code * 16 + digit);
                ++digits;
                ++i;
            }
            if (digits == 0) {
                warnUnknownEscape(c, false, line);
                value += c;
            } else {
                value += QChar(code);
            }
            break;
        }
        default:
            warnUnknownEscape(c, false, line);
            value += c;
            break;
        }
    }

    if (key.isEmpty())
        logger()->warn(QStringLiteral("Found value with no key in property starting at line %1"),
                       line);
    insert(key, value);
}

} // namespace Log4Qt
