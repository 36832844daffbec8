// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_tarfilter.h"

#include "tovcomp_tarfilesource_p.h"
#include "tovcomp_tarformat_p.h"
#include "tovcomp_tarreader_p.h"
#include "tovcomp_tarstream_p.h"
#include "tovcomp_tarwriter_p.h"

#include <QtCore/QBuffer>

#include <algorithm>

namespace TOV {

// The reading and the writing half on one shared stream; packing from disk goes through the
// file source.
class TarFilter::Private
{
public:
    Private(QIODevice *device, const std::function<void(qint64)> &progress)
        : m_stream(device, progress)
        , m_reader(m_stream)
        , m_writer(m_stream,
                   [this](quint32 uid, quint32 gid) {
                       return qMakePair(m_accounts.userName(uid), m_accounts.groupName(gid));
                   })
        , m_files(&m_accounts)
    { }

    bool addFile(const QString &fileName, const QString &tarName,
                 const FileStatus *status = nullptr);

    Tar::Stream m_stream;
    Tar::AccountNames m_accounts;
    Tar::Reader m_reader;
    Tar::Writer m_writer;
    Tar::FileSource m_files;
    bool m_fileChanged = false;
    Failure m_paddedFile;
};

bool TarFilter::Private::addFile(const QString &fileName, const QString &tarName,
                                 const FileStatus *status)
{
    m_fileChanged = false;
    m_paddedFile = Failure();
    Tar::FileSource::File file;
    m_stream.begin(Failure::WritingArchive);
    Failure failure;
    const bool known = status ? m_files.inspect(fileName, tarName, *status, &file, &failure)
                              : m_files.inspect(fileName, tarName, &file, &failure);
    if (!known)
        return m_stream.fail(failure);
    const FileInformations &fi = file.info;
    const qint64 mtime = fi.modificationTime;
    if (fi.fileType == symbolicLink || fi.fileType == hardLink)
        return m_writer.addLinkEntry(fi, file.linkTarget, mtime);
    if (fi.fileType != regularFile) {
        // Folders, pipes and devices: a header, no data, nothing to open.
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        return m_writer.addEntry(fi, &empty, mtime);
    }
    const auto device = m_files.open(file, &failure);
    if (!device)
        return m_stream.fail(failure);
    if (!m_writer.addEntry(fi, device.get(), mtime))
        return false;
    if (const qint64 shortfall = m_writer.lastShortfall(); shortfall > 0) {
        const bool shrank = m_writer.lastShortfallKind() == Failure::FileChanged;
        m_paddedFile.kind = shrank ? Failure::FileChanged : Failure::ReadError;
        m_paddedFile.operation = Failure::ReadingFile;
        m_paddedFile.path = fileName;
        m_paddedFile.text = shrank
                ? QStringLiteral("%1: File shrank by %2 bytes; padding with zeros")
                          .arg(fileName)
                          .arg(shortfall)
                : QStringLiteral("%1: Read error at byte %2; padding with zeros")
                          .arg(fileName)
                          .arg(fi.fileSize - shortfall);
    }
    m_fileChanged = m_files.changedWhileRead(file, *device);
    m_files.remember(file, Tar::storedName(fi.fileName));
    return true;
}

TarFilter::TarFilter(QIODevice *device, const std::function<void(qint64)> &progress)
    : d(std::make_unique<Private>(device, progress))
{ }

TarFilter::~TarFilter() = default;

void TarFilter::abort()
{
    d->m_stream.abort();
}

void TarFilter::setTarCompatible(bool on)
{
    d->m_reader.setTarCompatible(on);
}

void TarFilter::setStoreLinks(bool on)
{
    d->m_files.setStoreLinks(on);
}

void TarFilter::setBufferSize(unsigned int size)
{
    d->m_stream.m_bufferSize = std::max(size, MinimumBufferSize);
}

void TarFilter::setGnuHeaders(bool on)
{
    d->m_writer.setFormat(on ? Tar::WrittenFormat::Gnu : Tar::WrittenFormat::Own);
}

void TarFilter::setSpecialFiles(bool on)
{
    d->m_files.setSpecialFiles(on);
}

void TarFilter::setExtendedAttributes(bool on)
{
    d->m_files.setExtendedAttributes(on);
}

void TarFilter::setPadShortFiles(bool on)
{
    d->m_writer.setPadShortData(on);
}

void TarFilter::setHeaderOverrides(const HeaderOverrides &overrides)
{
    HeaderOverrides resolved = overrides;
    if (resolved.uid < 0 && !resolved.userName.isEmpty())
        resolved.uid = d->m_accounts.userId(resolved.userName);
    if (resolved.gid < 0 && !resolved.groupName.isEmpty())
        resolved.gid = d->m_accounts.groupId(resolved.groupName);
    d->m_writer.setOverrides(resolved);
}

Failure TarFilter::paddedFile() const
{
    return d->m_paddedFile;
}

bool TarFilter::fileChanged() const
{
    return d->m_fileChanged;
}

bool TarFilter::error() const
{
    return !d->m_stream.m_lastError.isEmpty();
}

QString TarFilter::lastError() const
{
    return d->m_stream.m_lastError;
}

Failure TarFilter::lastFailure() const
{
    return d->m_stream.failure();
}

QString TarFilter::decodedName(const QByteArray &bytes)
{
    return Tar::decodedName(bytes);
}

bool TarFilter::addFile(const QString &fileName, const QString &tarName)
{
    return d->addFile(fileName, tarName);
}

TarFilter::FileStatus TarFilter::lookAt(const QString &fileName) const
{
    return d->m_files.lookAt(fileName);
}

bool TarFilter::addFile(const QString &fileName, const QString &tarName, const FileStatus &status)
{
    return d->addFile(fileName, tarName, &status);
}

bool TarFilter::addData(const FileInformations &fi, QIODevice *source)
{
    d->m_stream.begin(Failure::WritingArchive);
    return d->m_writer.addData(fi, source);
}

bool TarFilter::addLink(const FileInformations &fi)
{
    d->m_stream.begin(Failure::WritingArchive);
    return d->m_writer.addLink(fi);
}

bool TarFilter::addData(const QString &name, const QByteArray &data, bool isDirectory)
{
    d->m_stream.begin(Failure::WritingArchive);
    return d->m_writer.addData(name, data, isDirectory);
}

bool TarFilter::writeEOS()
{
    d->m_stream.begin(Failure::WritingArchive);
    return d->m_writer.writeEndOfArchive();
}

bool TarFilter::getData(FileInformations &fi)
{
    d->m_stream.begin(Failure::ReadingArchive);
    return d->m_reader.nextHeader(fi);
}

bool TarFilter::getData(QIODevice *target)
{
    d->m_stream.begin(Failure::ReadingArchive);
    return d->m_reader.readData(target);
}

bool TarFilter::getData(FileInformations &fi, QIODevice *target)
{
    d->m_stream.begin(Failure::ReadingArchive);
    return d->m_reader.nextHeader(fi) && d->m_reader.readData(target);
}

bool TarFilter::getData(FileInformations &fi, QByteArray &target)
{
    if (d->m_stream.aborted())
        return false;
    // Truncate: the array holds exactly this entry's data, also when it is reused.
    QBuffer buffer(&target);
    buffer.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return getData(fi, &buffer);
}

QList<TarFilter::Notice> TarFilter::takeNotices()
{
    return d->m_reader.takeNotices();
}

} // namespace TOV
