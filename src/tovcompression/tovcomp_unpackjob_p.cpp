// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_unpackjob_p.h"

#include "tovcomp_bzip2iodevice.h"
#include "tovcomp_tarformat_p.h"
#include "tovcomp_unpackdir_p.h"

#include <TOVLogger/ITOVLogger.h>

#include <QtCore/QBuffer>
#include <QtCore/QFileDevice>
#include <QtCore/QScopeGuard>

#include <optional>

namespace TOV {

namespace {

/*
    Decompressed bytes read on after the tar end to meet the stream's own end. Tar pads its last
    record (10 KiB for GNU tar, a few MiB at most with a large blocking factor); a few kilobytes
    of bzip2 can hold gigabytes of zeros more, which would take minutes to read through.
*/
constexpr qint64 ReadOnAfterEnd = 8 * 1024 * 1024;

enum class StreamEnd { Reached, Failed, NotReached };

// Reads and drops what is left of the bzip2 stream, up to ReadOnAfterEnd bytes.
StreamEnd readToStreamEnd(QIODevice &bzip)
{
    constexpr qint64 ChunkSize = 64 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (qint64 done = 0; done <= ReadOnAfterEnd;) {
        const qint64 got = bzip.read(chunk.data(), ChunkSize);
        if (got == 0)
            return StreamEnd::Reached;
        if (got < 0)
            return StreamEnd::Failed;
        done += got;
    }
    return StreamEnd::NotReached;
}

/*
    A damaged block hands out its bytes before its check sum is read, so the tar reader may fail
    on them first: reading on through the rest of that block lets the compressed stream give
    its own reason. A block decodes to at most about 46 MB.
*/
void readOnForDamage(QIODevice &bzip)
{
    constexpr qint64 ChunkSize = 64 * 1024;
    constexpr qint64 Bound = 64 * 1024 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (qint64 done = 0; done < Bound;) {
        const qint64 got = bzip.read(chunk.data(), ChunkSize);
        if (got <= 0)
            return;
        done += got;
    }
}

/*
    The archive's first bytes, up to a tar block, without taking them from the device. A
    sequential device is asked again while it gives more, so that a pipe's first short read
    does not hide the block.
*/
QByteArray peekStart(QIODevice *device)
{
    constexpr int Wanted = int(TarFilter::BlockSize);
    constexpr int Tries = 16;
    QByteArray start;
    for (int i = 0; i < Tries && start.size() < Wanted; ++i) {
        const QByteArray more = device->peek(Wanted);
        if (more.size() <= start.size())
            break;
        start = more;
    }
    return start;
}

} // namespace

ArchiveFormat detectFormat(QIODevice *device)
{
    const QByteArray start = peekStart(device);
    // bzip2 first: its magic is the one this library reads anyway.
    if (start.size() >= 4 && start.startsWith("BZh") && start.at(3) >= '1' && start.at(3) <= '9')
        return ArchiveFormat::Bzip2;
    // A header whose checksum matches is good evidence, better than a few bytes of magic,
    // which a tar entry's name may start with. A first zero block is an empty archive.
    if (start.size() == TarFilter::BlockSize) {
        qint64 stored = 0;
        quint32 computed = 0;
        if (Tar::isZeroes(start.constData(), start.size())
            || Tar::checksumMatches(start.constData(), &stored, &computed))
            return ArchiveFormat::PlainTar;
    }
    static const struct
    {
        QByteArray magic;
        ArchiveFormat format;
    } Magics[] = {
        {QByteArrayLiteral("\x1f\x8b"), ArchiveFormat::Gzip},
        {QByteArrayLiteral("\xfd\x37\x7a\x58\x5a\x00"), ArchiveFormat::Xz},
        {QByteArrayLiteral("\x28\xb5\x2f\xfd"), ArchiveFormat::Zstd},
        {QByteArrayLiteral("LZIP"), ArchiveFormat::Lzip},
        {QByteArrayLiteral("\x04\x22\x4d\x18"), ArchiveFormat::Lz4},
        {QByteArrayLiteral("\x1f\x9d"), ArchiveFormat::UnixCompress},
    };
    for (const auto &[magic, format] : Magics) {
        if (start.startsWith(magic))
            return format;
    }
    return ArchiveFormat::Bzip2;
}

QString formatReason(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::Gzip:
        return QStringLiteral("gzip-compressed");
    case ArchiveFormat::Xz:
        return QStringLiteral("xz-compressed");
    case ArchiveFormat::Zstd:
        return QStringLiteral("zstd-compressed");
    case ArchiveFormat::Lzip:
        return QStringLiteral("lzip-compressed");
    case ArchiveFormat::Lz4:
        return QStringLiteral("lz4-compressed");
    case ArchiveFormat::UnixCompress:
        return QStringLiteral("compress-compressed");
    case ArchiveFormat::Bzip2:
    case ArchiveFormat::PlainTar:
        break;
    }
    return QString();
}

