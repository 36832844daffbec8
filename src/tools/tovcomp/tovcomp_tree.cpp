#include "tovcomp_tree.h"

#include "tovcomp_console.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace TOV::Tool {

namespace {

class TreeWalker
{
public:
    TreeWalker(const std::function<bool()> &stop,
               const std::function<void(const QString &)> &skipped, Tree *tree)
        : m_stop(stop)
        , m_skipped(skipped)
        , m_tree(tree)
    { }

    bool walk(const QString &path, const QString &name);

    QString m_error;

private:
    void add(const QString &name, bool isDirectory, qint64 size);

    const std::function<bool()> &m_stop;
    const std::function<void(const QString &)> &m_skipped;
    Tree *const m_tree;
    // Real paths of the directories being walked: a link to one of them would loop.
    QStringList m_ancestors;
};

void TreeWalker::add(const QString &name, bool isDirectory, qint64 size)
{
    Compress::FileInformations fi;
    fi.inputFileName = name;
    fi.bAbsInputPath = false;
    if (isDirectory)
        fi.outputFileName = name + QLatin1Char('/');
    m_tree->entries.append(fi);
    m_tree->sizes.append(size);
    m_tree->totalBytes += size;
}

// Lists the content of the directory at path, whose entries are named below name.
bool TreeWalker::walk(const QString &path, const QString &name)
{
    if (m_stop())
        return false;
    const QFileInfo self(path);
    // An unreadable directory lists as empty; packing it so would lose its content unnoticed.
    if (!self.isReadable() || !self.isExecutable()) {
        m_error = tr("cannot read directory %1").arg(path);
        return false;
    }
    m_ancestors.append(self.canonicalFilePath());
    const QFileInfoList children = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : children) {
        const QString childName =
                name.isEmpty() ? child.fileName() : name + QLatin1Char('/') + child.fileName();
        if (child.isSymLink() && !child.exists()) {
            m_skipped(tr("%1: broken symbolic link, skipped").arg(childName));
        } else if (child.isDir()) {
            if (m_ancestors.contains(child.canonicalFilePath())) {
                m_skipped(tr("%1: link to a directory that contains it, skipped").arg(childName));
                continue;
            }
            add(childName, true, 0);
            if (!walk(child.filePath(), childName))
                return false;
        } else if (child.isFile()) {
            add(childName, false, child.size());
        } else {
            m_skipped(tr("%1: neither a file nor a directory, skipped").arg(childName));
        }
    }
    m_ancestors.removeLast();
    return true;
}

} // namespace

bool listTree(const QString &directory, const std::function<bool()> &stop,
              const std::function<void(const QString &)> &skipped, Tree *tree, QString *error)
{
    TreeWalker walker(stop, skipped, tree);
    if (walker.walk(directory, QString()))
        return true;
    *error = walker.m_error;
    return false;
}

} // namespace TOV::Tool
