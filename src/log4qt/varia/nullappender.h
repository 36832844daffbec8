// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_VARIA_NULLAPPENDER_H
#define LOG4QT_VARIA_NULLAPPENDER_H

#include <log4qt/appenderskeleton.h>

namespace Log4Qt {

//! Discards every event. Inactive until activateOptions().
class LOG4QT_EXPORT NullAppender : public AppenderSkeleton
{
    Q_OBJECT

public:
    explicit NullAppender(QObject *parent = nullptr);
    ~NullAppender() override;
    bool requiresLayout() const override { return false; }

protected:
    void append(const LoggingEvent &event) override;

private:
    Q_DISABLE_COPY_MOVE(NullAppender)
};

} // namespace Log4Qt

#endif // LOG4QT_VARIA_NULLAPPENDER_H