UnpackJob::UnpackJob(CompressPrivate &job, const JobOptions &options, QIODevice *device,
                     const char *name)
    : m_job(job)
    , m_options(options)
    , m_device(device)
    , m_name(name)
    , m_filter(options.selection, options.wildcards, options.excludePatterns)
{ }

UnpackJob::~UnpackJob() = default;

bool UnpackJob::run()
{
    return readArchive() && failForEntries();
}

bool UnpackJob::readArchive()
{
    TOV_LOG_DEBUG(m_job.m_logger) << m_name;
    // Declared before the guard, so that the guard unpublishes them before they die.
    std::optional<BZip2IODevice> bzip;
    std::optional<TarFilter> tar;
    const auto unpublish = qScopeGuard([this] {
        TOV_LOG_DEBUG(m_job.m_logger) << "Unpack job: releasing the codec";
        m_job.publish(nullptr, nullptr);
    });

    if (!m_device || !m_device->isReadable())
        return m_job.fail(Failure::InvalidDevice, Failure::ReadingArchive,
                          Compress::tr("Device is not readable"));
    const ArchiveFormat format =
            m_options.detectCompression ? detectFormat(m_device) : ArchiveFormat::Bzip2;
    if (format != ArchiveFormat::Bzip2 && format != ArchiveFormat::PlainTar) {
        const QString reason = formatReason(format);
        Failure failure = makeFailure(
                Failure::NotBzip2, Failure::ReadingArchive,
                Compress::tr("%1 archive: this library reads bzip2-compressed and plain tar "
                             "archives")
                        .arg(reason));
        failure.reason = reason;
        return m_job.fail(failure);
    }
    // A plain archive is read from the caller's device as it is.
    QIODevice *archive = m_device;
    if (format == ArchiveFormat::Bzip2) {
        bzip.emplace(m_device, BZip2IODevice::DefaultBlockSize);
        bzip->setThreadCount(m_options.threadCount);
        m_job.publish(nullptr, &*bzip);
        if (!bzip->open(QIODevice::ReadOnly))
            return m_job.fail(bzip->failure());
        archive = &*bzip;
    }
    tar.emplace(archive, std::function<void(qint64)>());
    tar->setTarCompatible(m_options.tarCompatible);
    m_job.publish(&*tar, bzip ? &*bzip : nullptr);
    return readEntries(*tar, bzip ? &*bzip : nullptr) && failForUnmatched();
}

Failure::Operation operationFor(const TarFilter::FileInformations &info)
{
    switch (info.fileType) {
    case TarFilter::directory:
        return Failure::CreatingFolder;
    case TarFilter::symbolicLink:
    case TarFilter::hardLink:
        return Failure::CreatingLink;
    default:
        return Failure::CreatingFile;
    }
}

Failure entryFailure(Failure::Kind kind, Failure::Operation operation,
                     const TarFilter::FileInformations &info, const QString &text)
{
    Failure failure = makeFailure(kind, operation, text);
    failure.entry = info.fileName;
    if (info.fileType == TarFilter::symbolicLink || info.fileType == TarFilter::hardLink)
        failure.linkTarget = info.linkTarget;
    return failure;
}

bool UnpackJob::failEntry(const Failure &failure)
{
    if (!m_options.keepGoing || m_job.aborted())
        return m_job.fail(failure);
    countFailedEntry(failure);
    Q_EMIT m_job.q->entryFailed(failure);
    return true;
}

void UnpackJob::countFailedEntry(const Failure &failure)
{
    TOV_LOG_ERROR(m_job.m_logger) << "entry failed: " << failure.text;
    if (m_failedEntries++ == 0) {
        m_firstFailedEntry = failure;
        m_firstFailedEntry.failsJob = true;
    }
}

bool UnpackJob::failForEntries()
{
    return m_job.failForEntries(m_firstFailedEntry, m_failedEntries);
}

