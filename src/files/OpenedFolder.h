#pragma once
// The folder a store opened, as the file system knew it when it was opened: marks are written
// only into that folder. A drive unmounted under its mount point leaves an empty folder of the
// system disk there, and a folder renamed away may be replaced by another of the same name;
// either has another device or inode, and no mark goes into it.
//
// A drive that comes back may be another device, and a card's file system (FAT, exFAT) numbers
// its folders afresh at each mount: the folder is still the one opened when its key, which names
// the volume by its UUID (FolderIdentity: with the inode, or on a card with the path inside the
// volume), is unchanged.
//
// Thread-safe. take() and check() wait on the drive: never on the main thread.
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

class OpenedFolder {
public:
    // Reads the identity of the folder at `path` now; null when it cannot be read.
    static std::shared_ptr<OpenedFolder> take(const QString& path);

    // The folder's path as it was opened (no trailing "/").
    const QString& path() const { return m_path; }
    // Whether `filePath` lies in the folder or below it (by its text).
    bool holds(const QString& filePath) const;

    // The device number of the folder when the folder at path() is still the one opened,
    // nullopt when it is not (or cannot be reached).
    std::optional<quint64> check() const;

private:
    OpenedFolder(QString path, quint64 device, quint64 inode, QString key);

    const QString m_path;
    const QString m_key; // a volume-path key, or empty when the file system keeps its inodes
    mutable QMutex m_mutex;
    mutable quint64 m_device;
    mutable quint64 m_inode;
};
