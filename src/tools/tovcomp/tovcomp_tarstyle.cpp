// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarstyle.h"

#include "tovcomp_console.h"

#include <QtCore/QDir>

#include <cstring>
#include <functional>

namespace TOV::Tool {

namespace {

// The letters read in tar style, and those of them that take a value.
constexpr char Letters[] = "ctxfjvCXhpkmOqzJZa";
constexpr char ValueLetters[] = "fCX";
// Letters that pass on as the tool's options of the same letter and meaning.
constexpr char SameLetters[] = "hpkmOq";

bool isLetter(QChar c, const char *set)
{
    return c.unicode() < 128 && c.unicode() != 0 && std::strchr(set, char(c.unicode())) != nullptr;
}

bool isOperation(QChar c)
{
    return c == QLatin1Char('c') || c == QLatin1Char('x') || c == QLatin1Char('t');
}

const QStringList LongOperations = {QStringLiteral("--create"), QStringLiteral("--extract"),
                                    QStringLiteral("--get"), QStringLiteral("--list")};

// Whether word, with its dash or without, is a bundle of tar letters naming an operation.
bool isOperationBundle(const QString &word, bool dashed)
{
    bool operation = false;
    for (qsizetype i = dashed ? 1 : 0; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (!isLetter(c, Letters))
            return false;
        operation = operation || isOperation(c);
        // After a dash, the rest of the word is the letter's value.
        if (dashed && isLetter(c, ValueLetters))
            break;
    }
    return operation;
}

// The command line being put together.
class Translation
{
public:
    explicit Translation(QString *error)
        : m_error(error)
    { }

    bool letter(QChar c, const std::function<bool(QString *)> &value)
    {
        if (isOperation(c))
            return setOperation(c);
        if (c == QLatin1Char('j')) {
            m_bzip2 = true;
            return true;
        }
        if (c == QLatin1Char('v')) {
            m_verbose = true;
            return true;
        }
        if (c == QLatin1Char('f') || c == QLatin1Char('C') || c == QLatin1Char('X')) {
            QString v;
            if (!value(&v)) {
                *m_error = tr("option -%1 needs a value").arg(c);
                return false;
            }
            if (c == QLatin1Char('f')) {
                m_archive = v;
                m_archiveGiven = true;
            } else {
                m_items << QStringLiteral("-") + c << v;
            }
            return true;
        }
        if (c == QLatin1Char('z') || c == QLatin1Char('J') || c == QLatin1Char('Z')
            || c == QLatin1Char('a')) {
            *m_error = tr("option -%1 is not supported: tovcomp packs and unpacks bzip2 and "
                          "plain tar only")
                               .arg(c);
            return false;
        }
        if (isLetter(c, SameLetters)) {
            m_items << QStringLiteral("-") + c;
            return true;
        }
        *m_error = tr("unknown option -%1").arg(c);
        return false;
    }

    bool setOperation(QChar c)
    {
        if (!m_operation.isNull() && m_operation != c) {
            *m_error = tr("-%1 and -%2 exclude each other").arg(m_operation).arg(c);
            return false;
        }
        m_operation = c;
        return true;
    }

    void item(const QString &argument) { m_items << argument; }

    QStringList result() const
    {
        QStringList line;
        const QString archive = m_archiveGiven ? m_archive : QStringLiteral("-");
        if (m_operation == QLatin1Char('c')) {
            // As tar: compressed only when asked to, whatever the archive's name.
            line << QStringLiteral("pack") << QStringLiteral("-o") << archive
                 << (m_bzip2 ? QStringLiteral("--bzip2") : QStringLiteral("--no-compress"));
            if (m_verbose)
                line << QStringLiteral("-v");
            return line + m_items;
        }
        line << (m_operation == QLatin1Char('x') ? QStringLiteral("unpack") : QStringLiteral("list"));
        // The archive first of the operands; a name that would read as an option is kept a name.
        line << (archive.startsWith(QLatin1Char('-')) && archive != QLatin1String("-")
                         ? QStringLiteral("./") + archive
                         : archive);
        if (m_verbose)
            line << (m_operation == QLatin1Char('t') ? QStringLiteral("-l") : QStringLiteral("-v"));
        return line + m_items;
    }

private:
    QString *const m_error;
    QChar m_operation;
    QString m_archive;
    bool m_archiveGiven = false;
    bool m_verbose = false;
    bool m_bzip2 = false;
    QStringList m_items;
};

} // namespace

bool isTarStyle(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString &first = arguments.first();
    if (LongOperations.contains(first))
        return true;
    if (first.startsWith(QLatin1String("--")))
        return false;
    if (first.startsWith(QLatin1Char('-')))
        return isOperationBundle(first, true);
    // "pack" is made of tar's letters too.
    if (first == QLatin1String("pack") || first == QLatin1String("unpack")
        || first == QLatin1String("list"))
        return false;
    return isOperationBundle(first, false);
}

bool fromTarStyle(const QStringList &arguments, const QStringList &longWithValue,
                  QStringList *translated, QString *error)
{
    Translation line(error);
    qsizetype next = 0;
    // The first word without a dash: each letter that takes a value takes the next argument.
    if (!arguments.isEmpty() && !arguments.first().startsWith(QLatin1Char('-'))) {
        const QString first = arguments.first();
        next = 1;
        for (const QChar c : first) {
            const bool ok = line.letter(c, [&](QString *value) {
                if (next >= arguments.size())
                    return false;
                *value = arguments.at(next++);
                return true;
            });
            if (!ok)
                return false;
        }
    }
    bool optionsEnded = false;
    for (qsizetype i = next; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (optionsEnded || argument == QLatin1String("-")
            || !argument.startsWith(QLatin1Char('-'))) {
            line.item(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
            line.item(argument);
        } else if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            if (LongOperations.contains(QStringLiteral("--") + name) && equals < 0) {
                if (!line.setOperation(name == QLatin1String("create") ? QLatin1Char('c')
                                               : name == QLatin1String("list") ? QLatin1Char('t')
                                                                               : QLatin1Char('x')))
                    return false;
            } else if (name == QLatin1String("bzip2") && equals < 0) {
                line.letter(QLatin1Char('j'), {});
            } else if (name == QLatin1String("file")) {
                const bool ok = line.letter(QLatin1Char('f'), [&](QString *value) {
                    if (equals >= 0)
                        *value = argument.mid(equals + 1);
                    else if (i + 1 < arguments.size())
                        *value = arguments.at(++i);
                    else
                        return false;
                    return true;
                });
                if (!ok)
                    return false;
            } else {
                line.item(argument);
                if (equals < 0 && longWithValue.contains(name) && i + 1 < arguments.size())
                    line.item(arguments.at(++i));
            }
        } else {
            for (qsizetype pos = 1; pos < argument.size(); ++pos) {
                const QChar c = argument.at(pos);
                bool tookRest = false;
                const bool ok = line.letter(c, [&](QString *value) {
                    if (pos + 1 < argument.size()) {
                        *value = argument.mid(pos + 1);
                        tookRest = true;
                    } else if (i + 1 < arguments.size()) {
                        *value = arguments.at(++i);
                    } else {
                        return false;
                    }
                    return true;
                });
                if (!ok)
                    return false;
                if (tookRest)
                    break;
            }
        }
    }
    *translated = line.result();
    return true;
}

} // namespace TOV::Tool