/*
    Once the archive was read to its end: each selected name that took no entry is told, and
    fails the job. The first entry that failed before stays the job's failure; without one, the
    first name not found is. moreEntries counts the rest of both, and the text adds what it
    counts to the first failure's: "; N entries failed" as failForEntries() words it, then
    "; N names not found in archive" unless the one name not found is the failure itself.
*/
bool UnpackJob::failForUnmatched()
{
    const QStringList names = m_filter.unmatched();
    if (names.isEmpty())
        return true;
    Failure firstName;
    for (const QString &name : names) {
        Failure failure = makeFailure(Failure::NotFound, Failure::ReadingArchive,
                                      Compress::tr("%1: Not found in archive").arg(name));
        failure.entry = name;
        TOV_LOG_ERROR(m_job.m_logger) << "entry failed: " << failure.text;
        Q_EMIT m_job.q->entryFailed(failure);
        if (!firstName.isFailure())
            firstName = failure;
    }
    const qint64 notFound = names.size();
    Failure failure = m_failedEntries > 0 ? m_firstFailedEntry : firstName;
    failure.moreEntries = m_failedEntries + notFound - 1;
    failure.failsJob = true;
    if (m_failedEntries == 1)
        failure.text = Compress::tr("%1; 1 entry failed").arg(failure.text);
    else if (m_failedEntries > 1)
        failure.text = Compress::tr("%1; %2 entries failed").arg(failure.text).arg(m_failedEntries);
    if (m_failedEntries > 0 || notFound > 1) {
        failure.text = notFound == 1
                ? Compress::tr("%1; 1 name not found in archive").arg(failure.text)
                : Compress::tr("%1; %2 names not found in archive").arg(failure.text).arg(notFound);
    }
    // Counted here: failForEntries() has nothing left to add.
    m_failedEntries = 0;
    return m_job.fail(failure, CompressPrivate::EntryToldAlready);
}

/*
    Takes the first stripComponents components off the entry's name, and off a hard link's
    target, which names an entry as well; false when the name has no more components than that.
    "." and ".." count, as they are written: the rest is checked as any name is.
*/
bool UnpackJob::stripName(TarFilter::FileInformations &info) const
{
    const auto strip = [count = m_options.stripComponents](const QByteArray &name) {
        qsizetype at = 0;
        for (int done = 0; done < count; ++done) {
            while (at < name.size() && name.at(at) == '/')
                ++at;
            if (at == name.size())
                return QByteArray();
            const qsizetype slash = name.indexOf('/', at);
            if (slash < 0)
                return QByteArray();
            at = slash;
        }
        while (at < name.size() && name.at(at) == '/')
            ++at;
        return name.mid(at);
    };
    info.rawFileName = strip(info.rawFileName);
    if (info.rawFileName.isEmpty())
        return false;
    info.fileName = TarFilter::decodedName(info.rawFileName);
    if (info.fileType == TarFilter::hardLink) {
        // A target left without a name names nothing unpacked before it.
        info.rawLinkTarget = strip(info.rawLinkTarget);
        info.linkTarget = TarFilter::decodedName(info.rawLinkTarget);
    }
    return true;
}

bool UnpackJob::readEntries(TarFilter &tar, BZip2IODevice *bzip)
{
    TarFilter::FileInformations tfi;
    // A file's size is asked once; a sequential device's "size" is what it holds buffered.
    const qint64 fixedSize = m_device->isSequential() ? -1 : m_device->size();
    started();
    for (;;) {
        const bool more = tar.getData(tfi);
        forwardNotices(tar);
        if (!more)
            return readToEnd(tar, bzip, fixedSize);
        ++m_entriesRead;
        // Before anything else looks at it: an entry not chosen is neither told nor checked.
        // Its data are passed over by the next header read.
        if (!m_filter.passesAll() && !m_filter.accepts(tfi.rawFileName)) {
            TOV_LOG_DEBUG(m_job.m_logger) << "Not chosen: " << tfi.fileName;
            continue;
        }
        TOV_LOG_DEBUG(m_job.m_logger) << "Reading entry " << tfi.fileName;
        Q_EMIT m_job.q->uncompressInfo(fixedSize < 0 ? m_device->size() : fixedSize,
                                       m_device->pos(), tfi.fileName);
        if (m_job.aborted())
            return false;
        if (m_options.stripComponents > 0 && stripsNames() && !stripName(tfi)) {
            // Its data are passed over by the next header read.
            TOV_LOG_DEBUG(m_job.m_logger) << "Stripped away: " << tfi.fileName;
            continue;
        }
        if (!unpackEntry(tar, tfi))
            return false;
    }
}

