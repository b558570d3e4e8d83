#pragma once
// The stateless decisions of backups: whether a copy plan counts as backed up, the check of
// one project folder against its folder on the backup drive, and the choice of a free folder
// name on the drive. check() blocks on I/O (never on the main thread); the rest is pure.
#include "cardimport/CardImportPlan.h"
#include "projects/Project.h"

#include <QSet>
#include <QString>
#include <optional>

namespace BackupEngine {

// True when everything left to copy or clashing is an XMP sidecar; an empty plan is backed up.
bool isBackedUp(const CardImportPlan& plan);

// The state of a project folder against its folder on the drive; nullopt (no verdict) when the
// project folder is missing or cannot be scanned.
std::optional<ProjectBackupRecord::State> check(const QString& source, const QString& target);

// root/leaf, or root/"leaf (N)" with N from 2 up, the first not in claimed (paths compared as
// exact strings; the file system is not consulted).
QString assignPath(const QString& root, const QString& leaf, const QSet<QString>& claimed);

} // namespace BackupEngine
