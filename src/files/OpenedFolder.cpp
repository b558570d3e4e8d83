#include "files/OpenedFolder.h"

#include "files/FolderIdentity.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace {

std::optional<AtomicFile::FolderId> deviceAndInode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return AtomicFile::FolderId { quint64(st.st_dev), quint64(st.st_ino) };
}

// The folder's path: its text up to the last "/", "/" for a file at the top.
QString folderOf(const QString& filePath)
{
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? filePath.left(slash) : QStringLiteral("/");
}

} // namespace

OpenedFolder::OpenedFolder(QString path, Entry root)
    : m_path(std::move(path))
    , m_root(std::move(root))
{
}

std::shared_ptr<OpenedFolder> OpenedFolder::take(const QString& path, const QList<Listed>& below)
{
    const QString clean = QDir::cleanPath(path);
    const auto ids = deviceAndInode(clean);
    if (!ids)
        return nullptr;
    // A key naming the volume by its UUID tells the folder after a remount, under any device
    // number; a key of the path alone (a volume without a UUID) would take any folder of that name.
    const FolderIdentity::Identity identity = FolderIdentity::identify(clean);
    Entry root { FolderIdentity::volumeOfKey(identity.key) ? identity.key : QString(), ids->device, ids->inode };
    std::shared_ptr<OpenedFolder> opened(new OpenedFolder(clean, root));
    const QString prefix = clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
    for (const Listed& folder : below) {
        if (!folder.path.startsWith(prefix) || folder.path.size() == prefix.size())
            continue;
        Entry entry { QString(), folder.device, folder.inode };
        if (folder.device == ids->device && !root.key.isEmpty()) {
            // On the opened folder's volume: its key follows from the opened folder's.
            entry.key = FolderIdentity::keyBelow(identity, folder.path.mid(prefix.size()), folder.inode).value_or(QString());
        } else if (folder.device != ids->device) {
            // A drive mounted inside the opened folder has a volume of its own.
            const QString key = FolderIdentity::key(folder.path);
            if (FolderIdentity::volumeOfKey(key))
                entry.key = key;
        }
        opened->m_below.insert(folder.path, entry);
    }
    return opened;
}

bool OpenedFolder::holds(const QString& filePath) const
{
    return filePath.startsWith(m_path) && (filePath.size() == m_path.size() || filePath.at(m_path.size()) == QLatin1Char('/')
                                           || m_path.endsWith(QLatin1Char('/')));
}

std::optional<AtomicFile::FolderId> OpenedFolder::checkEntry(const QString& path, Entry& entry) const
{
    const auto ids = deviceAndInode(path);
    if (!ids)
        return std::nullopt;
    QString key;
    {
        QMutexLocker lock(&m_mutex);
        if (ids->device == entry.device && ids->inode == entry.inode)
            return ids;
        key = entry.key;
    }
    if (key.isEmpty() || FolderIdentity::key(path) != key)
        return std::nullopt;
    // The card came back: its folder has new numbers from now on.
    QMutexLocker lock(&m_mutex);
    entry.device = ids->device;
    entry.inode = ids->inode;
    return ids;
}

std::optional<quint64> OpenedFolder::check() const
{
    if (const auto ids = checkEntry(m_path, m_root))
        return ids->device;
    return std::nullopt;
}

std::optional<AtomicFile::FolderId> OpenedFolder::checkFolder(const QString& folderPath) const
{
    const QString clean = QDir::cleanPath(folderPath);
    if (clean == m_path)
        return checkEntry(m_path, m_root);
    Entry* entry = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_below.find(clean);
        if (it != m_below.end())
            entry = &it.value();
    }
    // Entries are never added or removed after take(): the pointer stays valid.
    if (!entry)
        return std::nullopt;
    return checkEntry(clean, *entry);
}

std::optional<AtomicFile::FolderId> OpenedFolder::checkFolderOf(const QString& filePath) const
{
    return checkFolder(folderOf(filePath));
}