/*
    After the last entry: the reader's failure, or the compressed stream read to its own end. A
    plain archive (bzip null) ends at its tar end, as tar reads one.
*/
bool UnpackJob::readToEnd(TarFilter &tar, BZip2IODevice *compressed, qint64 fixedSize)
{
    if (m_job.aborted())
        return false;
    if (tar.error()) {
        if (compressed)
            readOnForDamage(*compressed);
        if (m_job.aborted())
            return false;
        Failure failure = m_job.readFailure(tar);
        // The reader's own damage before any entry: the data are no tar archive.
        if (failure.kind == Failure::DamagedArchive && m_entriesRead == 0
            && failure.reason.isEmpty())
            failure.kind = Failure::NotTar;
        return m_job.fail(failure);
    }
    if (!compressed)
        return true;
    BZip2IODevice &bzip = *compressed;
    // The tar end can come before the compressed stream's own end and check sum: a stream cut
    // there, or damaged in its padding, is a damaged archive all the same. A longer rest than
    // tar pads with is left unread, and the warning says so.
    const StreamEnd end = readToStreamEnd(bzip);
    if (end == StreamEnd::Failed)
        return m_job.aborted() ? false : m_job.fail(bzip.failure());
    Compress *const q = m_job.q;
    if (end == StreamEnd::NotReached) {
        // What a file holds beyond what was read; a pipe's rest is unknown.
        const qint64 unread = fixedSize < 0 ? -1 : fixedSize - m_device->pos();
        const qint64 mib = ReadOnAfterEnd / (1024 * 1024);
        Q_EMIT q->warning(unread > 0 ? Compress::tr("more than %1 MiB of data after the end of "
                                                    "the archive; %2 compressed bytes left unread")
                                               .arg(mib)
                                               .arg(unread)
                                     : Compress::tr("more than %1 MiB of data after the end of "
                                                    "the archive; the rest of the compressed "
                                                    "stream not read")
                                               .arg(mib));
    } else if (bzip.hasTrailingGarbage()) {
        Q_EMIT q->warning(Compress::tr("trailing garbage after the compressed stream ignored"));
    }
    return true;
}

// What the reader passed over without failing, as GNU tar words it.
void UnpackJob::forwardNotices(TarFilter &tar)
{
    for (const TarFilter::Notice &notice : tar.takeNotices()) {
        if (notice.kind == TarFilter::Notice::LoneZeroBlock)
            Q_EMIT m_job.q->warning(Compress::tr("A lone zero block at %1")
                                            .arg(notice.offset / TarFilter::BlockSize + 1));
        else if (notice.kind == TarFilter::Notice::ZeroRunEnds)
            Q_EMIT m_job.q->warning(Compress::tr("%1 MiB of zero blocks from byte %2 taken as the "
                                                 "end of the archive")
                                            .arg(TarFilter::MaximumZeroRun / (1024 * 1024))
                                            .arg(notice.offset));
        else if (notice.kind == TarFilter::Notice::AclNotRestored)
            Q_EMIT m_job.q->warning(Compress::tr("An access control list at byte %1 not restored")
                                            .arg(notice.offset));
    }
}

// Devices and FIFOs are never made: an archive must not create access to hardware or a pipe.
bool UnpackJob::skipEntry(const TarFilter::FileInformations &info)
{
    QString reason;
    switch (info.fileType) {
    case TarFilter::characterDevice:
        reason = Compress::tr("character device, not unpacked");
        break;
    case TarFilter::blockDevice:
        reason = Compress::tr("block device, not unpacked");
        break;
    case TarFilter::fifo:
        reason = Compress::tr("FIFO, not unpacked");
        break;
    default:
        return false;
    }
    TOV_LOG_WARNING(m_job.m_logger) << "skipped " << info.fileName << ": " << reason;
    Q_EMIT m_job.q->entrySkipped(info.fileName, reason);
    Failure skipped = entryFailure(Failure::UnsupportedEntry, operationFor(info), info, reason);
    skipped.typeFlag = info.fileType;
    m_job.reportSkipped(skipped);
    return true;
}

BufferUnpackJob::BufferUnpackJob(CompressPrivate &job, const JobOptions &options,
                                 QIODevice *device)
    : UnpackJob(job, options, device, "uncompressBuffer")
{ }

