#pragma once
// The folder a store opened, and every folder below it that the load listed, as the file system
// knew them when they were listed: a mark goes only into the folder that held its image then. A
// drive unmounted under its mount point leaves an empty folder of the system disk there (the
// opened folder's, or a drive's mounted inside it), and a folder renamed away may be replaced by
// another of the same name; either has another device or inode, and no mark goes into it.
//
// A drive that comes back may be another device, and a card's file system (FAT, exFAT) numbers
// its folders afresh at each mount: a folder is still the one listed when its key, which names
// the volume by its UUID (FolderIdentity: with the inode, or on a card with the path inside the
// volume), is unchanged. A folder without such a key (a volume without a UUID) is the one listed
// only while it keeps its device and inode.
//
// Thread-safe. take() and the checks wait on the drive: never on the main thread.
#include "platform/AtomicFile.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

class OpenedFolder {
public:
    // A folder below the opened one as the listing saw it.
    struct Listed {
        QString path; // no trailing "/"
        quint64 device = 0;
        quint64 inode = 0;
    };

    // Reads the identity of the folder at `path` now, and keeps the folders listed below it;
    // null when the folder's own identity cannot be read.
    static std::shared_ptr<OpenedFolder> take(const QString& path, const QList<Listed>& below = {});

    // The folder's path as it was opened (no trailing "/").
    const QString& path() const { return m_path; }
    // Whether `filePath` lies in the folder or below it (by its text).
    bool holds(const QString& filePath) const;

    // The device number of the folder when the folder at path() is still the one opened,
    // nullopt when it is not (or cannot be reached).
    std::optional<quint64> check() const;
    // The folder at folderPath (the opened one or one listed below it) as it is now, when it is
    // still the folder listed; nullopt when it is not, when it cannot be reached, and for a folder
    // below the opened one that the listing did not find.
    std::optional<AtomicFile::FolderId> checkFolder(const QString& folderPath) const;
    // checkFolder() of the folder that holds the file.
    std::optional<AtomicFile::FolderId> checkFolderOf(const QString& filePath) const;

private:
    // One folder as listed. Its numbers change when a card comes back.
    struct Entry {
        QString key; // a key naming the volume, or empty when the numbers alone tell the folder
        quint64 device = 0;
        quint64 inode = 0;
    };

    OpenedFolder(QString path, Entry root);
    std::optional<AtomicFile::FolderId> checkEntry(const QString& path, Entry& entry) const;

    const QString m_path;
    mutable QMutex m_mutex;
    mutable Entry m_root;
    mutable QHash<QString, Entry> m_below; // by path
};
