// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LOGSTREAM_H
#define LOG4QT_LOGSTREAM_H

#include <log4qt/level.h>
#include <log4qt/loggingevent.h>

#include <QSharedPointer>
#include <QString>
#include <QTextStream>

namespace Log4Qt {

class Logger;

/*!
 * Collects "<<" pieces without separators and logs them when the last copy is destroyed.
 * The level is checked only then.
 */
class LOG4QT_EXPORT LogStream
{
public:
    LogStream(const Logger &logger, Level level);
    //! Logs with the source location \a context (see Logger::logWithLocation()).
    LogStream(const Logger &logger, Level level, const MessageContext &context);

    template <typename T>
    LogStream &operator<<(const T &t)
    {
        m_stream->ts << t;
        return *this;
    }

private:
    struct Stream
    {
        Stream(const Logger *logger, Level level, const MessageContext *context);
        ~Stream();
        Q_DISABLE_COPY_MOVE(Stream)

        QString buffer;
        QTextStream ts;
        const Logger *logger;
        Level level;
        bool hasContext;
        MessageContext context;
    };
    QSharedPointer<Stream> m_stream;
};

} // namespace Log4Qt

#endif // LOG4QT_LOGSTREAM_H
