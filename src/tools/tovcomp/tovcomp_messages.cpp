// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_messages.h"

#include "tovcomp_console.h"
#include "tovcomp_listing.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace TOV::Tool {

namespace {

constexpr unsigned char Backslash = '\\';
constexpr unsigned char Delete = 0x7f;
constexpr unsigned char FirstPrintable = 0x20;
constexpr unsigned char ContinuationMask = 0xc0;
constexpr unsigned char ContinuationBits = 0x80;
// The second byte of a two-byte character: 0xc2 0x80 to 0xc2 0x9f are the C1 controls.
constexpr unsigned char C1Lead = 0xc2;
constexpr unsigned char LastC1Second = 0x9f;
constexpr int OctalDigitBits = 3;
constexpr int OctalDigitMask = 7;
constexpr int NibbleBits = 4;
constexpr int NibbleMask = 0xf;

// Whether the user's locale shows only ASCII (LC_ALL=C and the like): every other byte is
// escaped then, as tar -t escapes it.
bool s_asciiOnly = false;

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xbf)
{
    return (byte & ContinuationMask) == ContinuationBits && byte >= low && byte <= high;
}

// The length of the valid UTF-8 character at i, or 0 when the byte there starts none
// (overlong forms, surrogates and code points above U+10FFFF are no characters).
int characterLength(const QByteArray &bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return k < bytes.size() ? uchar(bytes.at(k)) : 0; };
    const uchar lead = at(i);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return isContinuation(at(i + 1)) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const uchar low = lead == 0xe0 ? 0xa0 : 0x80;
        const uchar high = lead == 0xed ? 0x9f : 0xbf;
        return isContinuation(at(i + 1), low, high) && isContinuation(at(i + 2)) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const uchar low = lead == 0xf0 ? 0x90 : 0x80;
        const uchar high = lead == 0xf4 ? 0x8f : 0xbf;
        return isContinuation(at(i + 1), low, high) && isContinuation(at(i + 2))
                        && isContinuation(at(i + 3))
                ? 4
                : 0;
    }
    return 0;
}

void appendEscapedByte(QByteArray *out, uchar byte, ByteStyle style)
{
    static const char Digits[] = "0123456789abcdef";
    out->append('\\');
    if (style == ByteStyle::Hex) {
        out->append('x');
        out->append(Digits[byte >> NibbleBits]);
        out->append(Digits[byte & NibbleMask]);
        return;
    }
    out->append(Digits[(byte >> (2 * OctalDigitBits)) & OctalDigitMask]);
    out->append(Digits[(byte >> OctalDigitBits) & OctalDigitMask]);
    out->append(Digits[byte & OctalDigitMask]);
}

// The C escape of a control byte, or 0 when it has none.
char controlEscape(uchar byte)
{
    switch (byte) {
    case '\a':
        return 'a';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\v':
        return 'v';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

QString escaped(const QByteArray &bytes, ByteStyle style, bool doubleBackslash)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar byte = uchar(bytes.at(i));
        const int length = characterLength(bytes, i);
        if (length == 0) {
            appendEscapedByte(&out, byte, style);
            ++i;
        } else if (length > 1 && s_asciiOnly) {
            for (int k = 0; k < length; ++k)
                appendEscapedByte(&out, uchar(bytes.at(i + k)), style);
            i += length;
        } else if (length == 1 && (byte < FirstPrintable || byte == Delete)) {
            if (const char letter = controlEscape(byte)) {
                out.append('\\');
                out.append(letter);
            } else {
                appendEscapedByte(&out, byte, style);
            }
            ++i;
        } else if (length == 2 && byte == C1Lead && uchar(bytes.at(i + 1)) <= LastC1Second) {
            appendEscapedByte(&out, byte, style);
            appendEscapedByte(&out, uchar(bytes.at(i + 1)), style);
            i += 2;
        } else {
            if (byte == Backslash && doubleBackslash)
                out.append('\\');
            out.append(bytes.constData() + i, length);
            i += length;
        }
    }
    return QString::fromUtf8(out);
}

