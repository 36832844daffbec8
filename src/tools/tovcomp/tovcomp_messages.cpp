// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_messages.h"

#include "tovcomp_console.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Why a file could not be opened for reading, asked again of the system.
QString openProblem(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errnoText(errno);
    ::close(fd);
    return QString();
}

// The library's words for tar data it cannot read.
bool isTarReadingProblem(const QString &text)
{
    static const QRegularExpression Problems(
            QStringLiteral("^(Error reading from QIODevice! needed: \\d+, got: \\d+"
                           "|The archive is not supported|Checksum does not match.*"
                           "|Invalid size field in the header of .*|Unexpected end of inputstream"
                           "|Could not read \\d+ bytes from QIODevice|Long name of \\d+ bytes is "
                           "not supported.*)$"));
    return Problems.match(text).hasMatch();
}

} // namespace

QString printableName(const QByteArray &bytes, ByteStyle style)
{
    return escaped(bytes, style, true);
}

QString printableText(const QString &text)
{
    return escaped(text.toUtf8(), ByteStyle::Hex, false);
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

QString skippedReason(const QString &reason)
{
    static const QRegularExpression Kind(
            QStringLiteral("^(character device|block device|FIFO), not unpacked$"));
    const QRegularExpressionMatch match = Kind.match(reason);
    if (!match.hasMatch())
        return printableText(reason);
    const QString kind = match.captured(1) == QLatin1String("FIFO") ? tr("named pipe")
            : match.captured(1) == QLatin1String("block device")    ? tr("block device")
                                                                    : tr("character device");
    return tr("%1; not unpacked").arg(kind);
}

QString entryCount(qint64 count)
{
    return count == 1 ? tr("1 entry") : tr("%1 entries").arg(count);
}

QString failureMessage(const QString &text, const FailureContext &context)
{
    const bool reading = context.direction == FailureContext::Reading;
    const QString withDetail =
            context.verbose ? QStringLiteral(" (%1)").arg(printableText(text)) : QString();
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
    QRegularExpressionMatch match;
    const auto matches = [&](const char *pattern) {
        match = QRegularExpression(QLatin1String(pattern)).match(text);
        return match.hasMatch();
    };
    const QString archive = printableText(context.archive);

    // The bzip2 stream.
    if (matches("^Error executing BZ2_bzCompress: (.*)$")) {
        if (!reading)
            return tr("%1: cannot compress (%2)").arg(archive, match.captured(1));
        if (match.captured(1) == QLatin1String("Not a bzip2 file"))
            return tr("%1: not a bzip2 archive").arg(archive) + withDetail;
        return tr("%1: archive is damaged or cut short (%2)").arg(archive, match.captured(1));
    }
    if (matches("^Error reading from QIODevice \\((.*)\\)$"))
        return tr("%1: cannot read: %2").arg(archive, match.captured(1));

    if (reading) {
        // The tar stream inside a sound bzip2 stream.
        if (matches("^Damaged header at byte (\\d+) "))
            return tr("%1: archive is damaged at byte %2").arg(archive, match.captured(1))
                    + withDetail;
        if (isTarReadingProblem(text)) {
            return (context.entriesRead == 0
                            ? tr("%1: not a tar archive").arg(archive)
                            : tr("%1: archive is damaged or cut short").arg(archive))
                    + withDetail;
        }
        if (matches("^Unsupported fileType (-?\\d+)$")) {
            return tr("%1: holds an entry of a type tovcomp cannot unpack (%2)")
                    .arg(archive,
                         printableName(QByteArray(1, char(match.captured(1).toInt())),
                                       ByteStyle::Octal));
        }
        // Unpacking onto the disk.
        if (matches("^Error opening (.*) for writing \\((.*)\\)$"))
            return tr("%1: cannot create: %2").arg(userPath(match.captured(1)), match.captured(2));
        if (matches("^Error writing (.*) \\((.*)\\)$"))
            return tr("%1: %2").arg(userPath(match.captured(1)), match.captured(2));
        if (matches("^Error creating directory (.*?)(?: \\((.*)\\))?$")) {
            const QString why =
                    match.hasCaptured(2) ? match.captured(2) : folderProblem(match.captured(1));
            const QString path = userPath(match.captured(1));
            return why.isEmpty() ? tr("%1: cannot create folder").arg(path)
                                 : tr("%1: cannot create folder: %2").arg(path, why);
        }
        if (matches("^Error creating link (.*) \\((.*)\\)$"))
            return tr("%1: cannot create link: %2")
                    .arg(userPath(match.captured(1)), match.captured(2));
        if (matches("^Cannot unpack (.*) through the symbolic link (.*)$")) {
            return tr("%1: not unpacked through the symbolic link %2")
                    .arg(printableText(match.captured(1)), userPath(match.captured(2)));
        }
        // A name longer than the system takes as a path.
        if (matches("^Cannot unpack (.*) \\(([^()]*)\\)$")) {
            return tr("%1: cannot unpack: %2")
                    .arg(printableText(match.captured(1)), match.captured(2));
        }
        if (matches("^Entry (.*) would be unpacked outside the target directory$")) {
            return tr("%1: %2 would be unpacked outside the target folder")
                    .arg(archive, printableText(match.captured(1)));
        }
        if (matches("^Hard link (.*) to (.*) would lead outside the target directory$")) {
            return tr("%1: hard link %2 to %3 leads outside the target folder")
                    .arg(archive, printableText(match.captured(1)),
                         printableText(match.captured(2)));
        }
        if (matches("^Hard link (.*) names (.*), which was not unpacked before it$")) {
            return tr("%1: hard link to %2, which was not unpacked before it")
                    .arg(printableText(match.captured(1)), printableText(match.captured(2)));
        }
        // Modes, times and owners are applied after the data; the job fails at its end.
        if (matches("^Cannot restore the metadata of (.*?) \\(([^()]*)\\)"
                    "(?:, and (\\d+) more entries whose metadata could not be restored)?$")) {
            const QString path = printableText(
                    joinedPath(context.typedFolder, QDir::cleanPath(match.captured(1))));
            const QString message =
                    tr("%1: cannot restore mode, time or owner: %2").arg(path, match.captured(2));
            return match.hasCaptured(3)
                    ? tr("%1 (and %2 more)")
                              .arg(message, entryCount(match.captured(3).toLongLong()))
                    : message;
        }
        return printableText(text);
    }

    // Packing: reading the files, writing the archive.
    const QString entry = printableText(context.currentEntry);
    if (matches("^Could not read \\d+ bytes from QIODevice$") && !entry.isEmpty())
        return tr("%1: file shrank while being read").arg(entry) + withDetail;
    if (matches("^File (.*) does not exist$"))
        return tr("%1: file removed before it was read").arg(userPath(match.captured(1)));
    if (matches("^(.*) isn't a directory or a regular file$"))
        return tr("%1: no longer a file or folder").arg(userPath(match.captured(1)));
    if (matches("^Error opening (.*) for reading$")) {
        const QString why = openProblem(match.captured(1));
        const QString path = userPath(match.captured(1));
        return why.isEmpty() ? tr("%1: cannot open").arg(path)
                             : tr("%1: cannot open: %2").arg(path, why);
    }
    if (matches("^Can't handle filenames with more then (\\d+) bytes$") && !entry.isEmpty()) {
        return tr("%1: name longer than %2 bytes in the archive").arg(entry, match.captured(1));
    }
    if (matches("^Can't add .*: size .* does not fit into a tar header$") && !entry.isEmpty())
        return tr("%1: file too large for the archive").arg(entry);
    if (!context.archiveWriteError.isEmpty())
        return tr("%1: %2").arg(archive, context.archiveWriteError) + withDetail;
    if (matches("^Error writing (.*) \\((.*)\\)$"))
        return tr("%1: %2").arg(archive, match.captured(2));
    if (matches("^Error writing to QIODevice$") || matches("^Could not write \\d+ bytes to "))
        return tr("%1: write error").arg(archive) + withDetail;
    if (matches("^Out of memory$"))
        return tr("out of memory");
    return printableText(text);
}

} // namespace TOV::Tool
