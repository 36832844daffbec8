// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_archivesettings.h"

#include "tovcomp_console.h"
#include "tovcomp_messages.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

namespace TOV::Tool {

void applyArchiveSettings(Compress &compress, const ArchiveSettings &settings)
{
    compress.setCompression(settings.compression);
    compress.setCompressionLevel(settings.level);
    compress.setLibbz2Writer(settings.libbz2Writer);
    compress.setEntryTime(settings.time, settings.timeRule);
    compress.setEntryOwner(settings.ownerName, settings.ownerId);
    compress.setEntryGroup(settings.groupName, settings.groupId);
    compress.setEntryModeChange(settings.modeClear, settings.modeSet);
    compress.setNumericOwner(settings.numericOwner);
}

bool namesPlainArchive(const QString &output)
{
    return output != QLatin1String("-") && output.endsWith(QLatin1String(".tar"));
}

namespace {

// "@SECONDS", with a sign and a fraction as date(1) takes them.
bool parseEpochSeconds(const QString &value, qint64 *seconds)
{
    static const QRegularExpression Epoch(QStringLiteral("^@([+-]?\\d{1,18}(?:[.,]\\d*)?)$"));
    const QRegularExpressionMatch match = Epoch.match(value);
    if (!match.hasMatch())
        return false;
    QString number = match.captured(1);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    bool ok = false;
    qint64 whole = number.left(point).toLongLong(&ok);
    if (!ok)
        return false;
    // Cut towards the past, as the whole seconds a tar header holds are read.
    const QString fraction = point < 0 ? QString() : number.mid(point + 1);
    const bool hasFraction = fraction.contains(QRegularExpression(QStringLiteral("[1-9]")));
    if (hasFraction && number.startsWith(QLatin1Char('-')))
        --whole;
    *seconds = whole;
    return true;
}

// An ISO 8601 date, with a time and a zone or without.
bool parseIsoDate(const QString &value, qint64 *seconds)
{
    static const QRegularExpression Iso(QStringLiteral(
            "^(\\d{4})-(\\d{2})-(\\d{2})"
            "(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?)?"
            " ?(?:([Zz]|UTC|GMT)|([+-])(\\d{2})(?::?(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = Iso.match(value.trimmed());
    if (!match.hasMatch())
        return false;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    QDateTime moment;
    if (!match.captured(7).isEmpty()) {
        moment = QDateTime(date, time, Qt::UTC);
    } else if (!match.captured(8).isEmpty()) {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return false;
        const int offset = (hours * 3600 + minutes * 60)
                * (match.captured(8) == QLatin1String("-") ? -1 : 1);
        moment = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    } else {
        moment = QDateTime(date, time, Qt::LocalTime);
    }
    if (!moment.isValid())
        return false;
    *seconds = moment.toSecsSinceEpoch();
    return true;
}

} // namespace

bool parseTimeValue(const QString &value, qint64 *seconds, QString *problem, bool *fileProblem)
{
    *fileProblem = false;
    // As tar: what starts like a path is a file, whose time is taken.
    if (value.startsWith(QLatin1Char('/')) || value.startsWith(QLatin1Char('.'))) {
        struct stat status;
        if (::stat(QFile::encodeName(value).constData(), &status) != 0) {
            *fileProblem = true;
            *problem = tr("%1: cannot stat: %2").arg(printableText(value), errnoText(errno));
            return false;
        }
        *seconds = status.st_mtim.tv_sec;
        return true;
    }
    if (parseEpochSeconds(value, seconds) || parseIsoDate(value, seconds))
        return true;
    *problem = tr("--mtime needs @SECONDS, an ISO 8601 date such as 2024-05-01T12:00:00Z, or "
                  "a file name starting with / or ., not '%1'")
                       .arg(printableText(value));
    return false;
}

bool parseAccount(const QString &value, QString *name, qint64 *id)
{
    static const QRegularExpression Number(QStringLiteral("^\\d{1,10}$"));
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    QString number;
    if (colon >= 0) {
        *name = value.left(colon);
        number = value.mid(colon + 1);
    } else if (Number.match(value).hasMatch()) {
        name->clear();
        number = value;
    } else {
        *name = value;
        *id = -1;
        return !value.isEmpty();
    }
    if (!Number.match(number).hasMatch())
        return false;
    *id = number.toLongLong();
    return *id <= 4294967295LL;
}

namespace {

constexpr quint32 AllModeBits = 07777;

// The bits each class letter before an operator stands for, its set-id or sticky bit with it.
quint32 classBits(QChar c)
{
    switch (c.unicode()) {
    case 'u':
        return 04700;
    case 'g':
        return 02070;
    case 'o':
        return 01007;
    case 'a':
        return AllModeBits;
    default:
        return 0;
    }
}

quint32 permissionBits(QChar c)
{
    switch (c.unicode()) {
    case 'r':
        return 0444;
    case 'w':
        return 0222;
    case 'x':
        return 0111;
    case 's':
        return 06000;
    case 't':
        return 01000;
    default:
        return 0;
    }
}

} // namespace

bool parseModeChange(const QString &value, quint32 umask, quint32 *clearBits, quint32 *setBits,
                     QString *problem)
{
    const QString invalid = tr("--mode: invalid mode '%1'").arg(printableText(value));
    static const QRegularExpression Octal(QStringLiteral("^[0-7]+$"));
    if (Octal.match(value).hasMatch()) {
        bool ok = false;
        const uint bits = value.toUInt(&ok, 8);
        if (!ok || bits > AllModeBits) {
            *problem = invalid;
            return false;
        }
        *clearBits = AllModeBits;
        *setBits = bits;
        return true;
    }

    // Each operation takes off and adds bits; one after another, they still do no more.
    quint32 clear = 0;
    quint32 set = 0;
    const auto then = [&](quint32 nextClear, quint32 nextSet) {
        clear |= nextClear;
        set = (set & ~nextClear) | nextSet;
    };
    for (const QString &clause : value.split(QLatin1Char(','))) {
        qsizetype i = 0;
        quint32 who = 0;
        while (i < clause.size() && classBits(clause.at(i)) != 0)
            who |= classBits(clause.at(i++));
        if (i == clause.size()) {
            *problem = invalid;
            return false;
        }
        // Without a class, the umask keeps its bits from being given or taken.
        const quint32 affected = who != 0 ? who : AllModeBits;
        const quint32 allowed = who != 0 ? who : (AllModeBits & ~umask);
        while (i < clause.size()) {
            const QChar op = clause.at(i++);
            if (op != QLatin1Char('+') && op != QLatin1Char('-') && op != QLatin1Char('=')) {
                *problem = invalid;
                return false;
            }
            quint32 permissions = 0;
            for (; i < clause.size() && QStringLiteral("+-=").indexOf(clause.at(i)) < 0; ++i) {
                const QChar c = clause.at(i);
                if (c == QLatin1Char('X')) {
                    *problem = tr("--mode: X is not supported, as it depends on each entry; "
                                  "give x for all or an octal mode");
                    return false;
                }
                if (c == QLatin1Char('u') || c == QLatin1Char('g') || c == QLatin1Char('o')) {
                    *problem = tr("--mode: copying the bits of a class (%1) is not "
                                  "supported, as it depends on each entry")
                                       .arg(printableText(clause));
                    return false;
                }
                if (permissionBits(c) == 0) {
                    *problem = invalid;
                    return false;
                }
                permissions |= permissionBits(c);
            }
            const quint32 bits = permissions & allowed;
            if (op == QLatin1Char('+'))
                then(0, bits);
            else if (op == QLatin1Char('-'))
                then(bits, 0);
            else
                then(affected, bits);
        }
    }
    *clearBits = clear;
    *setBits = set;
    return true;
}

int readArchiveSettings(const QCommandLineParser &parser, const ArchiveOptions &names,
                        const QString &output, ArchiveSettings *settings, QString *problem)
{
    // The last level given counts, as for bzip2.
    QString level;
    for (const QString &name : parser.optionNames()) {
        if (name.size() == 1 && name.at(0) >= QLatin1Char('1') && name.at(0) <= QLatin1Char('9'))
            level = name;
    }
    if (parser.isSet(names.noCompress) && parser.isSet(names.bzip2)) {
        *problem = tr("--no-compress and --bzip2 exclude each other");
        return ExitUsage;
    }
    const bool plain = parser.isSet(names.noCompress)
            || (!parser.isSet(names.bzip2) && namesPlainArchive(output));
    if (plain && !level.isEmpty()) {
        *problem = parser.isSet(names.noCompress)
                ? tr("-%1 and --no-compress exclude each other").arg(level)
                : tr("-%1 is a bzip2 block size, and %2 is written as a plain tar archive; "
                     "add --bzip2 to compress it")
                          .arg(level, printableText(output));
        return ExitUsage;
    }
    settings->compression = plain ? Compress::NoCompression : Compress::Bzip2;
    if (!level.isEmpty())
        settings->level = level.toInt();
    settings->libbz2Writer = parser.isSet(names.libbz2);

    if (parser.isSet(names.sort) && parser.value(names.sort) != QLatin1String("name")) {
        *problem = tr("--sort takes name only, the order entries always have, not '%1'")
                           .arg(printableText(parser.value(names.sort)));
        return ExitUsage;
    }
    if (parser.isSet(names.clampMtime) && !parser.isSet(names.mtime)) {
        *problem = tr("--clamp-mtime needs a time given by --mtime");
        return ExitUsage;
    }
    if (parser.isSet(names.mtime)) {
        bool fileProblem = false;
        if (!parseTimeValue(parser.value(names.mtime), &settings->time, problem, &fileProblem))
            return fileProblem ? ExitFailure : ExitUsage;
        settings->timeRule = parser.isSet(names.clampMtime) ? Compress::ClampEntryTimes
                                                            : Compress::SetEntryTimes;
    }
    const std::pair<const QCommandLineOption &, bool> accounts[] = {{names.owner, true},
                                                                    {names.group, false}};
    for (const auto &[option, isOwner] : accounts) {
        if (!parser.isSet(option))
            continue;
        QString *name = isOwner ? &settings->ownerName : &settings->groupName;
        qint64 *id = isOwner ? &settings->ownerId : &settings->groupId;
        const QString value = parser.value(option);
        if (!parseAccount(value, name, id)) {
            *problem = tr("--%1 needs NAME, NAME:ID or ID (a number up to 4294967295), not '%2'")
                               .arg(option.names().first(), printableText(value));
            return ExitUsage;
        }
    }
    if (parser.isSet(names.mode)) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (!parseModeChange(parser.value(names.mode), quint32(mask), &settings->modeClear,
                             &settings->modeSet, problem))
            return ExitUsage;
    }
    settings->numericOwner = parser.isSet(names.numericOwner);
    return ExitSuccess;
}

} // namespace TOV::Tool
