// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/dailyrollingfileappender.h>

#include <log4qt/logger.h>
#include <log4qt/helpers/filenamelock_p.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>

#include <initializer_list>

namespace Log4Qt {

namespace {

const QLatin1StringView DefaultDatePattern("'.'yyyy-MM-dd");

// From the shortest; 0 is none.
enum Period { NoPeriod = 0, Minute, Hour, HalfDay, Day, Week, Month };

// The SimpleDateFormat letters this appender knows.
const QLatin1StringView PatternLetters("GyYMLwWDdFEuaHkKhmsSzZ");

// One piece of a date pattern: a letter repeated count times, or literal text.
struct DateField
{
    QChar letter; // null for text
    int count = 0;
    QString text;
};

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Splits a SimpleDateFormat pattern into fields. '' is a quote, inside quoted text too. False,
// with the reason in \a problem, for a letter without meaning or a quote left open.
bool parseDatePattern(const QString &pattern, QList<DateField> *fields, QString *problem)
{
    const qsizetype size = pattern.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            if (i + 1 < size && pattern.at(i + 1) == u'\'') {
                fields->append({QChar(), 0, QStringLiteral("'")});
                i += 2;
                continue;
            }
            QString text;
            bool closed = false;
            for (++i; i < size; ++i) {
                if (pattern.at(i) != u'\'') {
                    text += pattern.at(i);
                } else if (i + 1 < size && pattern.at(i + 1) == u'\'') {
                    text += u'\'';
                    ++i;
                } else {
                    closed = true;
                    ++i;
                    break;
                }
            }
            if (!closed) {
                *problem = QStringLiteral("Unterminated quote");
                return false;
            }
            fields->append({QChar(), 0, text});
        } else if (isAsciiLetter(c)) {
            if (!PatternLetters.contains(c)) {
                *problem = QStringLiteral("Illegal pattern character '%1'").arg(c);
                return false;
            }
            qsizetype end = i;
            while (end < size && pattern.at(end) == c)
                ++end;
            fields->append({c, int(end - i), QString()});
            i = end;
        } else {
            fields->append({QChar(), 0, QString(c)});
            ++i;
        }
    }
    return true;
}

QString formatDate(const QList<DateField> &fields, const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    const QLocale locale = QLocale::c();
    bool hasWeek = false;
    for (const DateField &field : fields)
        hasWeek = hasWeek || field.letter == u'w';
    int weekYear = 0;
    const int week = date.weekNumber(&weekYear);

    QString result;
    const auto number = [&result](int value, int width) {
        result += QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    };
    for (const DateField &field : fields) {
        const int hour = clock.hour();
        switch (field.letter.unicode()) {
        case 0:
            result += field.text;
            break;
        case 'G':
            result += date.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC");
            break;
        case 'y':
        case 'Y': {
            // An ISO week belongs to one year, which at the turn of the year is not the date's.
            const int year = field.letter == u'Y' || hasWeek ? weekYear : date.year();
            if (field.count == 2)
                number(year % 100, 2);
            else
                number(year, field.count);
            break;
        }
        case 'M':
        case 'L':
            if (field.count >= 4)
                result += locale.monthName(date.month(), QLocale::LongFormat);
            else if (field.count == 3)
                result += locale.monthName(date.month(), QLocale::ShortFormat);
            else
                number(date.month(), field.count);
            break;
        case 'w':
            number(week, field.count);
            break;
        case 'W': {
            // Weeks of the month start on Monday; the first holds the 1st.
            const int firstDay = QDate(date.year(), date.month(), 1).dayOfWeek();
            number((date.day() + firstDay - 2) / 7 + 1, field.count);
            break;
        }
        case 'D':
            number(date.dayOfYear(), field.count);
            break;
        case 'd':
            number(date.day(), field.count);
            break;
        case 'F':
            number((date.day() - 1) / 7 + 1, field.count);
            break;
        case 'E':
            result += locale.dayName(date.dayOfWeek(),
                                     field.count >= 4 ? QLocale::LongFormat : QLocale::ShortFormat);
            break;
        case 'u':
            number(date.dayOfWeek(), field.count);
            break;
        case 'a':
            result += hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            break;
        case 'H':
            number(hour, field.count);
            break;
        case 'k':
            number(hour == 0 ? 24 : hour, field.count);
            break;
        case 'K':
            number(hour % 12, field.count);
            break;
        case 'h':
            number(hour % 12 == 0 ? 12 : hour % 12, field.count);
            break;
        case 'm':
            number(clock.minute(), field.count);
            break;
        case 's':
            number(clock.second(), field.count);
            break;
        case 'S':
            number(clock.msec(), field.count);
            break;
        case 'z':
            result += time.timeZoneAbbreviation();
            break;
        case 'Z': {
            const int offset = time.offsetFromUtc() / 60;
            result += offset < 0 ? u'-' : u'+';
            number(qAbs(offset) / 60 * 100 + qAbs(offset) % 60, 4);
            break;
        }
        }
    }
    return result;
}

