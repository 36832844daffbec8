// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/writerappender.h>

#include <log4qt/layout.h>
#include <log4qt/logger.h>
#include <log4qt/helpers/logerror.h>

#include "helpers/threadlocal_p.h"

#include <QFile>
#include <QFileDevice>
#include <QLocale>
#include <QMutexLocker>
#include <QTextStream>

#include <cerrno>

namespace Log4Qt {

namespace {

// A buffer grown beyond this by a long message is given back after the event.
constexpr qsizetype MaxKeptBufferSize = 64 * 1024;
// During an outage a missing target (a file) is tried this often at most: often enough to
// lose little once the cause is gone, seldom enough to cost nothing while it lasts.
constexpr qint64 RetryIntervalMs = 1000;

// "1 message lost", "5,966 messages lost".
QString lostEventsText(qint64 count)
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(count)
            + (count == 1 ? QStringLiteral(" message lost") : QStringLiteral(" messages lost"));
}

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
    endOutage(true);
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
    if (!m_writer) {
        countLostEvent();
        return;
    }
    writeEvent(event);
}

void WriterAppender::writeEvent(const LoggingEvent &event)
{
    // The guard is held by doAppend(), so each event reaches the stream whole, and the
    // buffers are this appender's alone. The text doAppend() made is used unless the layout
    // changed since.
    const PreformattedState *state = ThreadLocal<PreformattedState>::local();
    const Preformatted *preformatted = state ? state->m_innermost : nullptr;
    bool written = false;
    if (preformatted && preformatted->m_appender == this && preformatted->m_event == &event
        && preformatted->m_layout == guardedLayout()) {
        written = writeText(*preformatted->m_text);
    } else {
        m_text.resize(0);
        guardedLayout()->formatTo(m_text, event);
        written = writeText(m_text);
        if (m_text.capacity() > MaxKeptBufferSize)
            m_text = QString();
    }
    if (written && immediateFlush())
        written = flushDevice();
    // A buffered device reports a failed write only later, as its error.
    if (written && m_fileDevice && m_fileDevice->error() != QFileDevice::NoError)
        written = false;
    if (!written) {
        beginOutage(takeWriteError());
        countLostEvent();
        return;
    }
    endOutage(false);
}

bool WriterAppender::isAttemptDue()
{
    if (!m_inOutage.load(std::memory_order_relaxed))
        return true;
    if (!m_nextAttempt.hasExpired())
        return false;
    m_nextAttempt.setRemainingTime(RetryIntervalMs);
    return true;
}

void WriterAppender::beginOutage(const LogError &reason)
{
    m_nextAttempt.setRemainingTime(RetryIntervalMs);
    if (m_inOutage.load(std::memory_order_relaxed))
        return;
    m_inOutage.store(true, std::memory_order_relaxed);
    m_lostEvents = 0;
    logger()->error(reason);
}

void WriterAppender::endOutage(bool closing)
{
    if (!m_inOutage.load(std::memory_order_relaxed))
        return;
    m_inOutage.store(false, std::memory_order_relaxed);
    // An appender closed before anything was lost has nothing to add to the first report.
    if (closing && m_lostEvents == 0)
        return;
    logger()->error(outageEndError(lostEventsText(m_lostEvents), closing));
    m_lostEvents = 0;
}

LogError WriterAppender::takeWriteError()
{
    LogError e = LOG4QT_QCLASS_ERROR(QT_TR_NOOP("Unable to write to the stream of appender '%1'"),
                                     APPENDER_WRITING_FILE_ERROR);
    e << name();
    e.addCausingError(takeWriteCause());
    return e;
}

LogError WriterAppender::takeWriteCause()
{
    LogError cause;
    QIODevice *device = m_writer ? m_writer->device() : nullptr;
    if (m_fileDevice && m_fileDevice->error() != QFileDevice::NoError) {
        cause = LogError(m_fileDevice->errorString(), m_fileDevice->error());
        m_fileDevice->unsetError();
    } else if (m_writeErrno != 0) {
        // Coded as Qt codes a write that fails outright.
        cause = LogError(qt_error_string(m_writeErrno),
                         m_writeErrno == ENOSPC ? QFileDevice::ResourceError
                                                : QFileDevice::WriteError);
    } else if (device) {
        cause = LogError(device->errorString());
    } else {
        cause = LogError(QStringLiteral("Unknown error"));
    }
    m_writeErrno = 0;
    if (m_writer)
        m_writer->resetStatus();
    return cause;
}

LogError WriterAppender::outageEndError(const QString &lost, bool closing) const
{
    LogError e = closing
            ? LOG4QT_QCLASS_ERROR(
                    QT_TR_NOOP("Appender '%1' closed while unable to write to its stream; what "
                               "was logged since could not be written: %2"),
                    APPENDER_LOST_EVENTS_ERROR)
            : LOG4QT_QCLASS_ERROR(
                    QT_TR_NOOP("Writing to the stream of appender '%1' works again; what was "
                               "logged in between could not be written: %2"),
                    APPENDER_LOST_EVENTS_ERROR);
    e << name() << lost;
    return e;
}

bool WriterAppender::checkEntryConditions() const
{
    // During an outage the target may be missing; append() counts the event or retries.
    if (!m_writer && !isInOutage()) {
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

bool WriterAppender::writeText(QStringView text) const
{
    QIODevice *device = m_writer->device();
    if (!device) {
        *m_writer << text;
        return m_writer->status() == QTextStream::Ok;
    }
    // Text written to the stream itself goes first.
    m_writer->flush();
    const qsizetype room = m_encoder.requiredSpace(text.size());
    if (m_bytes.size() < room)
        m_bytes.resize(room);
    const char *end = m_encoder.appendToBuffer(m_bytes.data(), text);
    const qint64 size = end - m_bytes.constData();
    errno = 0;
    const qint64 written = device->write(m_bytes.constData(), size);
    const int writeErrno = errno;
    if (m_bytes.capacity() > MaxKeptBufferSize)
        m_bytes = QByteArray();
    if (written == size)
        return true;
    // A full file system takes the part of a line that fits and fails the rest without an
    // error of the device's own; the cause is in errno.
    m_writeErrno = writeErrno;
    // The cut line is taken back, so the next line written starts a line of its own: it is the
    // file's tail unless another writer appended since, in the same instant.
    auto *file = qobject_cast<QFile *>(device);
    if (written > 0 && file && !file->fileName().isEmpty()) {
        const qint64 fileSize = file->size();
        if (fileSize >= written)
            file->resize(fileSize - written);
    }
    return false;
}

void WriterAppender::flushWriter() const
{
    m_writer->flush();
    flushDevice();
}

bool WriterAppender::flushDevice() const
{
    // The stream flushes a file itself only after text of its own.
    QIODevice *device = m_writer->device();
    if (device != m_castDevice) {
        m_castDevice = device;
        m_fileDevice = qobject_cast<QFileDevice *>(device);
    }
    return !m_fileDevice || m_fileDevice->flush();
}

} // namespace Log4Qt
