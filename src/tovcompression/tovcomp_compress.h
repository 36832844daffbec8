// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_COMPRESS_H
#define TOVCOMPRESSION_TOVCOMP_COMPRESS_H

#include <tovcompression/tovcomp_failure.h>
#include <tovcompression/tovcompression_export.h>

// QAtomicInt, QFuture, <functional> and <mutex> are no longer needed here; they stay for code
// that came to rely on them through this header.
#include <QtCore/QAtomicInt>
#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace TOV {

class CompressPrivate;

/*!
    Packs a directory tree, or files and memory buffers, into a tar archive compressed as one
    bzip2 stream (or, with setCompression(), not compressed), and unpacks such archives into a
    directory or into memory. Every pack or unpack runs as a job on
    QThreadPool::globalInstance(); the entry points return at once.

    The caller learns the end of a job from finished() (delivered through the object's event
    loop) or by blocking in waitForFinished(), and its outcome from success(), errorString()
    and, for packing, sizeInfo(). Progress arrives through compressInfo(), compressInfoEx() and
    uncompressInfo(), emitted on the job's thread. abort() stops a running job; destroying the
    object aborts a running job and waits for it, and no finished() follows.

    \code
    TOV::Compress c;
    QFile out(QStringLiteral("tree.tar.bz2"));
    out.open(QIODevice::WriteOnly);
    c.compress(&out, QStringLiteral("/srv/data"), QStringLiteral("data"));
    if (!c.waitForFinished())
        qWarning() << "packing failed:" << c.errorString();
    \endcode

    The object lives on one thread, which calls the entry points, waitForFinished() and the
    destructor; abort() may be called from any thread. The QIODevice handed to a job stays the
    caller's: it is neither opened, closed nor deleted here, and must stay valid and untouched
    until the job has finished.

    One job runs per object at a time. An entry point called while a job is still running on
    the object starts nothing: it logs the refusal at ERROR and returns, and the running job,
    its finished() and its result are left as they are. isRunning() tells beforehand.

    The constructor needs the root logger of the logging library
    (TOVLoggerBootstrap::createTOVRootLogger()); without it TOVLogger::NotCreatedError is thrown.
    Nothing else here throws.
*/
class TOVCOMPRESSION_EXPORT Compress : public QObject
{
    Q_OBJECT

public:
    //! One archive entry, for both directions.
    struct FileInformations
    {
        /*!
            Packing a file: its path on disk, absolute when bAbsInputPath, else relative to the
            files root directory. Packing a buffer: the entry's full name in the archive.
        */
        QString inputFileName;
        /*!
            Packing a file: when non-empty, the name below the archive root directory instead
            of inputFileName. Unpacking into memory: the entry's name; directories end in '/'.
        */
        QString outputFileName;
        //! Packing a buffer: its content. Unpacking into memory: the entry's bytes.
        QByteArray data;
        /*!
            Packing a file: whether inputFileName is absolute; when false it is taken below the
            files root directory. Unpacking into memory: whether the entry's name starts with '/'.
        */
        bool bAbsInputPath = true;
        /*!
            Unpacking into memory, with setTarCompatible(): a symbolic link's target (its data
            empty), or for a hard link the name of the earlier entry (its data that entry's).
        */
        QString linkTarget;
        //! Unpacking into memory: whether linkTarget names an earlier entry (a hard link).
        bool bHardLink = false;
        /*!
            Unpacking into memory: the entry's name exactly as the archive stores it, without
            the '/' outputFileName adds to a directory. outputFileName spells bytes that are not
            UTF-8 as \\xNN, so two names can read alike there; these bytes never do. Not used
            for packing.
        */
        QByteArray rawOutputFileName;
        //! Unpacking into memory: linkTarget's bytes exactly as stored. Not used for packing.
        QByteArray rawLinkTarget;
    };

