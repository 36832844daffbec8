// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOOLS_TOVCOMP_TOVCOMP_COMMANDS_H
#define TOOLS_TOVCOMP_TOVCOMP_COMMANDS_H

#include "tovcomp_archivesettings.h"
#include "tovcomp_packpaths.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TOV::Tool {

class Console;

//! The command line, checked: every field the command does not use is empty.
struct Options
{
    //! pack: the first path; unpack and list: the archive, "-" for standard input.
    QString input;
    //! pack: every path, with its -C folder.
    QList<PackPath> packPaths;
    //! pack: whether a -C was given; the paths are then named as tar names them.
    bool folderGiven = false;
    //! pack: whether -r or --no-root was given, which need one folder.
    bool rootChosen = false;
    //! pack: the archive root directory, cleaned, without leading or trailing '/'.
    QString root;
    //! pack: the archive; empty or "-" for standard output.
    QString output;
    //! unpack: the target directory; empty for the current one.
    QString directory;
    //! list: type, mode, owner, size and time before each name, as tar -tv.
    bool longListing = false;
    //! pack: symbolic links count as what they point to, instead of being stored as links.
    bool dereference = false;
    //! unpack: modes exactly as stored; otherwise the umask is taken off.
    bool exactPermissions = false;
    //! unpack: owners and groups as stored (takes effect as root only).
    bool sameOwner = false;
    //! Threads of the bzip2 stream; 0 for one per core.
    int threads = 0;
    //! unpack and list: the members named after the archive; empty for all.
    QStringList members;
    //! unpack and list: members are shell patterns rather than names.
    bool wildcards = false;
    //! Every command: shell patterns of names left out (--exclude, --exclude-from, --exclude-vcs).
    QStringList excludes;
    //! pack: folders with a cache directory tag packed with the tag only (--exclude-caches).
    bool excludeCaches = false;
    //! unpack: leading components taken off each name.
    int stripComponents = 0;
    //! unpack: the files' data go to standard output, one after the other; nothing is made.
    bool toStandardOutput = false;
    //! unpack: what becomes of what already stands where an entry goes.
    Compress::ExistingFiles existing = Compress::ReplaceExisting;
    //! unpack: files keep the time of their unpacking, not the archive's.
    bool touch = false;
    //! pack and unpack: extended attributes stored and restored (--xattrs).
    bool extendedAttributes = false;
    //! pack and unpack: the archive's bytes and the rate on standard error at the end.
    bool totals = false;
    //! pack: compression, block size, and what entries store instead of their own metadata.
    ArchiveSettings archiveSettings;
};

// Each runs one command and returns the exit status; Console prints what it has to say.
int pack(const Options &options, Console &console);
int unpack(const Options &options, Console &console);
int list(const Options &options, Console &console);

} // namespace TOV::Tool

#endif // TOOLS_TOVCOMP_TOVCOMP_COMMANDS_H
