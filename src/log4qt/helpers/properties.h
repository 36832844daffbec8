// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_PROPERTIES_H
#define LOG4QT_HELPERS_PROPERTIES_H

#include <log4qt/log4qtshared.h>

#include <QHash>
#include <QString>
#include <QStringList>

class QIODevice;
class QSettings;

namespace Log4Qt {

/*!
 * Java-style properties: a string map with an optional set of defaults, loaded from
 * "key=value" text. Keys are case-sensitive; a later duplicate overwrites an earlier one.
 */
class LOG4QT_EXPORT Properties : public QHash<QString, QString>
{
public:
    explicit Properties(Properties *defaultProperties = nullptr)
        : m_defaultProperties(defaultProperties)
    { }

    Properties *defaultProperties() const { return m_defaultProperties; }
    void setDefaultProperties(Properties *defaultProperties)
    {
        m_defaultProperties = defaultProperties;
    }

    //! Reads UTF-8 text lines from \a device (comments, continuations, escapes).
    void load(QIODevice *device);
    //! Copies the child keys of the current group of \a settings.
    void load(const QSettings &settings);

    //! The value, searching the defaults too; a null QString when the key is missing.
    QString property(const QString &key) const;
    QString property(const QString &key, const QString &defaultValue) const;
    //! Own keys and default keys.
    QStringList propertyNames() const;
    void setProperty(const QString &key, const QString &value) { insert(key, value); }

private:
    void parseProperty(const QString &property, int line);

    Properties *m_defaultProperties;
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_PROPERTIES_H