    //! One entry of an archive as a listing shows it.
    struct EntryInformations
    {
        //! Kinds of entries; devices and FIFOs are listed, never unpacked.
        enum Type { File, Directory, SymbolicLink, HardLink, CharacterDevice, BlockDevice, Fifo };
        //! As stored; bytes that are not UTF-8 read \\xNN.
        QString name;
        //! What the entry is.
        Type type = File;
        //! Bytes of data; for a sparse file its full length.
        qint64 size = 0;
        //! POSIX permission bits, set-id bits included.
        quint32 mode = 0;
        //! Seconds since the epoch.
        qint64 modificationTime = 0;
        //!@{
        //! The owner's and group's numbers, as stored.
        quint32 uid = 0;
        quint32 gid = 0;
        //!@}
        //!@{
        //! The owner's and group's names, as stored; empty when the archive has none.
        QString userName;
        QString groupName;
        //!@}
        //! A symbolic link's target, or the earlier entry a hard link names.
        QString linkTarget;
        /*!
            The name's bytes exactly as stored. name spells bytes that are not UTF-8 as \\xNN,
            so that two names can read alike there; these bytes never do.
        */
        QByteArray rawName;
        //! linkTarget's bytes exactly as stored.
        QByteArray rawLinkTarget;
        //!@{
        //! A device's major and minor numbers; 0 for other entries.
        quint32 deviceMajor = 0;
        quint32 deviceMinor = 0;
        //!@}
    };

    //! Byte totals of the last pack job.
    struct SizeInfo
    {
        //! Uncompressed bytes of the entries packed.
        qint64 realSize = 0;
        //! Size of the output device after the bzip2 stream was ended.
        qint64 compressedSize = 0;
    };

    /*!
        Creates the object and fetches its logger "tovcompress" from the root logger, which
        must exist: otherwise TOVLogger::NotCreatedError is thrown. While the object lives, its
        thread's event loop writes "still alive ..." to Qt's warning channel once a second.
    */
    explicit Compress(QObject *parent = nullptr);
    //! Aborts a running job and blocks until it has returned; no finished() follows.
    ~Compress() override;

