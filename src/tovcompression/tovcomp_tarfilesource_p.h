// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_TARFILESOURCE_P_H
#define TOVCOMPRESSION_TOVCOMP_TARFILESOURCE_P_H

// What packing learns from disk: a file's status, a link's target, account names and ids, the
// files already stored under another name. The only part of the tar codec that asks the
// system about files and accounts. Internal to the codec.

#include "tovcomp_tarfilter.h"

#include <tovcompression/tovcomp_failure.h>

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QIODevice>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <memory>

namespace TOV {
namespace Tar {

/*
    Account names by id and ids by name, from the system's user and group databases, each
    looked up once: a tree has few owners but many files.
*/
class AccountNames
{
public:
    // The name of a user or group id; empty when it has none.
    QString userName(quint32 uid);
    QString groupName(quint32 gid);
    // The id of a user or group name; -1 when there is no such account.
    qint64 userId(const QString &name);
    qint64 groupId(const QString &name);

private:
    QHash<quint32, QString> m_userNames;
    QHash<quint32, QString> m_groupNames;
    QHash<QString, qint64> m_userIds;
    QHash<QString, qint64> m_groupIds;
};

// A file opened for packing, read straight from its descriptor: no buffer, no further stat.
class FileDescriptorDevice : public QIODevice
{
public:
    explicit FileDescriptorDevice(int fd);
    ~FileDescriptorDevice() override;

    bool isSequential() const override { return true; }
    void close() override;
    int handle() const { return m_fd; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    int m_fd;
};

/*
    The files of a tree as addFile() packs them. Each file is looked at once: its status (of
    the link itself when links are stored) gives the header, a regular file is opened once and
    its descriptor tells afterwards whether it changed while it was read.
*/
class FileSource
{
public:
    // One file, as its status showed it.
    struct File
    {
        QString path;
        TarFilter::FileInformations info;
        // Symbolic links: their content; hard links: the name the file was first stored under.
        QByteArray linkTarget;
        // The look the header was made from.
        TarFilter::FileStatus status;
        // Whether other names of the file may come later (links stored, more than one link).
        bool mayBeLinked = false;
    };

    explicit FileSource(AccountNames *accounts)
        : m_accounts(accounts)
    { }

    void setStoreLinks(bool on) { m_storeLinks = on; }
    bool storeLinks() const { return m_storeLinks; }
    // Named pipes and devices as entries of their own; see TarFilter::setSpecialFiles().
    void setSpecialFiles(bool on) { m_specialFiles = on; }
    // Each file's extended attributes into its header; see TarFilter::setExtendedAttributes().
    void setExtendedAttributes(bool on) { m_extendedAttributes = on; }

    /*
        Looks at fileName once: its header under tarName (fileName when empty), with the type
        directory, regularFile, symbolicLink (with its target) or hardLink (to the name the file
        was first stored under), and with special files fifo, characterDevice or blockDevice.
        False with a text for anything else or what cannot be read.
    */
    bool inspect(const QString &fileName, const QString &tarName, File *file, Failure *failure);
    // The look inspect() takes: of the link itself when links are stored.
    TarFilter::FileStatus lookAt(const QString &fileName) const;
    // inspect() from a look taken before.
    bool inspect(const QString &fileName, const QString &tarName,
                 const TarFilter::FileStatus &status, File *file, Failure *failure);
    // Opens a regular file for reading, not through a link that stored links would have kept.
    std::unique_ptr<FileDescriptorDevice> open(const File &file, Failure *failure) const;
    // Whether the open file's size or time differ from what inspect() saw.
    bool changedWhileRead(const File &file, const FileDescriptorDevice &device) const;
    // Notes a stored file under its stored name, for its further names to link to.
    void remember(const File &file, const QByteArray &storedName);

private:
    // The attributes of the namespaces this process may store, of the link itself when links
    // are stored.
    QList<QPair<QByteArray, QByteArray>> extendedAttributes(const QByteArray &path) const;

    AccountNames *const m_accounts;
    bool m_storeLinks = false;
    bool m_specialFiles = false;
    bool m_extendedAttributes = false;
    // The first stored name of every file with several links, by device and inode.
    QHash<QPair<quint64, quint64>, QByteArray> m_linkedFiles;
};

} // namespace Tar
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_TARFILESOURCE_P_H
