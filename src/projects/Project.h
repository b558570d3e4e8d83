#pragma once
// One entry of the project list, its backup record, and the list's file format: a binary
// property list, an array with one dictionary per project, keys named after the fields.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

struct ProjectBackupRecord {
    enum class State { backedUp, notBackedUp };
    static QString toString(State state);
    static std::optional<State> fromString(const QString& text);

    QString path; // the project's folder on the backup drive
    std::optional<QString> volumeUUID;
    // The identity of the drive's mount when it has no UUID (see BackupDestination).
    std::optional<QString> fileSystemID;
    State state = State::notBackedUp;
    std::optional<QDateTime> lastBackupAt;
    std::optional<qint64> lastBackupFileCount;
    std::optional<QDateTime> lastCheckedAt;

    bool operator==(const ProjectBackupRecord&) const = default;
};

struct Project {
    QUuid id;
    QString name;
    QString folderPath;
    std::optional<QString> thumbnailPath;
    // The file of the folder the cover shows, relative to folderPath; absent for a cover whose
    // picture is not known to come from the folder.
    std::optional<QString> thumbnailSource;
    QDateTime lastOpenedAt;
    std::optional<qint64> taggedCount;
    std::optional<qint64> previewCount;
    std::optional<qint64> totalCount;
    bool nameIsUserSet = false;
    std::optional<ProjectBackupRecord> backup;

    bool operator==(const Project&) const = default;
};

namespace ProjectList {

// The upper-case text form of an id, as the file and the thumbnail names use it.
QString idText(const QUuid& id);

// Encodes the list as a binary property list; nullopt when a value cannot be stored.
std::optional<QByteArray> encode(const QList<Project>& projects);

struct Decoded {
    QList<Project> projects;
    int rejected = 0; // entries that could not be read and were left out
};
// Decodes a property list (binary or XML). nullopt when the data is no property list or its
// top level is no array; an entry that fails to decode is left out and counted.
std::optional<Decoded> decode(const QByteArray& data);

} // namespace ProjectList
