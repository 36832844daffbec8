// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARFILTER_H
#define TOVCOMPRESSION_TOVCOMP_TARFILTER_H

#include <tovcompression/tovcomp_failure.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace TOV {

/*!
    Writes and reads a tar stream of 512-byte blocks with GNU-style headers, one entry at a time,
    on a sequential QIODevice it does not own (in this library a BZip2IODevice). Regular files,
    directories and names up to 512 bytes (through GNU long-name entries) are written, and with
    setStoreLinks() or addLink() symbolic and hard links. Numbers that octal digits cannot hold
    (sizes of 8 GiB and more, times before 1970 or after 2242, ids above 2097151) are written in
    GNU tar's base-256 form, which GNU tar and bsdtar read, and read back.

    By default the reader accepts what the writer makes and GNU tar's default format: regular
    files and directories. With setTarCompatible() it reads the archives of other programs as
    well: POSIX ustar and pax, V7 headers, links, devices, FIFOs, and GNU tar's sparse files.

    The reader is as lenient as GNU tar where that costs nothing: a checksum summed over signed
    bytes (old tar programs), a regular file whose name ends in '/' taken for a directory (the
    form from before the directory type), and of several long names in a row the last one. As
    both tools do, the reader takes the block after a directory's header for the next header and
    reports the directory's size as 0, whatever its size field says. Numbers whose first byte
    has the high bit set are read in base-256, a mode modulo its bits (-1 is 07777).

    Damage is never passed over: only zero blocks and GNU tar's volume labels are skipped (with
    setTarCompatible() also the headers it names).
    Where a header belongs, a block whose checksum does not match fails the read with its
    offset in the tar stream ("Damaged header at byte N (...)"), unless it is the archive's
    first block, which then is no tar archive. A header without magic is a V7 header, read with
    tar compatibility and refused without it (but for a volume label).

    Names are kept as bytes (FileInformations::rawFileName); fileName is their UTF-8 reading,
    with bytes that are not UTF-8 as \\xNN escapes, so that distinct names stay distinct.

    Every failing operation returns false and keeps its reason in lastError(); an operation
    stopped by abort() keeps no text. Entry data move in chunks of the buffer size (1 MiB by
    default), so no entry is held whole in memory.

    One thread drives a filter; abort() may come from any thread while the filter lives.

    Writing:
    \code
    TarFilter tar(&bzip, [&](qint64 left) { reportProgress(left); });
    if (!tar.addData(QStringLiteral("root/"), QByteArray(), true)
        || !tar.addFile(pathOnDisk, QStringLiteral("root/file.txt")))
        return fail(tar.lastError());
    tar.writeEOS();
    \endcode

    Reading, entry by entry:
    \code
    TarFilter tar(&bzip, {});
    TarFilter::FileInformations fi;
    while (tar.getData(fi)) {
        if (fi.fileType == TarFilter::directory)
            continue;             // a directory has no data
        if (!tar.getData(&file)) // data left unfetched would be skipped by the next getData(fi)
            return fail(tar.lastError());
    }
    if (tar.error())              // false: the archive ended regularly (or abort())
        return fail(tar.lastError());
    \endcode
*/
class TarFilter
{
public:
    //! The tar type byte of an entry.
    enum FileType : qint32 {
        regularFile = 0x30, // '0'
        hardLink = 0x31, // '1': linkTarget names an earlier entry of the archive
        symbolicLink = 0x32, // '2': linkTarget is the link's content
        characterDevice = 0x33, // '3'
        blockDevice = 0x34, // '4'
        directory = 0x35, // '5'
        fifo = 0x36, // '6'
        longName = 0x4C, // 'L', written before a header whose name does not fit; never returned
        longLinkName = 0x4B // 'K', the same for a link target; never returned
    };

