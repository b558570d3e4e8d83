#pragma once
// The backup drive: a folder chosen once (as a rule on an external volume), remembered with the
// identity of the file system that held it, and the rules that tie project records and writes
// to that volume. A volume is known by its UUID when it has one, otherwise by its mount (source,
// type, root, mount point); a volume known by neither matches nothing, not even another unknown
// one, so a folder left at the same path by another drive, or the bare mount-point folder on
// the system disk, is never taken for the drive.
#include "projects/Project.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What one read of a drive found at a folder: whether a folder is there, the identity of the
// volume holding it, its label (when asked for), its mount point and its free space. Made off
// the main thread, as it reads the disk; the main thread decides with it.
struct DriveReading {
    bool isFolder = false;
    std::optional<QString> uuid;
    std::optional<QString> fileSystemID;
    std::optional<QString> label;
    QString mountPoint; // of the mount holding the folder; empty when the table does not tell
    std::optional<qint64> freeBytes;
    bool operator==(const DriveReading&) const = default;
};

struct BackupDestination {
    QString path;
    std::optional<QString> volumeUUID;
    QString volumeName;
    // The mount the folder sat on when chosen (source, type, root, mount point); the identity
    // used for volumes without a UUID.
    std::optional<QString> fileSystemID;

    bool operator==(const BackupDestination&) const = default;

    // The stored form: UTF-8 JSON with "path", "volumeUUID", "volumeName", "fileSystemID"
    // (absent values left out).
    QByteArray toJson() const;
    static std::optional<BackupDestination> fromJson(const QByteArray& data);

    // Reads the drive at path now, its mount from the table at mountTable. Blocks on the drive
    // (a stalled one may never return): never on the main thread.
    static DriveReading read(const QString& path, const QString& mountTable, bool withLabel);
    // The destination chosen at path, with the identity read there. Named after the volume's
    // label, else the folder it is mounted on, else the folder's own name.
    static BackupDestination chosen(const QString& path, const DriveReading& reading);

    // Known by a UUID or a mount. One known by neither is never connected and never written.
    bool isIdentified() const { return volumeUUID.has_value() || fileSystemID.has_value(); }
    // For a destination known by neither: whether the reading shows its drive clearly, a volume
    // mounted on its own (not the system's root) whose label or mount folder bears the stored
    // name. A bare mount folder left on the system disk never does.
    bool isRecognisedBy(const DriveReading& reading) const;
    // The same destination, with the identity the reading found.
    BackupDestination identifiedBy(const DriveReading& reading) const;

    // The same volume: by UUID when both have one, else by file-system id when both have one.
    static bool sameVolume(const std::optional<QString>& uuidA, const std::optional<QString>& fileSystemA,
                           const std::optional<QString>& uuidB, const std::optional<QString>& fileSystemB);
    // Whether path lies below folder (both absolute; compared after cleaning, "." and ".." resolved).
    static bool contains(const QString& folder, const QString& path);

    // Whether a project's record is about this drive: its folder lies inside ours and it was made
    // on our volume.
    bool holds(const ProjectBackupRecord& record) const;
    // A new record for a project's folder on this drive (no state, dates or count yet).
    ProjectBackupRecord newRecord(const QString& folder) const;
    // Whether the folder is on the volume it was chosen on, given the UUID and the mount
    // identity of the volume that holds it now. One stored without any identity is on none.
    bool isOnChosenVolume(const std::optional<QString>& uuidNow, const std::optional<QString>& fileSystemNow) const;

    // Checked right before writing to target, off the main thread (reads the disk): nullopt when
    // target lies inside our folder, the folder is on the chosen volume now (its UUID read now,
    // its mount from the table at mountTable) and the nearest existing folder of target is on the
    // same device as ours and inside it once links are resolved. Otherwise the reason, for the user.
    std::optional<QString> refusalToWrite(const QString& target, const QString& mountTable) const;
    // "The backup drive “Photos SSD” is not connected."
    QString notConnectedMessage() const;
};
