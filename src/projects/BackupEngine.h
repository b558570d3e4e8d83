#pragma once
// The stateless decisions of backups: the copy plan of one project folder against its folder on
// the backup drive, whether such a plan counts as backed up, the check of one project, the
// hidden owner file that ties a drive folder to its project, and the choice of a free folder
// name on the drive. Functions that touch the disk block on I/O (never on the main thread);
// the rest is pure.
#include "cardimport/CardImportFileManager.h"
#include "cardimport/CardImportPlan.h"
#include "projects/Project.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace BackupEngine {

// The hidden file in a project's folder on the drive that holds the project's id.
inline constexpr const char* kOwnerFileName = ".vantelle-backup";

// The copy of a project folder to its folder on the drive (the project's own, see claim). A file
// of the same relative path, size and modification time on the drive counts as present (no
// bytes read); one whose size or time differs was changed in place since and is copied again.
// Sidecars and DNGs, which our writers edit in place, are read: when their bytes differ they
// are copied again too. Every file a backup replaces is named in overwrites.
CardImportResult<CardImportPlan> plan(const QString& label, const QString& source, const QString& target);

// The files a plan brings up to date on the drive (replacing an older copy), in plan order.
QStringList sidecarUpdates(const CardImportPlan& plan);

// True when nothing is left to copy (sidecars included) and no file other than a sidecar
// clashes; an empty plan is backed up.
bool isBackedUp(const CardImportPlan& plan);

// The state of a project folder against its folder on the drive; nullopt (no verdict) when the
// project folder is missing or cannot be scanned. A drive folder owned by another project is
// not this project's backup.
std::optional<ProjectBackupRecord::State> check(const QString& source, const QString& target, const QUuid& project);

// The project id in folder's owner file; nullopt when there is none or it cannot be read.
std::optional<QUuid> ownerOf(const QString& folder);

// Makes folder (and its parents) and writes its owner file for project unless it already names
// project. Fails with a user-facing message when the folder belongs to another project or the
// file cannot be written.
std::optional<QString> claim(const QString& folder, const QUuid& project);

// Whether folder may hold project's backup: it does not exist, its owner file names project,
// or it is an empty folder without owner file.
bool isFreeFor(const QString& folder, const QUuid& project);

// root/leaf, or root/"leaf (N)" with N from 2 up: the first not in claimed (paths compared as
// exact strings) and, when owner is given, free for it on the disk (a folder without owner
// file, or with another project's id, is left alone).
QString assignPath(const QString& root, const QString& leaf, const QSet<QString>& claimed,
                   const std::optional<QUuid>& owner = std::nullopt);

// The folder of project on the drive: preferred when it is not claimed and free for the
// project, otherwise the first free name that assignPath gives outside claimed and preferred.
QString resolveTarget(const QString& preferred, const QString& root, const QString& leaf, QSet<QString> claimed,
                      const QUuid& project);

} // namespace BackupEngine
