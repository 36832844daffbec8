#ifndef LOG4QT_WRITERAPPENDER_H
#define LOG4QT_WRITERAPPENDER_H

#include <log4qt/appenderskeleton.h>

#include <QStringConverter>

class QTextStream;

namespace Log4Qt {

/*!
 * Writes the layout's text to a QTextStream. Inactive until activateOptions().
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

    QStringConverter::Encoding encoding() const;
    bool immediateFlush() const { return m_immediateFlush.load(); }
    QTextStream *writer() const;
    bool requiresLayout() const override;

    void setEncoding(QStringConverter::Encoding encoding);
    void setImmediateFlush(bool immediateFlush) { m_immediateFlush.store(immediateFlush); }
    //! Attaches a stream the appender does not own; writes the layout's header to it.
    void setWriter(QTextStream *textStream);

    void activateOptions() override;
    void close() override;

protected:
    void append(const LoggingEvent &event) override;
    bool checkEntryConditions() const override;
    //! Writes the footer and detaches the stream.
    void closeWriter();
    //! Reports write errors of the stream; true when there was one.
    virtual bool handleIoErrors() const;
    void writeFooter() const;
    void writeHeader() const;

private:
    Q_DISABLE_COPY_MOVE(WriterAppender)

    QStringConverter::Encoding m_encoding;
    QTextStream *m_writer = nullptr;
    std::atomic<bool> m_immediateFlush {true};
};

} // namespace Log4Qt

#endif // LOG4QT_WRITERAPPENDER_H