/*
    Why a folder could not be made at path, found by looking without touching: something
    else standing there, a part of the path that is no folder, or a parent the user may not
    write to. Empty when nothing explains it.
*/
QString folderProblem(const QString &path)
{
    QString current = path;
    struct stat status;
    for (bool first = true;; first = false) {
        const QByteArray encoded = QFile::encodeName(current);
        if (::lstat(encoded.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return errnoText(first ? EEXIST : ENOTDIR);
            if (first)
                return QString();
            if (::faccessat(AT_FDCWD, encoded.constData(), W_OK | X_OK, AT_EACCESS) != 0)
                return errnoText(errno);
            return QString();
        }
        if (errno != ENOENT)
            return errnoText(errno);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return QString();
        current = parent;
    }
}

} // namespace

bool isUtf8(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = characterLength(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString printableName(const QByteArray &bytes, ByteStyle style)
{
    return escaped(bytes, style, true);
}

QString printableText(const QString &text)
{
    // The library spells bytes that are not UTF-8 as \xNN: shown as tar shows them.
    return escaped(storedBytes(text), ByteStyle::Octal, false);
}

void takeCharacterSetFromLocale()
{
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    s_asciiOnly = !codeset
            || (::strcasecmp(codeset, "UTF-8") != 0 && ::strcasecmp(codeset, "utf8") != 0);
}

QString joinedPath(const QString &directory, const QString &relative)
{
    if (directory.isEmpty())
        return relative;
    if (relative.isEmpty())
        return directory;
    return directory.endsWith(QLatin1Char('/')) ? directory + relative
                                                : directory + QLatin1Char('/') + relative;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString creationProblem(const QString &path, const QString &fallback)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status;
    if (::stat(encoded.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return errnoText(EISDIR);
        if (::faccessat(AT_FDCWD, encoded.constData(), W_OK, AT_EACCESS) != 0)
            return errnoText(errno);
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (::stat(folder.constData(), &status) != 0)
        return errnoText(errno);
    if (!S_ISDIR(status.st_mode))
        return errnoText(ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return errnoText(errno);
    return fallback;
}

QString typeFlagName(int typeFlag)
{
    switch (typeFlag) {
    case '3':
        return tr("character device");
    case '4':
        return tr("block device");
    case '6':
        return tr("named pipe");
    default:
        return printableName(QByteArray(1, char(typeFlag)), ByteStyle::Octal);
    }
}

QString skippedReason(const Failure &failure)
{
    if (failure.kind != Failure::UnsupportedEntry || failure.typeFlag == 0)
        return printableText(failure.text);
    return tr("%1; not unpacked").arg(typeFlagName(failure.typeFlag));
}

QString entryCount(qint64 count)
{
    return count == 1 ? tr("1 entry") : tr("%1 entries").arg(count);
}

QString failureMessage(const Failure &failure, const FailureContext &context)
{
    const bool reading = context.direction == FailureContext::Reading;
    const QString withDetail =
            context.verbose ? QStringLiteral(" (%1)").arg(printableText(failure.text)) : QString();
    // A path of the library's spelt as the user typed its folder.
    const auto userPath = [&](const QString &path) {
        const QString &folder = context.libraryFolder;
        if (!folder.isEmpty() && path == folder)
            return printableText(context.typedFolder.isEmpty() ? QStringLiteral(".")
                                                               : context.typedFolder);
        if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'))) {
            QString rest = path.mid(folder.size() + 1);
            while (rest.startsWith(QLatin1Char('/')))
                rest.remove(0, 1);
            return printableText(joinedPath(context.typedFolder, rest));
        }
        return printableText(path);
    };
    // The system's words when it gave a number, else the library's short reason.
    const QString why = failure.systemError != 0 ? errnoText(failure.systemError)
                                                 : printableText(failure.reason);
    const QString archive = printableText(context.archive);
    const QString path = userPath(failure.path);
    const QString entry = printableText(failure.entry);
    // Packing: the file being read, as the user names it.
    const QString packed = !context.currentEntry.isEmpty() ? printableText(context.currentEntry)
            : !failure.path.isEmpty()                      ? path
                                                           : entry;

    switch (failure.kind) {
    case Failure::None:
    case Failure::Aborted:
        return printableText(failure.text);
    case Failure::OutOfMemory:
        return tr("out of memory");
    case Failure::NotBzip2:
        // The library names another compressor it recognised as "gzip-compressed" and so on.
        if (failure.reason.endsWith(QLatin1String("-compressed")))
            return tr("%1: %2; tovcomp reads bzip2 and plain tar")
                           .arg(archive, printableText(failure.reason))
                    + withDetail;
        return tr("%1: not a bzip2 archive").arg(archive) + withDetail;
    case Failure::NotTar:
        return tr("%1: not a tar archive").arg(archive) + withDetail;
    case Failure::DamagedArchive:
        if (failure.offset >= 0)
            return tr("%1: archive is damaged at byte %2").arg(archive).arg(failure.offset)
                    + withDetail;
        if (!failure.reason.isEmpty())
            return tr("%1: archive is damaged or cut short (%2)").arg(archive, why);
        return tr("%1: archive is damaged or cut short").arg(archive) + withDetail;
    case Failure::ReadError:
        if (failure.operation == Failure::ReadingArchive)
            return tr("%1: cannot read: %2").arg(archive, why);
        break;
    case Failure::WriteError:
        if (failure.operation != Failure::WritingArchive)
            break;
        if (!context.archiveWriteError.isEmpty())
            return tr("%1: %2").arg(archive, context.archiveWriteError) + withDetail;
        if (!why.isEmpty())
            return tr("%1: %2").arg(archive, why);
        return tr("%1: write error").arg(archive) + withDetail;
    case Failure::Internal:
        if (failure.operation == Failure::WritingArchive && !failure.reason.isEmpty())
            return tr("%1: cannot compress (%2)").arg(archive, why);
        break;
    case Failure::UnsafeName:
        return tr("%1: %2 would be unpacked outside the target folder").arg(archive, entry);
    case Failure::LinkOutside:
        return tr("%1: hard link %2 to %3 leads outside the target folder")
                .arg(archive, entry, printableText(failure.linkTarget));
    case Failure::LinkTargetMissing:
        return tr("%1: hard link to %2, which was not unpacked before it")
                .arg(entry, printableText(failure.linkTarget));
    case Failure::ThroughLink:
        return tr("%1: not unpacked through the symbolic link %2").arg(entry, path);
    case Failure::UnsupportedEntry:
        if (!reading)
            return tr("%1: no longer a file or folder").arg(path);
        return tr("%1: holds an entry of a type tovcomp cannot unpack (%2)")
                .arg(archive, typeFlagName(failure.typeFlag));
    case Failure::FileChanged:
        return tr("%1: file shrank while being read").arg(packed) + withDetail;
    case Failure::TooLong:
        if (!reading && failure.operation == Failure::WritingArchive && failure.linkTarget.isEmpty())
            return tr("%1: name longer than %2 bytes in the archive").arg(packed).arg(LongestArchiveName);
        if (reading && failure.path.isEmpty())
            return tr("%1: cannot unpack: %2").arg(entry, why);
        break;
    case Failure::NotFound:
        // A name given to select members, as tar words it.
        if (reading && failure.operation == Failure::ReadingArchive)
            return tr("%1: Not found in archive").arg(entry);
        break;
    case Failure::TooLarge:
        if (!reading && failure.operation == Failure::WritingArchive)
            return tr("%1: file too large for the archive").arg(packed);
        break;
    default:
        break;
    }

    // Failures on the disk, by what was being done.
    switch (failure.operation) {
    case Failure::OpeningFile:
        if (failure.kind == Failure::NotFound)
            return tr("%1: file removed before it was read").arg(path);
        return why.isEmpty() ? tr("%1: cannot open").arg(path)
                             : tr("%1: cannot open: %2").arg(path, why);
    case Failure::CreatingFile:
        return tr("%1: cannot create: %2").arg(path, why);
    case Failure::WritingFile:
        return tr("%1: %2").arg(path, why);
    case Failure::CreatingFolder: {
        const QString folderWhy = why.isEmpty() ? folderProblem(failure.path) : why;
        return folderWhy.isEmpty() ? tr("%1: cannot create folder").arg(path)
                                   : tr("%1: cannot create folder: %2").arg(path, folderWhy);
    }
    case Failure::CreatingLink:
        return tr("%1: cannot create link: %2").arg(path, why);
    case Failure::RestoringMetadata: {
        const QString shown = printableText(
                joinedPath(context.typedFolder, QDir::cleanPath(failure.entry)));
        const QString message = tr("%1: cannot restore mode, time or owner: %2").arg(shown, why);
        return failure.moreEntries > 0
                ? tr("%1 (and %2 more)").arg(message, entryCount(failure.moreEntries))
                : message;
    }
    default:
        break;
    }
    return printableText(failure.text);
}

} // namespace TOV::Tool
