// SPDX-License-Identifier: BSD-3-Clause
// tovcomp: packs a directory into a bzip2-compressed tar archive, lists and unpacks archives,
// through TOV::Compress.

#include "tovcomp_archivesettings.h"
#include "tovcomp_commands.h"
#include "tovcomp_console.h"
#include "tovcomp_messages.h"
#include "tovcomp_packpaths.h"
#include "tovcomp_patterns.h"
#include "tovcomp_tarstyle.h"

#include <tovcompression/tovcompression_version.h>

#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace TOV::Tool;

namespace {

// The log goes nowhere, and Qt's messages (the archive library's heartbeat among them) go into
// the log: the terminal shows only the tool's own lines.
constexpr char SilentLogConfiguration[] =
        "log4j.rootLogger=OFF, null\n"
        "log4j.appender.null=org.apache.log4j.varia.NullAppender\n"
        "log4j.handleQtMessages=true\n";

constexpr char Description[] =
        "Packs a directory into a bzip2-compressed or plain tar archive, lists and unpacks such\n"
        "archives and those of other tar programs.\n"
        "\n"
        "Commands:\n"
        "  pack [-r ROOT|--no-root] [-h] [--exclude PATTERN]... [-X FILE]...\n"
        "  [--exclude-vcs] [--exclude-caches] [--xattrs] [--totals] [-o ARCHIVE] DIR\n"
        "  pack [-h] [--exclude PATTERN]... [-X FILE]... [--exclude-vcs] [--exclude-caches]\n"
        "  [--xattrs] [--totals] [-o ARCHIVE] [-C DIR] PATH [[-C DIR] PATH]...\n"
        "      Pack everything below DIR, hidden files and empty directories included, named\n"
        "      by its path below DIR, itself below the directory ROOT of the archive: by\n"
        "      default the last component of DIR as given (none for ., .. or /), so that\n"
        "      unpacking makes that directory again, as after tar -c DIR. Modes, owners and\n"
        "      modification times go with each entry. A symbolic link is stored as a link,\n"
        "      whatever it points to, and never followed; a file met again under another\n"
        "      name as a hard link to the first. With -h a link is packed as what it points\n"
        "      to, and hard links as separate files. Named pipes and devices are packed as\n"
        "      tar packs them; a socket is passed over with a warning (\"socket ignored\").\n"
        "      What cannot be packed is named on standard error with the reason, and the\n"
        "      rest is packed: names that are not UTF-8 (a directory with its content), files\n"
        "      that cannot be read, and with -h broken links and links to a directory that\n"
        "      contains them; a directory that cannot be read is packed empty. The archive\n"
        "      itself is left out. Without -o, or with -o -, the archive goes to standard\n"
        "      output, which must not be a terminal; a file named by -o appears only once it\n"
        "      is complete; a file that cannot be replaced so (its folder not writable, its\n"
        "      owner not the user's, other names linked to it) is written in place, as tar\n"
        "      does, and keeps its owner and mode either way. --exclude, -X and --exclude-vcs\n"
        "      leave out what they match, a folder with everything in it, matched against\n"
        "      the names the archive gets; with --exclude-caches a folder holding a cache\n"
        "      directory tag (CACHEDIR.TAG) is packed with the tag only, as tar does it.\n"
        "      The archive is bzip2-compressed, with -1 ... -9\n"
        "      as bzip2's block size (-9 the default), written by tovcomp's own bzip2 coder\n"
        "      (by libbz2 with --libbz2: the same bytes); with --no-compress, or an ARCHIVE\n"
        "      whose name ends in .tar (unless --bzip2 is given), it is a plain tar archive.\n"
        "      With several PATHs, a -C, or a PATH that is not a folder, each PATH (file,\n"
        "      folder with everything below it, or link) is named in the archive as tar\n"
        "      names it: as typed, without a leading '/' or what leads up to a '..'\n"
        "      (\"Removing leading `/' from member names\"). -C DIR takes the PATHs after it\n"
        "      in DIR, a relative DIR in the one of the -C before, as tar -C does. A PATH\n"
        "      given twice, or below another, is packed once.\n"
        "  unpack [-C DIR|-O] [-p|--no-same-permissions] [--same-owner|--no-same-owner]\n"
        "  [-k|--skip-old-files|--keep-newer-files] [-m] [--strip-components N]\n"
        "  [--wildcards] [--exclude PATTERN]... [-X FILE]... [--xattrs] [--totals]\n"
        "  ARCHIVE [NAME...]\n"
        "      Unpack ARCHIVE (- for standard input) into DIR, created when missing (default:\n"
        "      the current directory), or with -O write the data of its files to standard\n"
        "      output. Archives of other tar programs unpack too: POSIX ustar and pax, GNU and\n"
        "      V7 formats, sparse files; plain tar as well as bzip2, told by the first bytes,\n"
        "      not by the name (others are named: \"x.tar.gz: gzip-compressed; tovcomp reads\n"
        "      bzip2 and plain tar\"). Links are made as links and never followed. Modes\n"
        "      and modification times are restored as tar -x restores them, folders' after\n"
        "      their content: modes less the umask, or exactly with -p; for root exactly and\n"
        "      with their owners, unless --no-same-permissions or --no-same-owner is given;\n"
        "      with -m files keep the time of their unpacking. What stands where an entry goes\n"
        "      is replaced (never written through), a folder that is not empty excepted;\n"
        "      with -k, --skip-old-files or --keep-newer-files it stays. As tar -x does,\n"
        "      unpack goes on past what it cannot make: an entry that would land outside DIR\n"
        "      or reach it through a link, that something is in the way of, or that the\n"
        "      disk refuses, and devices, which only root can make (named pipes are made).\n"
        "      Each is named on standard error with the reason, the rest is unpacked, and\n"
        "      the last line counts them. Damage to the archive ends the command at once.\n"
        "      With --xattrs extended attributes are restored too.\n"
        "  list [-l|-v] [--wildcards] [--exclude PATTERN]... [-X FILE]... ARCHIVE\n"
        "  [NAME...]\n"
        "      Print the name of each entry of ARCHIVE (- for standard input); with -l or\n"
        "      -v as tar -tv does: type and mode, owner/group, size (for a device its major\n"
        "      and minor numbers, \"8,1\"), modification time and name, a symbolic link's\n"
        "      target after \"->\", a hard link's after \"link to\". Control characters and\n"
        "      bytes that are not UTF-8 are escaped as tar -t does (\\n, \\t, \\\\, octal\n"
        "      \\ooo), in every message too; where the locale is not UTF-8 (LC_ALL=C), so is\n"
        "      every byte outside ASCII.\n"
        "\n"
        "Members: each NAME after the ARCHIVE of unpack or list selects the entry of that\n"
        "name and, for a folder, everything below it, as tar does; a leading ./ and a\n"
        "trailing / do not matter. With --wildcards a NAME is a shell pattern whose '*' and\n"
        "'?' match '/' too. A NAME that selects nothing is said (\"tovcomp: NAME: Not found\n"
        "in archive\") and fails the command, the rest being done. --exclude PATTERN (and\n"
        "the patterns of -X FILE, one a line) leaves out each entry whose name, or a part of\n"
        "it that starts after a '/', the pattern matches, with everything below it; it wins\n"
        "over NAME. Exclusion patterns are always shell patterns, whatever --wildcards.\n"
        "\n"
        "Same bytes twice: with --mtime DATE, --owner NAME:ID, --group NAME:ID, --mode\n"
        "go-w and --numeric-owner, pack writes the same archive from the same files,\n"
        "whatever their times, owners and modes on disk, and whatever -j: the entries\n"
        "always come sorted by name (--sort=name is taken and changes nothing), and the\n"
        "archive holds no time of its packing. With --clamp-mtime only entries newer than\n"
        "DATE get it. These mirror GNU tar's options of the same names.\n"
        "\n"
        "Tar style: the first argument may be tar's letters, as GNU tar takes them, with a\n"
        "dash or without: c is pack, x unpack, t list (tv: list -l), f ARCHIVE the\n"
        "archive (- or none: the standard streams), j bzip2 (c without it writes a plain\n"
        "tar archive, as tar does; x and t read both), v -v, and C DIR, X FILE, h, p, k, m,\n"
        "O and q those options; long options\n"
        "are the tool's, and --file, --create, --extract, --list and --bzip2 tar's. So\n"
        "tovcomp -cjf src.tar.bz2 src, tovcomp -tvjf src.tar.bz2 and tovcomp xjf\n"
        "src.tar.bz2 -C /tmp/copy do what tar does with them.\n"
        "\n"
        "While standard error is a terminal a progress line shows there, unless -q is given.\n"
        "With --totals pack and unpack end with a line there as tar --totals does (\"Total\n"
        "bytes written: 2201600 (2.1MiB, 22MiB/s)\"); the bytes are the compressed archive's.\n"
        "Ctrl-C stops a command; an archive file that pack was writing is removed (one\n"
        "written in place is named), and the file that unpack was writing is named, as it\n"
        "may be incomplete.";

constexpr char Epilogue[] =
        "\n"
        "Exit status:\n"
        "  0    success.\n"
        "  1    failure: the reason follows \"tovcomp: \" on standard error. After pack it\n"
        "       also means that the archive is complete but lacks what could not be packed,\n"
        "       named on standard error and counted on the last line (\"tovcomp: 2 entries\n"
        "       could not be packed\"); after unpack, that everything else was unpacked but\n"
        "       the entries that could not be made and the devices not made, named\n"
        "       and counted the same way (\"tovcomp: 1 entry could not be unpacked\"), that\n"
        "       -k kept what stood in an entry's way, that a mode, time or owner could not be\n"
        "       restored, or that a NAME was not found in the archive.\n"
        "  2    usage error.\n"
        "  130  interrupted by SIGINT (Ctrl-C).\n"
        "  143  ended by SIGTERM.\n"
        "\n"
        "Examples:\n"
        "  tovcomp pack -o docs.tar.bz2 /usr/share/doc\n"
        "  tovcomp list -l docs.tar.bz2\n"
        "  tovcomp pack --no-root -o - src | tovcomp unpack -C /tmp/copy -\n"
        "  tovcomp unpack -C /tmp/copy docs.tar.bz2 doc/README --wildcards 'doc/*.txt'\n"
        "  tovcomp unpack -O docs.tar.bz2 doc/README | less\n"
        "  tovcomp pack --exclude-vcs --exclude '*.o' -o src.tar.bz2 src\n"
        "  tovcomp pack -o site.tar.bz2 README.md src -C /srv/www html\n"
        "  tovcomp pack --mtime 2024-05-01T00:00:00Z --owner 0 --group 0 --numeric-owner\n"
        "    --mode go-w -o release.tar.bz2 src\n";

constexpr char ShortUsage[] =
        "Usage: tovcomp pack [-r ROOT | --no-root] [-h] [-j N] [--exclude PATTERN]...\n"
        "                    [-o ARCHIVE] DIR\n"
        "       tovcomp pack [-h] [-j N] [--exclude PATTERN]... [-o ARCHIVE]\n"
        "                    [-C DIR] PATH [[-C DIR] PATH]...\n"
        "       tovcomp unpack [-C DIR | -O] [-j N] [-p | --no-same-permissions]\n"
        "                      [--same-owner | --no-same-owner] [-k] [-m]\n"
        "                      [--strip-components N] [--wildcards] ARCHIVE [NAME...]\n"
        "       tovcomp list [-l | -v] [--wildcards] ARCHIVE [NAME...]\n"
        "Try 'tovcomp --help' for more information.\n";

int usageError(const QString &text)
{
    std::fprintf(stderr, "tovcomp: %s\n%s", qPrintable(text), ShortUsage);
    return ExitUsage;
}

/*
    Why the command line could not be parsed, in the tool's words rather than Qt's ("Unknown
    option 'x'."): lower case, the option spelt as it is typed, no full stop.
*/
QString parseProblem(const QCommandLineParser &parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        QStringList spelt;
        for (const QString &name : unknown)
            spelt << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        return spelt.size() == 1 ? tr("unknown option %1").arg(spelt.first())
                                 : tr("unknown options %1").arg(spelt.join(QLatin1String(", ")));
    }
    // Qt's other texts name the option as typed between quotes.
    static const QRegularExpression Quoted(QStringLiteral("'([^']*)'"));
    const QString text = parser.errorText();
    const QString option = Quoted.match(text).captured(1);
    if (text.startsWith(QLatin1String("Missing value")))
        return tr("option %1 needs a value").arg(option);
    if (text.startsWith(QLatin1String("Unexpected value")))
        return tr("option %1 takes no value").arg(option);
    QString own = text;
    if (own.endsWith(QLatin1Char('.')))
        own.chop(1);
    if (!own.isEmpty())
        own[0] = own.at(0).toLower();
    return own;
}

