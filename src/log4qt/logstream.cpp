// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/logstream.h>

#include <log4qt/logger.h>

#include <QIODevice>

namespace Log4Qt {

LogStream::LogStream(const Logger &logger, Level level)
    : m_stream(QSharedPointer<Stream>::create(&logger, level, nullptr))
{ }

LogStream::LogStream(const Logger &logger, Level level, const MessageContext &context)
    : m_stream(QSharedPointer<Stream>::create(&logger, level, &context))
{ }

LogStream::Stream::Stream(const Logger *logger, Level level, const MessageContext *context)
    : ts(&buffer, QIODevice::WriteOnly)
    , logger(logger)
    , level(level)
    , hasContext(context)
    , context(context ? *context : MessageContext())
{ }

LogStream::Stream::~Stream()
{
    ts.flush();
    if (hasContext)
        logger->logWithLocation(level, context.file, context.line, context.function, buffer);
    else
        logger->log(level, buffer);
}

} // namespace Log4Qt
