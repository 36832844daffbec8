#include "patternformatter_p.h"

#include <log4qt/log4qt.h>
#include <log4qt/logger.h>
#include <log4qt/helpers/logerror.h>

#include <QDateTime>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::PatternFormatter)

namespace {

constexpr QChar PercentSign = u'%';
constexpr QChar OptionStart = u'{';
constexpr QChar OptionEnd = u'}';
constexpr QChar LeftAlignFlag = u'-';
constexpr QChar MaxWidthSeparator = u'.';
constexpr int MillisecondsPerSecond = 1000;
constexpr int DecimalBase = 10;
// Guards the width arithmetic against absurd patterns such as "%99999999999m".
constexpr int MaxFieldWidth = 1 << 20;
// Room reserved per converter for level, logger, thread and date text.
constexpr qsizetype ReservePerConverter = 24;

const QString HierarchySeparator = QStringLiteral("::");

const char *const Context = "Log4Qt::PatternFormatter";

// Date formats of the named options; all three end in ".zzz", which is appended separately
// so the rest can be cached per second.
const QString Iso8601Format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
const QString AbsoluteFormat = QStringLiteral("HH:mm:ss");
const QString DateFormat = QStringLiteral("dd MM yyyy HH:mm:ss");

// The context of this one message is spelled this way by the original back end; error
// captures compare it as text.
const char *const IntegerOptionErrorContext = "Log4Qt::Patteformatter";

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int addDigit(int value, QChar c)
{
    return qMin(value * DecimalBase + (c.unicode() - u'0'), MaxFieldWidth);
}

qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if ((value % divisor) < 0)
        --quotient;
    return quotient;
}

// The milliseconds of a date: always three digits.
void appendThreeDigits(QString &out, int value)
{
    out += QChar(u'0' + value / (DecimalBase * DecimalBase));
    out += QChar(u'0' + (value / DecimalBase) % DecimalBase);
    out += QChar(u'0' + value % DecimalBase);
}

template <typename Compute>
QString cachedText(std::mutex &mutex, qint64 &cachedKey, QString &cachedValue, qint64 key,
                   Compute compute)
{
    if (mutex.try_lock()) {
        if (cachedKey == key) {
            QString text = cachedValue;
            mutex.unlock();
            return text;
        }
        mutex.unlock();
    }
    QString text = compute();
    if (mutex.try_lock()) {
        cachedKey = key;
        cachedValue = text;
        mutex.unlock();
    }
    return text;
}

} // namespace

PatternFormatter::PatternFormatter(const QString &pattern)
    : m_pattern(pattern)
{
    parse();
}

PatternFormatter::~PatternFormatter() = default;

void PatternFormatter::addLiteral(const QString &text)
{
    if (text.isEmpty())
        return;
    m_literalLength += text.size();
    if (!m_converters.empty() && m_converters.back().m_kind == Kind::Literal
        && !m_converters.back().hasModifiers()) {
        m_converters.back().m_text += text;
        return;
    }
    Converter converter;
    converter.m_text = text;
    m_converters.push_back(std::move(converter));
}

struct PatternFormatter::Conversion
{
    char16_t character;
    Kind kind;
    bool takesOption; // reads a following {option}
    const char16_t *text; // what a Literal conversion prints
};

const PatternFormatter::Conversion *PatternFormatter::findConversion(QChar character)
{
    static constexpr Conversion Conversions[] = {
            {u'c', Kind::Logger, true, nullptr},
            {u'd', Kind::Date, true, nullptr},
            {u'm', Kind::Message, false, nullptr},
            {u'p', Kind::Level, false, nullptr},
            {u'r', Kind::Relative, false, nullptr},
            {u't', Kind::Thread, false, nullptr},
            {u'x', Kind::Ndc, false, nullptr},
            {u'X', Kind::Mdc, true, nullptr},
            {u'F', Kind::File, false, nullptr},
            {u'L', Kind::Line, false, nullptr},
            {u'M', Kind::Function, false, nullptr},
            {u'l', Kind::Location, false, nullptr},
            {u'n', Kind::Literal, false, u"\n"},
            {u'%', Kind::Literal, false, u"%"},
            // The class name of log4j patterns: accepted, prints nothing.
            {u'C', Kind::Ignored, true, nullptr},
    };
    for (const Conversion &conversion : Conversions) {
        if (conversion.character == character.unicode())
            return &conversion;
    }
    return nullptr;
}

