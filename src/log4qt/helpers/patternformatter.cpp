// SPDX-License-Identifier: BSD-3-Clause
#include "patternformatter_p.h"
#include "threadlocal_p.h"

#include <log4qt/log4qt.h>
#include <log4qt/logger.h>
#include <log4qt/helpers/logerror.h>

#include <QDateTime>
#include <QStringConverter>
#include <QVarLengthArray>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>

namespace Log4Qt {

LOG4QT_DECLARE_STATIC_LOGGER(logger, Log4Qt::PatternFormatter)

namespace {

constexpr QChar PercentSign = u'%';
constexpr QChar OptionStart = u'{';
constexpr QChar OptionEnd = u'}';
constexpr QChar LeftAlignFlag = u'-';
constexpr QChar MaxWidthSeparator = u'.';
constexpr QChar Quote = u'\'';
constexpr qint64 MillisecondsPerSecond = 1000;
constexpr int SecondsPerMinute = 60;
constexpr int MinutesPerHour = 60;
constexpr int DecimalBase = 10;
constexpr int MillisecondDigits = 3;
constexpr int ZoneOffsetFieldDigits = 2; // of the hours and of the minutes
// Guards the width arithmetic against absurd patterns such as "%99999999999m".
constexpr int MaxFieldWidth = 1 << 20;
// Room reserved per converter for level, logger, thread and date text.
constexpr qsizetype ReservePerConverter = 24;

const QString HierarchySeparator = QStringLiteral("::");

const char *const Context = "Log4Qt::PatternFormatter";

// The named date formats.
const QString Iso8601Format = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
const QString AbsoluteFormat = QStringLiteral("HH:mm:ss.zzz");
const QString DateFormat = QStringLiteral("dd MM yyyy HH:mm:ss.zzz");

// Stand in for the millisecond fields and the zone offsets while Qt formats the rest of a
// date: characters of the private use area, which Qt's formatter copies as they are.
constexpr QChar MillisecondMarker = u'\uE000';
constexpr QChar ZoneOffsetMarker = u'\uE001';

// The context of this one message is spelled this way by the original back end; error
// captures compare it as text.
const char *const IntegerOptionErrorContext = "Log4Qt::Patteformatter";

// Numbers the date converters of the process, so that a thread's date texts (DateTexts)
// never mistake one converter for another, not even for one made at a freed one's address.
std::atomic<quint64> s_nextDateId {1};

/*
 * The date texts of one thread: for each of the last few date converters it used, what Qt
 * made in the current second (the current millisecond where the text is not split), with the
 * places of its millisecond fields. The oldest entry makes room for a new converter.
 */
struct DateTexts
{
    struct Entry
    {
        quint64 m_dateId = 0;
        qint64 m_key = 0;
        QString m_text;
        QVarLengthArray<qsizetype, 2> m_cuts;
    };
    static constexpr int Size = 8;
    std::array<Entry, Size> m_entries;
    int m_next = 0;
};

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

// The offset of local time as log4j prints it: "+hhmm" or "-hhmm".
void appendZoneOffset(QString &out, int offsetSeconds)
{
    const int minutes = qAbs(offsetSeconds) / SecondsPerMinute;
    out += offsetSeconds < 0 ? u'-' : u'+';
    out += QString::number(minutes / MinutesPerHour).rightJustified(ZoneOffsetFieldDigits, u'0');
    out += QString::number(minutes % MinutesPerHour).rightJustified(ZoneOffsetFieldDigits, u'0');
}

} // namespace

/*
 * Appends to a QString through a pointer of its own: the string is lengthened ahead of the
 * writes and cut back to what was written at the end, so that a piece costs a copy rather
 * than a call into QString with its checks.
 */
class PatternFormatter::TextOut
{
public:
    explicit TextOut(QString &out)
        : m_out(out)
        , m_size(out.size())
    {
        makeRoom(Headroom);
    }
    ~TextOut() { m_out.resize(m_size); }

    qsizetype size() const { return m_size; }
    //! The text written so far, for the modifiers to edit in place.
    QChar *data() { return m_data; }
    //! Cuts the text back to \a size characters.
    void truncate(qsizetype size) { m_size = size; }

    void append(QStringView text)
    {
        // A null string has no data to copy from, not even none.
        const qsizetype n = text.size();
        if (n == 0)
            return;
        std::memcpy(room(n), text.data(), size_t(n) * sizeof(QChar));
        m_size += n;
    }
    void append(QChar c)
    {
        *room(1) = c;
        ++m_size;
    }
    void append(QLatin1StringView text)
    {
        QChar *const to = room(text.size());
        for (qsizetype i = 0; i < text.size(); ++i)
            to[i] = QChar(uchar(text.at(i).toLatin1()));
        m_size += text.size();
    }
    void fill(QChar c, qsizetype n)
    {
        std::fill_n(room(n), n, c);
        m_size += n;
    }

