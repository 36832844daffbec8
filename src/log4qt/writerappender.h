// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_WRITERAPPENDER_H
#define LOG4QT_WRITERAPPENDER_H

#include <log4qt/appenderskeleton.h>
#include <log4qt/helpers/logerror.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringConverter>

#include <atomic>

class QFileDevice;
class QIODevice;
class QTextStream;

namespace Log4Qt {

/*!
 * Writes the layout's text to a QTextStream. Inactive until activateOptions().
 *
 * The layout formats each event before the guard is taken, into a buffer the thread reuses:
 * threads format at once and take turns only to write. When the stream writes to a device,
 * the text is encoded once, in a buffer the appender reuses, and handed to the device in one
 * write; the stream is by-passed. A stream on a string receives the text itself.
 *
 * An event that cannot be written (a full disk, a closed stream) starts an outage: its reason
 * is reported once and the events lost are counted; the first event written again reports
 * how many were lost ("... could not be written: 5,966 messages lost"), and so does closing
 * the appender during an outage. Every event is tried, so that none is lost once writing
 * works again. A line a full file system cuts short is taken back, so the next one starts on
 * a line of its own.
 */
class LOG4QT_EXPORT WriterAppender : public AppenderSkeleton
{
    Q_OBJECT
    Q_PROPERTY(QStringConverter::Encoding encoding READ encoding WRITE setEncoding)
    Q_PROPERTY(bool immediateFlush READ immediateFlush WRITE setImmediateFlush)

public:
    explicit WriterAppender(QObject *parent = nullptr);
    WriterAppender(const LayoutSharedPtr &layout, QObject *parent = nullptr);
    WriterAppender(const LayoutSharedPtr &layout, QTextStream *textStream,
                   QObject *parent = nullptr);
    ~WriterAppender() override;

    //! The encoding set last as a value; encodingName() tells a name-only one (GBK) apart.
    QStringConverter::Encoding encoding() const;
    //! The name of the encoding in use, such as "UTF-8" or "GBK".
    QString encodingName() const;
    bool immediateFlush() const { return m_immediateFlush.load(); }
    //! True during an outage: from an event that could not be written to the next written.
    bool isInOutage() const { return m_inOutage.load(std::memory_order_relaxed); }
    QTextStream *writer() const;
    bool requiresLayout() const override;

    void setEncoding(QStringConverter::Encoding encoding);
    /*!
     * Sets the encoding by any name Qt's converters know, ICU's included where Qt has it
     * ("GBK", "Shift_JIS"). An unknown name leaves the encoding as it is and returns false.
     */
    bool setEncodingName(const QString &name);
    void setImmediateFlush(bool immediateFlush) { m_immediateFlush.store(immediateFlush); }
    //! Attaches a stream the appender does not own; writes the layout's header to it.
    void setWriter(QTextStream *textStream);

    void activateOptions() override;
    void close() override;
    void doAppend(const LoggingEvent &event) override;
    void setLayout(const LayoutSharedPtr &layout) override;

protected:
    void append(const LoggingEvent &event) override;
    bool checkEntryConditions() const override;
    //! Writes the footer and detaches the stream.
    void closeWriter();
    //! Writes the event with the outage's bookkeeping (see the class); the guard is held.
    void writeEvent(const LoggingEvent &event);
    void writeFooter() const;
    void writeHeader() const;

    // The outage, for subclasses whose target may be missing (a file that cannot be opened).
    // All with the guard held.
    //! True outside an outage; during one, true at most once a second: time to try to get
    //! the target back (open the file again), which costs more than a write that fails.
    bool isAttemptDue();
    //! Starts an outage unless one is on, reporting \a reason; the next attempt is due in a
    //! second.
    void beginOutage(const LogError &reason);
    //! Counts an event the outage loses.
    void countLostEvent() { ++m_lostEvents; }
    //! Why the last write failed, for the report; clears the device's error.
    virtual LogError takeWriteError();
    //! The cause alone, for subclasses that word the report themselves.
    LogError takeWriteCause();
    //! The report of an outage that ended (\a closing: by closing) with \a lost events lost.
    virtual LogError outageEndError(const QString &lost, bool closing) const;

private:
    Q_DISABLE_COPY_MOVE(WriterAppender)
    //! Writes \a text to the stream's device, encoded, or to the stream on a string; false
    //! when not all of it was written.
    bool writeText(QStringView text) const;
    //! Hands what the stream and its device hold on to the system.
    void flushWriter() const;
    //! The same for the device alone, when the stream holds nothing; false on failure.
    bool flushDevice() const;
    //! Reports the end of an outage with its count, if one is on.
    void endOutage(bool closing);

    // The layout doAppend() formats with before taking the guard. Every layout set stays
    // alive with the appender, as a thread may still be formatting with a replaced one.
    std::atomic<Layout *> m_formattingLayout {nullptr};
    QList<LayoutSharedPtr> m_layoutsSet;
    QStringConverter::Encoding m_encoding;
    QString m_encodingName; // empty while m_encoding applies
    // Guarded like the rest; mutable as the header and footer are written from const members.
    mutable QStringEncoder m_encoder;
    QTextStream *m_writer = nullptr;
    std::atomic<bool> m_immediateFlush {true};
    // The text of the event being written and its bytes, kept for the next event.
    QString m_text;
    mutable QByteArray m_bytes;
    // The stream's device as a file device, looked up once per device.
    mutable QIODevice *m_castDevice = nullptr;
    mutable QFileDevice *m_fileDevice = nullptr;
    // errno of a write that fell short without an error of the device's own.
    mutable int m_writeErrno = 0;
    // The outage, from a failed write (or open) to the next that works.
    std::atomic<bool> m_inOutage {false}; // written with the guard held
    qint64 m_lostEvents = 0;
    QDeadlineTimer m_nextAttempt;
};

} // namespace Log4Qt

#endif // LOG4QT_WRITERAPPENDER_H
