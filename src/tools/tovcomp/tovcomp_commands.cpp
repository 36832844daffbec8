// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_commands.h"

#include "tovcomp_console.h"
#include "tovcomp_devices.h"
#include "tovcomp_interrupts.h"
#include "tovcomp_listing.h"
#include "tovcomp_messages.h"
#include "tovcomp_patterns.h"
#include "tovcomp_totals.h"
#include "tovcomp_tree.h"

#include <tovcompression/tovcomp_compress.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace TOV::Tool {

namespace {

const QString StandardStream = QStringLiteral("-");

int interruptedStatus()
{
    return ExitSignalBase + Interrupts::signalNumber();
}

/*!
    Runs the job that \a start launches on \a compress until it has finished; SIGINT or SIGTERM
    abort it. Returns the exit status, having said why it failed: \a describe turns the
    library's text into the message, \a interruptedNote adds to "interrupted".
*/
int runJob(Compress &compress, Console &console, Interrupts &interrupts,
           const std::function<void()> &start,
           const std::function<QString(const Failure &)> &describe,
           const std::function<QString()> &interruptedNote = {})
{
    QEventLoop loop;
    QObject::connect(&interrupts, &Interrupts::interrupted, &compress, &Compress::abort);
    QObject::connect(&compress, &Compress::finished, &loop, &QEventLoop::quit);
    start();
    loop.exec();
    // What the job told before it finished is said before how it ended.
    QCoreApplication::sendPostedEvents();
    if (Interrupts::caught()) {
        console.stopProgress();
        const QString note = interruptedNote ? interruptedNote() : QString();
        console.warning(note.isEmpty() ? tr("interrupted") : tr("interrupted; %1").arg(note));
        return interruptedStatus();
    }
    if (!compress.success()) {
        console.stopProgress();
        const Failure failure = compress.failure();
        // An empty text: the failure was said as it happened.
        const QString message = failure.isFailure() ? describe(failure) : tr("failed");
        if (!message.isEmpty())
            console.error(message);
        return ExitFailure;
    }
    console.finishProgress();
    return ExitSuccess;
}

bool isStandardStream(const QString &name)
{
    return name.isEmpty() || name == StandardStream;
}

// The archive as messages name it.
QString archiveShown(const QString &name, bool writing)
{
    if (isStandardStream(name))
        return writing ? tr("standard output") : tr("standard input");
    return name;
}

// A path below the folder the user typed, from its bytes below it.
QString pathShown(const QString &typedFolder, const QByteArray &below)
{
    if (below.isEmpty())
        return printableText(typedFolder);
    QByteArray path = QFile::encodeName(typedFolder);
    if (!path.endsWith('/'))
        path += '/';
    return printableName(path + below, ByteStyle::Octal);
}

// Whether the process is in the group gid, as its own or a supplementary one.
bool inGroup(gid_t gid)
{
    if (gid == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    QList<gid_t> groups(count);
    const int got = ::getgroups(count, groups.data());
    return got > 0 && groups.mid(0, got).contains(gid);
}

/*!
    The device an archive is written to: standard output, a device or pipe written in place,
    or a regular file that only appears under its name once the job has succeeded (commit()).
    An existing file that a new one could not stand in for (its folder not writable, an owner
    the user cannot give, further names linked to it) is written in place, as tar does;
    \a inPlace tells. A file replaced keeps its owner and mode.
*/
std::unique_ptr<QFileDevice> archiveWriter(const QString &output, bool *inPlace)
{
    *inPlace = false;
    if (isStandardStream(output)) {
        auto out = std::make_unique<QFile>();
        out->open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle);
        return out;
    }
    const QFileInfo info(output);
    // A save file would replace /dev/null or a named pipe by a regular file.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        auto out = std::make_unique<QFile>(output);
        out->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        return out;
    }
    struct stat status;
    const bool replacing = info.isFile()
            && ::stat(QFile::encodeName(output).constData(), &status) == 0;
    if (replacing) {
        const QByteArray folder = QFile::encodeName(QFileInfo(info.canonicalFilePath()).path());
        const uid_t user = ::geteuid();
        const bool ownerKept = user == 0 || (status.st_uid == user && inGroup(status.st_gid));
        const bool renamable = ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0;
        if (!ownerKept || !renamable || status.st_nlink > 1) {
            *inPlace = true;
            auto out = std::make_unique<QFile>(output);
            out->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
            return out;
        }
    }
    auto out = std::make_unique<QSaveFile>(output);
    if (out->open(QIODevice::WriteOnly | QIODevice::Unbuffered) && replacing) {
        // The owner first: a change of owner clears the set-id bits.
        const int fd = out->handle();
        if (status.st_uid != ::geteuid() || status.st_gid != ::getegid())
            (void)::fchown(fd, status.st_uid, status.st_gid);
        (void)::fchmod(fd, status.st_mode & 07777);
    }
    return out;
}