    /*!
        Packs every regular file below \a sourceDir (recursively; hidden files are skipped)
        below the archive root directory \a destRootDir, named by its path relative to
        \a sourceDir. A relative or unclean \a sourceDir is taken against the current
        directory and cleaned first. \a device must be open for writing; the archive is written
        from its current position. The components of \a destRootDir come first as folder
        entries with \a sourceDir's mode, owner and time; the folders below get no entries of
        their own. A file or folder whose name setExcludePatterns() matches is left out, and
        such a folder is not entered; with setSpecialFiles() named pipes, devices and sockets
        are met too.
    */
    void compress(QIODevice *device, const QString &sourceDir, const QString &destRootDir);
    /*!
        Packs the file entries \a files (relative ones taken below \a filesRootDir), then the
        memory entries \a memFiles, below the archive root directory \a destRootDir, whose
        components come first as directory entries. Memory entries keep their own names. A file
        entry whose name setExcludePatterns() matches is left out; memory entries are not
        matched. When \a device is a QFileDevice it is flushed at the end, and a failing flush
        fails the job.
    */
    void compress(QIODevice *device, const QString &filesRootDir,
                  const QList<FileInformations> &files, const QList<FileInformations> &memFiles,
                  const QString &destRootDir);
    /*!
        Unpacks the archive in \a device (open for reading) below \a dir, which is created when
        missing; an empty \a dir is the current directory. Names and contents are restored, not
        modes, owners or times. An entry whose name would lead above \a dir fails the job
        before anything is created for it.
    */
    void uncompress(QIODevice *device, const QString &dir);
    /*!
        Unpacks the archive in \a device into m_uncompressedFiles, in archive order, within
        memoryLimit(). Names are refused as uncompress(QIODevice *, const QString &) refuses
        them: an entry whose name climbs above where it is unpacked (../x, a/../../x), or a hard
        link whose target does, fails the job, so that the records can be written below a
        folder as they are. A name that starts with '/' sets bAbsInputPath.
    */
    void uncompress(QIODevice *device);
    /*!
        Reads the archive in \a device to its end, as unpacking does, and emits entryListed()
        for each entry, in archive order; no data are kept. Fails as unpacking would on a
        damaged archive, after the entries before the damage were listed.
    */
    void list(QIODevice *device);
    /*!
        Packs each of \a paths below the archive root directory \a destRootDir, named by its
        path relative to \a rootDir (a relative or unclean \a rootDir is taken against the
        current directory and cleaned first): a file as one entry, a folder with every file
        below it as compress(QIODevice *, const QString &, const QString &) packs a folder, and
        with setStoreLinks() a symbolic link as one. A relative path is taken below \a rootDir;
        an absolute one must lie below it. A path that leads outside \a rootDir fails the job
        with kind Failure::UnsafeName and the text "%1 is not below %2" (the path as given, and
        the cleaned root), before anything is written, with setKeepGoing() too; one that does
        not exist fails it with kind Failure::NotFound and the text "File %1 does not exist"
        (%1 the cleaned path), or with setKeepGoing() is reported through entryFailed() and the
        job fails at its end. A path whose name setExcludePatterns() matches is left out. A
        file named twice, directly or through a folder, is packed once, in the place it was
        first reached. As with a single folder, only the components of \a destRootDir become
        folder entries.
    */
    void compressPaths(QIODevice *device, const QString &rootDir, const QStringList &paths,
                       const QString &destRootDir);
    /*!
        Writes the data of the archive's regular files in \a device to \a output, one after
        the other in archive order, as they are read: no more than a chunk is held at a time.
        Only the entries setSelection() selects and setExcludePatterns() leaves count, and
        setStripComponents() leaves out those it leaves without a name. Folders, links (a hard
        link's data are its target's, written with it), devices and FIFOs have no data and are
        passed over; a sparse file's holes are written as zeros. \a output must be open for
        writing, else the job fails with kind Failure::InvalidDevice and the text "Output
        device is not writable". A write to it that fails (a QFileDevice is flushed at the end)
        ends the job at once, with setKeepGoing() too, with kind Failure::WriteError and the
        text "Error writing %1 to the output device (%2)" naming the entry, or "Error writing
        %1 (%2)" naming the file. Emits uncompressInfo() per entry written or passed over, and
        fails on a damaged archive as unpacking does, after the data before the damage were
        written.
    */
    void uncompressToDevice(QIODevice *device, QIODevice *output);

    /*!
        The regular files of \a directory, and with \a recursive those of its subdirectories,
        as entries with absolute paths, depth first, each directory sorted by name. Hidden
        entries are skipped; symbolic links count as what they point to, and each real
        directory is visited once, so a link cycle ends.
    */
    QList<FileInformations> directoryFileList(const QString &directory, bool recursive);

    //! Clears the results of the last job. Called by every job launch.
    void reset();
    //! Whether the last job has finished successfully. Logs its answer at ERROR.
    bool success() const;
    //! Blocks until the last job has finished, without processing events; returns success().
    bool waitForFinished();
    //! Whether a job was started and has not finished yet.
    bool isRunning() const;

    /*!
        Why the last job failed: a text for people, "Aborted" after abort(), or a null string
        when nothing failed. Valid once the job has finished.
    */
    QString errorString() const;
    /*!
        Why the last job failed, for a program to act on: the kind, what was being done, the
        entry and the path on disk it concerns, and the system's error number; text is
        errorString(). Kind Failure::None when nothing failed, Failure::Aborted after abort().
        Valid once the job has finished.
    */
    Failure failure() const;
    //! Byte totals of the last pack job; valid once it has finished.
    SizeInfo sizeInfo() const;

