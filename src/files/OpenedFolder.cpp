#include "files/OpenedFolder.h"

#include "files/FolderIdentity.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace {

std::optional<std::pair<quint64, quint64>> deviceAndInode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::make_pair(quint64(st.st_dev), quint64(st.st_ino));
}

} // namespace

OpenedFolder::OpenedFolder(QString path, quint64 device, quint64 inode, QString key)
    : m_path(std::move(path))
    , m_key(std::move(key))
    , m_device(device)
    , m_inode(inode)
{
}

std::shared_ptr<OpenedFolder> OpenedFolder::take(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const auto ids = deviceAndInode(clean);
    if (!ids)
        return nullptr;
    // A key naming the volume by its UUID tells the folder after a remount, under any device
    // number; a key of the path alone (a volume without a UUID) would take any folder of that name.
    QString key = FolderIdentity::key(clean);
    if (!FolderIdentity::volumeOfKey(key))
        key.clear();
    return std::shared_ptr<OpenedFolder>(new OpenedFolder(clean, ids->first, ids->second, key));
}

bool OpenedFolder::holds(const QString& filePath) const
{
    return filePath.startsWith(m_path) && (filePath.size() == m_path.size() || filePath.at(m_path.size()) == QLatin1Char('/')
                                           || m_path.endsWith(QLatin1Char('/')));
}

std::optional<quint64> OpenedFolder::check() const
{
    const auto ids = deviceAndInode(m_path);
    if (!ids)
        return std::nullopt;
    {
        QMutexLocker lock(&m_mutex);
        if (ids->first == m_device && ids->second == m_inode)
            return m_device;
    }
    if (m_key.isEmpty() || FolderIdentity::key(m_path) != m_key)
        return std::nullopt;
    // The card came back: its folder has new numbers from now on.
    QMutexLocker lock(&m_mutex);
    m_device = ids->first;
    m_inode = ids->second;
    return m_device;
}
