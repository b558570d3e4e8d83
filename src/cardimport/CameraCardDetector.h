#pragma once
// Camera cards among the mounted volumes, and which physical disk a folder lives on. Read from
// a system root (normally "/"): the mount table in proc/self/mountinfo, block devices in
// sys/, labels in dev/disk/by-label and file-system types of FUSE mounts in the udev database
// (run/udev/data). Tests point the root at a tree of their own. Stateless; every call reads
// afresh, blocks on the file system, and is safe from any thread.
#include "platform/VolumeWatcher.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// One detected camera card.
struct CameraCard {
    QString volumeURL;  // mount point
    QString volumeName; // the volume's label, else the mount point's last component
    QString id;         // the volume's UUID, else the mount point
    QString dcimURL;    // volumeURL + "/DCIM"
    int rawCount = 0;
    std::optional<QDateTime> latestShootDay; // local start of the latest day a RAW file was modified
    int latestShootCount = 0;

    // "Latest shoot: 14 Dec · 312 RAW files (1,024 on card)" or "No RAW files found".
    QString summary() const;
    bool operator==(const CameraCard&) const = default;
};

// Where the system's state is read. Mount points in the table are used as they stand.
struct SystemRoot {
    QString root = QStringLiteral("/");
    // Total bytes of the volume at a mount point; statvfs when unset.
    std::function<std::optional<qint64>(const QString& mountPoint)> totalCapacity;

    QString path(const QString& relative) const;
};

namespace CameraCardDetector {

// The mount table; a later mount of one point hides an earlier.
QList<MountedVolume> mounts(const SystemRoot& system = {});
// Cards among the mounted volumes, ordered by name as people count (Card 2 before Card 10).
QList<CameraCard> connectedCards(const SystemRoot& system = {});
// The card mounted at mountPoint, or nullopt when that volume is not a camera card.
std::optional<CameraCard> card(const MountedVolume& mount, const SystemRoot& system = {});

struct RawScan {
    int count = 0;
    std::optional<QDateTime> latestDay;
    int latestDayCount = 0;
};
// RAW files under a DCIM folder (hidden entries neither counted nor entered).
RawScan scanRAWs(const QString& dcim);

// "msdos", "exfat", "ntfs", … in lower case; nullopt when unknown. A FUSE mount (fuseblk)
// hides the type: udev's record of the device tells it, else a probe of the device itself.
std::optional<QString> fileSystemType(const MountedVolume& mount, const SystemRoot& system = {});
// The file-system type libblkid reads from the device (or image file) at path, in lower case;
// nullopt when it can't be opened or holds no known file system.
std::optional<QString> probedFileSystemType(const QString& path);
// True for a disk inside the machine, false for USB and card readers, nullopt for loop and
// virtual devices and whatever the system does not tell.
std::optional<bool> isInternal(const MountedVolume& mount, const SystemRoot& system = {});

} // namespace CameraCardDetector

namespace DriveDetector {

struct CopyStrategy {
    bool parallel = false;
    QString reason;
};

// The whole-disk device name ("sdb" for sdb1, "nvme0n1" for nvme0n1p2) of the volume holding path.
std::optional<QString> bsdDiskName(const QString& path, const SystemRoot& system = {});
// True for a solid-state disk, false for a rotational one, nullopt when unknown.
std::optional<bool> isSSD(const QString& path, const SystemRoot& system = {});
CopyStrategy copyStrategy(const QString& sourceA, const QString& sourceB, const QString& destination,
                          const SystemRoot& system = {});

} // namespace DriveDetector
