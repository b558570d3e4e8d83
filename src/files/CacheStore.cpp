/*
 * Keeps the per-folder caches and a registry file that maps folder keys to path, last opening and,
 * for some volumes, the path inside the volume. noteOpened() registers a folder, relink() carries
 * its caches and its tag mark to a new location, and purge() drops them. The sweeps remove what no
 * live folder accounts for, and enforceSizeLimit() evicts the folders opened longest ago;
 * runLaunchHousekeeping() runs these in order. Changes to the registry read the file, alter it and
 * write it back under one lock, and are given up when the file cannot be read.
 */
#include "files/CacheStore.h"
#include "files/Log.h"

#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/DriveQueue.h"
#include "platform/FileTree.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace {

const QString kLastTaggedPrefix = QStringLiteral("lastTagged:");

// Held around each read, change and write of the registry file, so that two threads do not undo
// each other's entries. The mutex is not recursive: code holding it must not call a function here
// that takes it, such as noteOpened() or relink().
QMutex& registryLock()
{
    static QMutex lock;
    return lock;
}

QMutex& providerLock()
{
    static QMutex lock;
    return lock;
}

CacheStore::ProjectPathsProvider& providerSlot()
{
    static CacheStore::ProjectPathsProvider provider;
    return provider;
}

// Creates the support directory on the way, so a later write finds its folder. Without an absolute
// support path there is no registry: reads come back empty and writes do nothing.
std::optional<QString> registryURL()
{
    const QString support = AppPaths::applicationSupport();
    if (support.isEmpty() || !QDir::isAbsolutePath(support))
        return std::nullopt;
    QDir().mkpath(support);
    return support + QStringLiteral("/CacheRegistry.plist");
}

// Separates "no entries" from "entries unknown". A caller that is about to write must stop when
// `readable` is false, or it would replace entries it never saw.
struct RegistryRead {
    CacheStore::Registry registry;
    bool readable = true; // false: the file exists but cannot be read now
};

// Entries need both fields with their types, or the whole file counts as unreadable; entries
// whose key has neither form of a folder key are dropped.
std::optional<CacheStore::Registry> decodeRegistry(const QByteArray& data)
{
    const auto root = PropertyList::read(data);
    if (!root || root->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = root->toMap();
    CacheStore::Registry registry;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it->metaType().id() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap e = it->toMap();
        const QVariant path = e.value(QStringLiteral("path"));
        const QVariant lastOpened = e.value(QStringLiteral("lastOpened"));
        if (path.metaType().id() != QMetaType::QString || lastOpened.metaType().id() != QMetaType::QDateTime)
            return std::nullopt;
        // Optional; a value of another type counts as absent, so that the entry names no folder.
        const QVariant volumePath = e.value(QStringLiteral("volumePath"));
        std::optional<QString> inside;
        if (volumePath.metaType().id() == QMetaType::QString)
            inside = volumePath.toString();
        if (FolderIdentity::isValidKey(it.key()))
            registry.insert(it.key(), CacheStore::Entry { path.toString(), lastOpened.toDateTime(), inside });
    }
    return registry;
}

RegistryRead readRegistryFile()
{
    const auto url = registryURL();
    if (!url)
        return {};
    QByteArray data;
    // A missing or oversized file, like one that does not decode, yields an empty registry that
    // still counts as readable, so the next write starts the file afresh. A read error is
    // different: the content may be intact, so callers are told to leave it alone.
    switch (FileTree::readBoundedFile(*url, data, CacheStore::kMaxRegistryBytes)) {
    case FileTree::ReadStatus::Missing:
        return {};
    case FileTree::ReadStatus::TooLarge:
        qCWarning(lcCacheStore, "[CacheStore] %s is damaged: %s", qUtf8Printable(*url),
                  qUtf8Printable(FileTree::tooLargeReason(CacheStore::kMaxRegistryBytes)));
        return {};
    case FileTree::ReadStatus::Error:
        qCWarning(lcCacheStore, "[CacheStore] Cannot read %s", qUtf8Printable(*url));
        return { {}, false };
    case FileTree::ReadStatus::Ok:
        break;
    }
    return { decodeRegistry(data).value_or(CacheStore::Registry {}), true };
}