// \a like with another date and time, in the same time zone.
QDateTime withDateTime(const QDateTime &like, QDate date, QTime time)
{
    QDateTime result(like);
    result.setDate(date);
    result.setTime(time);
    return result;
}

QDateTime periodStart(const QDateTime &time, int period)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    switch (period) {
    case Minute:
        return withDateTime(time, date, QTime(clock.hour(), clock.minute()));
    case Hour:
        return withDateTime(time, date, QTime(clock.hour(), 0));
    case HalfDay:
        return withDateTime(time, date, QTime(clock.hour() < 12 ? 0 : 12, 0));
    case Day:
        return withDateTime(time, date, QTime(0, 0));
    case Week:
        return withDateTime(time, date.addDays(1 - date.dayOfWeek()), QTime(0, 0));
    case Month:
        return withDateTime(time, QDate(date.year(), date.month(), 1), QTime(0, 0));
    }
    return time;
}

QDateTime nextPeriodStart(const QDateTime &start, int period)
{
    const QDate date = start.date();
    QDateTime next;
    switch (period) {
    case Minute:
        next = periodStart(start.addSecs(60), period);
        break;
    case Hour:
        next = periodStart(start.addSecs(60 * 60), period);
        break;
    case HalfDay:
        next = start.time().hour() < 12 ? withDateTime(start, date, QTime(12, 0))
                                        : withDateTime(start, date.addDays(1), QTime(0, 0));
        break;
    case Day:
        next = withDateTime(start, date.addDays(1), QTime(0, 0));
        break;
    case Week:
        next = withDateTime(start, date.addDays(7), QTime(0, 0));
        break;
    case Month:
        next = withDateTime(start, date.addMonths(1), QTime(0, 0));
        break;
    }
    // In an hour that the clock repeats, a start could come out no later than this one.
    if (next <= start)
        next = start.addSecs(60);
    return next;
}

// The shortest period whose change shows in the formatted text, as log4j finds it.
int periodOf(const QList<DateField> &fields)
{
    // A Monday, at the start of every period.
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const QString text = formatDate(fields, reference);
    for (int period : {Minute, Hour, HalfDay, Day, Week, Month}) {
        if (formatDate(fields, nextPeriodStart(reference, period)) != text)
            return period;
    }
    return NoPeriod;
}

QString patternOf(DailyRollingFileAppender::DatePattern datePattern)
{
    switch (datePattern) {
    case DailyRollingFileAppender::MINUTELY_ROLLOVER:
        return QStringLiteral("'.'yyyy-MM-dd-HH-mm");
    case DailyRollingFileAppender::HOURLY_ROLLOVER:
        return QStringLiteral("'.'yyyy-MM-dd-HH");
    case DailyRollingFileAppender::HALFDAILY_ROLLOVER:
        return QStringLiteral("'.'yyyy-MM-dd-a");
    case DailyRollingFileAppender::DAILY_ROLLOVER:
        break;
    case DailyRollingFileAppender::WEEKLY_ROLLOVER:
        return QStringLiteral("'.'yyyy-ww");
    case DailyRollingFileAppender::MONTHLY_ROLLOVER:
        return QStringLiteral("'.'yyyy-MM");
    }
    return DefaultDatePattern;
}

} // namespace

DailyRollingFileAppender::DailyRollingFileAppender(QObject *parent)
    : FileAppender(parent)
    , m_datePattern(DefaultDatePattern)
{ }

DailyRollingFileAppender::DailyRollingFileAppender(const LayoutSharedPtr &layout,
                                                   const QString &fileName,
                                                   const QString &datePattern, QObject *parent)
    : FileAppender(layout, fileName, parent)
    , m_datePattern(datePattern)
{ }

DailyRollingFileAppender::DailyRollingFileAppender(const LayoutSharedPtr &layout,
                                                   const QString &fileName,
                                                   const QString &datePattern, bool append,
                                                   QObject *parent)
    : FileAppender(layout, fileName, append, parent)
    , m_datePattern(datePattern)
{ }

DailyRollingFileAppender::~DailyRollingFileAppender() = default;