bool BufferUnpackJob::unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info)
{
    const QString &name = info.fileName;
    if (skipEntry(info))
        return true;
    // Refused as the folder form refuses them: a caller may write the records below a folder
    // of its own.
    QByteArrayList parts;
    if (!UnpackDirectory::components(info.rawFileName, &parts)) {
        return failEntry(entryFailure(
                Failure::UnsafeName, Failure::ReadingArchive, info,
                Compress::tr("Entry %1 would be unpacked outside the target directory").arg(name)));
    }
    QList<Compress::FileInformations> &records = m_job.q->m_uncompressedFiles;
    Compress::FileInformations fi;
    fi.outputFileName = name;
    fi.rawOutputFileName = info.rawFileName;
    TOV_LOG_DEBUG(m_job.m_logger) << "fi.outputFileName = " << fi.outputFileName;
    const bool isDirectory = info.fileType == TarFilter::directory;
    bool isFile = false;
    if (isDirectory) {
        fi.outputFileName += QLatin1Char('/');
        TOV_LOG_DEBUG(m_job.m_logger) << "> fi.outputFileName = " << fi.outputFileName;
    } else if (info.fileType == TarFilter::symbolicLink) {
        fi.linkTarget = info.linkTarget;
        fi.rawLinkTarget = info.rawLinkTarget;
    } else if (info.fileType == TarFilter::hardLink) {
        if (!UnpackDirectory::components(info.rawLinkTarget, &parts)) {
            return failEntry(entryFailure(Failure::LinkOutside, Failure::ReadingArchive, info,
                                           Compress::tr("Hard link %1 to %2 would lead outside "
                                                        "the target directory")
                                                   .arg(name, info.linkTarget)));
        }
        const auto earlier = m_byName.constFind(info.rawLinkTarget);
        if (earlier == m_byName.constEnd()) {
            return failEntry(entryFailure(Failure::LinkTargetMissing, Failure::ReadingArchive,
                                           info,
                                           Compress::tr("Hard link %1 names %2, which was not "
                                                        "unpacked before it")
                                                   .arg(name, info.linkTarget)));
        }
        fi.linkTarget = info.linkTarget;
        fi.rawLinkTarget = info.rawLinkTarget;
        fi.bHardLink = true;
        // Shared, not copied: the bytes are held once.
        fi.data = records.at(*earlier).data;
    } else {
        isFile = true;
    }

    // A few bytes of archive can claim gigabytes, in data or in names: refuse before
    // allocating. Names count as held: as texts, two bytes a unit, and as bytes.
    const qint64 memoryLimit = m_options.memoryLimit;
    const qint64 dataSize = isFile ? info.fileSize : 0;
    const qint64 record = qint64(sizeof(Compress::FileInformations))
            + qint64(sizeof(QChar)) * (fi.outputFileName.size() + fi.linkTarget.size())
            + fi.rawOutputFileName.size() + fi.rawLinkTarget.size();
    if (memoryLimit >= 0 && dataSize > memoryLimit - m_held) {
        return failEntry(entryFailure(Failure::MemoryLimit, Failure::ReadingArchive, info,
                                       Compress::tr("Entry %1 of %2 bytes does not fit into the "
                                                    "memory limit of %3 bytes")
                                               .arg(name)
                                               .arg(dataSize)
                                               .arg(memoryLimit)));
    }
    if (memoryLimit >= 0 && record > memoryLimit - m_held - dataSize) {
        return failEntry(entryFailure(Failure::MemoryLimit, Failure::ReadingArchive, info,
                                       Compress::tr("Entry %1 of %2 bytes with its names does "
                                                    "not fit into the memory limit of %3 bytes")
                                               .arg(name)
                                               .arg(dataSize + record)
                                               .arg(memoryLimit)));
    }
    m_held += dataSize + record;
    if (isFile) {
        QBuffer buffer(&fi.data);
        if (!buffer.open(QIODevice::WriteOnly))
            return m_job.fail(Failure::Internal, Failure::ReadingArchive,
                              Compress::tr("Error opening buffer for writing (%1)")
                                      .arg(buffer.errorString()));
        if (!tar.getData(&buffer))
            return m_job.fail(m_job.readFailure(tar));
    }
    fi.bAbsInputPath = fi.outputFileName.startsWith(QLatin1Char('/'));
    TOV_LOG_DEBUG(m_job.m_logger) << "added fi.bAbsInputPath = " << fi.bAbsInputPath;
    if (!isDirectory)
        m_byName.insert(fi.rawOutputFileName, records.size());
    records.append(fi);
    return true;
}

