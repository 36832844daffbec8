#include <log4qt/logstream.h>

#include <log4qt/logger.h>

#include <QIODevice>

namespace Log4Qt {

LogStream::LogStream(const Logger &logger, Level level)
    : m_stream(QSharedPointer<Stream>::create(&logger, level))
{ }

LogStream::Stream::Stream(const Logger *logger, Level level)
    : ts(&buffer, QIODevice::WriteOnly)
    , logger(logger)
    , level(level)
{ }

LogStream::Stream::~Stream()
{
    ts.flush();
    logger->log(level, buffer);
}

} // namespace Log4Qt
