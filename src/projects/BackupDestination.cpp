/*
 * Remembers a backup folder together with the volume it was chosen on, and decides whether that
 * volume is there now. read() takes a snapshot of a path, chosen() turns it into a destination,
 * and toJson() and fromJson() carry that through storage. Before a write, refusalToWrite() looks
 * the identity up again and compares it with the stored one. Where two UUIDs can be compared, they
 * outrank the file-system IDs.
 */
#include "projects/BackupDestination.h"

#include "cardimport/CardImportFileManager.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>

QByteArray BackupDestination::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    // An absent ID is left out rather than written as null, because fromJson() rejects a null
    // here.
    if (volumeUUID)
        o.insert(QStringLiteral("volumeUUID"), *volumeUUID);
    o.insert(QStringLiteral("volumeName"), volumeName);
    if (fileSystemID)
        o.insert(QStringLiteral("fileSystemID"), *fileSystemID);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<BackupDestination> BackupDestination::fromJson(const QByteArray& data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue name = o.value(QStringLiteral("volumeName"));
    const QJsonValue uuid = o.value(QStringLiteral("volumeUUID"));
    const QJsonValue fs = o.value(QStringLiteral("fileSystemID"));
    if (!path.isString() || !name.isString() || !(uuid.isUndefined() || uuid.isString())
        || !(fs.isUndefined() || fs.isString()))
        return std::nullopt;
    BackupDestination d;
    d.path = path.toString();
    d.volumeName = name.toString();
    if (uuid.isString())
        d.volumeUUID = uuid.toString();
    if (fs.isString())
        d.fileSystemID = fs.toString();
    return d;
}

DriveReading BackupDestination::read(const QString& path, const QString& mountTable, bool withLabel)
{
    DriveReading r;
    struct stat st {};
    // stat() follows symbolic links. If path is missing or not a folder, the other fields keep
    // their defaults and isRecognisedBy() refuses the reading.
    r.isFolder = ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!r.isFolder)
        return r;
    if (const auto mount = VolumeWatcher::volumeInTable(mountTable, path)) {
        r.fileSystemID = mount->fileSystemIdentity();
        r.mountPoint = mount->mountPoint;
    }
    r.uuid = VolumeIdentity::uuidString(path);
    if (withLabel)
        r.label = VolumeIdentity::label(path);
    r.freeBytes = CardImportFileManager::availableBytes(path);
    return r;
}

BackupDestination BackupDestination::chosen(const QString& path, const DriveReading& reading)
{
    BackupDestination d;
    d.path = path;
    d.volumeUUID = reading.uuid;
    d.fileSystemID = reading.fileSystemID;
    d.volumeName = reading.label.value_or(QString());
    // Without a label, a drive mounted at /media/usb/Photos is named "Photos". On the root file
    // system the chosen folder's own name is used, as "/" has none.
    if (d.volumeName.isEmpty() && !reading.mountPoint.isEmpty() && reading.mountPoint != QLatin1String("/"))
        d.volumeName = QFileInfo(reading.mountPoint).fileName();
    if (d.volumeName.isEmpty())
        d.volumeName = QFileInfo(path).fileName();
    return d;
}

bool BackupDestination::isRecognisedBy(const DriveReading& reading) const
{
    if (!reading.isFolder || !(reading.uuid || reading.fileSystemID) || volumeName.isEmpty())
        return false;
    // When a drive is absent, its mount folder may remain as a plain folder of the root file
    // system, so a reading at "/" is refused. The stored IDs play no part here; place and name
    // decide.
    if (reading.mountPoint.isEmpty() || reading.mountPoint == QLatin1String("/")
        || !(QDir::cleanPath(path) == QDir::cleanPath(reading.mountPoint) || contains(reading.mountPoint, path)))
        return false;
    return reading.label == volumeName || QFileInfo(reading.mountPoint).fileName() == volumeName;
}

BackupDestination BackupDestination::identifiedBy(const DriveReading& reading) const
{
    BackupDestination d = *this;
    // Both IDs are replaced, even by nothing, so the result doesn't mix the IDs of two volumes.
    d.volumeUUID = reading.uuid;
    d.fileSystemID = reading.fileSystemID;
    return d;
}

