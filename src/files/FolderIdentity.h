#pragma once
// The folder key under which every cache of an opened folder is stored.
// Volume form: "<volume UUID>-<inode>" (survives renames and moves within the volume). On file
// systems that number inodes afresh at each mount (FAT, exFAT, FUSE) an inode names another
// folder after a remount, so there the key is "<volume UUID>-p<SHA-256 of the folder's path
// inside the volume>" (survives remounts at any mount point, not renames).
// Path form (legacy key): SHA-256 of the folder's path as 64 lower-case hex digits.
// Every function here may block on the file system except the pure ones marked so.
#include "platform/VolumeWatcher.h"

#include <QString>
#include <functional>
#include <optional>

namespace FolderIdentity {
// The path as a file URL gives it: absolute, no trailing "/", links not resolved.
QString urlPath(const QString& path);
QString key(const QString& folderPath);
QString legacyKey(const QString& path);
// Whether text has one of the forms a key can take (before it is joined into a path).
bool isValidKey(const QString& text);
// Whether key is made from a path inside a volume ("<uuid>-p<digest>").
bool isVolumePathKey(const QString& key);
// The volume UUID of a key of either volume form; nullopt for the path form or no key.
std::optional<QString> volumeOfKey(const QString& key);

// What a folder's key is made of, read now.
struct Identity {
    QString key;
    // The folder's path inside its volume, when the key is made from it.
    std::optional<QString> volumePath;
    // "<uuid>-<inode>": the key of a volume-path-keyed folder as versions keyed by inode alone made it.
    std::optional<QString> inodeKey;
};
Identity identify(const QString& folderPath);

// Pure. Whether a file system of this type (as the mount table names it) gives a folder the same
// inode number after a remount. FAT and exFAT number inodes in lookup order; FUSE file systems
// may, so all of them count as unstable.
bool inodesSurviveRemount(const QString& fsType);
// Pure. The folder's path inside its file system: the mount's root joined with the part of
// canonicalPath below mountPoint; nullopt when canonicalPath is not below mountPoint.
std::optional<QString> pathInVolume(const QString& canonicalPath, const QString& mountPoint, const QString& mountRoot);
// Pure. The volume form from its parts.
QString volumeKey(const QString& uuid, const QString& fsType, quint64 inode, const QString& pathInVolume);
// Pure. The key of the folder `relative` below the folder whose identity is `above`, on the same
// file system, with that inode: what identify() of that folder answers while both are mounted as
// they were. nullopt when `above` names no volume (its key is of the path form).
std::optional<QString> keyBelow(const Identity& above, const QString& relative, quint64 inode);

// Replaces the system's mount lookup of a path (an empty function restores it). For tests.
using MountResolver = std::function<std::optional<MountedVolume>(const QString& path)>;
void setMountResolverForTesting(MountResolver resolver);
// Called with the folder's path where identify() first asks the folder's drive (an empty
// function: nothing). A test blocks in it as a drive that stopped answering does. For tests.
using DriveRead = std::function<void(const QString& path)>;
void setDriveReadForTesting(DriveRead read);
} // namespace FolderIdentity
