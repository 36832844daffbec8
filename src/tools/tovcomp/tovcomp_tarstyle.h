// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_TARSTYLE_H
#define TOOLS_TOVCOMP_TOVCOMP_TARSTYLE_H

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TOV::Tool {

/*!
    Whether \a arguments (without the program's name) are written as for tar: the first a
    word of tar's letters that holds one of c, x and t, with a dash (-cjf) or without (cjf),
    or one of --create, --extract, --get and --list.
*/
bool isTarStyle(const QStringList &arguments);

/*!
    The tool's own command line for the tar-style \a arguments: c is pack, x unpack, t list
    (with v, list -l); f names the archive (- or none: the standard streams); j is bzip2,
    which every archive is; v, C, X, h, p, k, m and O are the tool's options of those letters,
    in their places. Letters bundle as GNU tar takes them: after a dash a letter that takes a
    value takes the rest of the word or else the next argument; in the first word without a
    dash each such letter takes the next argument in turn. Long options are the tool's, and
    --file, --create, --extract, --get, --list and --bzip2 are taken as those letters.
    \a longWithValue names the tool's long options that take a value. Returns false with
    \a error set when the line cannot be read.
*/
bool fromTarStyle(const QStringList &arguments, const QStringList &longWithValue,
                  QStringList *translated, QString *error);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_TARSTYLE_H
