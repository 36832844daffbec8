// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_FAILURE_H
#define TOVCOMPRESSION_TOVCOMP_FAILURE_H

#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace TOV {

/*!
    Why a job of TOV::Compress, or one of its entries, failed: a kind a program can act on,
    what was being done, the entry and the path on disk it concerns, and the system's error
    number where there is one. The text is errorString()'s, for people; the other fields never
    depend on its wording or on a translation.
*/
struct Failure
{
    //! What went wrong.
    enum Kind {
        None, //!< nothing failed
        Aborted, //!< abort() was called, or the object was destroyed
        InvalidDevice, //!< the device given cannot be read or written as the job needs
        NotFound, //!< a file or folder does not exist (ENOENT)
        Permission, //!< the system refused access (EACCES, EPERM, EROFS)
        Exists, //!< something stands where a new entry goes and may not be replaced
        NotADirectory, //!< a part of a path is no folder (ENOTDIR)
        NoSpace, //!< the file system or a quota is full (ENOSPC, EDQUOT)
        TooLong, //!< a name or link target too long for the archive or the system
        TooLarge, //!< a size too large for the archive's header or the file system (EFBIG)
        SystemError, //!< another failure of the system; see systemError
        UnsafeName, //!< an entry's name would lead outside the target folder
        LinkOutside, //!< a hard link names something outside the target folder
        LinkTargetMissing, //!< a hard link names an entry that was not unpacked before it
        ThroughLink, //!< an entry would be unpacked through a symbolic link
        UnsupportedEntry, //!< an entry of a type that cannot be packed or unpacked
        FileChanged, //!< a file changed while it was packed (it shrank or changed its type)
        DamagedArchive, //!< the archive is damaged or cut short
        NotBzip2, //!< the data are no bzip2 stream
        NotTar, //!< the decompressed data are no tar archive
        ReadError, //!< reading the archive's device failed
        WriteError, //!< writing the archive's device failed
        MemoryLimit, //!< an unpack into memory would pass memoryLimit()
        OutOfMemory, //!< memory could not be had
        Internal //!< a failure of this library's own
    };

    //! What the job was doing when it failed.
    enum Operation {
        NoOperation, //!< nothing in particular: the archive as a whole
        ReadingArchive, //!< reading and decoding the archive
        WritingArchive, //!< encoding and writing the archive
        OpeningFile, //!< opening a file to pack
        ReadingFile, //!< reading a file to pack
        CreatingFile, //!< creating a file to unpack into
        WritingFile, //!< writing an unpacked file's data
        CreatingFolder, //!< creating a folder
        CreatingLink, //!< creating a symbolic or hard link
        RestoringMetadata //!< applying modes, times or owners
    };

    //! What went wrong.
    Kind kind = None;
    //! What was being done.
    Operation operation = NoOperation;
    //! The entry the failure belongs to, as listings name it; empty when none.
    QString entry;
    //! The path on disk, when one is involved; empty otherwise.
    QString path;
    //! A link's target, when the failure concerns a link.
    QString linkTarget;
    //! The system's error number (errno), or 0.
    int systemError = 0;
    //! For DamagedArchive: the byte of the tar stream where the damage was found, or -1.
    qint64 offset = -1;
    //! The codec's or the system's short reason, when the kind alone does not say it.
    QString reason;
    //! UnsupportedEntry: the entry's tar type flag ('3', '4', '6', or another), or 0.
    int typeFlag = 0;
    //! RestoringMetadata: further entries whose metadata could not be restored either.
    qint64 moreEntries = 0;
    /*!
        Whether the failure fails the job. An entry left out as entrySkipped() reports it
        (a device or FIFO unpacked without being root) does not.
    */
    bool failsJob = true;
    //! The text for people, as errorString() gives it.
    QString text;

    //! Whether anything failed.
    bool isFailure() const { return kind != None; }
};

} // namespace TOV

Q_DECLARE_METATYPE(TOV::Failure)

#endif // TOVCOMPRESSION_TOVCOMP_FAILURE_H