void PatternFormatter::parse()
{
    const QString &p = m_pattern;
    const qsizetype length = p.size();
    QString literal;
    qsizetype i = 0;

    const auto unexpectedEnd = [&](qsizetype start) {
        logger()->warn(QStringLiteral("Unexptected end of pattern '%1'").arg(p));
        literal += p.mid(start);
    };

    while (i < length) {
        const QChar c = p.at(i);
        if (c != PercentSign) {
            literal += c;
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < length && p.at(i) == PercentSign) {
            literal += PercentSign;
            ++i;
            continue;
        }

        Converter converter;
        while (i < length && p.at(i) == LeftAlignFlag) {
            converter.m_leftAlign = true;
            ++i;
        }
        while (i < length && isDigit(p.at(i)))
            converter.m_minWidth = addDigit(converter.m_minWidth, p.at(i++));
        if (i < length && p.at(i) == MaxWidthSeparator) {
            ++i;
            while (i < length && !isDigit(p.at(i))) {
                LogError e =
                        LOG4QT_ERROR(QT_TR_NOOP("Found character '%1' where digit was expected"),
                                     LAYOUT_EXPECTED_DIGIT_ERROR, Context);
                e << QString(p.at(i));
                logger()->error(e);
                ++i;
            }
            converter.m_maxWidth = 0;
            while (i < length && isDigit(p.at(i)))
                converter.m_maxWidth = addDigit(converter.m_maxWidth, p.at(i++));
        }
        if (i >= length) {
            unexpectedEnd(start);
            break;
        }

        const QChar character = p.at(i++);
        const Conversion *conversion = findConversion(character);
        QString option;
        if (conversion && conversion->takesOption && i < length && p.at(i) == OptionStart) {
            const qsizetype end = p.indexOf(OptionEnd, i + 1);
            if (end < 0) {
                unexpectedEnd(start);
                break;
            }
            option = p.mid(i + 1, end - i - 1);
            i = end + 1;
        }

        if (!conversion) {
            logger()->warn(QStringLiteral("Invalid conversion character '%1' at %2 in pattern '%3'")
                                   .arg(character)
                                   .arg(i - 1)
                                   .arg(p));
            literal += p.mid(start, i - start);
            continue;
        }
        if (conversion->kind == Kind::Ignored)
            continue;
        // Plain text, unless modifiers apply.
        if (conversion->kind == Kind::Literal && !converter.hasModifiers()) {
            literal += QStringView(conversion->text);
            continue;
        }

        addLiteral(literal);
        literal.clear();
        converter.m_kind = conversion->kind;
        if (conversion->text)
            converter.m_text = QStringView(conversion->text).toString();
        applyOption(converter, option);
        m_converters.push_back(std::move(converter));
    }
    addLiteral(literal);
}

void PatternFormatter::applyOption(Converter &converter, const QString &option)
{
    switch (converter.m_kind) {
    case Kind::Logger: {
        if (option.isEmpty())
            break;
        bool ok = false;
        const int precision = option.trimmed().toInt(&ok);
        if (!ok) {
            LogError e =
                    LOG4QT_ERROR(QT_TR_NOOP("Option '%1' cannot be converted into an integer"),
                                 LAYOUT_OPTION_IS_NOT_INTEGER_ERROR, IntegerOptionErrorContext);
            e << option;
            logger()->error(e);
        } else if (precision < 0) {
            LogError e = LOG4QT_ERROR(QT_TR_NOOP("Option %1 isn't a positive integer"),
                                      LAYOUT_INTEGER_IS_NOT_POSITIVE_ERROR, Context);
            e << option;
            logger()->error(e);
        } else {
            converter.m_precision = precision;
        }
        break;
    }
    case Kind::Date:
        applyDateOption(converter, option);
        break;
    case Kind::Mdc:
        converter.m_text = option; // the key
        break;
    default:
        break;
    }
}

void PatternFormatter::applyDateOption(Converter &converter, const QString &option)
{
    struct NamedFormat
    {
        QLatin1StringView name;
        DateKind kind;
        QLocale::FormatType localeFormat;
    };
    static constexpr NamedFormat NamedFormats[] = {
            {QLatin1StringView("ISO8601"), DateKind::Iso8601, QLocale::ShortFormat},
            {QLatin1StringView("ABSOLUTE"), DateKind::Absolute, QLocale::ShortFormat},
            {QLatin1StringView("DATE"), DateKind::Date, QLocale::ShortFormat},
            {QLatin1StringView("RELATIVE"), DateKind::Relative, QLocale::ShortFormat},
            {QLatin1StringView("NONE"), DateKind::None, QLocale::ShortFormat},
            {QLatin1StringView("locale"), DateKind::Locale, QLocale::ShortFormat},
            {QLatin1StringView("locale:short"), DateKind::Locale, QLocale::ShortFormat},
            {QLatin1StringView("locale:long"), DateKind::Locale, QLocale::LongFormat},
            {QLatin1StringView("locale:narrow"), DateKind::Locale, QLocale::NarrowFormat},
    };

    converter.m_dateCache = std::make_unique<DateCache>();
    if (option.isEmpty()) {
        converter.m_dateKind = DateKind::Iso8601;
        return;
    }
    for (const NamedFormat &format : NamedFormats) {
        if (option == format.name) {
            converter.m_dateKind = format.kind;
            converter.m_localeFormat = format.localeFormat;
            return;
        }
    }
    // Anything else is a QDateTime format string.
    converter.m_dateKind = DateKind::Custom;
    converter.m_text = option;
}

