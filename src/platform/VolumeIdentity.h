#pragma once
// The identity of the file-system volume that holds a path: its UUID and its label. udev's
// links in /dev/disk/by-uuid and /dev/disk/by-label answer first; without them (no udev, a
// FUSE mount) the superblock of the mount's device is read through libblkid. Network shares
// and devices this user may not read have neither. Only UUIDs made of [0-9A-Za-z-] are
// returned: the string ends up in file names. Tests may install a UUID resolver of their own.
// Safe from any thread; blocks on the file system.
#include "platform/VolumeWatcher.h"

#include <QString>
#include <functional>
#include <optional>

namespace VolumeIdentity {

// What libblkid reads from the superblock of a block device or a file-system image file.
struct Superblock {
    std::optional<QString> uuid;
    std::optional<QString> label;
    std::optional<QString> type; // lower case: "ext4", "vfat", "exfat", …
    bool operator==(const Superblock&) const = default;
};
// All fields empty when the file can't be opened or holds no file system libblkid knows.
Superblock probe(const QString& deviceOrImage);

std::optional<QString> uuidString(const QString& path);
// The volume's label ("EOS_DIGITAL", "Photos SSD"); nullopt when it has none or none can be read.
std::optional<QString> label(const QString& path);
// The label of a mounted volume as the mount table names it, without looking at any path on it:
// udev's by-label link for its source device, else the superblock of its source. Blocks on the
// device, never on the mounted file system.
std::optional<QString> labelOfMount(const MountedVolume& mount);
bool isValidIdentifier(const QString& text);
// The mount-table line of the file system that holds path, matched by its device number;
// nullopt when path can't be stat'ed or no line matches (a btrfs subvolume below its mount).
std::optional<MountedVolume> mountOf(const QString& path);
// A name of udev's /dev/disk/by-* links with its "\x20" escapes undone.
QString unescapeLinkName(const QString& name);

using Resolver = std::function<std::optional<QString>(const QString& path)>;
// Replaces the system's UUID lookup, and answers no label meanwhile (an empty function restores
// both). For tests.
void setResolverForTesting(Resolver resolver);

} // namespace VolumeIdentity