    //! Appends \a value in decimal, with zeros in front up to \a minDigits digits.
    void appendNumber(qint64 value, int minDigits = 1)
    {
        char16_t digits[24];
        char16_t *const end = std::end(digits);
        char16_t *first = end;
        quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
        do {
            *--first = char16_t(u'0' + magnitude % DecimalBase);
            magnitude /= DecimalBase;
        } while (magnitude != 0);
        if (value < 0)
            *--first = u'-';
        const qsizetype length = end - first;
        if (length < minDigits)
            fill(u'0', minDigits - length);
        append(QStringView(first, length));
    }

    //! Appends UTF-8 text such as a source location.
    void appendUtf8(const char *text)
    {
        if (!text)
            return;
        const qsizetype length = qsizetype(std::strlen(text));
        // Source paths and function names are nearly always ASCII: widened as they are.
        QChar *const to = room(length);
        qsizetype i = 0;
#ifdef __SSE2__
        constexpr qsizetype Block = sizeof(__m128i);
        const __m128i zero = _mm_setzero_si128();
        for (; i + Block <= length; i += Block) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            if (_mm_movemask_epi8(bytes) != 0)
                break; // a byte with the high bit set: not ASCII
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i + Block / 2),
                             _mm_unpackhi_epi8(bytes, zero));
        }
#endif
        for (; i < length; ++i) {
            const auto byte = uchar(text[i]);
            if (byte >= 0x80) {
                appendDecodedUtf8(QByteArrayView(text, length));
                return;
            }
            to[i] = QChar(byte);
        }
        m_size += length;
    }

private:
    // Room added beyond each need, so that most events lengthen the string once.
    static constexpr qsizetype Headroom = 256;

    void appendDecodedUtf8(QByteArrayView bytes)
    {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QChar *const to = room(decoder.requiredSpace(bytes.size()));
        m_size += decoder.appendToBuffer(to, bytes) - to;
    }

    QChar *room(qsizetype n)
    {
        if (m_capacity - m_size < n)
            makeRoom(n);
        return m_data + m_size;
    }
    void makeRoom(qsizetype n)
    {
        // QString grows its allocation geometrically, should it have to move.
        m_out.resize(m_size + n + Headroom);
        m_data = m_out.data();
        m_capacity = m_out.size();
    }

    QString &m_out;
    QChar *m_data = nullptr;
    qsizetype m_size;
    qsizetype m_capacity = 0;
};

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
        const QString *format;
        QLocale::FormatType localeFormat;
    };
    static const NamedFormat NamedFormats[] = {
            {QLatin1StringView("ISO8601"), DateKind::Formatted, &Iso8601Format,
             QLocale::ShortFormat},
            {QLatin1StringView("ABSOLUTE"), DateKind::Formatted, &AbsoluteFormat,
             QLocale::ShortFormat},
            {QLatin1StringView("DATE"), DateKind::Formatted, &DateFormat, QLocale::ShortFormat},
            {QLatin1StringView("RELATIVE"), DateKind::Relative, nullptr, QLocale::ShortFormat},
            {QLatin1StringView("NONE"), DateKind::None, nullptr, QLocale::ShortFormat},
            {QLatin1StringView("locale"), DateKind::Locale, nullptr, QLocale::ShortFormat},
            {QLatin1StringView("locale:short"), DateKind::Locale, nullptr, QLocale::ShortFormat},
            {QLatin1StringView("locale:long"), DateKind::Locale, nullptr, QLocale::LongFormat},
            {QLatin1StringView("locale:narrow"), DateKind::Locale, nullptr, QLocale::NarrowFormat},
    };

    converter.m_dateId = s_nextDateId.fetch_add(1, std::memory_order_relaxed);
    if (option.isEmpty()) {
        converter.m_dateKind = DateKind::Formatted;
        splitDateFormat(converter, Iso8601Format);
        return;
    }
    for (const NamedFormat &format : NamedFormats) {
        if (option == format.name) {
            converter.m_dateKind = format.kind;
            converter.m_localeFormat = format.localeFormat;
            if (format.format)
                splitDateFormat(converter, *format.format);
            return;
        }
    }
    // Anything else is a QDateTime format string.
    converter.m_dateKind = DateKind::Formatted;
    splitDateFormat(converter, option);
}

