#pragma once
// The per-folder cache folders ("Folders" under the application's cache folder, one folder per
// folder key), the cache registry "CacheRegistry.plist" (folder key -> folder path and when it
// was last opened) and their housekeeping: launch sweeps of folders that are gone (sparing the
// saved projects' folders), and the size limit that evicts the least recently opened caches.
//
// Keys read from the registry or from a folder listing are used in a path only when they have
// one of the forms of a folder key; removals never follow a symbolic link out of the cache
// root and refuse an empty or relative root. File-system errors are not reported: the caches can
// always be rebuilt. A registry that exists but cannot be read now is not rewritten and makes the
// sweeps do nothing. Thread-safe: one lock guards every read-modify-write of the registry.
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace CacheStore {

struct Entry {
    QString path;
    QDateTime lastOpened;
    // The folder's path inside its volume, for a key made from it: the caches under such a key
    // are used only by the folder it names.
    std::optional<QString> volumePath = std::nullopt;
    bool operator==(const Entry& other) const = default;
};
using Registry = QHash<QString, Entry>;

// The size limit of the launch housekeeping: 20 GiB.
inline constexpr qint64 kSizeLimit = 21'474'836'480LL;
// A registry past this size is damaged (an entry takes a few hundred bytes): it reads as empty,
// unread, as an undecodable one does.
inline constexpr qint64 kMaxRegistryBytes = qint64(64) << 20;

// Caches + "Folders"; nullopt when there is no usable (absolute) caches folder.
std::optional<QString> cacheRoot();
// cacheRoot / key, created when asked; nullopt without a cache root or for a key of neither form.
std::optional<QString> folderCacheDirectory(const QString& key, bool create);

// The registry as stored; empty when missing or unreadable.
Registry readRegistry();
// Keys of all entries whose path equals path exactly (no lock).
QStringList registeredKeys(const QString& forPath);

// Records that a folder was loaded now (entry of its current key). When the entry under a key
// made from a path inside a volume names another folder, or none, the caches under that key
// are removed first: call it before any cache of the folder is read.
void noteOpened(const QString& folderURL);
// Moves the caches and the registry entry of a folder that now lives at toURL. It reads the
// new folder's identity from its drive: blocking.
void relink(const QString& fromPath, const QString& toURL);
// relink() on the lane of the drive holding toURL (DriveQueue), so that a drive that stops
// answering holds neither the caller nor a shared pool; noteOpened() of that folder waits until
// it is done, so that the folder's first open after it finds its caches moved. Any thread.
void relinkOnItsDrive(const QString& fromPath, const QString& toURL);
// Removes every cache folder, metadata-cache file and registry entry of a folder.
void purge(const QString& folderURL);

// Bytes of the files under the cache root (hidden files below a folder cache not counted).
qint64 totalSize();

// Whether root may be deleted as the cache root of the application whose own cache folder is
// applicationCaches: both absolute, without "." or ".." components, the cache folder named
// "Vantelle", and root exactly its "Folders" (repeated or trailing slashes aside).
bool isClearableRoot(const QString& root, const QString& applicationCaches);
// Deletes the whole cache root (every folder's cache folder) after the check above; a link in
// its place is removed, never followed. Answers true when nothing is left there. Blocking.
bool clearCacheRoot();

// Launch sweep: entries whose path is neither a sparing path nor an existing folder lose their
// cache folder, metadata files and entry, and so do entries under an inode key on a volume whose
// folders are now keyed by path (no folder gets that key again); entries of the cache root that
// are no registry key are removed. Answers how many were removed.
int sweepOrphans(const QSet<QString>& sparingProjectPaths);

// The keys (current and legacy) and paths of the folders that still count as live.
struct LiveFolders {
    QSet<QString> keys;
    QSet<QString> paths;
    LiveFolders() = default;
    explicit LiveFolders(const QStringList& projectPaths);
};
// Removes metadata-cache files whose folder key is not live. Answers the count.
int sweepOrphanedMetadata(const LiveFolders& live);
// Removes "lastTagged:" user defaults of folders that are not live. Answers the count.
int sweepStaleDefaults(const LiveFolders& live);
// Removes whole folder caches, least recently opened first (unregistered first of all), until
// the tree is within limit. Answers the bytes removed.
qint64 enforceSizeLimit(qint64 limit);

// Where the saved projects' folder paths come from (the project list supplies it); without a
// provider there are none. nullopt: the list exists but cannot be read now, so which folders
// are projects is unknown.
using ProjectPathsProvider = std::function<std::optional<QStringList>()>;
void setProjectPathsProvider(ProjectPathsProvider provider);
std::optional<QStringList> projectPaths();

// Removes the temporaries that interrupted whole-file writes left in the application's own
// folders (AtomicFile::removeLeftoversUnder): the settings, the support folder with the project
// list, the shift records, the metadata cache and the thumbnails, the caches and the logs. A
// temporary some process still writes stays. Answers how many went. Blocks on the disk.
int removeWriteLeftovers();

// The launch housekeeping, in order: the leftovers of interrupted writes, the orphan sweep sparing the projects' folders, then
// afterOrphanSweep (the removal of older temporary caches), the metadata and user-defaults
// sweeps with the live folders, and the 20 GiB limit. The sweeps need the projects' folders:
// while the project list cannot be read they are skipped (afterOrphanSweep and the limit
// still run). Run it on a background thread.
void runLaunchHousekeeping(const std::function<void()>& afterOrphanSweep = {});

} // namespace CacheStore