    //! Size of one tar block; headers, name blocks and data padding come in these.
    static constexpr qint64 BlockSize = 512;
    //! Longest entry name (UTF-8 bytes, after dropping one leading '/') the writer accepts.
    static constexpr int MaximumNameLength = 512;
    //! Longest name that fits the header's own name field.
    static constexpr int NameFieldLength = 100;
    //! Longest long-name record the reader accepts.
    static constexpr qint64 MaximumLongNameSize = 64 * 1024;
    //! Longest link target (bytes) the writer accepts: what a symbolic link holds on Linux.
    static constexpr int MaximumLinkTargetLength = 4095;
    //! Largest pax extended header the reader accepts.
    static constexpr qint64 MaximumExtendedHeaderSize = 1024 * 1024;
    //! Most data regions the map of a sparse file may list.
    static constexpr qint64 MaximumSparseRegions = 1024 * 1024;
    //! Default chunk size for copying entry data.
    static constexpr unsigned int DefaultBufferSize = 1024 * 1024;
    //! Smallest chunk size setBufferSize() accepts.
    static constexpr unsigned int MinimumBufferSize = 1024;

    //! One header in memory.
    struct FileInformations
    {
        /*!
            '/'-separated, stored as UTF-8. Read from an archive: the name's bytes read as UTF-8,
            where a byte that is not part of a valid UTF-8 sequence appears as the four
            characters \\xNN (lowercase hex) and, in such a name only, a backslash as \\x5c,
            so that distinct names stay distinct; valid UTF-8 names are unchanged.
        */
        QString fileName;
        /*!
            Read from an archive: the name's bytes exactly as stored (after long names, the
            POSIX prefix, pax and GNU sparse names). The writer ignores it.
        */
        QByteArray rawFileName;
        /*!
            Links: the target, escaped as fileName. A hard link's names an earlier entry of the
            archive; a symbolic link's is the link's content. The writer stores it as UTF-8.
        */
        QString linkTarget;
        //! Read from an archive: the target's bytes exactly as stored. The writer ignores it.
        QByteArray rawLinkTarget;
        /*!
            The bytes getData(QIODevice *) delivers: 0 for directories, links, devices and
            FIFOs; a sparse file's whole length, holes included.
        */
        qint64 fileSize = 0;
        quint32 uid = 1000;
        quint32 gid = 100;
        //! Owner names, read escaped as fileName.
        QString userName;
        QString groupName;
        /*!
            Seconds since the epoch, negative before 1970. Given to addData(), -1 stands for
            the time the header is written; addFile() and the reader keep -1 as a time.
        */
        qint64 modificationTime = -1;
        /*!
            The header's type byte; read as a signed byte, so old-style files arrive as 0. The
            reader returns a contiguous file ('7') and a sparse file as regularFile.
        */
        FileType fileType = regularFile;
        //! QFileDevice::Permissions of user, group and other (0x0fff); owner flags are not kept.
        quint32 permissions = 0x6044;
        //! Read from an archive: the mode field's POSIX bits (07777, set-id bits included).
        quint32 mode = 0;
        /*!
            Read from an archive: the fraction of modificationTime a pax header gave, 0 to
            999999999; a pax time of -1.25 reads as modificationTime -2 and 750000000.
        */
        qint32 modificationNanoseconds = 0;
        //! Read from an archive: a sparse file, whose holes getData() makes, not the archive.
        bool sparse = false;
        //!@{
        //! Character and block devices: the device's major and minor numbers.
        quint32 deviceMajor = 0;
        quint32 deviceMinor = 0;
        //!@}
        //! Extended attributes (name, value), as pax SCHILY.xattr records hold them.
        QList<QPair<QByteArray, QByteArray>> extendedAttributes;
    };

    //! Something about the archive the reader passed over without failing.
    /*!
        Without tar compatibility zero blocks are passed over between entries; this many bytes
        of them in a row end the archive, so that a few bytes of bzip2 cannot make the reader
        run through gigabytes of zeros. No tar program pads by nearly as much.
    */
    static constexpr qint64 MaximumZeroRun = 8 * 1024 * 1024;

