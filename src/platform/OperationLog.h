#pragma once
// Plain-text logs of the long file operations (card imports, backups, export and move
// failures): one new UTF-8 file per call in the application's log folder, named
// "<prefix>-<UTC time to the second, ':' as '-'>Z.txt". A second log of the same prefix in the
// same second gets "-1", "-2", … before ".txt": no log replaces another. Safe from any thread.
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace OperationLog {

// "<prefix>-YYYY-MM-DDTHH-MM-SSZ" for the moment given (without ".txt").
QString baseName(const QString& prefix, const QDateTime& moment);

// Writes lines joined by "\n" (none after the last) to a new file in folder, creating the
// folder when missing. The file appears whole or not at all. Answers its path, or nullopt when
// the folder cannot be made or the file cannot be written.
std::optional<QString> writeIn(const QString& folder, const QString& prefix, const QStringList& lines,
                               const Clock& clock);

// The same in AppPaths::logs(), timed by the shared clock.
std::optional<QString> write(const QString& prefix, const QStringList& lines);

} // namespace OperationLog