    /*!
        Bounds the bytes an unpack into memory may hold in m_uncompressedFiles: an archive whose
        entries would pass it fails the job, naming the entry, before that entry's data are
        read. Every record counts with all it holds: its data (a hard link's are shared with
        its target's and count once), its names and link target as texts (two bytes per UTF-16
        unit) and as bytes, and the record itself (sizeof(FileInformations)). A negative
        \a bytes means no bound. The default is a quarter of the machine's physical memory.
        Takes effect for jobs launched afterwards.
    */
    void setMemoryLimit(qint64 bytes);
    //! The bound in bytes, set by setMemoryLimit() or the default; negative for none.
    qint64 memoryLimit() const;

    /*!
        Off by default: the unpack jobs read this library's archives and GNU tar's default
        format. On: they also read what other tar programs write: POSIX ustar and pax, V7
        headers, symbolic and hard links, sparse files, volume labels; devices and FIFOs are
        skipped and reported through entrySkipped(); two zero blocks end the archive.
        Unpacking into a folder makes links as links, never followed afterwards; a hard link
        must name an entry unpacked before it, inside the folder. Packing with it on writes
        GNU tar's magic and version ("ustar" and a blank, a blank and a zero byte) instead of
        "ustar" and three blanks, so that GNU tar reads the owner and group names, and keeps
        the set-user-id, set-group-id and sticky bits in the mode. Takes effect for jobs
        launched afterwards, as do the settings below.
    */
    void setTarCompatible(bool on);
    //! Whether setTarCompatible() is on.
    bool tarCompatible() const;
    /*!
        Off by default: unpacking into a folder restores names and contents only. On: also
        each entry's modification time and permission bits, the latter with the process's umask
        taken off unless setExactPermissions() is on. Folders get theirs after their last entry.
        An entry whose metadata cannot be applied is logged and fails the job at its end, after
        every entry was unpacked.
    */
    void setRestoreMetadata(bool on);
    //! Whether setRestoreMetadata() is on.
    bool restoreMetadata() const;
    //! With setRestoreMetadata(): the archive's permission bits exactly, the umask ignored.
    void setExactPermissions(bool on);
    //! Whether setExactPermissions() is on.
    bool exactPermissions() const;
    /*!
        With setRestoreMetadata(): owner and group by name, else by number. Off by default.
        Only root may give a file to another account: an owner or group the system refuses to
        set fails the job at its end, as other metadata does ("Cannot restore the metadata of
        %1 (%2)"), with the entry's mode and time applied all the same. The set-user-id and
        set-group-id bits are kept only when the process runs as root; they are dropped
        otherwise.
    */
    void setRestoreOwners(bool on);
    //! Whether setRestoreOwners() is on.
    bool restoreOwners() const;
    /*!
        Off by default. With setRestoreMetadata() on: modes (and owners, with
        setRestoreOwners()) are restored, but files, links and folders keep the time of their
        unpacking instead of the archive's.
    */
    void setKeepUnpackTimes(bool on);
    //! Whether setKeepUnpackTimes() is on.
    bool keepUnpackTimes() const;

