// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_CONSOLEAPPENDER_H
#define LOG4QT_CONSOLEAPPENDER_H

#include <log4qt/writerappender.h>

namespace Log4Qt {

/*!
 * Writes to standard output or standard error. The target accepts "System.out",
 * "System.err", "STDOUT_TARGET" and "STDERR_TARGET" in any case.
 */
class LOG4QT_EXPORT ConsoleAppender : public WriterAppender
{
    Q_OBJECT
    Q_PROPERTY(QString target READ target WRITE setTarget)

public:
    enum Target { STDOUT_TARGET, STDERR_TARGET };
    Q_ENUM(Target)

    explicit ConsoleAppender(QObject *parent = nullptr);
    ConsoleAppender(const LayoutSharedPtr &layout, QObject *parent = nullptr);
    ConsoleAppender(const LayoutSharedPtr &layout, const QString &target,
                    QObject *parent = nullptr);
    ConsoleAppender(const LayoutSharedPtr &layout, Target target, QObject *parent = nullptr);
    ~ConsoleAppender() override;

    //! "STDOUT_TARGET" or "STDERR_TARGET".
    QString target() const;
    void setTarget(const QString &target);
    void setTarget(Target target) { m_target.store(target); }

    void activateOptions() override;
    void close() override;

private:
    Q_DISABLE_COPY_MOVE(ConsoleAppender)
    void closeStream();

    std::atomic<int> m_target {STDOUT_TARGET};
    QTextStream *m_textStream = nullptr;
};

} // namespace Log4Qt

#endif // LOG4QT_CONSOLEAPPENDER_H
