#pragma once
// The metadata cache: one binary property list per opened folder in "MetadataCache" of the
// application-support folder, named after the folder key (key + ".plist"), mapping each image's
// cache key (its path relative to the folder) to its CachedItemMetadata.
//
// Every update is a read-modify-write of the whole file under one process-wide lock, written
// atomically, so readers that take no lock see a complete file. Updates of a folder that arrive
// while its file is being written are applied together, in arrival order, with one write; each
// call returns once its change is written. Files stored under a folder's
// legacy key are adopted on first use. File-system errors are never reported: the cache can
// always be rebuilt. A file that is missing or undecodable counts as empty and is replaced by the
// next update; a file that exists but cannot be read now (I/O error, permissions, too many open
// files) is left alone and the update is skipped.
#include "files/CachedItemMetadata.h"
#include "files/FileStamp.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace MetadataCache {

using Records = QHash<QString, CachedItemMetadata>;
using Transform = std::function<void(CachedItemMetadata&)>;

// The metadata-cache directory (created on each call), or nullopt without an application-support folder.
std::optional<QString> cacheDirectory();
// The records file of a folder (legacy files adopted first), or nullopt without a directory.
std::optional<QString> cacheURL(const QString& folderURL);

// The folder's records; empty when there is no file or it cannot be read or decoded. Takes no lock.
Records load(const QString& folderURL);

// Every given record replaces the stored record of its key or is added.
void merge(const Records& records, const QString& folderURL);
// For each pair in order: the key's record (or the default record) is transformed and stored.
void updateBatch(const QList<std::pair<QString, Transform>>& updates, const QString& folderURL);
void updateTagged(bool isTagged, const QString& key, const QString& folderURL);
// Removes anyEyesClosed from every record.
void clearGroupPhotoFields(const QString& folderURL);
// For each key of dates: captureDate set; sourceModified/sourceSize set when stamps hold the key.
void updateCaptureDates(const QHash<QString, QDateTime>& dates, const QHash<QString, FileStamp>& stamps,
                        const QString& folderURL);

// Removes the folder's records file, its older per-folder file and its cull-timer file.
void deleteFor(const QString& folderURL);
// The same for a folder key (ignored unless the key has one of the valid forms).
void deleteCache(const QString& key);
// Moves the records, older per-folder and cull-timer files of one key to another; for each file,
// a file already present under the new key wins and both stay.
void moveCache(const QString& fromKey, const QString& toKey);

// File-name suffixes of a folder's files in the directory.
inline constexpr const char* kRecordsSuffix = ".plist";
inline constexpr const char* kFolderSuffix = "-folder.plist";
inline constexpr const char* kTimerSuffix = "-timer.plist";

// A records file past this size is damaged (a record takes a few hundred bytes, so this is
// near a million images): it reads as empty, unread, and the next update sets it aside.
inline constexpr qint64 kMaxFileBytes = qint64(256) << 20;

} // namespace MetadataCache
