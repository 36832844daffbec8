// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_packpaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace TOV::Tool {

namespace {

// The folder -C value leads to from folder: cumulative, as tar's chdir.
QString changedFolder(const QString &folder, const QString &value)
{
    if (folder.isEmpty() || QDir::isAbsolutePath(value))
        return value;
    return folder.endsWith(QLatin1Char('/')) ? folder + value : folder + QLatin1Char('/') + value;
}

} // namespace

QList<PackPath> packOperands(const QStringList &arguments, const OptionNames &names,
                             bool *folderGiven)
{
    QList<PackPath> paths;
    QString folder;
    bool commandSeen = false;
    bool optionsEnded = false;
    *folderGiven = false;
    const auto operand = [&](const QString &argument) {
        if (commandSeen)
            paths.append({folder, argument});
        commandSeen = true;
    };
    const auto option = [&](const QString &name, const QString &value) {
        if (names.directory.contains(name)) {
            folder = changedFolder(folder, value);
            *folderGiven = true;
        }
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (optionsEnded || argument == QLatin1String("-") || !argument.startsWith(QLatin1Char('-'))) {
            operand(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            if (equals >= 0)
                option(name, argument.mid(equals + 1));
            else if (names.withValue.contains(name) && i + 1 < arguments.size())
                option(name, arguments.at(++i));
        } else {
            for (qsizetype pos = 1; pos < argument.size(); ++pos) {
                const QString letter = argument.mid(pos, 1);
                if (!names.withValue.contains(letter))
                    continue;
                if (pos + 1 < argument.size())
                    option(letter, argument.mid(pos + 1));
                else if (i + 1 < arguments.size())
                    option(letter, arguments.at(++i));
                break;
            }
        }
    }
    return paths;
}

QByteArray memberName(const QString &typed, QString *removed)
{
    QByteArray name = QFile::encodeName(typed);
    while (name.contains("//"))
        name.replace("//", "/");
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    // What tar takes off: the leading '/', then all up to the last ".." component.
    qsizetype cut = 0;
    while (cut < name.size() && name.at(cut) == '/')
        ++cut;
    for (qsizetype start = cut; start < name.size();) {
        qsizetype end = name.indexOf('/', start);
        if (end < 0)
            end = name.size();
        if (name.mid(start, end - start) == "..")
            cut = end < name.size() ? end + 1 : end;
        start = end + 1;
    }
    *removed = QFile::decodeName(name.left(cut));
    name.remove(0, cut);
    return name.isEmpty() ? QByteArray(".") : name;
}

} // namespace TOV::Tool
