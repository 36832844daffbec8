// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_patterns.h"

#include "tovcomp_console.h"
#include "tovcomp_messages.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fnmatch.h>

namespace TOV::Tool {

namespace {

// Without a leading "./" or trailing '/', which neither side's spelling should decide.
QByteArray normalized(const QByteArray &name)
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
    if (end - begin == 1 && name.at(begin) == '.')
        return QByteArray();
    return name.mid(begin, end - begin);
}

bool matches(const QByteArray &pattern, const char *name)
{
    return ::fnmatch(pattern.constData(), name, FNM_LEADING_DIR) == 0;
}

} // namespace

ExcludePatterns::ExcludePatterns(const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        if (!pattern.isEmpty())
            m_patterns.append(normalized(pattern.toUtf8()));
    }
}

bool ExcludePatterns::excludes(const QByteArray &name) const
{
    if (m_patterns.isEmpty())
        return false;
    const QByteArray subject = normalized(name);
    for (const QByteArray &pattern : m_patterns) {
        if (matches(pattern, subject.constData()))
            return true;
        for (qsizetype i = subject.indexOf('/'); i >= 0; i = subject.indexOf('/', i + 1)) {
            if (matches(pattern, subject.constData() + i + 1))
                return true;
        }
    }
    return false;
}

QStringList versionControlPatterns()
{
    return {QStringLiteral("CVS"),         QStringLiteral("RCS"),
            QStringLiteral("SCCS"),        QStringLiteral(".git"),
            QStringLiteral(".gitignore"),  QStringLiteral(".gitmodules"),
            QStringLiteral(".gitattributes"), QStringLiteral(".cvsignore"),
            QStringLiteral(".svn"),        QStringLiteral(".arch-ids"),
            QStringLiteral("{arch}"),      QStringLiteral("=RELEASE-ID"),
            QStringLiteral("=meta-update"), QStringLiteral("=update"),
            QStringLiteral(".bzr"),        QStringLiteral(".bzrignore"),
            QStringLiteral(".bzrtags"),    QStringLiteral(".hg"),
            QStringLiteral(".hgignore"),   QStringLiteral(".hgtags"),
            QStringLiteral("_darcs")};
}

bool readPatternFile(const QString &fileName, QStringList *patterns, QString *error)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = tr("cannot open: %1").arg(errnoText(errno));
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        *error = tr("cannot read: %1").arg(errnoText(EISDIR));
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = tr("cannot open: %1").arg(file.errorString());
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = tr("cannot read: %1").arg(file.errorString());
        return false;
    }
    // Lines as written: a blank at the end of one belongs to its pattern, as in tar.
    for (const QByteArray &line : content.split('\n')) {
        if (!line.isEmpty())
            patterns->append(QString::fromUtf8(line));
    }
    return true;
}

} // namespace TOV::Tool
