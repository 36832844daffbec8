// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/writerappender.h>

#include <log4qt/layout.h>
#include <log4qt/logger.h>
#include <log4qt/helpers/logerror.h>

#include "helpers/threadlocal_p.h"

#include <QFileDevice>
#include <QMutexLocker>
#include <QTextStream>

namespace Log4Qt {

namespace {

// A buffer grown beyond this by a long message is given back after the event.
constexpr qsizetype MaxKeptBufferSize = 64 * 1024;

QStringEncoder encoderFor(QStringConverter::Encoding encoding)
{
#ifndef Q_OS_WIN
    // The same bytes: Qt's System encoding is UTF-8 here. Its encoder, though, makes a byte
    // array per call where the UTF-8 one writes into the buffer it is given.
    if (encoding == QStringConverter::System)
        encoding = QStringConverter::Utf8;
#endif
    return QStringEncoder(encoding);
}

// An event's text, formatted by doAppend() before it takes the guard, for append() to write.
struct Preformatted
{
    const WriterAppender *m_appender;
    const LoggingEvent *m_event;
    const Layout *m_layout;
    const QString *m_text;
};

// The thread's; once it is gone (see ThreadLocal), events are formatted with the guard held.
struct PreformattedState
{
    const Preformatted *m_innermost = nullptr;
    QString m_outermostText; // the buffer of the outermost call, kept
};

} // namespace

WriterAppender::WriterAppender(QObject *parent)
    : AppenderSkeleton(false, parent)
    , m_encoding(QStringConverter::Utf8)
    , m_encoder(encoderFor(m_encoding))
{ }

WriterAppender::WriterAppender(const LayoutSharedPtr &layout, QObject *parent)
    : AppenderSkeleton(false, layout, parent)
    , m_formattingLayout(layout.data())
    , m_encoding(QStringConverter::System)
    , m_encoder(encoderFor(m_encoding))
{
    if (layout)
        m_layoutsSet.append(layout);
}

WriterAppender::WriterAppender(const LayoutSharedPtr &layout, QTextStream *textStream,
                               QObject *parent)
    : WriterAppender(layout, parent)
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

QString WriterAppender::encodingName() const
{
    QMutexLocker locker(&m_objectGuard);
    if (!m_encodingName.isEmpty())
        return m_encodingName;
    return QString::fromLatin1(QStringConverter::nameForEncoding(m_encoding));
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
    m_encodingName.clear();
    m_encoder = encoderFor(encoding);
    if (m_writer)
        m_writer->setEncoding(encoding);
}

bool WriterAppender::setEncodingName(const QString &name)
{
    const QByteArray latin1 = name.trimmed().toLatin1();
    if (const auto encoding = QStringConverter::encodingForName(latin1.constData())) {
        setEncoding(*encoding);
        return true;
    }
    // Qt's Encoding values cover a few names; its converters know more by name.
    QStringEncoder encoder(latin1.constData());
    if (!encoder.isValid())
        return false;
    QMutexLocker locker(&m_objectGuard);
    m_encodingName = QString::fromLatin1(encoder.name());
    m_encoder = std::move(encoder);
    return true;
}

void WriterAppender::setWriter(QTextStream *textStream)
{
    QMutexLocker locker(&m_objectGuard);
    closeWriter();
    m_writer = textStream;
    if (m_writer) {
        m_writer->setEncoding(m_encoding);
        // A fresh start: no half character of the previous stream carries over.
        if (m_encodingName.isEmpty())
            m_encoder = encoderFor(m_encoding);
        else
            m_encoder = QStringEncoder(m_encodingName.toLatin1().constData());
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

void WriterAppender::doAppend(const LoggingEvent &event)
{
    // The filters first: an event they deny is not formatted.
    if (!isAcceptedByFilters(event))
        return;
    Layout *layout = m_formattingLayout.load(std::memory_order_acquire);
    PreformattedState *state = layout && isAsSevereAsThreshold(event.level())
            ? ThreadLocal<PreformattedState>::local()
            : nullptr;
    if (!state) {
        doAppendAccepted(event);
        return;
    }
    // Formatted before the guard is taken: threads format at once and take turns only to
    // write. A call made from within another appender's (which may still need the thread's
    // buffer) has a buffer of its own.
    const Preformatted *outer = state->m_innermost;
    QString nestedText;
    QString &text = outer ? nestedText : state->m_outermostText;
    text.resize(0);
    layout->formatTo(text, event);
    const Preformatted preformatted {this, &event, layout, &text};
    state->m_innermost = &preformatted;
    doAppendAccepted(event);
    state->m_innermost = outer;
    if (text.capacity() > MaxKeptBufferSize)
        text = QString();
}

void WriterAppender::setLayout(const LayoutSharedPtr &layout)
{
    QMutexLocker locker(&m_objectGuard);
    AppenderSkeleton::setLayout(layout);
    if (layout)
        m_layoutsSet.append(layout);
    m_formattingLayout.store(layout.data(), std::memory_order_release);
}

void WriterAppender::append(const LoggingEvent &event)
{
    // The guard is held by doAppend(), so each event reaches the stream whole, and the
    // buffers are this appender's alone. The text doAppend() made is used unless the layout
    // changed since.
    const PreformattedState *state = ThreadLocal<PreformattedState>::local();
    const Preformatted *preformatted = state ? state->m_innermost : nullptr;
    if (preformatted && preformatted->m_appender == this && preformatted->m_event == &event
        && preformatted->m_layout == guardedLayout()) {
        writeText(*preformatted->m_text);
    } else {
        m_text.resize(0);
        guardedLayout()->formatTo(m_text, event);
        writeText(m_text);
        if (m_text.capacity() > MaxKeptBufferSize)
            m_text = QString();
    }
    if (immediateFlush())
        flushDevice();
    // A failed write fails the flush as well: one report covers both.
    handleIoErrors();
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
    flushWriter();
    m_writer = nullptr;
    // The device may go with the stream, and another take its address.
    m_castDevice = nullptr;
    m_fileDevice = nullptr;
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
    writeText(footer + Layout::endOfLine());
    flushWriter();
}

void WriterAppender::writeHeader() const
{
    const LayoutSharedPtr currentLayout = layout();
    if (!m_writer || !currentLayout)
        return;
    const QString header = currentLayout->header();
    if (header.isEmpty())
        return;
    writeText(header + Layout::endOfLine());
    if (immediateFlush())
        flushWriter();
}

void WriterAppender::writeText(QStringView text) const
{
    QIODevice *device = m_writer->device();
    if (!device) {
        *m_writer << text;
        return;
    }
    // Text written to the stream itself goes first.
    m_writer->flush();
    const qsizetype room = m_encoder.requiredSpace(text.size());
    if (m_bytes.size() < room)
        m_bytes.resize(room);
    const char *end = m_encoder.appendToBuffer(m_bytes.data(), text);
    device->write(m_bytes.constData(), end - m_bytes.constData());
    if (m_bytes.capacity() > MaxKeptBufferSize)
        m_bytes = QByteArray();
}

void WriterAppender::flushWriter() const
{
    m_writer->flush();
    flushDevice();
}

void WriterAppender::flushDevice() const
{
    // The stream flushes a file itself only after text of its own.
    QIODevice *device = m_writer->device();
    if (device != m_castDevice) {
        m_castDevice = device;
        m_fileDevice = qobject_cast<QFileDevice *>(device);
    }
    if (m_fileDevice)
        m_fileDevice->flush();
}

} // namespace Log4Qt