/*
    The output as the reader writes to it: what one write leaves is written on, and a refusal
    is remembered, so that a failing output is told apart from a damaged archive. Sequential,
    so that the reader writes a sparse file's holes out as zeros.
*/
class DeviceUnpackJob::Forwarder final : public QIODevice
{
public:
    explicit Forwarder(QIODevice *output)
        : m_output(output)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        for (qint64 done = 0; done < size;) {
            const qint64 written = m_output->write(data + done, size - done);
            if (written <= 0) {
                m_failed = true;
                return -1;
            }
            done += written;
        }
        return size;
    }

private:
    QIODevice *const m_output;
    bool m_failed = false;
};

DeviceUnpackJob::DeviceUnpackJob(CompressPrivate &job, const JobOptions &options,
                                 QIODevice *device, QIODevice *output)
    : UnpackJob(job, options, device, "uncompressToDevice")
    , m_output(output)
{ }

DeviceUnpackJob::~DeviceUnpackJob() = default;

bool DeviceUnpackJob::run()
{
    if (!m_output || !m_output->isWritable()) {
        return m_job.fail(Failure::InvalidDevice, Failure::WritingFile,
                          Compress::tr("Output device is not writable"));
    }
    m_forwarder = std::make_unique<Forwarder>(m_output);
    const bool ok = UnpackJob::run();
    // A file keeps what was written in its buffer: its own failure may only show now.
    auto *const file = qobject_cast<QFileDevice *>(m_output);
    if (file && !file->flush() && ok)
        return failOutput(nullptr);
    return ok;
}

bool DeviceUnpackJob::unpackEntry(TarFilter &tar, const TarFilter::FileInformations &info)
{
    switch (info.fileType) {
    case TarFilter::directory:
    case TarFilter::symbolicLink:
    case TarFilter::hardLink:
    case TarFilter::characterDevice:
    case TarFilter::blockDevice:
    case TarFilter::fifo:
        // No data of their own; a hard link's are its target's, written with it.
        return true;
    default:
        break;
    }
    if (tar.getData(m_forwarder.get()))
        return true;
    if (m_forwarder->failed())
        return failOutput(&info);
    return m_job.fail(m_job.readFailure(tar));
}

// A failed write to the output ends the job, whatever keepGoing says: what follows would be
// written at the wrong place.
bool DeviceUnpackJob::failOutput(const TarFilter::FileInformations *info)
{
    const QString reason = m_output->errorString();
    Failure failure = makeFailure(
            Failure::WriteError, Failure::WritingFile,
            info ? Compress::tr("Error writing %1 to the output device (%2)")
                           .arg(info->fileName, reason)
                 : Compress::tr("Error writing to the output device (%1)").arg(reason));
    failure.reason = reason;
    if (info)
        failure.entry = info->fileName;
    return m_job.failWriting(m_output, failure);
}

ListJob::ListJob(CompressPrivate &job, const JobOptions &options, QIODevice *device)
    : UnpackJob(job, options, device, "list")
{ }

bool ListJob::unpackEntry(TarFilter &, const TarFilter::FileInformations &info)
{
    using Entry = Compress::EntryInformations;
    Entry listed;
    listed.name = info.fileName;
    switch (info.fileType) {
    case TarFilter::directory:
        listed.type = Entry::Directory;
        break;
    case TarFilter::symbolicLink:
        listed.type = Entry::SymbolicLink;
        break;
    case TarFilter::hardLink:
        listed.type = Entry::HardLink;
        break;
    case TarFilter::characterDevice:
        listed.type = Entry::CharacterDevice;
        break;
    case TarFilter::blockDevice:
        listed.type = Entry::BlockDevice;
        break;
    case TarFilter::fifo:
        listed.type = Entry::Fifo;
        break;
    default:
        listed.type = Entry::File;
        break;
    }
    listed.size = info.fileSize;
    listed.mode = info.mode;
    listed.modificationTime = info.modificationTime;
    listed.uid = info.uid;
    listed.gid = info.gid;
    listed.userName = info.userName;
    listed.groupName = info.groupName;
    listed.linkTarget = info.linkTarget;
    listed.rawName = info.rawFileName;
    listed.rawLinkTarget = info.rawLinkTarget;
    listed.deviceMajor = info.deviceMajor;
    listed.deviceMinor = info.deviceMinor;
    // The data are passed over by the next header read.
    Q_EMIT m_job.q->entryListed(listed);
    return true;
}

} // namespace TOV
