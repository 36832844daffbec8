// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_TTCCLAYOUT_H
#define LOG4QT_TTCCLAYOUT_H

#include <log4qt/layout.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Log4Qt {

class PatternFormatter;

/*!
 * Time, thread, category and context: "%d{dateFormat} [%t] %-5p %c %x - %m%n", each part
 * switchable. dateFormat defaults to "RELATIVE".
 */
class LOG4QT_EXPORT TTCCLayout : public Layout
{
    Q_OBJECT
    Q_PROPERTY(bool categoryPrefixing READ categoryPrefixing WRITE setCategoryPrefixing)
    Q_PROPERTY(bool contextPrinting READ contextPrinting WRITE setContextPrinting)
    Q_PROPERTY(QString dateFormat READ dateFormat WRITE setDateFormat)
    Q_PROPERTY(bool threadPrinting READ threadPrinting WRITE setThreadPrinting)

public:
    enum DateFormat { NONE, ISO8601, ABSOLUTE, DATE, RELATIVE };
    Q_ENUM(DateFormat)

    explicit TTCCLayout(QObject *parent = nullptr);
    TTCCLayout(const QString &dateFormat, QObject *parent = nullptr);
    TTCCLayout(DateFormat dateFormat, QObject *parent = nullptr);
    ~TTCCLayout() override;

    bool categoryPrefixing() const;
    bool contextPrinting() const;
    QString dateFormat() const;
    bool threadPrinting() const;
    void setCategoryPrefixing(bool categoryPrefixing);
    void setContextPrinting(bool contextPrinting);
    void setDateFormat(const QString &dateFormat);
    void setDateFormat(DateFormat dateFormat);
    void setThreadPrinting(bool threadPrinting);

    QString format(const LoggingEvent &event) override;
    void formatTo(QString &out, const LoggingEvent &event) override;

private:
    Q_DISABLE_COPY_MOVE(TTCCLayout)
    void updatePatternFormatter();
    QString patternLocked() const;

    mutable std::mutex m_guard;
    bool m_categoryPrefixing = true;
    bool m_contextPrinting = true;
    QString m_dateFormat;
    bool m_threadPrinting = true;
    // Read without a lock; replaced ones are kept, as in PatternLayout.
    std::atomic<const PatternFormatter *> m_formatter {nullptr};
    std::vector<std::unique_ptr<const PatternFormatter>> m_formatters;
};

} // namespace Log4Qt

#endif // LOG4QT_TTCCLAYOUT_H