QString DailyRollingFileAppender::datePattern() const
{
    QMutexLocker locker(&m_objectGuard);
    return m_datePattern;
}

void DailyRollingFileAppender::setDatePattern(const QString &datePattern)
{
    QMutexLocker locker(&m_objectGuard);
    m_datePattern = datePattern;
}

void DailyRollingFileAppender::setDatePattern(DatePattern datePattern)
{
    setDatePattern(patternOf(datePattern));
}

void DailyRollingFileAppender::activateOptions()
{
    QMutexLocker locker(&m_objectGuard);
    m_activePattern = m_datePattern;
    m_period = NoPeriod;
    m_rollOverFailureReported = false;

    QList<DateField> fields;
    QString problem;
    if (!parseDatePattern(m_activePattern, &fields, &problem)) {
        LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Invalid date pattern '%1' for appender '%2'"),
                                         APPENDER_INVALID_PATTERN_ERROR);
        e << m_activePattern << name();
        e.addCausingError(LogError(problem));
        logger()->error(e);
    } else {
        m_period = periodOf(fields);
        if (m_period == NoPeriod) {
            LogError e = LOG4QT_QCLASS_ERROR(
                    QT_TR_NOOP("The pattern '%1' does not specify a frequency for appender '%2'"),
                    APPENDER_INVALID_PATTERN_ERROR);
            e << m_activePattern << name();
            logger()->error(e);
        }
    }

    const QString fileName = file();
    if (m_period != NoPeriod && !fileName.isEmpty()) {
        schedule(currentDateTime());
        // A log of an earlier period is kept under that period's name rather than continued
        // into this one or truncated.
        const QFileInfo info(fileName);
        if (info.exists() && info.lastModified() < m_periodStart) {
            closeFile();
            QList<LogError> errors;
            {
                FileNameLock lock(fileName);
                moveAside(fileName, periodStart(info.lastModified(), m_period), &errors);
            }
            for (const LogError &error : std::as_const(errors))
                logger()->error(error);
        }
    }
    FileAppender::activateOptions();
}

void DailyRollingFileAppender::append(const LoggingEvent &event)
{
    if (m_period != NoPeriod) {
        const QDateTime now = currentDateTime();
        // The new file may not open; then the event counts as lost, and the file is tried again.
        if (now.toMSecsSinceEpoch() >= m_nextRollOver)
            rollOver(now);
    }
    FileAppender::append(event);
}

QDateTime DailyRollingFileAppender::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

void DailyRollingFileAppender::schedule(const QDateTime &now)
{
    m_periodStart = periodStart(now, m_period);
    m_nextRollOver = nextPeriodStart(m_periodStart, m_period).toMSecsSinceEpoch();
}

void DailyRollingFileAppender::rollOver(const QDateTime &now)
{
    QMutexLocker locker(&m_objectGuard);
    const QString fileName = file();
    QList<LogError> errors;
    bool rolled = true;
    {
        // Nothing is logged while the lock is held: the report could reach another appender
        // of this file, which may be waiting here.
        FileNameLock lock(fileName);
        const QFile *device = fileDevice();
        // Another appender of this file has put it aside already; this one only follows.
        const bool followOnly = device && !isStillNamed(*device, fileName);
        closeFile();
        if (!followOnly)
            rolled = moveAside(fileName, m_periodStart, &errors);
    }
    // A fresh file after a roll-over, the current one after a failure.
    openFile(true);
    schedule(now);

    if (rolled) {
        m_rollOverFailureReported = false;
        return;
    }
    // Reported once until a roll-over succeeds again; the file goes on meanwhile.
    if (m_rollOverFailureReported)
        return;
    m_rollOverFailureReported = true;
    for (const LogError &error : std::as_const(errors))
        logger()->error(error);
}

bool DailyRollingFileAppender::moveAside(const QString &fileName, const QDateTime &periodTime,
                                         QList<LogError> *errors) const
{
    QFile current(fileName);
    // An empty file has nothing to keep: it simply goes on into the new period.
    if (!current.exists() || current.size() == 0)
        return true;
    QList<DateField> fields;
    QString problem;
    parseDatePattern(m_activePattern, &fields, &problem);
    const QString target = fileName + formatDate(fields, periodTime);
    QString freeName = target;
    for (int n = 1; QFileInfo(freeName).exists() || QFileInfo(freeName).isSymLink(); ++n)
        freeName = target + u'.' + QString::number(n);
    return renameFile(current, freeName, errors);
}

} // namespace Log4Qt