// The file the archive is written to, when there is one now: it must not pack itself.
QList<FileIdentity> archiveIdentity(const QString &output)
{
    struct stat status;
    const bool found = isStandardStream(output)
            ? ::fstat(STDOUT_FILENO, &status) == 0
            : ::stat(QFile::encodeName(output).constData(), &status) == 0;
    if (!found)
        return {};
    return {FileIdentity {status.st_dev, status.st_ino}};
}

/*!
    Opens the archive \a input for reading, "-" being standard input. Returns ExitSuccess, or
    the exit status having said why not.
*/
int openArchive(const QString &input, Console &console, QFile *file)
{
    if (input == StandardStream) {
        if (isatty(STDIN_FILENO)) {
            console.error(tr("compressed data is not read from a terminal; name an archive or "
                             "redirect standard input"));
            return ExitUsage;
        }
        file->open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered,
                   QFileDevice::DontCloseHandle);
        return ExitSuccess;
    }
    const int fd = ::open(QFile::encodeName(input).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const QString why = errnoText(errno);
        console.error(tr("%1: cannot open: %2").arg(printableText(input), why));
        return ExitFailure;
    }
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        console.error(tr("%1: cannot read: %2").arg(printableText(input), errnoText(EISDIR)));
        return ExitFailure;
    }
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        console.error(tr("%1: cannot open: %2").arg(printableText(input), file->errorString()));
        return ExitFailure;
    }
    return ExitSuccess;
}

// Under --totals, as tar ends: the archive's bytes and how fast they went.
void printTotals(const Options &options, const QString &what, qint64 bytes,
                 const QElapsedTimer &clock)
{
    if (!options.totals)
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", qPrintable(totalsLine(what, bytes, clock.nsecsElapsed())));
    std::fflush(stderr);
}

} // namespace

