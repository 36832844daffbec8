// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_PACKPATHS_H
#define TOOLS_TOVCOMP_TOVCOMP_PACKPATHS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TOV::Tool {

//! A path given to pack, with the folder the -C options before it lead to.
struct PackPath
{
    //! Where path is taken from: empty for the current directory.
    QString folder;
    //! As typed.
    QString path;
};

//! What the command line's options are, for reading it in order.
struct OptionNames
{
    //! Letters and long names of the options that take a value.
    QStringList withValue;
    //! The names of the option that changes the folder (-C, --directory).
    QStringList directory;
};

/*!
    The paths of a pack command line \a arguments (without the program's name), each with the
    folder that the -C options before it lead to: as tar, a relative one is taken in the
    folder of the one before. The command's name is the first operand, and is not returned.
    Reads the line as QCommandLineParser does: "--" ends the options, and a letter that takes
    a value takes the rest of its word or the next one. \a folderGiven tells whether a -C was
    given at all.
*/
QList<PackPath> packOperands(const QStringList &arguments, const OptionNames &names,
                             bool *folderGiven);

/*!
    The name tar gives the entry of the path \a typed: without a trailing '/', doubled '/'
    made single, and without what would lead outside the folder it is unpacked into: leading
    '/' and everything up to a ".." component, which goes to \a removed (empty when nothing
    was taken off). "." when nothing is left.
*/
QByteArray memberName(const QString &typed, QString *removed);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_PACKPATHS_H
