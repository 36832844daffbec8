// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_PATTERNFORMATTER_P_H
#define LOG4QT_HELPERS_PATTERNFORMATTER_P_H

// Internal: not installed, not part of the public API.

#include <log4qt/loggingevent.h>

#include <QLocale>
#include <QString>

#include <vector>

namespace Log4Qt {

/*!
 * A conversion pattern parsed once into a list of converters. Immutable after construction
 * and shared between layouts and threads; format() may run in several threads at once.
 * Parse problems are reported on the logger "Log4Qt::PatternFormatter" when constructed.
 */
class PatternFormatter
{
public:
    explicit PatternFormatter(const QString &pattern);
    ~PatternFormatter();

    QString pattern() const { return m_pattern; }
    QString format(const LoggingEvent &event) const;
    //! Appends the text of \a event to \a out.
    void formatTo(QString &out, const LoggingEvent &event) const;

private:
    Q_DISABLE_COPY_MOVE(PatternFormatter)

    enum class Kind {
        Literal,
        Logger,
        Date,
        Message,
        Level,
        Relative,
        Thread,
        Ndc,
        Mdc,
        File,
        Line,
        Function,
        Location,
        Ignored // accepted and dropped while parsing, never formatted
    };

    enum class DateKind { Relative, None, Locale, Formatted };

    // How a millisecond field of a date format prints.
    enum class MillisecondStyle {
        ThreeDigits, // Qt's "zzz"
        Fraction, // Qt's "z": a decimal fraction without trailing zeros
        Java // "S...": at least as many digits as letters
    };

    struct MillisecondField
    {
        MillisecondStyle m_style;
        int m_width;
    };

    struct Converter
    {
        Kind m_kind = Kind::Literal;
        int m_minWidth = 0;
        int m_maxWidth = -1; // -1: no limit
        bool m_leftAlign = false;
        QString m_text; // literal text, MDC key, or the date format given to Qt
        int m_precision = 0; // %c{n}; 0 keeps the whole name
        DateKind m_dateKind = DateKind::Formatted;
        QLocale::FormatType m_localeFormat = QLocale::ShortFormat;
        /*
         * A date's text is made by Qt once per second and kept per thread (see DateTexts in
         * the .cpp), under this process-wide number; the milliseconds are filled in per event.
         * Without that split (m_perSecond false) the whole text is kept per millisecond.
         */
        quint64 m_dateId = 0;
        bool m_perSecond = false;
        std::vector<MillisecondField> m_milliseconds;

        bool hasModifiers() const { return m_minWidth != 0 || m_maxWidth >= 0; }
    };

    // What a conversion character stands for; defined with the table in the .cpp.
    struct Conversion;
    // Appends to the output string through a pointer; defined in the .cpp.
    class TextOut;
    //! The conversion of \a character, or null for an unknown character.
    static const Conversion *findConversion(QChar character);

    void parse();
    void addLiteral(const QString &text);
    //! Applies the {option} of a logger, date or MDC conversion.
    static void applyOption(Converter &converter, const QString &option);
    static void applyDateOption(Converter &converter, const QString &option);
    static void splitDateFormat(Converter &converter, const QString &format);
    static void appendDate(TextOut &out, const Converter &converter, qint64 timeStamp);
    //! Applies width and truncation to what was appended to \a out from \a start on.
    static void applyModifiers(TextOut &out, qsizetype start, const Converter &converter);

    QString m_pattern;
    std::vector<Converter> m_converters;
    qsizetype m_literalLength = 0;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_PATTERNFORMATTER_P_H
