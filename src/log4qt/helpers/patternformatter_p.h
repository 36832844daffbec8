#ifndef LOG4QT_HELPERS_PATTERNFORMATTER_P_H
#define LOG4QT_HELPERS_PATTERNFORMATTER_P_H

// Internal: not installed, not part of the public API.

#include <log4qt/loggingevent.h>

#include <QLocale>
#include <QString>

#include <limits>
#include <memory>
#include <mutex>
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

    enum class DateKind { Iso8601, Absolute, Date, Relative, None, Locale, Custom };

    // The last text produced by a date converter; only ever try-locked, so a busy cache
    // costs a recomputation, never a wait.
    struct DateCache
    {
        std::mutex m_mutex;
        qint64 m_key = std::numeric_limits<qint64>::min();
        QString m_text;
    };

    struct Converter
    {
        Kind m_kind = Kind::Literal;
        int m_minWidth = 0;
        int m_maxWidth = -1; // -1: no limit
        bool m_leftAlign = false;
        QString m_text; // literal text, MDC key or date format
        int m_precision = 0; // %c{n}; 0 keeps the whole name
        DateKind m_dateKind = DateKind::Iso8601;
        QLocale::FormatType m_localeFormat = QLocale::ShortFormat;
        std::unique_ptr<DateCache> m_dateCache;

        bool hasModifiers() const { return m_minWidth != 0 || m_maxWidth >= 0; }
    };

    // What a conversion character stands for; defined with the table in the .cpp.
    struct Conversion;
    //! The conversion of \a character, or null for an unknown character.
    static const Conversion *findConversion(QChar character);

    void parse();
    void addLiteral(const QString &text);
    //! Applies the {option} of a logger, date or MDC conversion.
    static void applyOption(Converter &converter, const QString &option);
    static void applyDateOption(Converter &converter, const QString &option);
    void appendDate(QString &out, const Converter &converter, qint64 timeStamp) const;
    static void appendFormatted(QString &out, const Converter &converter, QStringView text);

    QString m_pattern;
    std::vector<Converter> m_converters;
    qsizetype m_literalLength = 0;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_PATTERNFORMATTER_P_H