void PatternFormatter::splitDateFormat(Converter &converter, const QString &format)
{
    // A format that holds a marker itself is left whole to Qt, kept per millisecond.
    if (format.contains(MillisecondMarker) || format.contains(ZoneOffsetMarker)) {
        converter.m_text = format;
        converter.m_perSecond = false;
        return;
    }

    // Qt's format letters stay for Qt, read per second; its millisecond fields and log4j's
    // (S) and zone offset (Z), which Qt would print as letters, become markers.
    const QStringView text(format);
    const qsizetype length = text.size();
    QString qtFormat;
    qsizetype i = 0;
    while (i < length) {
        const QChar c = text.at(i);
        if (c == Quote) {
            // Quoted text as Qt reads it: "''" is a quote, outside quotes and inside them.
            const qsizetype start = i++;
            if (i < length && text.at(i) == Quote) {
                ++i;
            } else {
                while (i < length) {
                    if (text.at(i) != Quote) {
                        ++i;
                    } else if (i + 1 < length && text.at(i + 1) == Quote) {
                        i += 2;
                    } else {
                        ++i;
                        break;
                    }
                }
            }
            qtFormat += text.mid(start, i - start);
            continue;
        }
        qsizetype run = 1;
        while (i + run < length && text.at(i + run) == c)
            ++run;
        if (c == u'z') {
            // Qt reads "zzz" where it can, single "z"s for the rest.
            for (qsizetype left = run; left > 0;) {
                const bool threeDigits = left >= MillisecondDigits;
                converter.m_milliseconds.push_back(
                        {threeDigits ? MillisecondStyle::ThreeDigits : MillisecondStyle::Fraction,
                         threeDigits ? MillisecondDigits : 1});
                qtFormat += MillisecondMarker;
                left -= threeDigits ? MillisecondDigits : 1;
            }
        } else if (c == u'S') {
            converter.m_milliseconds.push_back(
                    {MillisecondStyle::Java, int(qMin<qsizetype>(run, MaxFieldWidth))});
            qtFormat += MillisecondMarker;
        } else if (c == u'Z') {
            qtFormat += ZoneOffsetMarker;
        } else {
            qtFormat += text.mid(i, run);
        }
        i += run;
    }
    converter.m_text = qtFormat;
    converter.m_perSecond = true;
}

void PatternFormatter::applyModifiers(TextOut &out, qsizetype start, const Converter &converter)
{
    const qsizetype length = out.size() - start;
    if (converter.m_maxWidth >= 0 && length > converter.m_maxWidth) {
        // Truncation keeps the end (the interesting part of a path or logger name), unpadded.
        QChar *const field = out.data() + start;
        std::memmove(field, field + (length - converter.m_maxWidth),
                     size_t(converter.m_maxWidth) * sizeof(QChar));
        out.truncate(start + converter.m_maxWidth);
        return;
    }
    const qsizetype padding = converter.m_minWidth - length;
    if (padding <= 0)
        return;
    out.fill(u' ', padding);
    if (!converter.m_leftAlign) {
        QChar *const field = out.data() + start;
        std::memmove(field + padding, field, size_t(length) * sizeof(QChar));
        std::fill_n(field, padding, QChar(u' '));
    }
}

