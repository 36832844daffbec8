#include <log4qt/patternlayout.h>

#include "helpers/patternformatter_p.h"

#include <QMutexLocker>

namespace Log4Qt {

namespace {

const QString DefaultConversionPattern = QStringLiteral("%m%n");
const QString TtccConversionPattern = QStringLiteral("%r [%t] %p %c %x - %m%n");

} // namespace

PatternLayout::PatternLayout(QObject *parent)
    : Layout(parent)
{
    setConversionPattern(DEFAULT_CONVERSION_PATTERN);
}

PatternLayout::PatternLayout(const QString &pattern, QObject *parent)
    : Layout(parent)
{
    setConversionPattern(pattern);
}

PatternLayout::PatternLayout(ConversionPattern conversionPattern, QObject *parent)
    : Layout(parent)
{
    setConversionPattern(conversionPattern);
}

PatternLayout::~PatternLayout() = default;

QString PatternLayout::conversionPattern() const
{
    QMutexLocker locker(&m_patternGuard);
    return m_pattern;
}

void PatternLayout::setConversionPattern(const QString &pattern)
{
    {
        QMutexLocker locker(&m_patternGuard);
        m_pattern = pattern;
    }
    updatePatternFormatter();
}

void PatternLayout::setConversionPattern(ConversionPattern conversionPattern)
{
    setConversionPattern(conversionPattern == TTCC_CONVERSION_PATTERN ? TtccConversionPattern
                                                                      : DefaultConversionPattern);
}

QString PatternLayout::format(const LoggingEvent &event)
{
    std::shared_ptr<const PatternFormatter> formatter;
    {
        QMutexLocker locker(&m_patternGuard);
        formatter = m_formatter;
    }
    return formatter->format(event);
}

void PatternLayout::updatePatternFormatter()
{
    // Parsed outside the lock: parsing may log, and logging may format with this layout.
    const QString pattern = conversionPattern();
    auto formatter = std::make_shared<const PatternFormatter>(pattern);
    QMutexLocker locker(&m_patternGuard);
    if (m_pattern == pattern)
        m_formatter = std::move(formatter);
}

} // namespace Log4Qt
