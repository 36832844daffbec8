// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/ttcclayout.h>

#include "helpers/patternformatter_p.h"

#include <QMetaEnum>
#include <QMutexLocker>

namespace Log4Qt {

namespace {

const QString DefaultDateFormat = QStringLiteral("RELATIVE");

} // namespace

TTCCLayout::TTCCLayout(QObject *parent)
    : Layout(parent)
    , m_dateFormat(DefaultDateFormat)
{
    updatePatternFormatter();
}

TTCCLayout::TTCCLayout(const QString &dateFormat, QObject *parent)
    : Layout(parent)
    , m_dateFormat(dateFormat)
{
    updatePatternFormatter();
}

TTCCLayout::TTCCLayout(DateFormat dateFormat, QObject *parent)
    : Layout(parent)
    , m_dateFormat(QString::fromLatin1(QMetaEnum::fromType<DateFormat>().valueToKey(dateFormat)))
{
    updatePatternFormatter();
}

TTCCLayout::~TTCCLayout() = default;

bool TTCCLayout::categoryPrefixing() const
{
    QMutexLocker locker(&m_guard);
    return m_categoryPrefixing;
}

bool TTCCLayout::contextPrinting() const
{
    QMutexLocker locker(&m_guard);
    return m_contextPrinting;
}

QString TTCCLayout::dateFormat() const
{
    QMutexLocker locker(&m_guard);
    return m_dateFormat;
}

bool TTCCLayout::threadPrinting() const
{
    QMutexLocker locker(&m_guard);
    return m_threadPrinting;
}

void TTCCLayout::setCategoryPrefixing(bool categoryPrefixing)
{
    {
        QMutexLocker locker(&m_guard);
        m_categoryPrefixing = categoryPrefixing;
    }
    updatePatternFormatter();
}

void TTCCLayout::setContextPrinting(bool contextPrinting)
{
    {
        QMutexLocker locker(&m_guard);
        m_contextPrinting = contextPrinting;
    }
    updatePatternFormatter();
}

void TTCCLayout::setDateFormat(const QString &dateFormat)
{
    {
        QMutexLocker locker(&m_guard);
        m_dateFormat = dateFormat;
    }
    updatePatternFormatter();
}

void TTCCLayout::setDateFormat(DateFormat dateFormat)
{
    setDateFormat(QString::fromLatin1(QMetaEnum::fromType<DateFormat>().valueToKey(dateFormat)));
}

void TTCCLayout::setThreadPrinting(bool threadPrinting)
{
    {
        QMutexLocker locker(&m_guard);
        m_threadPrinting = threadPrinting;
    }
    updatePatternFormatter();
}

QString TTCCLayout::format(const LoggingEvent &event)
{
    return m_formatter.load(std::memory_order_acquire)->format(event);
}

void TTCCLayout::formatTo(QString &out, const LoggingEvent &event)
{
    m_formatter.load(std::memory_order_acquire)->formatTo(out, event);
}

// The pattern the current settings make; m_guard is held.
QString TTCCLayout::patternLocked() const
{
    QString pattern = QLatin1String("%d{") + m_dateFormat + u'}';
    if (m_threadPrinting)
        pattern += QLatin1String(" [%t]");
    pattern += QLatin1String(" %-5p");
    if (m_categoryPrefixing)
        pattern += QLatin1String(" %c");
    if (m_contextPrinting)
        pattern += QLatin1String(" %x");
    pattern += QLatin1String(" - %m%n");
    return pattern;
}

void TTCCLayout::updatePatternFormatter()
{
    QString pattern;
    {
        QMutexLocker locker(&m_guard);
        pattern = patternLocked();
    }
    // Parsed outside the lock: parsing may log through a logger that uses this layout.
    auto formatter = std::make_unique<const PatternFormatter>(pattern);
    QMutexLocker locker(&m_guard);
    // A setter on another thread changed the settings meanwhile: its own update installs them.
    if (patternLocked() != pattern)
        return;
    m_formatter.store(formatter.get(), std::memory_order_release);
    m_formatters.push_back(std::move(formatter));
}

} // namespace Log4Qt
