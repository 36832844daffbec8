#include <log4qt/writerappender.h>

#include <log4qt/layout.h>
#include <log4qt/logger.h>
#include <log4qt/helpers/logerror.h>

#include <QMutexLocker>
#include <QTextStream>

namespace Log4Qt {

WriterAppender::WriterAppender(QObject *parent)
    : AppenderSkeleton(false, parent)
    , m_encoding(QStringConverter::Utf8)
{ }

WriterAppender::WriterAppender(const LayoutSharedPtr &layout, QObject *parent)
    : AppenderSkeleton(false, layout, parent)
    , m_encoding(QStringConverter::System)
{ }

WriterAppender::WriterAppender(const LayoutSharedPtr &layout, QTextStream *textStream,
                               QObject *parent)
    : AppenderSkeleton(false, layout, parent)
    , m_encoding(QStringConverter::System)
{
    setWriter(textStream);
}

WriterAppender::~WriterAppender()
{
    WriterAppender::close();
}

QStringConverter::Encoding WriterAppender::encoding() const
{
    QMutexLocker locker(&m_objectGuard);
    return m_encoding;
}

QTextStream *WriterAppender::writer() const
{
    QMutexLocker locker(&m_objectGuard);
    return m_writer;
}

bool WriterAppender::requiresLayout() const
{
    return true;
}

void WriterAppender::setEncoding(QStringConverter::Encoding encoding)
{
    QMutexLocker locker(&m_objectGuard);
    m_encoding = encoding;
    if (m_writer)
        m_writer->setEncoding(encoding);
}

void WriterAppender::setWriter(QTextStream *textStream)
{
    QMutexLocker locker(&m_objectGuard);
    closeWriter();
    m_writer = textStream;
    if (m_writer) {
        m_writer->setEncoding(m_encoding);
        writeHeader();
    }
}

void WriterAppender::activateOptions()
{
    QMutexLocker locker(&m_objectGuard);
    if (!m_writer) {
        LogError e = LOG4QT_QCLASS_ERROR(
                QT_TR_NOOP(
                        "Activation of Appender '%1' that requires writer and has no writer set"),
                APPENDER_ACTIVATE_MISSING_WRITER_ERROR);
        e << name();
        logger()->error(e);
        return;
    }
    AppenderSkeleton::activateOptions();
}

void WriterAppender::close()
{
    QMutexLocker locker(&m_objectGuard);
    if (isClosed())
        return;
    AppenderSkeleton::close();
    closeWriter();
}

void WriterAppender::append(const LoggingEvent &event)
{
    // The guard is held by doAppend(), so each event reaches the stream whole.
    const LayoutSharedPtr currentLayout = layout();
    *m_writer << currentLayout->format(event);
    if (handleIoErrors())
        return;
    if (immediateFlush()) {
        m_writer->flush();
        handleIoErrors();
    }
}

bool WriterAppender::checkEntryConditions() const
{
    if (!m_writer) {
        LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Use of appender '%1' without a writer set"),
                                         APPENDER_USE_MISSING_WRITER_ERROR);
        e << name();
        logger()->error(e);
        return false;
    }
    return AppenderSkeleton::checkEntryConditions();
}

void WriterAppender::closeWriter()
{
    QMutexLocker locker(&m_objectGuard);
    if (!m_writer)
        return;
    writeFooter();
    m_writer->flush();
    m_writer = nullptr;
}

bool WriterAppender::handleIoErrors() const
{
    return false;
}

void WriterAppender::writeFooter() const
{
    const LayoutSharedPtr currentLayout = layout();
    if (!m_writer || !currentLayout)
        return;
    const QString footer = currentLayout->footer();
    if (footer.isEmpty())
        return;
    *m_writer << footer << Layout::endOfLine();
    m_writer->flush();
}

void WriterAppender::writeHeader() const
{
    const LayoutSharedPtr currentLayout = layout();
    if (!m_writer || !currentLayout)
        return;
    const QString header = currentLayout->header();
    if (header.isEmpty())
        return;
    *m_writer << header << Layout::endOfLine();
    if (immediateFlush())
        m_writer->flush();
}

} // namespace Log4Qt