    //! What unpacking into a folder does with something that stands where an entry goes.
    enum ExistingFiles {
        /*!
            The default: a file or link is replaced, never written through; so is an empty
            folder where a file or link goes, and a file or link where a folder goes. A folder
            that is not empty stays, and the entry fails.
        */
        ReplaceExisting,
        /*!
            What stands there stays, and the entry is left out: reported through entryFailed()
            with kind Failure::Exists and the text "Cannot unpack %1: it exists already", and
            the job fails at its end as with setKeepGoing(). A folder where a folder entry goes
            is used as it is.
        */
        KeepExisting,
        /*!
            As KeepExisting, but not an error: each entry left out is reported through
            entrySkipped() with the reason "exists already, not replaced" and through
            entryFailed() with kind Failure::Exists and failsJob false.
        */
        SkipExisting,
        /*!
            What stands there stays when its modification time is the entry's or later, and is
            replaced as by ReplaceExisting otherwise. An entry left out is not an error: it is
            reported as by SkipExisting, with the reason "exists already and is not older, not
            replaced".
        */
        KeepNewerExisting
    };
    //! Sets the rule for what stands where an entry goes; ReplaceExisting by default.
    void setExistingFiles(ExistingFiles rule);
    //! The rule set by setExistingFiles().
    ExistingFiles existingFiles() const;
    /*!
        Unpacking into a folder or into memory: the first \a count components of each name
        (and of each hard link's target) are taken off; "." counts as a component. An entry
        with no more components than that is left out without a word. The shortened name is
        the one that must stay inside the target, as every name must. Listing is not
        affected. 0 (the default) takes off none; a negative count counts as 0.
    */
    void setStripComponents(int count);
    //! The count set by setStripComponents().
    int stripComponents() const;
    /*!
        Off by default: the first entry that cannot be unpacked fails the job, and nothing
        after it is unpacked. On: each entry that cannot be unpacked (a name refused, a link
        that cannot be made, something in the way, a file the disk refuses) is reported
        through entryFailed() and left out, and the rest is unpacked. The job then fails at
        its end: failure() is the first failed entry's, with its kind, entry and path,
        moreEntries counts the entries that failed after it (metadata not restored included),
        and the text is the first failure's followed by "; 1 entry failed" or
        "; %1 entries failed". Damage to the archive (Failure::DamagedArchive, NotTar,
        NotBzip2), a read error, a sparse file the disk refuses, and abort() still end the job
        at once.

        Packing with it on: a file that cannot be opened, or is gone, or whose name or size
        does not fit a header, is reported through entryFailed() and left out, and a file that
        shrinks while it is read is padded with zeros to the size its header states
        (fileChanged(), and entryFailed() with kind Failure::FileChanged and the text
        "%1: File shrank by %2 bytes; padding with zeros", %1 its path), so that the archive
        stays whole; so is a file whose read fails after its header was written (kind
        Failure::ReadError, "%1: Read error at byte %2; padding with zeros"). The job fails at
        its end as above. A failure to write the archive, and abort(), still end the job at
        once.
    */
    void setKeepGoing(bool on);
    //! Whether setKeepGoing() is on.
    bool keepGoing() const;
    /*!
        Unpacking (into a folder, into memory or into a device) and listing: only the entries
        \a names select; the others are passed over without a word, as if the archive did not
        hold them, so that a hard link to an entry left out fails as one to a missing entry. A
        name selects the entry of that name and every entry below it; a trailing '/' and a
        leading "./" are ignored on both sides, and "." selects every entry. With
        setWildcards() a name is a shell pattern, matched as by fnmatch(3) without flags
        against the whole entry name ('*' and '?' also match '/'), that selects what it matches
        and what lies below. A name counts as found when it selects an entry, even one that
        setExcludePatterns() then leaves out. Once the archive was read to its end, each name
        found in no entry is reported through entryFailed() with kind Failure::NotFound,
        operation Failure::ReadingArchive, entry the name as given and the text "%1: Not found
        in archive", and the job fails: failure() is the first such name's, moreEntries counts
        the others, and with more than one the text ends in "; %1 names not found in archive".
        When entries failed before (setKeepGoing(), KeepExisting, metadata not restored), the
        first of them stays failure(), moreEntries counts those after it and the names, and
        its text goes on with "; %1 entries failed" (or "; 1 entry failed") and "; %1 names
        not found in archive" (or "; 1 name not found in archive"). Empty (the default)
        selects every entry. Names are matched against the names as stored, before
        setStripComponents() takes anything off.
    */
    void setSelection(const QStringList &names);
    //! The names set by setSelection().
    QStringList selection() const;
    //! Off by default: setSelection() names are names. On: shell patterns.
    void setWildcards(bool on);
    //! Whether setWildcards() is on.
    bool wildcards() const;
    /*!
        Entries left out, for every job. A shell pattern (fnmatch(3) without flags, so '*' also
        matches '/') excludes an entry when it matches the entry's whole name, or a part of it
        that starts after a '/', or such a part up to a '/'; what lies below an excluded folder
        is excluded with it. Unpacking and listing match the names as stored; packing matches
        the name an entry would get (below the archive root directory, the root's own folder
        entries included), and does not descend into an excluded folder; memory entries are
        not matched. Excluding wins over setSelection(). Empty by default.
    */
    void setExcludePatterns(const QStringList &patterns);
    //! The patterns set by setExcludePatterns().
    QStringList excludePatterns() const;
    /*!
        Off by default: packing passes over named pipes, devices and sockets, and unpacking
        with setTarCompatible() reports FIFOs and devices through entrySkipped(). On: packing
        stores named pipes and character and block devices (with their major and minor
        numbers) as tar does, and passes over a socket with the warning "%1: socket ignored"
        (%1 its path on disk), which does not fail the job; this library reads such entries
        back with setTarCompatible(). Unpacking into a folder with setTarCompatible() makes
        named pipes, and devices when the process may (root, or CAP_MKNOD), reporting them as
        before when it may not. Each is made as a file is, never through a link, with
        setExistingFiles() and setKeepGoing() as for files, and with setRestoreMetadata() gets
        its mode, owner and time as a file does; one the system refuses to make fails as a file
        would ("Error creating %1 (%2)"). A device is made with no more permission bits than
        the archive records, whatever the umask leaves.
    */
    void setSpecialFiles(bool on);
    //! Whether setSpecialFiles() is on.
    bool specialFiles() const;
    /*!
        Off by default. On: packing stores each file's extended attributes in the user
        namespace, and as root also those in the security and trusted namespaces, as pax
        SCHILY.xattr records in a pax extended header before the entry (GNU tar with --xattrs
        and bsdtar restore them); an attribute that cannot be read is not stored. Unpacking
        into a folder with setTarCompatible() restores such records, and bsdtar's
        LIBARCHIVE.xattr records (those of the user namespace, and all as root; the user
        namespace only on files and folders, where alone the system takes it). An entry's
        attributes may hold up to 1 MiB of names and values; more fail the archive as damaged.
        An attribute the file system refuses is logged, the others are still applied, and the
        job fails at its end as for metadata that cannot be restored, with the text
        "Cannot restore the extended attribute %1 of %2 (%3)" and kind and operation as for
        metadata. A hard link gets none: its attributes are its target's. Off, the records are
        read and ignored.
    */
    void setExtendedAttributes(bool on);
    //! Whether setExtendedAttributes() is on.
    bool extendedAttributes() const;
    /*!
        Off by default: packing follows symbolic links and stores what they point to. On: a
        symbolic link is stored as one, with its target as it is, and a file met again through
        another hard link as a hard link to its first name; directoryFileList() then lists
        links, and does not descend into linked folders.
    */
    void setStoreLinks(bool on);
    //! Whether setStoreLinks() is on.
    bool storeLinks() const;
    /*!
        Threads of the bzip2 stream for jobs launched afterwards: 1 (the default) compresses
        and decompresses on the job's own thread; more run that many threads of the job's own
        besides it; 0 means QThread::idealThreadCount(). The archive's bytes are the same
        whatever the count.
    */
    void setThreadCount(int count);
    //! The count set by setThreadCount(); 0 stays 0 (one thread per core).
    int threadCount() const;

