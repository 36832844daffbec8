// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_SIMPLELAYOUT_H
#define LOG4QT_SIMPLELAYOUT_H

#include <log4qt/layout.h>

#include <atomic>

namespace Log4Qt {

//! "LEVEL - message\n", or "message\n" without showLevel.
class LOG4QT_EXPORT SimpleLayout : public Layout
{
    Q_OBJECT
    Q_PROPERTY(bool showLevel READ showLevel WRITE setShowLevel)

public:
    explicit SimpleLayout(QObject *parent = nullptr);
    ~SimpleLayout() override;

    bool showLevel() const { return m_showLevel.load(); }
    void setShowLevel(bool showLevel) { m_showLevel.store(showLevel); }
    QString format(const LoggingEvent &event) override;

private:
    Q_DISABLE_COPY_MOVE(SimpleLayout)
    std::atomic<bool> m_showLevel {true};
};

} // namespace Log4Qt

#endif // LOG4QT_SIMPLELAYOUT_H
