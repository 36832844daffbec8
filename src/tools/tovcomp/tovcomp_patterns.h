// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_PATTERNS_H
#define TOOLS_TOVCOMP_TOVCOMP_PATTERNS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TOV::Tool {

/*!
    Exclusion patterns as the archive library matches them (Compress::setExcludePatterns()):
    a shell pattern excludes a name when it matches the whole name, or a tail of it that starts
    after a '/', each up to a '/' too. pack matches in its own walk, so that it never enters an
    excluded folder and the library's entry numbers stay those of the walk: the two must agree.
*/
class ExcludePatterns
{
public:
    explicit ExcludePatterns(const QStringList &patterns);

    bool isEmpty() const { return m_patterns.isEmpty(); }
    //! Whether \a name, as the archive names it, is left out.
    bool excludes(const QByteArray &name) const;

private:
    QList<QByteArray> m_patterns;
};

//! The names GNU tar's --exclude-vcs leaves out: the folders and files of version control.
QStringList versionControlPatterns();

/*!
    Reads the patterns of \a fileName, one a line as written (empty lines skipped, blanks
    kept), into \a patterns. False, with the reason in \a error, when the file cannot be read.
*/
bool readPatternFile(const QString &fileName, QStringList *patterns, QString *error);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_PATTERNS_H