void PatternFormatter::appendFormatted(QString &out, const Converter &converter, QStringView text)
{
    if (converter.m_maxWidth >= 0 && text.size() > converter.m_maxWidth) {
        // Truncation keeps the end (the interesting part of a path or logger name), unpadded.
        out += text.right(converter.m_maxWidth);
        return;
    }
    const qsizetype padding = converter.m_minWidth - text.size();
    if (padding <= 0) {
        out += text;
    } else if (converter.m_leftAlign) {
        out += text;
        out.resize(out.size() + padding, u' ');
    } else {
        out.resize(out.size() + padding, u' ');
        out += text;
    }
}

void PatternFormatter::appendDate(QString &out, const Converter &converter, qint64 timeStamp) const
{
    DateCache &cache = *converter.m_dateCache;
    const QString *secondsFormat = nullptr;
    switch (converter.m_dateKind) {
    case DateKind::None:
        return;
    case DateKind::Relative:
        out += QString::number(timeStamp - LoggingEvent::startTime());
        return;
    case DateKind::Iso8601:
        secondsFormat = &Iso8601Format;
        break;
    case DateKind::Absolute:
        secondsFormat = &AbsoluteFormat;
        break;
    case DateKind::Date:
        secondsFormat = &DateFormat;
        break;
    case DateKind::Locale:
        out += cachedText(cache.m_mutex, cache.m_key, cache.m_text, timeStamp, [&] {
            return QLocale().toString(QDateTime::fromMSecsSinceEpoch(timeStamp),
                                      converter.m_localeFormat);
        });
        return;
    case DateKind::Custom:
        out += cachedText(cache.m_mutex, cache.m_key, cache.m_text, timeStamp, [&] {
            return QDateTime::fromMSecsSinceEpoch(timeStamp).toString(converter.m_text);
        });
        return;
    }

    const qint64 seconds = floorDiv(timeStamp, MillisecondsPerSecond);
    const int milliseconds = int(timeStamp - seconds * MillisecondsPerSecond);
    out += cachedText(cache.m_mutex, cache.m_key, cache.m_text, seconds, [&] {
        return QDateTime::fromMSecsSinceEpoch(seconds * MillisecondsPerSecond)
                .toString(*secondsFormat);
    });
    out += u'.';
    appendThreeDigits(out, milliseconds);
}

QString PatternFormatter::format(const LoggingEvent &event) const
{
    const QString message = event.message();
    QString out;
    out.reserve(m_literalLength + message.size()
                + qsizetype(m_converters.size()) * ReservePerConverter);

    for (const Converter &converter : m_converters) {
        switch (converter.m_kind) {
        case Kind::Literal:
            if (!converter.hasModifiers())
                out += converter.m_text;
            else
                appendFormatted(out, converter, converter.m_text);
            break;
        case Kind::Logger: {
            const QString categoryName = event.categoryName();
            const QString name = categoryName.isEmpty() ? event.loggename() : categoryName;
            QStringView view(name);
            if (converter.m_precision > 0) {
                qsizetype from = view.size();
                for (int n = 0; n < converter.m_precision; ++n) {
                    from = from <= 0 ? -1 : view.lastIndexOf(HierarchySeparator, from - 1);
                    if (from < 0)
                        break;
                }
                if (from >= 0)
                    view = view.mid(from + HierarchySeparator.size());
            }
            appendFormatted(out, converter, view);
            break;
        }
        case Kind::Date:
            if (!converter.hasModifiers()) {
                appendDate(out, converter, event.timeStamp());
            } else {
                QString date;
                appendDate(date, converter, event.timeStamp());
                appendFormatted(out, converter, date);
            }
            break;
        case Kind::Message:
            appendFormatted(out, converter, message);
            break;
        case Kind::Level:
            appendFormatted(out, converter, event.level().toString());
            break;
        case Kind::Relative:
            appendFormatted(out, converter,
                            QString::number(event.timeStamp() - LoggingEvent::startTime()));
            break;
        case Kind::Thread:
            appendFormatted(out, converter, event.threadName());
            break;
        case Kind::Ndc:
            appendFormatted(out, converter, event.ndc());
            break;
        case Kind::Mdc:
            appendFormatted(out, converter, event.property(converter.m_text));
            break;
        case Kind::File:
            appendFormatted(out, converter, QString::fromUtf8(event.context().file));
            break;
        case Kind::Line:
            appendFormatted(out, converter, QString::number(event.context().line));
            break;
        case Kind::Function:
            appendFormatted(out, converter, QString::fromUtf8(event.context().function));
            break;
        case Kind::Location: {
            const MessageContext context = event.context();
            appendFormatted(out, converter,
                            QString::fromUtf8(context.file) + u':' + QString::number(context.line)
                                    + QLatin1String(" - ") + QString::fromUtf8(context.function));
            break;
        }
        case Kind::Ignored:
            break;
        }
    }
    return out;
}

} // namespace Log4Qt