// Writes the whole registry, not a change to it, so the caller must pass a complete one, read
// under the same lock. Entries without a valid key are left out, and volumePath is stored only
// when there is one.
void writeRegistry(const CacheStore::Registry& registry)
{
    const auto url = registryURL();
    if (!url)
        return;
    QVariantMap root;
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        if (!FolderIdentity::isValidKey(it.key()))
            continue;
        QVariantMap e;
        e.insert(QStringLiteral("path"), it->path);
        e.insert(QStringLiteral("lastOpened"), it->lastOpened);
        if (it->volumePath)
            e.insert(QStringLiteral("volumePath"), *it->volumePath);
        root.insert(it.key(), e);
    }
    if (const auto data = PropertyList::write(root))
        AtomicFile::write(*url, *data);
}

// Entries are keyed by folder identity, not by path, so one path can stand under several keys.
QStringList keysWithPath(const CacheStore::Registry& registry, const QString& path)
{
    QStringList keys;
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        if (it->path == path)
            keys.append(it.key());
    }
    return keys;
}

bool isDirectory(const QString& path)
{
    struct stat st {};
    // stat() follows symbolic links, so a link to a folder counts as a folder; a failure of any
    // kind counts as none.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsFollowingLinks(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes cache root / key (when there is a cache root) and the key's metadata-cache files.
void removeFolderCaches(const QString& key)
{
    // The key becomes an entry name below the cache root, so anything else is turned away before
    // something is removed.
    if (!FolderIdentity::isValidKey(key))
        return;
    if (const auto root = CacheStore::cacheRoot())
        FileTree::removeEntry(*root, key);
    MetadataCache::deleteCache(key);
}

// An inode key of a folder whose volume now keys its folders by path: the caches under it were
// made in an earlier mount, where that inode may have been another folder's.
bool isDeadInodeKey(const QString& key, const QString& path)
{
    // A path key is no inode key, and a folder that is not there cannot be identified now. Both
    // answer no, and sweepOrphans() goes on to judge the entry by its path.
    if (FolderIdentity::isVolumePathKey(key) || !isDirectory(path))
        return false;
    const auto volume = FolderIdentity::volumeOfKey(key);
    if (!volume)
        return false;
    const FolderIdentity::Identity now = FolderIdentity::identify(path);
    // The volume has to be the same one: another drive mounted at this path says nothing about the
    // inode keys of the first.
    return FolderIdentity::isVolumePathKey(now.key) && FolderIdentity::volumeOfKey(now.key) == volume;
}

// Size of one entry of the cache root: the files below a folder; a plain file counts nothing.
qint64 folderCacheSize(const QString& root, const QString& name)
{
    struct stat st {};
    // lstat() does not follow links, so a symbolic link in the cache root counts nothing, whatever
    // it points to.
    if (::lstat(QFile::encodeName(root + QLatin1Char('/') + name).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return FileTree::entrySize(root, name, true);
}

} // namespace

namespace CacheStore {

std::optional<QString> cacheRoot()
{
    const QString caches = AppPaths::caches();
    if (caches.isEmpty() || !QDir::isAbsolutePath(caches))
        return std::nullopt;
    return caches + QStringLiteral("/Folders");
}

// The directory is made only when `create` is set, so a caller that merely looks for a cache
// leaves no empty folder behind.
std::optional<QString> folderCacheDirectory(const QString& key, bool create)
{
    const auto root = cacheRoot();
    if (!root || !FolderIdentity::isValidKey(key))
        return std::nullopt;
    const QString dir = *root + QLatin1Char('/') + key;
    if (create)
        QDir().mkpath(dir);
    return dir;
}

// An unreadable file looks like an empty registry here, and no lock is taken. Good for looking
// things up; code that writes back uses readRegistryFile() under the lock instead.
Registry readRegistry() { return readRegistryFile().registry; }

QStringList registeredKeys(const QString& forPath) { return keysWithPath(readRegistry(), forPath); }

namespace {

// Relinks queued on a drive's lane, by the folder they move to (FolderIdentity::urlPath).
struct PendingRelinks {
    std::mutex mutex;
    std::condition_variable done;
    // A count and not a flag, because several relinks to the same folder can be queued at once.
    QHash<QString, int> byPath;
};

PendingRelinks& pendingRelinks()
{
    static PendingRelinks* pending = new PendingRelinks; // lanes may outlive the statics
    return *pending;
}

} // namespace

void relinkOnItsDrive(const QString& fromPath, const QString& toURL)
{
    const QString newPath = FolderIdentity::urlPath(toURL);
    PendingRelinks& pending = pendingRelinks();
    {
        std::lock_guard lock(pending.mutex);
        // Counted before the work is posted, so that a noteOpened() coming right after this call
        // already finds the relink and waits for it.
        ++pending.byPath[newPath];
    }
    DriveQueue::post(newPath, [fromPath, toURL, newPath] {
        relink(fromPath, toURL);
        PendingRelinks& pending = pendingRelinks();
        {
            std::lock_guard lock(pending.mutex);
            // The entry must go at zero, since noteOpened() tests for its presence and not for its
            // count.
            if (--pending.byPath[newPath] <= 0)
                pending.byPath.remove(newPath);
        }
        // Threads waiting for different folders share the one condition variable, so all are woken
        // and each checks its own path again.
        pending.done.notify_all();
    });
}

void noteOpened(const QString& folderURL)
{
    const QString path = FolderIdentity::urlPath(folderURL);
    {
        // A relink of this folder still under way goes first (it waits on the same drive).
        PendingRelinks& pending = pendingRelinks();
        std::unique_lock lock(pending.mutex);
        // Blocks the calling thread until no relink to this path is pending. Registering first
        // would put a fresh entry under the new key while the old caches were still on their way.
        pending.done.wait(lock, [&] { return !pending.byPath.contains(path); });
    }
    // Identifying the folder may touch its drive, so it is done before the lock is taken and a
    // slow drive does not hold up other users of the registry.
    const FolderIdentity::Identity id = FolderIdentity::identify(path);
    QMutexLocker lock(&registryLock());
    RegistryRead read = readRegistryFile();
    if (!read.readable)
        return;
    if (FolderIdentity::isVolumePathKey(id.key)) {
        const auto it = read.registry.constFind(id.key);
        // The same path key with a different path inside the volume, or with none recorded, means
        // the caches may belong to another folder. They have to go before the entry is overwritten
        // below, because afterwards the difference can no longer be seen.
        if (it != read.registry.constEnd() && it->volumePath != id.volumePath) {
            qCWarning(lcCacheStore, "[CacheStore] Caches under %s name another folder (%s); removed before opening %s",
                      qUtf8Printable(id.key), qUtf8Printable(it->volumePath.value_or(QStringLiteral("none"))),
                      qUtf8Printable(path));
            removeFolderCaches(id.key);
        }
    }
    read.registry.insert(id.key, Entry { path, Clock::shared()->now(), id.volumePath });
    writeRegistry(read.registry);
}

void relink(const QString& fromPath, const QString& toURL)
{
    const QString newPath = FolderIdentity::urlPath(toURL);
    const FolderIdentity::Identity newId = FolderIdentity::identify(newPath);
    const QString& newKey = newId.key;
    {
        QMutexLocker lock(&registryLock());
        // Giving up here comes before any cache or tag mark has been moved, so an unreadable
        // registry leaves the old state whole.
        RegistryRead read = readRegistryFile();
        if (!read.readable)
            return;
        Registry& registry = read.registry;
        const QStringList oldKeys = keysWithPath(registry, fromPath);
        const auto root = cacheRoot();
        for (const QString& oldKey : std::as_const(oldKeys)) {
            // The folder kept its identity, as after a rename that leaves the key unchanged: its
            // caches are already in place and only the path in the entry needs to change.
            if (oldKey == newKey)
                continue;
            if (root && FileTree::isPlainName(oldKey)) {
                struct stat st {};
                const QString oldDir = *root + QLatin1Char('/') + oldKey;
                // Moves a real directory only; a plain file or a symbolic link under the old key
                // stays where it is.
                if (::lstat(QFile::encodeName(oldDir).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    QDir().mkpath(*root);
                    FileTree::moveWithoutReplacing(oldDir, *root + QLatin1Char('/') + newKey);
                }
            }
            MetadataCache::moveCache(oldKey, newKey);
            registry.remove(oldKey);
        }
        QDateTime lastOpened;
        for (const QString& oldKey : std::as_const(oldKeys)) {
            const auto it = registry.constFind(oldKey);
            if (it != registry.constEnd() && (!lastOpened.isValid() || it->lastOpened > lastOpened))
                lastOpened = it->lastOpened;
        }
        if (!lastOpened.isValid())
            lastOpened = Clock::shared()->now();
        registry.insert(newKey, Entry { newPath, lastOpened, newId.volumePath });
        writeRegistry(registry);
    }
    UserDefaults& defaults = UserDefaults::standard();
    // The mark is stored by path and not by key, so it has to follow the folder separately.
    // Without a mark at the old path, one already at the new path is left as it is.
    const QString oldDefaultsKey = kLastTaggedPrefix + fromPath;
    const QVariant lastTagged = defaults.object(oldDefaultsKey);
    if (lastTagged.isValid()) {
        defaults.set(kLastTaggedPrefix + newPath, lastTagged);
        defaults.remove(oldDefaultsKey);
    }
}

void purge(const QString& folderURL)
{
    const QString path = FolderIdentity::urlPath(folderURL);
    // The folder's present key comes first, then the other keys registered for its path, so caches
    // made under an earlier identity go too.
    QStringList keys { FolderIdentity::key(path) };
    for (const QString& key : registeredKeys(path)) {
        if (!keys.contains(key))
            keys.append(key);
    }
    QMutexLocker lock(&registryLock());
    RegistryRead read = readRegistryFile();
    for (const QString& key : std::as_const(keys)) {
        removeFolderCaches(key);
        read.registry.remove(key);
    }
    // The caches are removed even when the registry could not be read; just the write is skipped,
    // so that the unseen entries survive.
    if (read.readable)
        writeRegistry(read.registry);
}

qint64 totalSize()
{
    const auto root = cacheRoot();
    if (!root)
        return 0;
    const auto names = FileTree::list(*root);
    if (!names)
        return 0;
    qint64 total = 0;
    for (const QString& name : *names)
        total += folderCacheSize(*root, name);
    return total;
}

// The check made before the whole cache root is deleted. Both paths must be absolute, without "."
// or ".." parts or null characters; the caches path must end in the application's own folder name,
// and the root must be exactly the "Folders" entry in it.
bool isClearableRoot(const QString& root, const QString& applicationCaches)
{
    // Lexical ".." is not resolved: behind a symbolic link it would name another folder.
    const auto plain = [](const QString& path) {
        if (!path.startsWith(QLatin1Char('/')))
            return false;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return std::none_of(parts.begin(), parts.end(), [](const QString& part) {
            return part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0));
        });
    };
    if (!plain(root) || !plain(applicationCaches))
        return false;
    // Cleaning drops doubled and trailing slashes, so "/a//b/" and "/a/b" compare equal.
    const QString caches = QDir::cleanPath(applicationCaches);
    if (!caches.endsWith(QLatin1String("/Vantelle")))
        return false;
    return QDir::cleanPath(root) == caches + QLatin1String("/Folders");
}

bool clearCacheRoot()
{
    const auto root = cacheRoot();
    const QString caches = AppPaths::caches();
    if (!root || !isClearableRoot(*root, caches))
        return false;
    return FileTree::removeEntry(QDir::cleanPath(caches), QStringLiteral("Folders"));
}

// Works in three steps: judge a snapshot of the registry, take the orphans out of a fresh copy,
// then remove cache entries that no key accounts for. The lock is free while folders are examined
// and deleted, which can take long. Returns the number of registry entries and cache entries dealt
// with.
int sweepOrphans(const QSet<QString>& sparingProjectPaths)
{
    Registry working;
    {
        QMutexLocker lock(&registryLock());
        // Stopping here matters: taken as empty, an unreadable registry would make the last step
        // delete the caches of every registered folder.
        RegistryRead read = readRegistryFile();
        if (!read.readable)
            return 0;
        working = std::move(read.registry);
    }
    int count = 0;
    QStringList orphans;
    for (auto it = working.begin(); it != working.end();) {
        // A project's folder is spared even when it cannot be found, for example on a drive that
        // is not connected. A dead inode key is dropped in either case, since its caches may show
        // another folder's content.
        if (!isDeadInodeKey(it.key(), it->path) && (sparingProjectPaths.contains(it->path) || isDirectory(it->path))) {
            ++it;
            continue;
        }
        removeFolderCaches(it.key());
        orphans.append(it.key());
        it = working.erase(it);
        ++count;
    }
    QSet<QString> keys(working.keyBegin(), working.keyEnd());
    {
        QMutexLocker lock(&registryLock());
        // Read again, because folders may have been opened since the snapshot; writing the
        // snapshot back would lose them. Only the orphans are taken out of the fresh copy.
        RegistryRead read = readRegistryFile();
        if (!read.readable)
            return count;
        if (!orphans.isEmpty()) {
            for (const QString& key : std::as_const(orphans))
                read.registry.remove(key);
            writeRegistry(read.registry);
        }
        // Folders registered while the sweep ran keep their caches.
        for (auto it = read.registry.cbegin(); it != read.registry.cend(); ++it)
            keys.insert(it.key());
    }
    const auto root = cacheRoot();
    if (!root)
        return count;
    const auto names = FileTree::list(*root);
    if (!names)
        return count;
    // What is left without a key is removed, plain files included.
    for (const QString& name : *names) {
        if (keys.contains(name))
            continue;
        FileTree::removeEntry(*root, name);
        ++count;
    }
    return count;
}

// Collects the paths and keys that the metadata and defaults sweeps must spare: those of the
// projects, whether their folders are reachable or not, and those of registered folders that exist
// now.
LiveFolders::LiveFolders(const QStringList& projectPaths)
{
    for (const QString& p : projectPaths) {
        const QString path = FolderIdentity::urlPath(p);
        paths.insert(path);
        keys.insert(FolderIdentity::key(path));
        // Files may still be named after the older form of the key, so both forms count as live.
        keys.insert(FolderIdentity::legacyKey(path));
    }
    const QSet<QString> projectSet(projectPaths.cbegin(), projectPaths.cend());
    const Registry registry = readRegistry();
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        // Also spares keys a project's folder was registered under earlier, which the key worked
        // out now need not match.
        if (projectSet.contains(it->path))
            keys.insert(it.key());
    }
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        if (it->path.isEmpty() || !existsFollowingLinks(it->path))
            continue;
        const QString path = FolderIdentity::urlPath(it->path);
        paths.insert(path);
        keys.insert(FolderIdentity::key(path));
        keys.insert(FolderIdentity::legacyKey(path));
    }
}