namespace {

// Whether path names a folder (through a link too).
bool isFolder(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The real path of path, or an empty one.
QByteArray realPath(const QString &path)
{
    char *const real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return QByteArray();
    const QByteArray result(real);
    std::free(real);
    return result;
}

/*
    A new archive file appears only once it is complete, so the walk does not meet it: where
    it will stand in a folder packed, it is named as tar names it, which meets it.
*/
void tellNewArchiveInside(const QString &output, const QList<TreeTop> &tops,
                          const ExcludePatterns &exclusion, Console &console)
{
    if (isStandardStream(output) || QFileInfo::exists(output))
        return;
    const QByteArray folder = realPath(QFileInfo(output).path());
    if (folder.isEmpty())
        return;
    const QByteArray file = QFile::encodeName(QFileInfo(output).fileName());
    for (const TreeTop &top : tops) {
        if (!isFolder(top.path))
            continue;
        const QByteArray topFolder = realPath(top.path);
        QByteArray below;
        if (folder == topFolder)
            below = file;
        else if (!topFolder.isEmpty() && folder.startsWith(topFolder + '/'))
            below = folder.mid(topFolder.size() + (topFolder == "/" ? 0 : 1)) + '/' + file;
        else
            continue;
        const QByteArray name = top.name.isEmpty() ? below : top.name + '/' + below;
        if (!exclusion.excludes(name))
            console.error(tr("%1: file is the archive; not dumped").arg(pathShown(top.shown, below)));
        return;
    }
}

} // namespace

int pack(const Options &options, Console &console)
{
    Interrupts interrupts;
    const QString typedSource = options.input;
    // One folder alone is packed below the archive root; anything else is named as tar names it.
    const bool oneFolder = options.packPaths.size() <= 1 && !options.folderGiven;
    if (oneFolder) {
        struct stat sourceStatus;
        if (::stat(QFile::encodeName(typedSource).constData(), &sourceStatus) != 0) {
            const QString why = errnoText(errno);
            console.error(tr("%1: cannot open folder: %2").arg(printableText(typedSource), why));
            return ExitFailure;
        }
        if (!S_ISDIR(sourceStatus.st_mode) && options.rootChosen) {
            console.error(
                    tr("%1: cannot pack: %2").arg(printableText(typedSource), errnoText(ENOTDIR)));
            return ExitFailure;
        }
    }
    const bool underRoot = oneFolder && isFolder(typedSource);
    // As tar: a folder of -C that is not there ends the command before anything is written.
    for (const PackPath &path : options.packPaths) {
        if (path.folder.isEmpty() || isFolder(path.folder))
            continue;
        struct stat status;
        const int error = ::stat(QFile::encodeName(path.folder).constData(), &status) != 0
                ? errno
                : ENOTDIR;
        console.error(tr("%1: cannot open folder: %2").arg(printableText(path.folder),
                                                           errnoText(error)));
        return ExitFailure;
    }
    if (isStandardStream(options.output) && isatty(STDOUT_FILENO)) {
        console.error(tr("compressed data is not written to a terminal; use -o ARCHIVE or "
                         "redirect standard output"));
        return ExitUsage;
    }

    const QString source = QDir::cleanPath(QFileInfo(typedSource).absoluteFilePath());
    const ExcludePatterns exclusion(options.excludes);
    Tree tree;
    QList<TreeTop> tops;
    if (underRoot) {
        // The root's folders, each from DIR, as the library would write them.
        const QByteArray root = options.root.toUtf8();
        for (qsizetype end = 0; end < root.size();) {
            end = root.indexOf('/', end + 1);
            if (end < 0)
                end = root.size();
            if (!exclusion.excludes(root.left(end)))
                addFolderEntry(&tree, typedSource, typedSource, root.left(end));
        }
        tops.append({typedSource, typedSource, root, true});
    } else {
        QStringList removedPrefixes;
        for (const PackPath &path : options.packPaths) {
            QString removed;
            const QByteArray name = memberName(path.path, &removed);
            if (!removed.isEmpty() && !removedPrefixes.contains(removed)) {
                removedPrefixes << removed;
                console.warning(tr("Removing leading `%1' from member names").arg(printableText(removed)));
            }
            tops.append({joinedPath(QDir::isAbsolutePath(path.path) ? QString() : path.folder, path.path),
                         path.path, name, false});
        }
    }
    qint64 notPacked = 0;
    WalkSettings walk;
    walk.stop = &Interrupts::caught;
    walk.skipped = [&](const Skipped &skipped) {
        const QString message =
                tr("%1: %2").arg(pathShown(skipped.top, skipped.path), skipped.reason);
        if (!skipped.isFailure) {
            console.warning(message);
            return;
        }
        ++notPacked;
        console.error(message);
    };
    // As tar: named pipes and devices are packed, sockets passed over with a warning.
    walk.specialFiles = true;
    // The archive being replaced, or the file standard output goes to; a new archive file
    // appears only after the walk.
    walk.excluded = archiveIdentity(options.output);
    walk.excludeCaches = options.excludeCaches;
    walk.storeLinks = !options.dereference;
    if (!exclusion.isEmpty())
        walk.leftOut = [&exclusion](const QByteArray &name) { return exclusion.excludes(name); };
    if (!listTree(tops, walk, &tree)) {
        console.warning(tr("interrupted"));
        return interruptedStatus();
    }
    tellNewArchiveInside(options.output, tops, exclusion, console);

    const QString shownArchive = archiveShown(options.output, true);
    bool inPlace = false;
    const std::unique_ptr<QFileDevice> archive = archiveWriter(options.output, &inPlace);
    if (!archive->isOpen()) {
        console.error(tr("%1: cannot create: %2")
                              .arg(printableText(shownArchive),
                                   creationProblem(options.output, archive->errorString())));
        return ExitFailure;
    }
    // The path the user knows an entry by.
    const auto shownEntry = [&tree](qsizetype index) {
        const auto &[top, below] = tree.origins.at(index);
        return pathShown(top, below);
    };

    // Bytes of the entries before the current one, on the job's thread, where the signals
    // arrive in order; the console takes the figures as atomics.
    qint64 bytesBefore = 0;
    qsizetype entriesCounted = 0;
    std::atomic<qint64> currentEntry {0};
    const auto report = [&](qint64 current, qint64 inEntry) {
        for (; entriesCounted < current - 1 && entriesCounted < tree.sizes.size(); ++entriesCounted)
            bytesBefore += tree.sizes.at(entriesCounted);
        console.setProgress(current - 1, bytesBefore + inEntry);
    };
    Compress compress;
    compress.setThreadCount(options.threads);
    compress.setStoreLinks(!options.dereference);
    compress.setSpecialFiles(true);
    // GNU tar's magic, without which it reads no device numbers; set-id bits kept, as tar does.
    compress.setTarCompatible(true);
    compress.setExtendedAttributes(options.extendedAttributes);
    applyArchiveSettings(compress, options.archiveSettings);
    // The walk has left out all it matches, the root's folders too.
    compress.setExcludePatterns(options.excludes);
    // Files written to while packed: named once the job is done, as tar does.
    QStringList changed;
    std::mutex changedLock;
    QObject::connect(
            &compress, &Compress::fileChanged, &console,
            [&](const QString &path) {
                const std::lock_guard<std::mutex> lock(changedLock);
                changed.append(path);
            },
            Qt::DirectConnection);
    console.startProgress(tree.entries.size(), tree.totalBytes, QString());
    QObject::connect(
            &compress, &Compress::compressInfo, &console,
            [&](qint64, qint64 current, const QString &) {
                currentEntry.store(current, std::memory_order_relaxed);
            },
            Qt::DirectConnection);
    if (console.isVerbose()) {
        QObject::connect(
                &compress, &Compress::compressInfo, &console,
                [&](qint64, qint64 current, const QString &) {
                    if (current >= 1 && current <= tree.entries.size()) {
                        const QString &name = tree.entries.at(current - 1).outputFileName;
                        console.entry(printableName(name.toUtf8(), ByteStyle::Octal));
                    }
                },
                Qt::QueuedConnection);
    }
    if (console.showsProgress()) {
        QObject::connect(
                &compress, &Compress::compressInfo, &console,
                [&](qint64, qint64 current, const QString &) { report(current, 0); },
                Qt::DirectConnection);
        QObject::connect(
                &compress, &Compress::compressInfoEx, &console,
                [&](qint64, qint64 current, qint64, qint64 position, const QString &, qint64) {
                    report(current, position);
                },
                Qt::DirectConnection);
    }

    const auto describe = [&](const Failure &failure) {
        FailureContext context;
        context.direction = FailureContext::Packing;
        context.archive = shownArchive;
        if (underRoot) {
            context.libraryFolder = source;
            context.typedFolder = typedSource;
        }
        const qint64 current = currentEntry.load(std::memory_order_relaxed);
        if (current >= 1 && current <= tree.entries.size())
            context.currentEntry = shownEntry(current - 1);
        if (archive->error() != QFileDevice::NoError)
            context.archiveWriteError = archive->errorString();
        context.verbose = console.isVerbose();
        return failureMessage(failure, context);
    };
    // Only under --totals: the library flushes a file device it writes to itself.
    QElapsedTimer clock;
    clock.start();
    CountingWriter counter(archive.get());
    QIODevice *target = archive.get();
    if (options.totals) {
        counter.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        target = &counter;
    }
    // Written in place, what was there is gone already: the partial archive stays.
    const auto interruptedNote = [&]() -> QString {
        return inPlace ? tr("%1 is incomplete").arg(printableText(shownArchive)) : QString();
    };
    const int status = runJob(
            compress, console, interrupts,
            [&] { compress.compress(target, source, tree.entries, {}, QString()); },
            describe, interruptedNote);
    if (status != ExitSuccess)
        return status;
    auto *saveFile = qobject_cast<QSaveFile *>(archive.get());
    if (saveFile && !saveFile->commit()) {
        console.error(tr("%1: %2").arg(printableText(shownArchive), saveFile->errorString()));
        return ExitFailure;
    }
    printTotals(options, tr("written"), counter.count(), clock);
    for (const QString &path : std::as_const(changed)) {
        const auto entry = std::find_if(tree.entries.cbegin(), tree.entries.cend(),
                                        [&path](const Compress::FileInformations &fi) {
                                            return fi.inputFileName == path;
                                        });
        const QString shown = entry == tree.entries.cend()
                ? printableText(path)
                : shownEntry(entry - tree.entries.cbegin());
        console.error(tr("%1: file changed as we read it").arg(shown));
    }
    if (!changed.isEmpty())
        return ExitFailure;
    if (notPacked > 0) {
        console.error(tr("%1 could not be packed").arg(entryCount(notPacked)));
        return ExitFailure;
    }
    return ExitSuccess;
}

namespace {

// What the library notices about the archive without failing: named on the main thread.
void connectWarnings(Compress &compress, Console &console, const Options &options)
{
    QObject::connect(
            &compress, &Compress::warning, &console,
            [&console, shown = archiveShown(options.input, false)](const QString &text) {
                console.warning(tr("%1: %2").arg(shown, text));
            },
            Qt::QueuedConnection);
}

// Whether two records name the same failure: the job's last one repeats an entry's.
bool sameFailure(const Failure &a, const Failure &b)
{
    return a.kind == b.kind && a.operation == b.operation && a.entry == b.entry
            && a.path == b.path && a.systemError == b.systemError;
}

/*
    The entries a job tells of while it runs (Compress::entryFailed()): each is said on the
    main thread as it comes, and remembered, so that the job's end does not say it again, and
    counted when it was left out: devices and named pipes not made, entries that could not be
    made. A name not found and a mode or time not restored fail the command without counting.
*/
class EntryReports
{
public:
    EntryReports(Compress &compress, Console &console,
                 const std::function<QString(const Failure &)> &describe,
                 Compress::ExistingFiles existing)
    {
        QObject::connect(
                &compress, &Compress::entryFailed, &console,
                [this](const Failure &failure) {
                    if (counts(failure))
                        m_notUnpacked.fetch_add(1, std::memory_order_relaxed);
                    if (failure.failsJob) {
                        const std::lock_guard<std::mutex> lock(m_mutex);
                        m_told.append(failure);
                    }
                },
                Qt::DirectConnection);
        QObject::connect(
                &compress, &Compress::entryFailed, &console,
                [&console, describe, existing](const Failure &failure) {
                    if (failure.failsJob) {
                        console.error(describe(failure));
                    } else if (failure.kind != Failure::Exists) {
                        console.error(tr("%1: %2").arg(printableText(failure.entry),
                                                       skippedReason(failure)));
                    } else if (existing == Compress::KeepNewerExisting) {
                        // As tar: a warning, and no failure. --skip-old-files is silent.
                        console.warning(tr("%1: not replaced, as what stands there is not older")
                                                .arg(printableText(failure.entry)));
                    }
                },
                Qt::QueuedConnection);
    }

