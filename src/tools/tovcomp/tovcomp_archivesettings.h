// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_ARCHIVESETTINGS_H
#define TOOLS_TOVCOMP_TOVCOMP_ARCHIVESETTINGS_H

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCommandLineOption>
#include <QtCore/QList>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QCommandLineParser;
QT_END_NAMESPACE

namespace TOV::Tool {

/*!
    pack: what the archive's bytes are made of besides the files: compression, bzip2 block
    size, and the time, owner, group and mode each entry stores instead of its own (tar's
    --mtime, --clamp-mtime, --owner, --group, --mode, --numeric-owner). The defaults change
    nothing.
*/
struct ArchiveSettings
{
    Compress::Compression compression = Compress::Bzip2;
    int level = Compress::DefaultCompressionLevel;
    bool libbz2Writer = false;
    qint64 time = 0;
    Compress::EntryTimeRule timeRule = Compress::KeepEntryTimes;
    QString ownerName;
    qint64 ownerId = -1;
    QString groupName;
    qint64 groupId = -1;
    quint32 modeClear = 0;
    quint32 modeSet = 0;
    bool numericOwner = false;
};

//! The options of pack that make ArchiveSettings.
struct ArchiveOptions
{
    //! -1 to -9, in that order.
    const QList<QCommandLineOption> &levels;
    const QCommandLineOption &noCompress;
    const QCommandLineOption &bzip2;
    const QCommandLineOption &libbz2;
    const QCommandLineOption &sort;
    const QCommandLineOption &mtime;
    const QCommandLineOption &clampMtime;
    const QCommandLineOption &owner;
    const QCommandLineOption &group;
    const QCommandLineOption &mode;
    const QCommandLineOption &numericOwner;
};

/*!
    Reads the options \a names of \a parser, for packing into \a output (empty or "-" for
    standard output), into \a settings. Returns ExitSuccess; ExitUsage with the mistake in
    \a problem; or ExitFailure with the reason in \a problem when the file --mtime names
    cannot be read.
*/
int readArchiveSettings(const QCommandLineParser &parser, const ArchiveOptions &names,
                        const QString &output, ArchiveSettings *settings, QString *problem);

//! Hands \a settings to \a compress for the next pack job.
void applyArchiveSettings(Compress &compress, const ArchiveSettings &settings);

/*!
    Whether the archive name \a output asks for a plain tar archive, as tar -a reads a name:
    it ends in ".tar". Standard output never does.
*/
bool namesPlainArchive(const QString &output);

/*!
    The time \a value names, in seconds since the epoch, as tar's --mtime takes it: a value
    that starts with '/' or '.' names a file whose modification time counts; "@SECONDS"
    (fractions are cut off towards the past); or an ISO 8601 date, "2024-05-01", with a time
    after a 'T' or a blank, "2024-05-01T12:30[:45]", and a zone, "Z", "UTC" or "+02:00",
    local time without one. False with the reason in \a problem; \a fileProblem says whether
    the value was a file that cannot be read rather than a date misspelt.
*/
bool parseTimeValue(const QString &value, qint64 *seconds, QString *problem, bool *fileProblem);

/*!
    tar's --owner and --group values: "NAME", "NAME:ID", "ID" or ":ID". A number alone is the
    ID; \a id is -1 when none is given. False when the ID is no number from 0 to 4294967295.
*/
bool parseAccount(const QString &value, QString *name, qint64 *id);

/*!
    tar's --mode value as chmod(1) spells it, octal ("0644": every bit set so) or symbolic
    ("u+rw,go-w", "a=rX" refused): the bits to take off, then those to add, as
    Compress::setEntryModeChange() takes them. Without u, g, o or a before an operator the
    umask \a umask limits the bits, as for tar and chmod. False with the reason in \a problem
    for what a pair of masks cannot say, as it depends on each entry (X, and copying another
    class's bits as in g=u), and for what is no mode.
*/
bool parseModeChange(const QString &value, quint32 umask, quint32 *clearBits, quint32 *setBits,
                     QString *problem);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_ARCHIVESETTINGS_H
