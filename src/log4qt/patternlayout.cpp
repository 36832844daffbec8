// SPDX-License-Identifier: BSD-3-Clause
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
    return m_formatter.load(std::memory_order_acquire)->format(event);
}

void PatternLayout::formatTo(QString &out, const LoggingEvent &event)
{
    m_formatter.load(std::memory_order_acquire)->formatTo(out, event);
}

void PatternLayout::updatePatternFormatter()
{
    // Parsed outside the lock: parsing may log, and logging may format with this layout.
    const QString pattern = conversionPattern();
    auto formatter = std::make_unique<const PatternFormatter>(pattern);
    QMutexLocker locker(&m_patternGuard);
    if (m_pattern != pattern)
        return;
    m_formatter.store(formatter.get(), std::memory_order_release);
    m_formatters.push_back(std::move(formatter));
}

} // namespace Log4Qt