// The archive root: relative, clean, without a trailing '/'; false when it climbs out.
bool cleanRoot(const QString &value, QString *root)
{
    QString cleaned = QDir::cleanPath(value);
    while (cleaned.startsWith(QLatin1Char('/')))
        cleaned.remove(0, 1);
    if (cleaned == QLatin1String("."))
        cleaned.clear();
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")))
        return false;
    *root = cleaned;
    return true;
}

// The root tar gives the entries of DIR: its last component as typed, none for ".", "/" or a
// path that ends in "..".
QString defaultRoot(const QString &directory)
{
    QString path = directory;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.section(QLatin1Char('/'), -1) == QLatin1String(".."))
        return QString();
    const QString cleaned = QDir::cleanPath(path);
    const QString last = cleaned.section(QLatin1Char('/'), -1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    return last;
}

// Why the log configuration cannot be read, or an empty text when it can.
QString readProblem(const QString &fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const QString why = errnoText(errno);
        return tr("cannot open the log configuration: %1").arg(why);
    }
    struct stat status;
    const bool isDirectory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(fd);
    return isDirectory ? tr("cannot read the log configuration: %1").arg(errnoText(EISDIR))
                       : QString();
}

/*
    The logging library prints the errors of a property file and ends the process: a child
    process tries the file first, so that the tool can name it and fail as it always does.
    Returns false having said what is wrong.
*/
bool checkLogConfiguration(const QString &configFile, Console &console)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return true;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return true;
    }
    if (child == 0) {
        ::dup2(channel[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDOUT_FILENO);
        try {
            TOV::TOVLoggerBootstrap::createTOVRootLogger(configFile, false, QString(), true);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::fflush(stderr);
            std::_Exit(ExitFailure);
        }
        std::_Exit(ExitSuccess);
    }
    ::close(channel[1]);
    QByteArray said;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof(buffer));
        if (got > 0)
            said.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status) && WEXITSTATUS(status) == ExitSuccess)
        return true;

    // The back end's texts end in the name and number of its error code.
    static const QRegularExpression Code(QStringLiteral(" \\(Log4Qt::[^()]*\\)$"));
    const QString name = printableText(configFile);
    const QStringList lines =
            QString::fromLocal8Bit(said).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines)
        console.error(tr("%1: cannot use the log configuration: %2")
                              .arg(name, printableText(line.remove(Code))));
    if (lines.isEmpty())
        console.error(tr("%1: cannot use the log configuration").arg(name));
    return false;
}