int sweepOrphanedMetadata(const LiveFolders& live)
{
    const auto dir = MetadataCache::cacheDirectory();
    if (!dir || !QDir::isAbsolutePath(*dir))
        return 0;
    const auto names = FileTree::list(*dir);
    if (!names)
        return 0;
    int count = 0;
    for (const QString& name : *names) {
        if (!name.endsWith(QLatin1String(".plist")))
            continue;
        QString key = name;
        // Taking off whichever suffix the name has leaves the folder key it was made from.
        key.remove(QLatin1String(MetadataCache::kFolderSuffix));
        key.remove(QLatin1String(MetadataCache::kTimerSuffix));
        key.remove(QLatin1String(MetadataCache::kRecordsSuffix));
        // Only files named after a folder key are ours to remove.
        if (!FolderIdentity::isValidKey(key) || live.keys.contains(key))
            continue;
        if (FileTree::removeEntry(*dir, name))
            ++count;
    }
    return count;
}

// Removes the tag marks whose path is not live. A mark "lastTagged:/photos/a" stays as long as
// "/photos/a" is in live.paths.
int sweepStaleDefaults(const LiveFolders& live)
{
    return UserDefaults::standard().removeIf([&](const QString& key) {
        return key.startsWith(kLastTaggedPrefix) && !live.paths.contains(key.mid(kLastTaggedPrefix.size()));
    });
}