    //! Whether \a failure was said already, as one entry's.
    bool told(const Failure &failure) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_told.cbegin(), m_told.cend(),
                           [&](const Failure &one) { return sameFailure(one, failure); });
    }
    qint64 notUnpacked() const { return m_notUnpacked.load(std::memory_order_relaxed); }

private:
    static bool counts(const Failure &failure)
    {
        if (!failure.failsJob)
            return failure.kind != Failure::Exists;
        return failure.operation != Failure::RestoringMetadata
                && !(failure.kind == Failure::NotFound
                     && failure.operation == Failure::ReadingArchive);
    }

    mutable std::mutex m_mutex;
    QList<Failure> m_told;
    std::atomic<qint64> m_notUnpacked {0};
};

// The '/' an entry's name starts with, which unpacking takes off.
QString leadingSlashes(const QString &name)
{
    qsizetype count = 0;
    while (count < name.size() && name.at(count) == QLatin1Char('/'))
        ++count;
    return name.left(count);
}

// The settings unpack and list share: which entries count.
void selectEntries(Compress &compress, const Options &options)
{
    compress.setSelection(options.members);
    compress.setWildcards(options.wildcards);
    compress.setExcludePatterns(options.excludes);
}

} // namespace

int unpack(const Options &options, Console &console)
{
    Interrupts interrupts;
    QFile file;
    if (const int status = openArchive(options.input, console, &file); status != ExitSuccess)
        return status;
    CountingReader reader(&file);
    reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    // The entry being unpacked, from the job's thread.
    std::mutex entryMutex;
    QString currentName;
    Compress compress;
    compress.setThreadCount(options.threads);
    compress.setTarCompatible(true);
    // As tar -x: a plain archive is read too, whatever its name.
    compress.setDetectCompression(true);
    compress.setRestoreMetadata(true);
    compress.setExactPermissions(options.exactPermissions);
    compress.setRestoreOwners(options.sameOwner);
    compress.setKeepUnpackTimes(options.touch);
    compress.setExistingFiles(options.existing);
    compress.setStripComponents(options.stripComponents);
    // As tar: named pipes are made, and devices where the system lets the user.
    compress.setSpecialFiles(true);
    compress.setExtendedAttributes(options.extendedAttributes);
    // As tar: what cannot be made is said, and the rest is unpacked.
    compress.setKeepGoing(true);
    selectEntries(compress, options);

    const auto message = [&](const Failure &failure) {
        if (options.toStandardOutput && failure.kind == Failure::WriteError) {
            const QString why = failure.systemError != 0 ? errnoText(failure.systemError)
                                                         : printableText(failure.reason);
            return tr("%1: %2").arg(tr("standard output"), why);
        }
        FailureContext context;
        context.archive = archiveShown(options.input, false);
        context.libraryFolder =
                options.directory.isEmpty() ? QStringLiteral(".") : options.directory;
        context.typedFolder = options.directory;
        context.verbose = console.isVerbose();
        return failureMessage(failure, context);
    };
    // A file named as the target is no folder to make, as tar says.
    if (struct stat target; !options.toStandardOutput && !options.directory.isEmpty()
        && ::stat(QFile::encodeName(options.directory).constData(), &target) == 0
        && !S_ISDIR(target.st_mode)) {
        console.error(tr("%1: cannot open: %2")
                              .arg(printableText(options.directory), errnoText(ENOTDIR)));
        return ExitFailure;
    }
    // Made before the job: going on past entries, the library would try, and fail, for each.
    // An archive without entries makes it too, as the help promises.
    if (!options.toStandardOutput && !options.directory.isEmpty()
        && !QDir().mkpath(options.directory)) {
        Failure failure;
        failure.kind = Failure::SystemError;
        failure.operation = Failure::CreatingFolder;
        failure.path = options.directory;
        console.error(message(failure));
        return ExitFailure;
    }
    const EntryReports reports(compress, console, message, options.existing);
    connectWarnings(compress, console, options);
    console.startProgress(-1, file.isSequential() ? -1 : file.size(), tr("read"));
    console.setByteSampler([&] { return reader.count(); });
    QObject::connect(
            &compress, &Compress::uncompressInfo, &console,
            [&](qint64, qint64, const QString &name) {
                const std::lock_guard<std::mutex> lock(entryMutex);
                currentName = name;
            },
            Qt::DirectConnection);
    // As tar: absolute names are unpacked below the target, which is said once.
    QStringList removedPrefixes;
    QObject::connect(
            &compress, &Compress::uncompressInfo, &console,
            [&](qint64, qint64, const QString &name) {
                const QString prefix = leadingSlashes(name);
                if (!prefix.isEmpty() && !removedPrefixes.contains(prefix)) {
                    removedPrefixes << prefix;
                    console.warning(tr("Removing leading `%1' from member names").arg(prefix));
                }
            },
            Qt::QueuedConnection);
    if (console.isVerbose()) {
        QObject::connect(
                &compress, &Compress::uncompressInfo, &console,
                [&](qint64, qint64, const QString &name) {
                    console.entry(printableName(storedBytes(name), ByteStyle::Octal));
                },
                Qt::QueuedConnection);
    }
    if (console.showsProgress()) {
        QObject::connect(
                &compress, &Compress::uncompressInfo, &console,
                [&console, entries = qint64(0)](qint64, qint64, const QString &) mutable {
                    console.setEntries(++entries);
                },
                Qt::DirectConnection);
    }

    const auto describe = [&](const Failure &failure) {
        return reports.told(failure) ? QString() : message(failure);
    };
    // The file the job was writing when it stopped, if it had begun it.
    const auto leftPartial = [&]() -> QString {
        if (options.toStandardOutput)
            return QString();
        QString name;
        {
            const std::lock_guard<std::mutex> lock(entryMutex);
            name = currentName;
        }
        if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
            return QString();
        // As the entry was made below the target: without a leading '/'.
        QString below = QDir::cleanPath(name);
        while (below.startsWith(QLatin1Char('/')))
            below.remove(0, 1);
        const QString path = joinedPath(options.directory, below);
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return QString();
        return tr("%1 may be incomplete").arg(printableText(path));
    };
    QFile output;
    const auto start = [&] {
        if (!options.toStandardOutput) {
            compress.uncompress(&reader, options.directory);
            return;
        }
        output.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                    QFileDevice::DontCloseHandle);
        compress.uncompressToDevice(&reader, &output);
    };
    QElapsedTimer clock;
    clock.start();
    const int status = runJob(compress, console, interrupts, start, describe, leftPartial);
    if (status != ExitSuccess && status != ExitFailure)
        return status;
    printTotals(options, tr("read"), reader.count(), clock);
    // One count for all that was left out, whatever ended the job.
    if (const qint64 count = reports.notUnpacked(); count > 0) {
        console.error(tr("%1 could not be unpacked").arg(entryCount(count)));
        return ExitFailure;
    }
    return status;
}