    //! Largest bzip2 block size, in units of 100 000 bytes: the default compression level.
    static constexpr int DefaultCompressionLevel = 9;
    //! How packing compresses the tar stream.
    enum Compression {
        //! One bzip2 stream, as compressionLevel() says (the default).
        Bzip2,
        //! None: the tar stream is written to the device as it is, a plain tar archive.
        NoCompression
    };
    /*!
        How packing writes the archive; Bzip2 by default. Unpacking and listing read bzip2,
        and with setDetectCompression() plain tar as well, whatever this says. With
        NoCompression sizeInfo()'s compressedSize is the device's size after the tar end.
    */
    void setCompression(Compression compression);
    //! The compression set by setCompression().
    Compression compression() const;
    /*!
        The bzip2 block size packing uses, 1 to 9 in units of 100 000 bytes, as bzip2's -1 to
        -9 choose it: the archive's bytes are those bzip2 -N writes for the same tar stream,
        with any setThreadCount(). Smaller blocks need less memory to pack and unpack, and
        compress a little worse. A level outside 1 to 9 counts as the nearest of them.
        DefaultCompressionLevel (9) by default.
    */
    void setCompressionLevel(int level);
    //! The level set by setCompressionLevel().
    int compressionLevel() const;
    /*!
        Off by default: the library's own bzip2 block coder writes the archive. On: libbz2
        writes it, as before the own coder came. Both write the same bytes for the same tar
        stream and level; the own coder is faster. For comparisons and as a fallback.
    */
    void setLibbz2Writer(bool on);
    //! Whether setLibbz2Writer() is on.
    bool libbz2Writer() const;
    /*!
        Off by default: unpacking and listing read a bzip2 stream, and data that are none fail
        with kind Failure::NotBzip2 and libbz2's text, as ever. On: the first bytes of the
        archive say what it is. A tar header there (a block whose checksum matches, or a zero
        block) is read as a plain, uncompressed tar archive, whatever the file's name;
        "BZh" and a block size digit as bzip2. The magic of another compressor fails the job
        before anything is read, with kind Failure::NotBzip2, reason "gzip-compressed",
        "xz-compressed", "zstd-compressed", "lzip-compressed", "lz4-compressed" or
        "compress-compressed" (the .Z of compress(1)), and the text "%1 archive: this library
        reads bzip2-compressed and plain tar archives" (%1 the reason). Anything else is taken
        for bzip2 and fails as it would with the setting off. A plain archive ends at its tar
        end; what follows it is not read. The device is read from its current position; a
        sequential one (a pipe) is asked for the first block until a read gives nothing more,
        so one that has no data yet (an unfinished QProcess) reads as a short archive.
    */
    void setDetectCompression(bool on);
    //! Whether setDetectCompression() is on.
    bool detectCompression() const;