// Creates the root logger without a word on the terminal: from configFile when one is named,
// else from the silent configuration written to silentFile, which must outlive the logger.
bool createRootLogger(const QString &configFile, QTemporaryFile *silentFile, Console &console)
{
    QString config = configFile;
    if (config.isEmpty()) {
        if (!silentFile->open() || silentFile->write(SilentLogConfiguration) < 0
            || !silentFile->flush()) {
            console.error(
                    tr("cannot write the log configuration: %1").arg(silentFile->errorString()));
            return false;
        }
        config = silentFile->fileName();
    } else {
        // A name the logging library cannot find would make it log to standard output.
        if (const QString problem = readProblem(config); !problem.isEmpty()) {
            console.error(tr("%1: %2").arg(printableText(config), problem));
            return false;
        }
        if (!checkLogConfiguration(config, console))
            return false;
        config = QFileInfo(config).absoluteFilePath();
    }
    try {
        TOV::TOVLoggerBootstrap::createTOVRootLogger(config, false, QString(), true);
    } catch (const std::exception &e) {
        console.error(tr("cannot set up logging: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    takeCharacterSetFromLocale();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovcomp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVCOMPRESSION_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    // Not addHelpOption() and addVersionOption(): they offer Qt's own options, which a
    // QCoreApplication has none of, and take -v. -h is --dereference, as in tar.
    const QCommandLineOption helpOption({QStringLiteral("?"), QStringLiteral("help")},
                                        tr("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           tr("Show the version and exit."));
    const QCommandLineOption rootOption(
            {QStringLiteral("r"), QStringLiteral("root")},
            tr("pack: put the entries below the directory <ROOT> of the archive instead of "
               "the last component of DIR; an empty <ROOT> is --no-root."),
            QStringLiteral("ROOT"));
    const QCommandLineOption noRootOption(
            QStringLiteral("no-root"),
            tr("pack: put the entries at the top of the archive, named by their path below "
               "DIR."));
    const QCommandLineOption outputOption(
            {QStringLiteral("o"), QStringLiteral("output")},
            tr("pack: write the archive to <ARCHIVE> (- for standard output, the default)."),
            QStringLiteral("ARCHIVE"));
    const QCommandLineOption dereferenceOption(
            {QStringLiteral("h"), QStringLiteral("dereference")},
            tr("pack: pack what symbolic links point to instead of the links, and each name of "
               "a file with several names as a file of its own."));
    const QCommandLineOption directoryOption(
            {QStringLiteral("C"), QStringLiteral("directory")},
            tr("unpack: unpack into <DIR> instead of the current directory. pack: take the "
               "PATHs after it in <DIR>."),
            QStringLiteral("DIR"));
    const QCommandLineOption exactOption(
            {QStringLiteral("p"), QStringLiteral("preserve-permissions")},
            tr("unpack: restore modes exactly as stored, the umask ignored (the default for "
               "root)."));
    const QCommandLineOption umaskOption(
            QStringLiteral("no-same-permissions"),
            tr("unpack: take the umask off the modes restored (the default for other users)."));
    const QCommandLineOption sameOwnerOption(
            QStringLiteral("same-owner"),
            tr("unpack: restore owners and groups, by name or else by number (the default for "
               "root; other users cannot)."));
    const QCommandLineOption noSameOwnerOption(
            QStringLiteral("no-same-owner"),
            tr("unpack: leave unpacked entries owned by the user running the command."));
    const QCommandLineOption longOption(
            {QStringLiteral("l"), QStringLiteral("long")},
            tr("list: show each entry as tar -tv does: mode, owner, size, time, link target."));
    const QCommandLineOption verboseOption(
            {QStringLiteral("v"), QStringLiteral("verbose")},
            tr("Name each entry as it is packed or unpacked (on standard error when the "
               "archive goes to standard output), list as -l does, and add the archive "
               "library's own words to failures."));
    const QCommandLineOption quietOption(
            {QStringLiteral("q"), QStringLiteral("quiet")},
            tr("No progress line and no warnings; errors, and what pack or unpack leaves out, "
               "only."));
    const QCommandLineOption jobsOption(
            {QStringLiteral("j"), QStringLiteral("jobs")},
            tr("Compress or decompress on <N> threads (default: one per core; 1 for one "
               "thread). The archive's bytes are the same whatever <N>."),
            QStringLiteral("N"));
    const QCommandLineOption logConfigOption(
            QStringLiteral("log-config"),
            tr("Configure the log from the property file <FILE>; by default nothing is logged."),
            QStringLiteral("FILE"));
    const QCommandLineOption wildcardsOption(
            QStringLiteral("wildcards"),
            tr("unpack, list: each NAME is a shell pattern ('*' and '?' match '/' too)."));
    const QCommandLineOption noWildcardsOption(
            QStringLiteral("no-wildcards"),
            tr("unpack, list: each NAME is a name, its characters as they are (the default)."));
    const QCommandLineOption excludeOption(
            QStringLiteral("exclude"),
            tr("Leave out each entry whose name, or a part of it after a '/', the shell "
               "pattern <PATTERN> matches, and all below it; may be given again."),
            QStringLiteral("PATTERN"));
    const QCommandLineOption excludeFromOption(
            {QStringLiteral("X"), QStringLiteral("exclude-from")},
            tr("Leave out what the patterns of <FILE> match, one a line, as --exclude does."),
            QStringLiteral("FILE"));
    const QCommandLineOption excludeVcsOption(
            QStringLiteral("exclude-vcs"),
            tr("pack: leave out the folders and files of version control systems, as tar "
               "--exclude-vcs does: CVS, RCS, SCCS, .git, .gitignore, .gitmodules, "
               ".gitattributes, .cvsignore, .svn, .arch-ids, {arch}, =RELEASE-ID, "
               "=meta-update, =update, .bzr, .bzrignore, .bzrtags, .hg, .hgignore, .hgtags, "
               "_darcs."));
    const QCommandLineOption excludeCachesOption(
            QStringLiteral("exclude-caches"),
            tr("pack: of a folder holding a cache directory tag (a file CACHEDIR.TAG that "
               "starts with its signature), pack the folder and the tag only, as tar "
               "--exclude-caches does."));
    const QCommandLineOption stripOption(
            QStringLiteral("strip-components"),
            tr("unpack: take the first <N> components off each name (and off each hard link's "
               "target); entries with no more than <N> are left out."),
            QStringLiteral("N"));
    const QCommandLineOption toStdoutOption(
            {QStringLiteral("O"), QStringLiteral("to-stdout")},
            tr("unpack: write the data of the files to standard output, one after the other, "
               "instead of making anything."));
    const QCommandLineOption keepOldOption(
            {QStringLiteral("k"), QStringLiteral("keep-old-files")},
            tr("unpack: leave what stands where an entry goes, and count that entry among "
               "those that could not be unpacked."));
    const QCommandLineOption skipOldOption(
            QStringLiteral("skip-old-files"),
            tr("unpack: leave what stands where an entry goes, silently."));
    const QCommandLineOption keepNewerOption(
            QStringLiteral("keep-newer-files"),
            tr("unpack: leave what stands where an entry goes when it is as new as the entry "
               "or newer, with a warning; replace it otherwise."));
    const QCommandLineOption touchOption(
            {QStringLiteral("m"), QStringLiteral("touch")},
            tr("unpack: give files, links and folders the time of their unpacking, not the "
               "archive's."));
    const QCommandLineOption xattrsOption(
            QStringLiteral("xattrs"),
            tr("pack: store extended attributes (user ones; as root security and trusted ones "
               "too); unpack: restore them."));
    const QCommandLineOption noXattrsOption(
            QStringLiteral("no-xattrs"),
            tr("pack, unpack: leave extended attributes out (the default)."));
    const QCommandLineOption totalsOption(
            QStringLiteral("totals"),
            tr("pack, unpack: at the end, print the archive's bytes written or read and the "
               "rate on standard error, as tar --totals does."));
    // -1 ... -9: one option each for the parser; the help shows -1 for them all.
    QList<QCommandLineOption> levelOptions;
    for (int level = 1; level <= 9; ++level) {
        QCommandLineOption option(
                QString::number(level),
                tr("pack: -1 to -9 choose the bzip2 block size, 100 to 900 kB, as bzip2 -1 to "
                   "-9 do, with the same bytes: -9, the default, compresses best, -1 needs the "
                   "least memory."));
        if (level > 1)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        levelOptions << option;
    }
    const QCommandLineOption noCompressOption(
            QStringLiteral("no-compress"),
            tr("pack: write a plain, uncompressed tar archive, as an ARCHIVE ending in .tar "
               "asks for too."));
    const QCommandLineOption bzip2Option(
            QStringLiteral("bzip2"),
            tr("pack: compress with bzip2 whatever the name of the ARCHIVE (the default but for "
               "names ending in .tar)."));
    const QCommandLineOption libbz2Option(
            QStringLiteral("libbz2"),
            tr("pack: have libbz2 compress, instead of tovcomp's own bzip2 coder: the same "
               "bytes, more slowly; for comparisons."));
    const QCommandLineOption sortOption(
            QStringLiteral("sort"),
            tr("pack: the order of the entries; name, the only one, is always used."),
            QStringLiteral("ORDER"));
    const QCommandLineOption mtimeOption(
            QStringLiteral("mtime"),
            tr("pack: store the time <DATE> for every entry: @SECONDS since 1970, an ISO 8601 "
               "date and time (2024-05-01, 2024-05-01T12:00:00Z, local time without a zone), or "
               "a file's time when <DATE> starts with / or ."),
            QStringLiteral("DATE"));
    const QCommandLineOption clampMtimeOption(
            QStringLiteral("clamp-mtime"),
            tr("pack: with --mtime, store its time only for entries that are newer."));
    const QCommandLineOption ownerOption(
            QStringLiteral("owner"),
            tr("pack: store <NAME> as every entry's owner: a user name, with :ID its number, or "
               "a number alone, whose name is this system's."),
            QStringLiteral("NAME[:ID]"));
    const QCommandLineOption groupOption(
            QStringLiteral("group"),
            tr("pack: store <NAME> as every entry's group, as --owner does the owner."),
            QStringLiteral("NAME[:ID]"));
    const QCommandLineOption modeOption(
            QStringLiteral("mode"),
            tr("pack: change every entry's stored mode as chmod <MODE> would: octal (0644) or "
               "symbolic (go-w, u=rw,a+r); X and copies such as g=u are not taken."),
            QStringLiteral("MODE"));
    const QCommandLineOption numericOwnerOption(
            QStringLiteral("numeric-owner"),
            tr("pack: store owner and group numbers only, no names."));
    const QList<QCommandLineOption> allOptions = levelOptions + QList<QCommandLineOption> {helpOption, versionOption, rootOption, noRootOption, outputOption,
                       dereferenceOption, directoryOption, exactOption, umaskOption,
                       sameOwnerOption, noSameOwnerOption, toStdoutOption, keepOldOption,
                       skipOldOption, keepNewerOption, touchOption, stripOption, longOption,
                       wildcardsOption, noWildcardsOption, excludeOption, excludeFromOption,
                       excludeVcsOption, excludeCachesOption, jobsOption, verboseOption,
                       quietOption,
                       logConfigOption, xattrsOption, noXattrsOption, totalsOption,
                       noCompressOption, bzip2Option, libbz2Option, sortOption, mtimeOption,
                       clampMtimeOption, ownerOption, groupOption, modeOption,
                       numericOwnerOption};
    parser.addOptions(allOptions);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 tr("pack, unpack or list, with its arguments (see above)."),
                                 QStringLiteral("command [arguments]"));

    // What a tar-style line means, in the tool's own words.
    QStringList commandLine = QCoreApplication::arguments();
    OptionNames optionNames;
    for (const QCommandLineOption &option : allOptions) {
        if (!option.valueName().isEmpty())
            optionNames.withValue += option.names();
    }
    optionNames.directory = directoryOption.names();
    if (isTarStyle(commandLine.mid(1))) {
        QStringList translated;
        QString problem;
        if (!fromTarStyle(commandLine.mid(1), optionNames.withValue, &translated, &problem))
            return usageError(problem);
        commandLine = commandLine.mid(0, 1) + translated;
    }

    if (!parser.parse(commandLine))
        return usageError(parseProblem(parser));
    if (parser.isSet(helpOption)) {
        // Qt names the program by the path it was started with; the manual page wants its name.
        QString help = parser.helpText();
        help.replace(0, help.indexOf(QLatin1String(" [options]")), QLatin1String("Usage: tovcomp"));
        std::fputs(qPrintable(help), stdout);
        std::fputs(Epilogue, stdout);
        return ExitSuccess;
    }
    if (parser.isSet(versionOption)) {
        std::printf("tovcomp %s\n", TOVCOMPRESSION_VERSION_STRING);
        return ExitSuccess;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(tr("no command given"));
    const QString command = positional.first();
    const QStringList arguments = positional.mid(1);
    struct Command
    {
        const char *name;
        const char *operand;
        // Members named after the operand, or none taken.
        bool takesMembers;
        QList<const QCommandLineOption *> options;
        int (*run)(const Options &, Console &);
    };
    const Command commands[] = {
            {"pack",
             "PATH",
             true,
             {&rootOption, &noRootOption, &outputOption, &dereferenceOption, &directoryOption,
              &excludeOption, &excludeFromOption, &excludeVcsOption, &excludeCachesOption,
              &xattrsOption, &noXattrsOption, &totalsOption, &noCompressOption, &bzip2Option, &libbz2Option,
              &sortOption, &mtimeOption, &clampMtimeOption, &ownerOption, &groupOption, &modeOption,
              &numericOwnerOption},
             &pack},
            {"unpack",
             "ARCHIVE",
             true,
             {&directoryOption, &exactOption, &umaskOption, &sameOwnerOption, &noSameOwnerOption,
              &toStdoutOption, &keepOldOption, &skipOldOption, &keepNewerOption, &touchOption,
              &stripOption, &wildcardsOption, &noWildcardsOption, &excludeOption,
              &excludeFromOption, &xattrsOption, &noXattrsOption, &totalsOption},
             &unpack},
            {"list",
             "ARCHIVE",
             true,
             {&longOption, &wildcardsOption, &noWildcardsOption, &excludeOption,
              &excludeFromOption},
             &list},
    };
    const Command *chosen = nullptr;
    for (const Command &candidate : commands) {
        if (command == QLatin1String(candidate.name))
            chosen = &candidate;
    }
    if (!chosen)
        return usageError(tr("unknown command '%1'").arg(command));

    // An option of another command is a mistake worth telling, not one to ignore.
    for (const QCommandLineOption *option :
         {&rootOption, &noRootOption, &outputOption, &dereferenceOption, &directoryOption,
          &exactOption, &umaskOption, &sameOwnerOption, &noSameOwnerOption, &longOption,
          &toStdoutOption, &keepOldOption, &skipOldOption, &keepNewerOption, &touchOption,
          &stripOption, &wildcardsOption, &noWildcardsOption, &excludeOption,
          &excludeFromOption, &excludeVcsOption, &excludeCachesOption, &xattrsOption,
          &noXattrsOption, &totalsOption, &noCompressOption, &bzip2Option, &libbz2Option,
          &sortOption, &mtimeOption,
          &clampMtimeOption, &ownerOption, &groupOption, &modeOption, &numericOwnerOption}) {
        if (!chosen->options.contains(option) && parser.isSet(*option)) {
            const QString name = option->names().first();
            return usageError(
                    tr("option %1%2 does not apply to %3")
                            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                 name, command));
        }
    }
    for (const QCommandLineOption &option : std::as_const(levelOptions)) {
        if (chosen->run != &pack && parser.isSet(option))
            return usageError(tr("option -%1 does not apply to %2")
                                      .arg(option.names().first(), command));
    }
    if (arguments.isEmpty() || (arguments.size() > 1 && !chosen->takesMembers)) {
        return usageError(
                arguments.isEmpty()
                        ? tr("%1 needs %2").arg(command, QLatin1String(chosen->operand))
                        : tr("%1 takes one %2").arg(command, QLatin1String(chosen->operand)));
    }
    if (parser.isSet(verboseOption) && parser.isSet(quietOption))
        return usageError(tr("-v and -q exclude each other"));
    if (parser.isSet(rootOption) && parser.isSet(noRootOption))
        return usageError(tr("-r and --no-root exclude each other"));
    if (parser.isSet(exactOption) && parser.isSet(umaskOption))
        return usageError(tr("-p and --no-same-permissions exclude each other"));
    if (parser.isSet(sameOwnerOption) && parser.isSet(noSameOwnerOption))
        return usageError(tr("--same-owner and --no-same-owner exclude each other"));
    if (parser.isSet(xattrsOption) && parser.isSet(noXattrsOption))
        return usageError(tr("--xattrs and --no-xattrs exclude each other"));
    if (parser.isSet(wildcardsOption) && parser.isSet(noWildcardsOption))
        return usageError(tr("--wildcards and --no-wildcards exclude each other"));
    if (parser.isSet(toStdoutOption) && parser.isSet(directoryOption))
        return usageError(tr("-O and -C exclude each other"));
    {
        QStringList rules;
        for (const QCommandLineOption *option : {&keepOldOption, &skipOldOption, &keepNewerOption}) {
            if (parser.isSet(*option))
                rules << QLatin1String("--") + option->names().last();
        }
        if (rules.size() > 1)
            return usageError(tr("%1 and %2 exclude each other").arg(rules.at(0), rules.at(1)));
    }
    if (arguments.first().isEmpty())
        return usageError(
                tr("the %1 of %2 is an empty name").arg(QLatin1String(chosen->operand), command));
    if (arguments.mid(1).contains(QString()))
        return usageError(tr("a %1 of %2 is empty")
                                  .arg(chosen->run == &pack ? QLatin1String("PATH")
                                                            : QLatin1String("NAME"),
                                       command));

    Options options;
    options.input = arguments.first();
    // A file --mtime names that cannot be read, said once the console is there.
    QString settingsProblem;
    if (chosen->run == &pack) {
        const ArchiveOptions names {levelOptions, noCompressOption, bzip2Option, libbz2Option,
                                    sortOption,
                                    mtimeOption, clampMtimeOption, ownerOption, groupOption,
                                    modeOption, numericOwnerOption};
        const int status = readArchiveSettings(parser, names, parser.value(outputOption),
                                               &options.archiveSettings, &settingsProblem);
        if (status == ExitUsage)
            return usageError(settingsProblem);
        if (status == ExitSuccess)
            settingsProblem.clear();
        options.packPaths = packOperands(commandLine.mid(1), optionNames, &options.folderGiven);
        options.rootChosen = parser.isSet(rootOption) || parser.isSet(noRootOption);
        if (options.rootChosen && (options.packPaths.size() > 1 || options.folderGiven))
            return usageError(tr("%1 takes one DIR, without -C")
                                      .arg(parser.isSet(rootOption) ? QLatin1String("-r")
                                                                    : QLatin1String("--no-root")));
        if (options.folderGiven && parser.values(directoryOption).contains(QString()))
            return usageError(tr("the DIR of -C is an empty name"));
    }
    if (parser.isSet(rootOption)) {
        if (!cleanRoot(parser.value(rootOption), &options.root))
            return usageError(tr("the archive root %1 leads outside the archive")
                                      .arg(parser.value(rootOption)));
    } else if (!parser.isSet(noRootOption) && chosen->run == &pack) {
        options.root = defaultRoot(options.input);
    }
    options.output = parser.value(outputOption);
    options.directory = parser.value(directoryOption);
    // tar users list with -tv.
    options.longListing = parser.isSet(longOption)
            || (chosen->run == &list && parser.isSet(verboseOption));
    options.extendedAttributes = parser.isSet(xattrsOption);
    options.totals = parser.isSet(totalsOption);
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        options.threads = parser.value(jobsOption).toInt(&ok);
        if (!ok || options.threads < 1)
            return usageError(tr("-j needs a count of threads of 1 or more, not '%1'")
                                      .arg(parser.value(jobsOption)));
    }
    options.dereference = parser.isSet(dereferenceOption);
    options.members = arguments.mid(1);
    options.wildcards = parser.isSet(wildcardsOption);
    options.excludes = parser.values(excludeOption);
    if (parser.isSet(excludeVcsOption))
        options.excludes += versionControlPatterns();
    options.excludeCaches = parser.isSet(excludeCachesOption);
    if (parser.isSet(stripOption)) {
        bool ok = false;
        options.stripComponents = parser.value(stripOption).toInt(&ok);
        if (!ok || options.stripComponents < 0)
            return usageError(tr("--strip-components needs a count of 0 or more, not '%1'")
                                      .arg(parser.value(stripOption)));
    }
    options.toStandardOutput = parser.isSet(toStdoutOption);
    options.existing = parser.isSet(keepOldOption) ? TOV::Compress::KeepExisting
            : parser.isSet(skipOldOption)          ? TOV::Compress::SkipExisting
            : parser.isSet(keepNewerOption)        ? TOV::Compress::KeepNewerExisting
                                                   : TOV::Compress::ReplaceExisting;
    options.touch = parser.isSet(touchOption);
    // As tar -x: root gets the archive's modes and owners unless told otherwise.
    const bool isRoot = ::geteuid() == 0;
    options.exactPermissions = parser.isSet(exactOption) || (isRoot && !parser.isSet(umaskOption));
    options.sameOwner =
            parser.isSet(sameOwnerOption) || (isRoot && !parser.isSet(noSameOwnerOption));

    const Console::Verbosity verbosity = parser.isSet(quietOption) ? Console::Quiet
            : parser.isSet(verboseOption)                          ? Console::Verbose
                                                                   : Console::Normal;
    const bool dataToStdout = options.toStandardOutput
            || (chosen->run == &pack
                && (options.output.isEmpty() || options.output == QLatin1String("-")));
    Console console(verbosity, dataToStdout ? stderr : stdout);
    // As tar: an empty name is no archive, not standard output.
    if (chosen->run == &pack && parser.isSet(outputOption) && options.output.isEmpty()) {
        console.error(tr("%1: cannot open: %2").arg(QString(), errnoText(ENOENT)));
        return ExitFailure;
    }

    if (!settingsProblem.isEmpty()) {
        console.error(settingsProblem);
        return ExitFailure;
    }
    // Read before logging is set up: a file that cannot be read is the user's to fix first.
    for (const QString &file : parser.values(excludeFromOption)) {
        QString problem;
        if (!readPatternFile(file, &options.excludes, &problem)) {
            console.error(tr("%1: %2").arg(printableText(file), problem));
            return ExitFailure;
        }
    }

    QTemporaryFile silentLogConfiguration;
    if (!createRootLogger(parser.value(logConfigOption), &silentLogConfiguration, console))
        return ExitFailure;
    return chosen->run(options, console);
}