bool BackupDestination::sameVolume(const std::optional<QString>& uuidA, const std::optional<QString>& fileSystemA,
                                   const std::optional<QString>& uuidB, const std::optional<QString>& fileSystemB)
{
    // Two UUIDs settle the answer even if the file-system IDs agree. When either UUID is missing
    // the file-system IDs decide, and with no pair to compare the answer is false.
    if (uuidA && uuidB)
        return *uuidA == *uuidB;
    if (fileSystemA && fileSystemB)
        return *fileSystemA == *fileSystemB;
    return false;
}

bool BackupDestination::contains(const QString& folder, const QString& path)
{
    if (!QDir::isAbsolutePath(folder) || !QDir::isAbsolutePath(path))
        return false;
    const QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(path);
    // The added slash keeps /backup from containing /backup2/a, and the size test keeps a folder
    // from containing itself. cleanPath() removes ".." but doesn't resolve symbolic links.
    const QString prefix = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.size() > prefix.size() && p.startsWith(prefix);
}

bool BackupDestination::holds(const ProjectBackupRecord& record) const
{
    return contains(path, record.path) && sameVolume(record.volumeUUID, record.fileSystemID, volumeUUID, fileSystemID);
}

ProjectBackupRecord BackupDestination::newRecord(const QString& folder) const
{
    ProjectBackupRecord r;
    r.path = folder;
    // Copied so that holds() can later match the record to this destination.
    r.volumeUUID = volumeUUID;
    r.fileSystemID = fileSystemID;
    return r;
}

bool BackupDestination::isOnChosenVolume(const std::optional<QString>& uuidNow,
                                         const std::optional<QString>& fileSystemNow) const
{
    // Stricter than sameVolume(): a destination with a UUID is refused when none can be read now,
    // even if the file-system ID matches. With neither ID stored, no volume is accepted.
    if (volumeUUID)
        return uuidNow == volumeUUID;
    if (fileSystemID)
        return fileSystemNow == fileSystemID;
    return false;
}

QString BackupDestination::notConnectedMessage() const
{
    return QStringLiteral("The backup drive “%1” is not connected.").arg(volumeName);
}

std::optional<QString> BackupDestination::refusalToWrite(const QString& target, const QString& mountTable) const
{
    if (!contains(path, target))
        return QStringLiteral("“%1” is not inside the backup folder “%2”.").arg(target, path);
    struct stat root {};
    if (::stat(QFile::encodeName(path).constData(), &root) != 0 || !S_ISDIR(root.st_mode))
        return notConnectedMessage();
    std::optional<QString> fileSystemNow;
    if (fileSystemID) {
        if (const auto mount = VolumeWatcher::volumeInTable(mountTable, path))
            fileSystemNow = mount->fileSystemIdentity();
    }
    const std::optional<QString> uuidNow = volumeUUID ? VolumeIdentity::uuidString(path) : std::nullopt;
    if (!isOnChosenVolume(uuidNow, fileSystemNow))
        return notConnectedMessage();

    // The nearest folder of target that exists: on our device, inside our folder.
    QString existing = QDir::cleanPath(target);
    struct stat st {};
    // The target may not exist yet, so the check climbs to its nearest existing ancestor. At "/"
    // the parent equals the path itself, which ends the loop.
    while (::stat(QFile::encodeName(existing).constData(), &st) != 0) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return notConnectedMessage();
        existing = parent;
    }
    const QString canonicalRoot = QFileInfo(path).canonicalFilePath();
    const QString canonicalExisting = QFileInfo(existing).canonicalFilePath();
    // A symbolic link inside the folder can lead out of it although the plain paths compare as
    // inside, so the resolved paths are compared too. The device number catches another file
    // system mounted below the folder.
    if (st.st_dev != root.st_dev
        || (canonicalExisting != canonicalRoot && !contains(canonicalRoot, canonicalExisting)))
        return QStringLiteral("“%1” is not inside the backup folder “%2”.").arg(target, path);
    return std::nullopt;
}
