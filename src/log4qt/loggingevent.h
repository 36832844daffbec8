// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_LOGGINGEVENT_H
#define LOG4QT_LOGGINGEVENT_H

#include <log4qt/level.h>

#include <QHash>
#include <QString>
#include <QStringList>

namespace Log4Qt {

class Logger;

/*!
 * Source location of an event. The pointers are not copied: pass string literals or other
 * strings that outlive the event.
 */
class LOG4QT_EXPORT MessageContext
{
public:
    MessageContext() = default;
    MessageContext(const char *fileName, int lineNumber, const char *functionName)
        : file(fileName)
        , line(lineNumber)
        , function(functionName)
    { }

    const char *file = nullptr;
    int line = -1;
    const char *function = nullptr;
};

/*!
 * One logged event: level, logger, message, thread, time and location. A value type.
 */
class LOG4QT_EXPORT LoggingEvent
{
public:
    LoggingEvent();
    LoggingEvent(const Logger *logger, Level level, const QString &message);
    LoggingEvent(const Logger *logger, Level level, const QString &message,
                 const MessageContext &context, const QString &categoryName);
    LoggingEvent(const Logger *logger, Level level, const QString &message, const QString &ndc,
                 const QHash<QString, QString> &properties, const QString &threadName,
                 qint64 timeStamp);

    Level level() const { return m_level; }
    const Logger *logger() const { return m_logger; }
    //! The logger's name, or "" without a logger.
    QString loggename() const;
    QString message() const { return m_message; }
    QHash<QString, QString> mdc() const { return m_properties; }
    QString ndc() const { return m_ndc; }
    QHash<QString, QString> properties() const { return m_properties; }
    QString property(const QString &key) const { return m_properties.value(key); }
    QStringList propertyKeys() const { return m_properties.keys(); }
    void setProperty(const QString &key, const QString &value) { m_properties.insert(key, value); }
    qint64 sequenceNumber() const { return m_sequenceNumber; }
    QString threadName() const { return m_threadName; }
    //! Milliseconds since the epoch.
    qint64 timeStamp() const { return m_timeStamp; }
    MessageContext context() const { return m_context; }
    void setContext(const MessageContext &context) { m_context = context; }
    QString categoryName() const { return m_categoryName; }
    void setCategoryName(const QString &name) { m_categoryName = name; }

    //! "LEVEL:message".
    QString toString() const;

    //! Number of events created so far in this process.
    static qint64 sequenceCount();
    //! Milliseconds since the epoch at which the library was loaded.
    static qint64 startTime();

private:
    // Formats straight from the fields, without a copy of each.
    friend class PatternFormatter;

    Level m_level;
    const Logger *m_logger = nullptr;
    QString m_message;
    QString m_ndc;
    QHash<QString, QString> m_properties;
    qint64 m_sequenceNumber = 0;
    QString m_threadName;
    qint64 m_timeStamp = 0;
    MessageContext m_context;
    QString m_categoryName;
};

} // namespace Log4Qt

Q_DECLARE_METATYPE(Log4Qt::LoggingEvent)

#endif // LOG4QT_LOGGINGEVENT_H
