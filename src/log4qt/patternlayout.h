// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_PATTERNLAYOUT_H
#define LOG4QT_PATTERNLAYOUT_H

#include <log4qt/layout.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Log4Qt {

class PatternFormatter;

/*!
 * Formats events by a conversion pattern ("%d %-5p %c - %m%n"). The default pattern is
 * "%m%n". Setting the pattern parses it once; format() is thread-safe.
 */
class LOG4QT_EXPORT PatternLayout : public Layout
{
    Q_OBJECT
    Q_PROPERTY(QString conversionPattern READ conversionPattern WRITE setConversionPattern)

public:
    enum ConversionPattern { DEFAULT_CONVERSION_PATTERN, TTCC_CONVERSION_PATTERN };
    Q_ENUM(ConversionPattern)

    explicit PatternLayout(QObject *parent = nullptr);
    PatternLayout(const QString &pattern, QObject *parent = nullptr);
    PatternLayout(ConversionPattern conversionPattern, QObject *parent = nullptr);
    ~PatternLayout() override;

    QString conversionPattern() const;
    void setConversionPattern(const QString &pattern);
    void setConversionPattern(ConversionPattern conversionPattern);

    QString format(const LoggingEvent &event) override;
    void formatTo(QString &out, const LoggingEvent &event) override;

private:
    Q_DISABLE_COPY_MOVE(PatternLayout)
    void updatePatternFormatter();

    mutable std::mutex m_patternGuard;
    QString m_pattern;
    // format() reads the current formatter without a lock. Replaced ones are kept while the
    // layout lives, as another thread may still format with one; patterns change rarely.
    std::atomic<const PatternFormatter *> m_formatter {nullptr};
    std::vector<std::unique_ptr<const PatternFormatter>> m_formatters;
};

} // namespace Log4Qt

#endif // LOG4QT_PATTERNLAYOUT_H