    struct Notice
    {
        //! What was passed over.
        enum Kind {
            //! With tar compatibility, a zero block that did not end the archive.
            LoneZeroBlock,
            /*!
                Without tar compatibility, MaximumZeroRun bytes of zero blocks in a row, taken
                as the end of the archive: what follows is not read.
            */
            ZeroRunEnds,
            /*!
                With tar compatibility, a Solaris ACL header (type 'A'): the access control
                list it holds for the entry after it is passed over, not applied.
            */
            AclNotRestored
        };
        //! What was passed over.
        Kind kind = LoneZeroBlock;
        //! Where the block starts (for AclNotRestored, the ACL header's), in bytes from the start
        //! of the tar stream.
        qint64 offset = 0;
    };

    /*!
        Creates a filter on \a device, which must not be null and stays owned by the caller.
        \a progress, when set, is called after every copied chunk of an entry's data with the
        number of bytes of that entry still to copy (0 after the last chunk).
    */
    TarFilter(QIODevice *device, const std::function<void(qint64)> &progress);
    ~TarFilter();

    //! Stops the filter for good: every later add or get fails without a text. Any thread.
    void abort();
    /*!
        Off by default: the reader accepts this library's own archives and GNU tar's default
        format only. On, it reads as GNU tar does:
        \list
        \li POSIX ustar headers (their prefix field joined to the name) and V7 headers (no
            magic, recognised by their checksum);
        \li pax extended headers: path, linkpath, size, mtime (with its fraction), uid, gid,
            uname and gname of the next entry, over GNU long names and header fields; also
            SCHILY.devmajor and SCHILY.devminor, and extended attributes from SCHILY.xattr.*
            and LIBARCHIVE.xattr.* records into extendedAttributes; other keys and global
            headers are skipped;
        \li GNU long link targets, symbolic and hard links (fileSize 0, linkTarget set), and
            character and block devices (with deviceMajor and deviceMinor) and FIFOs, returned
            with their types for the caller to make or skip;
        \li GNU tar's sparse files (old GNU headers, pax formats 0.0, 0.1 and 1.0), returned
            as regular files of their whole length; getData(QIODevice *) fills the holes with
            zeros, or seeks over them in a file;
        \li contiguous files as regular files; volume labels are skipped (one with a negative
            size as one without data), and an entry continued from another volume fails;
        \li as bsdtar reads them: Solaris extended headers ('X') as pax headers, Solaris ACL
            headers ('A') passed over and noted (Notice::AclNotRestored), GNU tar's
            incremental directories ('D') as directories, their data (a list of names)
            skipped;
        \li POSIX magic with a version of blanks or zero bytes (some Java archivers write
            "ustar\0\0\0") as POSIX ustar; pax times beyond 64 bits of seconds clamped to
            the nearest 64-bit value; leading zeros in the numbers of a pax 1.0 sparse map, up
            to 99 digits;
        \li an empty number field (zero bytes, or blanks and a zero byte) reads as 0;
        \li two zero blocks end the archive: getData(fi) then returns false with error()
            false and reads nothing more. A lone zero block (one followed by anything else, or
            by the end of the device) is passed over and noted as Notice::LoneZeroBlock; GNU
            tar warns about it too, but stops there.
        \endlist
        The headers of links, directories, devices and FIFOs have no data whatever their size
        field says (POSIX stores none, and GNU tar and bsdtar unpack the next block as a
        header); only a pax size record makes such an entry carry data, which are skipped.
        Set before the first read.
    */
    void setTarCompatible(bool on);
    /*!
        Off by default: addFile() follows symbolic links. On: a symbolic link is stored as one,
        with its target as it is, and a regular file whose device and inode were added before by
        this filter as a hard link to the name it was first added under. Set before the first
        add.
    */
    void setStoreLinks(bool on);
    //! Chunk size for entry data, at least MinimumBufferSize.
    void setBufferSize(unsigned int size);
    /*!
        Off by default: headers carry "ustar" and three blanks as magic and version, and the
        permission bits only. On: GNU tar's "ustar  \0", which makes GNU tar read the owner and
        group names, and the whole mode: the set-user-id, set-group-id and sticky bits that
        addFile() finds, or that FileInformations::mode holds, besides the permissions. Set
        before the first add.
    */
    void setGnuHeaders(bool on);
    /*!
        Off by default: addFile() refuses anything but files, directories and links. On: it
        adds named pipes (type fifo) and character and block devices with their major and
        minor numbers, without data. Sockets are refused either way (Failure::UnsupportedEntry).
    */
    void setSpecialFiles(bool on);
    /*!
        Off by default. On: addFile() reads the extended attributes of each file it adds (those
        in the user namespace, and as root also in the security and trusted namespaces) and
        stores them. Whatever the setting, an entry whose FileInformations::extendedAttributes
        are not empty gets them in a pax extended header (SCHILY.xattr records) before its
        own header. The reader takes such headers with setTarCompatible().
    */
    void setExtendedAttributes(bool on);
    /*!
        Off by default: a file that gives fewer bytes than its header states (it shrank, or a
        read failed) fails addFile(), and the archive is cut inside the entry. On: addFile()
        writes zeros for the rest, so that the archive stays whole, and succeeds;
        paddedFile() then tells about it.
    */
    void setPadShortFiles(bool on);
    //! What the writer stores in every header in place of what the entry brings.
    struct HeaderOverrides
    {
        //! How timeRule treats an entry's modification time.
        enum TimeRule {
            KeepTime, //!< each entry's own time (the default)
            SetTime, //!< time for every entry
            ClampTime //!< time for the entries whose own time is later; the others keep theirs
        };
        TimeRule timeRule = KeepTime;
        //! Seconds since the epoch, for SetTime and ClampTime.
        qint64 time = 0;
        //! The owner's number for every entry; negative: each entry's own.
        qint64 uid = -1;
        /*!
            The owner's name for every entry. Empty with uid set: the name of that number on
            this system (none when it has none). Empty without: each entry's own.
        */
        QString userName;
        //!@{
        //! As uid and userName, for the group.
        qint64 gid = -1;
        QString groupName;
        //!@}
        //! No owner or group names at all, only numbers.
        bool numericOwner = false;
        /*!
            Mode bits (07777) taken off every entry's mode, then modeSetBits added. Set-id and
            sticky bits reach the header only with setGnuHeaders().
        */
        quint32 modeClearBits = 0;
        quint32 modeSetBits = 0;
        //! Whether anything is overridden.
        bool isActive() const
        {
            return timeRule != KeepTime || uid >= 0 || gid >= 0 || !userName.isEmpty()
                    || !groupName.isEmpty() || numericOwner || modeClearBits != 0
                    || modeSetBits != 0;
        }
    };
    /*!
        What every header written from here on stores, whatever the entry brings: its time,
        owner, group and mode (see HeaderOverrides). A userName or groupName without a number
        takes that account's number on this system, or the entry's own when the system has no
        such account. GNU long-name headers carry no names with numericOwner. Set before the
        first add.
    */
    void setHeaderOverrides(const HeaderOverrides &overrides);
    /*!
        With setPadShortFiles(): why the last addFile() padded its entry, with kind
        Failure::FileChanged and the text "%1: File shrank by %2 bytes; padding with zeros" for
        a file that ended early, or kind Failure::ReadError and "%1: Read error at byte %2;
        padding with zeros" for one whose read failed (%1 the path, %2 the count or offset).
        Kind Failure::None when it padded nothing.
    */
    Failure paddedFile() const;
    /*!
        Whether the file of the last successful addFile() changed while it was read: its size
        or time differed afterwards. Its header's size of bytes was stored all the same.
    */
    bool fileChanged() const;
    //! Whether the last failure left a text.
    bool error() const;
    QString lastError() const;
    /*!
        What lastError() is about: its kind, the operation, and where known the entry, the
        path, the system's error number and the offset of damage. A reading failure that no
        header explains is DamagedArchive; whether it means "no tar archive" is the caller's
        to say, who knows whether any entry came before.
    */
    Failure lastFailure() const;

