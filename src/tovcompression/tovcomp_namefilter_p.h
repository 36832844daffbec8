// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_NAMEFILTER_P_H
#define TOVCOMPRESSION_TOVCOMP_NAMEFILTER_P_H

// Which entries a job takes, by tar's rules for member names and exclusion patterns. Names are
// matched as bytes, as they are stored; patterns are taken as UTF-8.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QStringList>

namespace TOV {

class NameFilter
{
public:
    NameFilter(const QStringList &selection, bool wildcards, const QStringList &excludePatterns);

    //! Whether every name passes: no selection and no exclusion.
    bool passesAll() const { return m_selection.isEmpty() && m_excludes.isEmpty(); }
    //! Whether the filter has a selection, whose unmatched names fail a job.
    bool hasSelection() const { return !m_selection.isEmpty(); }

    /*!
        Whether an exclusion pattern matches \a name, the whole of it or a part that starts
        after a '/', up to its end or up to a '/' (what lies below an excluded folder).
    */
    bool excludes(const QByteArray &name) const;
    /*!
        Whether the selection takes \a name: it is a selected name or lies below one, or
        (with wildcards) a pattern matches it or a folder above it. Every selection entry
        that takes it counts as used. True without a selection.
    */
    bool selects(const QByteArray &name);
    /*!
        Neither excluded nor left out by the selection. A selection entry that takes \a name
        counts as used even when an exclusion then leaves it out, as tar counts it found.
    */
    bool accepts(const QByteArray &name)
    {
        const bool selected = selects(name);
        return selected && !excludes(name);
    }
    //! The selection's names that took no name, as they were given.
    QStringList unmatched() const;

    /*!
        \a name without leading "./" and trailing '/', the form both sides are compared in;
        "." and "./" become empty, which lies above every name.
    */
    static QByteArray normalized(const QByteArray &name);

private:
    struct Selected
    {
        QString given;
        QByteArray pattern;
        bool used = false;
    };
    QList<Selected> m_selection;
    QList<QByteArray> m_excludes;
    bool m_wildcards = false;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_NAMEFILTER_P_H