int list(const Options &options, Console &console)
{
    Interrupts interrupts;
    QFile file;
    if (const int status = openArchive(options.input, console, &file); status != ExitSuccess)
        return status;

    Compress compress;
    compress.setThreadCount(options.threads);
    compress.setTarCompatible(true);
    compress.setDetectCompression(true);
    selectEntries(compress, options);
    connectWarnings(compress, console, options);
    Listing listing(options.longListing);
    // Why standard output failed, once it has; the job is stopped then.
    std::atomic<int> outputError {0};
    // On the job's thread, which the main thread leaves alone until the job has finished.
    QObject::connect(
            &compress, &Compress::entryListed, &console,
            [&](const Compress::EntryInformations &entry) {
                if (outputError.load(std::memory_order_relaxed) != 0)
                    return;
                const QByteArray line = listing.line(entry);
                if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout)
                    != size_t(line.size())) {
                    outputError.store(errno != 0 ? errno : EIO, std::memory_order_relaxed);
                    compress.abort();
                }
            },
            Qt::DirectConnection);

    const auto outputFailure = [&](int error) {
        return tr("%1: %2").arg(tr("standard output"), errnoText(error));
    };
    const auto message = [&](const Failure &failure) {
        FailureContext context;
        context.archive = archiveShown(options.input, false);
        context.verbose = console.isVerbose();
        return failureMessage(failure, context);
    };
    // Names not found are said after the listing, as tar says them.
    const auto flushedMessage = [&](const Failure &failure) {
        std::fflush(stdout);
        return message(failure);
    };
    const EntryReports reports(compress, console, flushedMessage, Compress::ReplaceExisting);
    const auto describe = [&](const Failure &failure) {
        // What was listed shows before the reason it ends there.
        std::fflush(stdout);
        if (const int error = outputError.load(std::memory_order_relaxed); error != 0)
            return outputFailure(error);
        return reports.told(failure) ? QString() : message(failure);
    };
    const auto flushed = [] {
        std::fflush(stdout);
        return QString();
    };
    const int status = runJob(
            compress, console, interrupts, [&] { compress.list(&file); }, describe, flushed);
    if (status != ExitSuccess)
        return status;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.error(outputFailure(errno));
        return ExitFailure;
    }
    return ExitSuccess;
}

} // namespace TOV::Tool