    //! Which entries setEntryTime() gives its time.
    enum EntryTimeRule {
        //! Each entry keeps its own (the default).
        KeepEntryTimes,
        //! Every entry gets the time.
        SetEntryTimes,
        //! Only entries whose own time is later get it; older ones keep theirs.
        ClampEntryTimes
    };
    /*!
        Packing: the modification time, in seconds since the epoch (negative before 1970),
        that entries store instead of their own, as \a rule says; memory entries and the
        archive root's folders count as entries. ClampEntryTimes is GNU tar's --clamp-mtime
        with --mtime. setEntryTime(0, KeepEntryTimes), the default, stores each entry's own.
        With the settings below, packing the same files twice gives the same bytes, whatever
        their times, owners and modes on disk: the order of the entries is their names'
        already.
    */
    void setEntryTime(qint64 seconds, EntryTimeRule rule = SetEntryTimes);
    //! The time set by setEntryTime().
    qint64 entryTime() const;
    //! The rule set by setEntryTime().
    EntryTimeRule entryTimeRule() const;
    /*!
        Packing: the owner every entry stores (GNU tar's --owner). \a id from 0 to
        4294967295 is stored as the owner's number, and with an empty \a name the name this
        system gives that number (none when it has none). A \a name with a negative \a id
        takes that account's number on this system, or each entry's own number when there is
        no such account. An empty \a name with a negative \a id, the default, stores each
        entry's own owner.
    */
    void setEntryOwner(const QString &name, qint64 id = -1);
    //! The name set by setEntryOwner().
    QString entryOwnerName() const;
    //! The number set by setEntryOwner(); -1 for none.
    qint64 entryOwnerId() const;
    //! Packing: the group every entry stores, as setEntryOwner() the owner (--group).
    void setEntryGroup(const QString &name, qint64 id = -1);
    //! The name set by setEntryGroup().
    QString entryGroupName() const;
    //! The number set by setEntryGroup(); -1 for none.
    qint64 entryGroupId() const;
    /*!
        Packing: each entry's stored mode loses the bits \a clearBits and then gains
        \a setBits (both within 07777). GNU tar's --mode=go-w is (022, 0), a+r (0, 0444),
        u=rw (0700, 0600), 0644 (07777, 0644); chmod's X, which depends on the entry, has no
        such pair. The set-user-id, set-group-id and sticky bits reach the archive only with
        setTarCompatible(), as without this. (0, 0), the default, changes nothing.
    */
    void setEntryModeChange(quint32 clearBits, quint32 setBits);
    //! The bits setEntryModeChange() takes off.
    quint32 entryModeClearBits() const;
    //! The bits setEntryModeChange() adds.
    quint32 entryModeSetBits() const;
    /*!
        Off by default. On: packing stores owner and group numbers only, no names (GNU tar's
        --numeric-owner), whatever setEntryOwner() and setEntryGroup() name. Unpacking is not
        affected.
    */
    void setNumericOwner(bool on);
    //! Whether setNumericOwner() is on.
    bool numericOwner() const;

Q_SIGNALS:
    //! Per entry while unpacking: size and read position of the compressed device.
    void uncompressInfo(qint64 totalSize, qint64 curPos, const QString &curName);
    //! Per entry while packing, before it is written; curFile runs from 1 to totalFiles.
    void compressInfo(qint64 totalFiles, qint64 curFile, const QString &curName);
    /*!
        Per copied chunk (1 MiB) of an entry's data while packing: the entry's size and bytes
        done, and bytesTotal, the on-disk size of all file entries of the job.
    */
    void compressInfoEx(qint64 totalFiles, qint64 curFile, qint64 totalSize, qint64 curPos,
                        const QString &curName, qint64 bytesTotal);
    /*!
        While packing: the file at \a path changed while it was read (its size or time differed
        afterwards). Its entry holds the size its header states, read while it changed; the job
        goes on. Emitted on the job's thread.
    */
    void fileChanged(const QString &path);
    /*!
        Per entry of a list() job, on the job's thread. Connect with Qt::DirectConnection, or
        register the type for queued connections.
    */
    void entryListed(const TOV::Compress::EntryInformations &entry);
    /*!
        While unpacking with setTarCompatible(): an entry left out, such as a device or a FIFO,
        with the reason. Emitted on the job's thread.
    */
    void entrySkipped(const QString &name, const QString &reason);
    /*!
        While unpacking or listing: something about the archive that does not fail the job,
        such as bytes after the end of the compressed stream. Emitted on the job's thread.
    */
    void warning(const QString &text);
    /*!
        An entry that could not be packed or unpacked, with why (the same record as failure()
        gives afterwards), or one that unpacking leaves out, as entrySkipped() reports it, with
        kind Failure::UnsupportedEntry and failsJob false. Emitted on the job's thread.
    */
    void entryFailed(const TOV::Failure &failure);
    //! Not emitted; failures are reported through success() and errorString().
    void error(const QString &errorString);
    //! The last job has finished; delivered on the object's thread.
    void finished();

public Q_SLOTS:
    //! Stops the running job at its next step; it then fails with "Aborted". Any thread.
    void abort();

public:
    //! Entries of the last unpack into memory; valid once it has finished.
    QList<FileInformations> m_uncompressedFiles;

private:
    const std::unique_ptr<CompressPrivate> d;

    Q_DISABLE_COPY_MOVE(Compress)
};

} // namespace TOV

Q_DECLARE_TYPEINFO(TOV::Compress::FileInformations, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(TOV::Compress::EntryInformations)

#endif // TOVCOMPRESSION_TOVCOMP_COMPRESS_H