// Removes whole folder caches, the longest unopened first, until the total is within the limit,
// and returns the bytes counted for them. With sizes 6, 5 and 4 from oldest to newest and a limit
// of 9, the total of 15 drops to 9 after the first, and 6 is returned. Projects are not spared,
// and registry entries stay.
qint64 enforceSizeLimit(qint64 limit)
{
    const auto root = cacheRoot();
    if (!root)
        return 0;
    const auto names = FileTree::list(*root);
    if (!names)
        return 0;
    QHash<QString, qint64> sizes;
    qint64 total = 0;
    for (const QString& name : *names) {
        const qint64 size = folderCacheSize(*root, name);
        sizes.insert(name, size);
        total += size;
    }
    if (total <= limit)
        return 0;
    Registry registry;
    {
        QMutexLocker lock(&registryLock());
        registry = readRegistryFile().registry;
    }
    QStringList ordered = *names;
    const auto lastOpened = [&](const QString& name) {
        const auto it = registry.constFind(name);
        // A name without a registry entry gets the smallest date and so goes before the registered
        // folders. That includes plain files, which count as size 0 and do not bring the total
        // down.
        return it == registry.constEnd() ? std::numeric_limits<qint64>::min() : it->lastOpened.toMSecsSinceEpoch();
    };
    // Stable, so entries with equal dates keep their listing order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const QString& a, const QString& b) { return lastOpened(a) < lastOpened(b); });
    qint64 removed = 0;
    for (const QString& name : std::as_const(ordered)) {
        if (total <= limit)
            break;
        FileTree::removeEntry(*root, name);
        MetadataCache::deleteCache(name); // ignores names that are no folder key
        total -= sizes.value(name);
        removed += sizes.value(name);
    }
    return removed;
}

