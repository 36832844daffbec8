// tovcomp: packs a directory into a bzip2-compressed tar archive, lists and unpacks archives,
// through TOV::Compress.

#include "tovcomp_commands.h"
#include "tovcomp_console.h"

#include <tovcompression/tovcompression_version.h>

#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <cstdio>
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
        "Packs a directory into a bzip2-compressed tar archive, lists and unpacks such archives.\n"
        "\n"
        "Commands:\n"
        "  pack [-r ROOT] [-o ARCHIVE] DIR\n"
        "      Pack everything below DIR, hidden files and empty directories included, named\n"
        "      by its path below DIR, itself below the directory ROOT of the archive. A\n"
        "      symbolic link is packed as what it points to; broken links, links to a\n"
        "      directory that contains them, and what is neither a file nor a directory are\n"
        "      skipped (-v names them). Without -o, or with -o -, the archive goes to\n"
        "      standard output, which must not be a terminal; a file named by -o appears only\n"
        "      once it is complete.\n"
        "  unpack [-C DIR] ARCHIVE\n"
        "      Unpack ARCHIVE (- for standard input) into DIR, created when missing (default:\n"
        "      the current directory). Names and contents are restored, not modes, owners or\n"
        "      times; an entry that would land outside DIR fails the command.\n"
        "  list [-l] ARCHIVE\n"
        "      Print the name of each entry of ARCHIVE (- for standard input); with -l its\n"
        "      type (d for a directory, - for a file), its size in bytes and its name.\n"
        "\n"
        "While standard error is a terminal a progress line shows there, unless -q is given.\n"
        "Ctrl-C stops a command; an archive file that pack was writing is removed.";

constexpr char Epilogue[] =
        "\n"
        "Exit status:\n"
        "  0 success, 1 failure (the reason follows \"tovcomp: \" on standard error),\n"
        "  2 usage error, 130 interrupted (SIGINT or SIGTERM).\n"
        "\n"
        "Examples:\n"
        "  tovcomp pack -r docs -o docs.tar.bz2 /usr/share/doc\n"
        "  tovcomp list -l docs.tar.bz2\n"
        "  tovcomp pack -o - src | tovcomp unpack -C /tmp/copy -\n";

constexpr char ShortUsage[] = "Usage: tovcomp pack [-r ROOT] [-o ARCHIVE] DIR\n"
                              "       tovcomp unpack [-C DIR] ARCHIVE\n"
                              "       tovcomp list [-l] ARCHIVE\n"
                              "Try 'tovcomp --help' for more information.\n";

int usageError(const QString &text)
{
    std::fprintf(stderr, "tovcomp: %s\n%s", qPrintable(text), ShortUsage);
    return ExitUsage;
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
        const QFileInfo info(config);
        if (!info.isFile() || !info.isReadable()) {
            console.error(tr("cannot read the log configuration %1").arg(config));
            return false;
        }
        config = info.absoluteFilePath();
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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovcomp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVCOMPRESSION_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    // Not addHelpOption() and addVersionOption(): they offer Qt's own options, which a
    // QCoreApplication has none of, and take -v.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        tr("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           tr("Show the version and exit."));
    const QCommandLineOption rootOption(
            {QStringLiteral("r"), QStringLiteral("root")},
            tr("pack: put the entries below the directory <ROOT> of the archive."),
            QStringLiteral("ROOT"));
    const QCommandLineOption outputOption(
            {QStringLiteral("o"), QStringLiteral("output")},
            tr("pack: write the archive to <ARCHIVE> (- for standard output, the default)."),
            QStringLiteral("ARCHIVE"));
    const QCommandLineOption directoryOption(
            {QStringLiteral("C"), QStringLiteral("directory")},
            tr("unpack: unpack into <DIR> instead of the current directory."),
            QStringLiteral("DIR"));
    const QCommandLineOption longOption({QStringLiteral("l"), QStringLiteral("long")},
                                        tr("list: show each entry's type and size."));
    const QCommandLineOption verboseOption(
            {QStringLiteral("v"), QStringLiteral("verbose")},
            tr("Name each entry as it is packed or unpacked (on standard error when the "
               "archive goes to standard output), and what pack skips."));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         tr("No progress line and no warnings; errors only."));
    const QCommandLineOption logConfigOption(
            QStringLiteral("log-config"),
            tr("Configure the log from the property file <FILE>; by default nothing is logged."),
            QStringLiteral("FILE"));
    parser.addOptions({helpOption, versionOption, rootOption, outputOption, directoryOption,
                       longOption, verboseOption, quietOption, logConfigOption});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 tr("pack, unpack or list, with its arguments (see above)."),
                                 QStringLiteral("command [arguments]"));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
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
        QList<const QCommandLineOption *> options;
        int (*run)(const Options &, Console &);
    };
    const Command commands[] = {
            {"pack", "DIR", {&rootOption, &outputOption}, &pack},
            {"unpack", "ARCHIVE", {&directoryOption}, &unpack},
            {"list", "ARCHIVE", {&longOption}, &list},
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
         {&rootOption, &outputOption, &directoryOption, &longOption}) {
        if (!chosen->options.contains(option) && parser.isSet(*option)) {
            return usageError(
                    tr("option -%1 does not apply to %2").arg(option->names().first(), command));
        }
    }
    if (arguments.size() != 1) {
        return usageError(
                arguments.isEmpty()
                        ? tr("%1 needs %2").arg(command, QLatin1String(chosen->operand))
                        : tr("%1 takes one %2").arg(command, QLatin1String(chosen->operand)));
    }
    if (parser.isSet(verboseOption) && parser.isSet(quietOption))
        return usageError(tr("-v and -q exclude each other"));

    Options options;
    options.input = arguments.first();
    if (!cleanRoot(parser.value(rootOption), &options.root))
        return usageError(
                tr("the archive root %1 leads outside the archive").arg(parser.value(rootOption)));
    options.output = parser.value(outputOption);
    options.directory = parser.value(directoryOption);
    options.longListing = parser.isSet(longOption);

    const Console::Verbosity verbosity = parser.isSet(quietOption) ? Console::Quiet
            : parser.isSet(verboseOption)                          ? Console::Verbose
                                                                   : Console::Normal;
    const bool archiveToStdout = chosen->run == &pack
            && (options.output.isEmpty() || options.output == QLatin1String("-"));
    Console console(verbosity, archiveToStdout ? stderr : stdout);

    QTemporaryFile silentLogConfiguration;
    if (!createRootLogger(parser.value(logConfigOption), &silentLogConfiguration, console))
        return ExitFailure;
    return chosen->run(options, console);
}
