// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_namefilter_p.h"

#include <fnmatch.h>

namespace TOV {

namespace {

// FNM_LEADING_DIR: the pattern may match a leading part of the name that ends before a '/',
// which is how a folder's name takes what lies below it.
bool matches(const QByteArray &pattern, const char *name)
{
    return ::fnmatch(pattern.constData(), name, FNM_LEADING_DIR) == 0;
}

bool isBelowOrSame(const QByteArray &name, const QByteArray &folder)
{
    if (!name.startsWith(folder))
        return false;
    return name.size() == folder.size() || folder.isEmpty() || name.at(folder.size()) == '/';
}

} // namespace

NameFilter::NameFilter(const QStringList &selection, bool wildcards,
                       const QStringList &excludePatterns)
    : m_wildcards(wildcards)
{
    for (const QString &given : selection) {
        if (given.isEmpty())
            continue;
        m_selection.append({given, normalized(given.toUtf8()), false});
    }
    for (const QString &pattern : excludePatterns) {
        if (!pattern.isEmpty())
            m_excludes.append(normalized(pattern.toUtf8()));
    }
}

QByteArray NameFilter::normalized(const QByteArray &name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (end - begin >= 2 && name.at(begin) == '.' && name.at(begin + 1) == '/') {
        begin += 2;
        while (begin < end && name.at(begin) == '/')
            ++begin;
    }
    while (end - begin > 1 && name.at(end - 1) == '/')
        --end;
    // "." is "./" without its slash: the top of the archive, as "./" leaves it.
    if (end - begin == 1 && name.at(begin) == '.')
        return QByteArray();
    return name.mid(begin, end - begin);
}

bool NameFilter::excludes(const QByteArray &name) const
{
    if (m_excludes.isEmpty())
        return false;
    const QByteArray subject = normalized(name);
    for (const QByteArray &pattern : m_excludes) {
        // A pattern that starts with '*' matches every tail of a name it matches at all, so
        // one try does; others try each tail that starts after a '/'.
        if (matches(pattern, subject.constData()))
            return true;
        if (pattern.startsWith('*'))
            continue;
        for (qsizetype i = subject.indexOf('/'); i >= 0; i = subject.indexOf('/', i + 1)) {
            if (matches(pattern, subject.constData() + i + 1))
                return true;
        }
    }
    return false;
}

bool NameFilter::selects(const QByteArray &name)
{
    if (m_selection.isEmpty())
        return true;
    const QByteArray subject = normalized(name);
    bool taken = false;
    for (Selected &selected : m_selection) {
        // An empty pattern is the top ("." or "./"), above every name.
        const bool hit = m_wildcards && !selected.pattern.isEmpty()
                ? matches(selected.pattern, subject.constData())
                : isBelowOrSame(subject, selected.pattern);
        if (hit) {
            selected.used = true;
            taken = true;
        }
    }
    return taken;
}

QStringList NameFilter::unmatched() const
{
    QStringList names;
    for (const Selected &selected : m_selection) {
        if (!selected.used)
            names.append(selected.given);
    }
    return names;
}

} // namespace TOV