void PatternFormatter::appendDate(TextOut &out, const Converter &converter, qint64 timeStamp)
{
    switch (converter.m_dateKind) {
    case DateKind::None:
        return;
    case DateKind::Relative:
        out.appendNumber(timeStamp - LoggingEvent::startTime());
        return;
    case DateKind::Locale:
    case DateKind::Formatted:
        break;
    }

    const qint64 second = floorDiv(timeStamp, MillisecondsPerSecond);
    const int millisecond = int(timeStamp - second * MillisecondsPerSecond);
    // Keyed on the UTC second: the local offset is found afresh with every new second, so a
    // change of daylight saving time shows at once.
    const bool perSecond = converter.m_perSecond && converter.m_dateKind == DateKind::Formatted;
    const qint64 key = perSecond ? second : timeStamp;

    std::optional<DateTexts::Entry> uncached;
    DateTexts::Entry *entry = nullptr;
    DateTexts *texts = ThreadLocal<DateTexts>::local();
    if (!texts) {
        entry = &uncached.emplace();
        entry->m_key = key + 1; // anything but key
    } else {
        for (DateTexts::Entry &candidate : texts->m_entries) {
            if (candidate.m_dateId == converter.m_dateId) {
                entry = &candidate;
                break;
            }
        }
    }
    if (!entry) {
        entry = &texts->m_entries[size_t(texts->m_next)];
        texts->m_next = (texts->m_next + 1) % DateTexts::Size;
        entry->m_dateId = converter.m_dateId;
        entry->m_key = key + 1; // anything but key
    }

    if (entry->m_key != key) {
        entry->m_key = key;
        entry->m_cuts.clear();
        if (converter.m_dateKind == DateKind::Locale) {
            entry->m_text = QLocale().toString(QDateTime::fromMSecsSinceEpoch(timeStamp),
                                               converter.m_localeFormat);
        } else if (!perSecond) {
            entry->m_text = QDateTime::fromMSecsSinceEpoch(timeStamp).toString(converter.m_text);
        } else {
            const QDateTime time = QDateTime::fromMSecsSinceEpoch(second * MillisecondsPerSecond);
            const QString made = time.toString(converter.m_text);
            QString text;
            text.reserve(made.size());
            for (const QChar c : made) {
                if (c == MillisecondMarker)
                    entry->m_cuts.append(text.size());
                else if (c == ZoneOffsetMarker)
                    appendZoneOffset(text, time.offsetFromUtc());
                else
                    text += c;
            }
            entry->m_text = text;
        }
    }

    const QStringView text(entry->m_text);
    const qsizetype fields =
            qMin(entry->m_cuts.size(), qsizetype(converter.m_milliseconds.size()));
    qsizetype from = 0;
    for (qsizetype i = 0; i < fields; ++i) {
        const qsizetype cut = entry->m_cuts.at(i);
        out.append(text.mid(from, cut - from));
        from = cut;
        const MillisecondField &field = converter.m_milliseconds[size_t(i)];
        switch (field.m_style) {
        case MillisecondStyle::ThreeDigits:
        case MillisecondStyle::Java:
            out.appendNumber(millisecond, field.m_width);
            break;
        case MillisecondStyle::Fraction: {
            // Three digits less their trailing zeros: 500 is "5", 50 "05", none "0".
            int value = millisecond;
            int digits = MillisecondDigits;
            while (value != 0 && value % DecimalBase == 0) {
                value /= DecimalBase;
                --digits;
            }
            out.appendNumber(value, value == 0 ? 1 : digits);
            break;
        }
        }
    }
    out.append(text.mid(from));
}

QString PatternFormatter::format(const LoggingEvent &event) const
{
    QString out;
    out.reserve(m_literalLength + event.m_message.size()
                + qsizetype(m_converters.size()) * ReservePerConverter);
    formatTo(out, event);
    return out;
}

void PatternFormatter::formatTo(QString &text, const LoggingEvent &event) const
{
    // Every conversion appends in place; modifiers then trim or pad what it appended.
    TextOut out(text);
    for (const Converter &converter : m_converters) {
        const qsizetype start = out.size();
        switch (converter.m_kind) {
        case Kind::Literal:
            out.append(converter.m_text);
            break;
        case Kind::Logger: {
            QStringView name;
            if (!event.m_categoryName.isEmpty())
                name = event.m_categoryName;
            else if (event.m_logger)
                name = event.m_logger->m_name;
            if (converter.m_precision > 0) {
                qsizetype from = name.size();
                for (int n = 0; n < converter.m_precision; ++n) {
                    from = from <= 0 ? -1 : name.lastIndexOf(HierarchySeparator, from - 1);
                    if (from < 0)
                        break;
                }
                if (from >= 0)
                    name = name.mid(from + HierarchySeparator.size());
            }
            out.append(name);
            break;
        }
        case Kind::Date:
            appendDate(out, converter, event.m_timeStamp);
            break;
        case Kind::Message:
            out.append(event.m_message);
            break;
        case Kind::Level:
            out.append(event.m_level.toString());
            break;
        case Kind::Relative:
            out.appendNumber(event.m_timeStamp - LoggingEvent::startTime());
            break;
        case Kind::Thread:
            out.append(event.m_threadName);
            break;
        case Kind::Ndc:
            out.append(event.m_ndc);
            break;
        case Kind::Mdc:
            out.append(event.m_properties.value(converter.m_text));
            break;
        case Kind::File:
            out.appendUtf8(event.m_context.file);
            break;
        case Kind::Line:
            out.appendNumber(event.m_context.line);
            break;
        case Kind::Function:
            out.appendUtf8(event.m_context.function);
            break;
        case Kind::Location:
            out.appendUtf8(event.m_context.file);
            out.append(u':');
            out.appendNumber(event.m_context.line);
            out.append(QLatin1StringView(" - "));
            out.appendUtf8(event.m_context.function);
            break;
        case Kind::Ignored:
            break;
        }
        if (converter.hasModifiers())
            applyModifiers(out, start, converter);
    }
}

} // namespace Log4Qt
