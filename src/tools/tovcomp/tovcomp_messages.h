// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_MESSAGES_H
#define TOOLS_TOVCOMP_TOVCOMP_MESSAGES_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <tovcompression/tovcomp_failure.h>

namespace TOV::Tool {

//! How a byte that is no part of a valid UTF-8 character is shown.
enum class ByteStyle {
    Octal, //!< \351, as tar -t shows it
    Hex //!< \xe9
};

//! The longest name the library stores in an archive, long-name entries included.
constexpr int LongestArchiveName = 512;

//! Whether \a bytes are valid UTF-8 throughout (no overlong forms, surrogates or bytes above U+10FFFF).
bool isUtf8(const QByteArray &bytes);

/*!
    A name's bytes as one printable line, as tar -t shows names: valid UTF-8 as it is, a
    backslash doubled, \\a \\b \\t \\n \\v \\f \\r for those control characters, every other
    control character and every byte that is not UTF-8 escaped in \a style; in a locale that
    is not UTF-8 (takeCharacterSetFromLocale()) every byte outside ASCII too.
*/
QString printableName(const QByteArray &bytes, ByteStyle style);
/*!
    \a text with its control characters escaped as printableName() does, in octal, and the
    archive library's \\xNN spelling of bytes that are not UTF-8 shown as those bytes would be;
    backslashes stay.
*/
QString printableText(const QString &text);
/*!
    Reads from the user's locale whether the terminal shows more than ASCII; to be called
    before QCoreApplication, which makes the C locale's character set UTF-8 for itself.
*/
void takeCharacterSetFromLocale();

/*!
    \a relative below \a directory, spelt as the user typed \a directory: nothing before
    \a relative for an empty one (the current directory), no doubled '/'.
*/
QString joinedPath(const QString &directory, const QString &relative);

//! What a failure of the archive library is about, in the user's words.
struct FailureContext
{
    enum Direction { Packing, Reading };
    Direction direction = Reading;
    //! The archive: its name as typed, "standard input" or "standard output".
    QString archive;
    //! The folder the library's paths start with, and the same folder as the user typed it.
    QString libraryFolder;
    QString typedFolder;
    //! Packing: the entry being read when the job failed, as the user names it.
    QString currentEntry;
    //! Packing: why writing the archive failed, when its device knows; empty otherwise.
    QString archiveWriteError;
    //! Adds the library's own text in parentheses where the message leaves it out.
    bool verbose = false;
};

/*!
    The message for the library's \a failure: what failed and why, with paths as the user
    typed them. A failure of a kind the tool has no words for is passed on in the library's.
*/
QString failureMessage(const Failure &failure, const FailureContext &context);

//! Why the library left an entry out, in the words pack uses.
QString skippedReason(const Failure &failure);

/*!
    Why the file \a path cannot be made or replaced, in the system's words, found by looking
    at it and its folder; \a fallback when nothing there explains it.
*/
QString creationProblem(const QString &path, const QString &fallback);

//! "1 entry" or "N entries", for sentences.
QString entryCount(qint64 count);
//! The system's text for the errno value \a error.
QString errnoText(int error);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_MESSAGES_H