    //! \a bytes of a name as the reader shows names: UTF-8, other bytes and backslashes as \\xNN.
    static QString decodedName(const QByteArray &bytes);

    /*!
        Adds the file or directory \a fileName from disk under the name \a tarName, or under
        \a fileName when \a tarName is empty. Symbolic links are followed, unless
        setStoreLinks() is on (see there). Exactly the size seen when the header is written is
        copied.
    */
    bool addFile(const QString &fileName, const QString &tarName);

    //! One look at a file on disk, as addFile() takes it.
    struct FileStatus
    {
        //! 0 when the look succeeded, else the system's error number.
        int error = 0;
        quint32 mode = 0; //!< type and permission bits, as st_mode
        quint32 uid = 0;
        quint32 gid = 0;
        qint64 size = 0;
        qint64 mtimeSeconds = 0;
        qint64 mtimeNanoseconds = 0;
        quint64 device = 0;
        quint64 inode = 0;
        quint64 links = 0;
        //! A character or block device's number, as st_rdev.
        quint64 deviceNumber = 0;
        //! Whether it is a regular file; else its data size counts as 0.
        bool isRegularFile() const;
    };
    /*!
        Looks at \a fileName as addFile() would with setStoreLinks() as it is: the link itself
        when links are stored.
    */
    FileStatus lookAt(const QString &fileName) const;
    /*!
        addFile() with the look \a status taken before by lookAt(), so that the file is not
        looked at again. A file that changed since is caught as one that changes while it is
        read (fileChanged()), a file replaced by another too.
    */
    bool addFile(const QString &fileName, const QString &tarName, const FileStatus &status);
    /*!
        Adds the entry \a fi with fi.fileSize bytes read from \a source, open for reading. A
        symbolic or hard link is added as addLink() adds it; \a source is not used then and may
        be null.
    */
    bool addData(const FileInformations &fi, QIODevice *source);
    /*!
        Adds the in-memory entry \a name with \a data (mode 644), or with \a isDirectory a
        directory entry (mode 755, \a data unused), owned by the process's user and group.
    */
    bool addData(const QString &name, const QByteArray &data, bool isDirectory);
    /*!
        Adds a link entry without data: fi.fileType is symbolicLink or hardLink, fi.linkTarget
        its target (a hard link's without one leading '/', as names are stored), fi.fileSize
        is not used. A target longer than the header's field goes into a GNU long-link entry
        before the header. A modification time of -1 stands for now, as in addData().
    */
    bool addLink(const FileInformations &fi);
    //! Writes the two zero blocks that end the archive. Works after abort() too.
    bool writeEOS();

    /*!
        Reads the next entry's header into \a fi. Returns false at the end of the archive with
        error() false, or on a failure with error() true. The data of an entry passed over
        (not fetched with getData(QIODevice *)) are read and dropped first, never taken for a
        header.
    */
    bool getData(FileInformations &fi);
    /*!
        Copies the data of the entry whose header was read last to \a target, open for
        writing: fi.fileSize bytes, a sparse file's holes as zeros (in a file that is not
        opened for appending, seeked over, so that they stay holes).
    */
    bool getData(QIODevice *target);
    //! getData(fi) followed by getData(target).
    bool getData(FileInformations &fi, QIODevice *target);
    //! getData(fi) followed by writing the entry's data into \a target from its start.
    bool getData(FileInformations &fi, QByteArray &target);
    /*!
        The notices of the reads since the last call, oldest first; a header read notes what it
        passed over on the way to its entry (or to the end).
    */
    QList<Notice> takeNotices();

private:
    class Private;
    const std::unique_ptr<Private> d;

    Q_DISABLE_COPY_MOVE(TarFilter)
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARFILTER_H
