// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_OPTIONCONVERTER_H
#define LOG4QT_HELPERS_OPTIONCONVERTER_H

#include <log4qt/level.h>

#include <QString>
#include <QStringConverter>

namespace Log4Qt {

class Properties;

/*!
 * Text-to-value conversions for configuration options. A failed conversion logs the ERROR
 * "Invalid option string '%1' for a ..." and sets \a ok to false.
 */
class LOG4QT_EXPORT OptionConverter
{
public:
    //! The value of \a key with ${...} references substituted.
    static QString findAndSubst(const Properties &properties, const QString &key);
    static QString classNameJavaToCpp(const QString &className);
    //! true/enabled/1 or false/disabled/0, trimmed, any case.
    static bool toBoolean(const QString &option, bool *ok = nullptr);
    static bool toBoolean(const QString &option, bool defaultValue);
    //! A byte count with an optional KB, MB or GB unit.
    static qint64 toFileSize(const QString &option, bool *ok = nullptr);
    static int toInt(const QString &option, bool *ok = nullptr);
    //! Trimmed and upper-cased level name.
    static Level toLevel(const QString &option, bool *ok = nullptr);
    static Level toLevel(const QString &option, const Level &defaultValue);
    //! ConsoleAppender::Target as int: System.out/STDOUT_TARGET or System.err/STDERR_TARGET.
    static int toTarget(const QString &option, bool *ok = nullptr);
    static QStringConverter::Encoding toEncoding(const QString &option, bool *ok = nullptr);
    /*!
     * The trimmed name when Qt's converters know it, ICU's names included where Qt has ICU
     * ("GBK"); the same error as toEncoding() otherwise.
     */
    static QString toEncodingName(const QString &option, bool *ok = nullptr);
};

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_OPTIONCONVERTER_H