void setProjectPathsProvider(ProjectPathsProvider provider)
{
    QMutexLocker lock(&providerLock());
    providerSlot() = std::move(provider);
}

// Without a provider the answer is an empty list, meaning no projects. A nullopt can come only
// from the provider and means that the list is not known, which the housekeeping treats
// differently.
std::optional<QStringList> projectPaths()
{
    ProjectPathsProvider provider;
    {
        QMutexLocker lock(&providerLock());
        // Copied under the lock and called after it is released, so a provider that takes long, or
        // sets a new provider, does not block on this mutex.
        provider = providerSlot();
    }
    return provider ? provider() : QStringList {};
}

int removeWriteLeftovers()
{
    // Deep enough for every folder the application writes whole files into (the caches keep
    // theirs two folders below a folder's cache), no deeper.
    const std::pair<QString, int> roots[] = {
        { AppPaths::config(), 1 },
        { AppPaths::applicationSupport(), 2 },
        { AppPaths::caches(), 4 },
        { AppPaths::logs(), 1 },
    };
    int removed = 0;
    for (const auto& [root, depth] : roots)
        removed += AtomicFile::removeLeftoversUnder(root, depth);
    if (removed > 0)
        qCInfo(lcCacheStore, "[CacheStore] Removed %d temporary file%s left by interrupted writes", removed,
               removed == 1 ? "" : "s");
    return removed;
}

void runLaunchHousekeeping(const std::function<void()>& afterOrphanSweep)
{
    removeWriteLeftovers();
    // An unread project list is no empty one: its folders' caches and marks stay.
    if (const std::optional<QStringList> projects = projectPaths())
        sweepOrphans(QSet<QString>(projects->cbegin(), projects->cend()));
    if (afterOrphanSweep)
        afterOrphanSweep();
    // Asked again, because the callback may have changed the projects. LiveFolders is built after
    // the orphan sweep and so reads the registry without the entries just dropped.
    if (const std::optional<QStringList> projects = projectPaths()) {
        const LiveFolders live(*projects);
        sweepOrphanedMetadata(live);
        sweepStaleDefaults(live);
    }
    // Comes last, so that orphaned caches are gone before the limit costs a folder still in use
    // its cache. It needs no project list and runs even when that could not be read.
    enforceSizeLimit(kSizeLimit);
}

} // namespace CacheStore
