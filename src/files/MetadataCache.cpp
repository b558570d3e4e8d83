/*
 * Stores per-image records as one property list per folder and funnels record updates through a
 * single path. The update functions wrap their work in a change that mutate queues; one waiting
 * thread per folder becomes the writer, and applyAndWrite reads, changes and replaces the file for
 * the whole group. A process-wide file lock separates these writes from deleting and moving caches
 * by key, while a second lock guards only the queues. Where both are needed, the file lock is
 * taken first.
 */
#include "files/MetadataCache.h"
#include "files/Log.h"

#include "files/FolderIdentity.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QWaitCondition>
#include <sys/stat.h>

// ---- CachedItemMetadata ----------------------------------------------------------------------

namespace {

// An unset field leaves its key out altogether, which take reads back as unset.
template <typename T>
void put(QVariantMap& map, const char* key, const std::optional<T>& value)
{
    if (value)
        map.insert(QLatin1String(key), QVariant::fromValue(*value));
}

// A date that fails the representability check is left out like an unset one, so the rest of the
// record can still be stored.
void putDate(QVariantMap& map, const char* key, const std::optional<QDateTime>& value)
{
    if (value && PropertyList::isRepresentableDate(*value))
        map.insert(QLatin1String(key), *value);
}

// Reads one optional field: absent is fine, a wrong type fails the record.
template <typename T>
bool take(const QVariantMap& map, const char* key, QMetaType::Type type, std::optional<T>& out)
{
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd())
        return true;
    // The type must match exactly and nothing is converted: a width held as a string fails even if
    // it reads "4000".
    if (it->metaType().id() != type)
        return false;
    out = it->value<T>();
    return true;
}

// take accepts an absent key and leaves v empty; here that counts as a failure too.
template <typename T>
bool takeRequired(const QVariantMap& map, const char* key, QMetaType::Type type, T& out)
{
    std::optional<T> v;
    if (!take(map, key, type, v) || !v)
        return false;
    out = *v;
    return true;
}

} // namespace

QVariantMap CachedItemMetadata::toPropertyList() const
{
    QVariantMap m;
    putDate(m, "captureDate", captureDate);
    m.insert(QStringLiteral("isTagged"), isTagged);
    m.insert(QStringLiteral("isPreview"), isPreview);
    // Stored as the 64-bit type that fromPropertyList demands for this key.
    m.insert(QStringLiteral("starRating"), qlonglong(starRating));
    put(m, "colourLabel", colourLabel);
    put(m, "pixelWidth", pixelWidth);
    put(m, "pixelHeight", pixelHeight);
    put(m, "isRejected", isRejected);
    put(m, "anyEyesClosed", anyEyesClosed);
    put(m, "cameraModel", cameraModel);
    put(m, "rotation", rotation);
    putDate(m, "sourceModified", sourceModified);
    put(m, "sourceSize", sourceSize);
    return m;
}

std::optional<CachedItemMetadata> CachedItemMetadata::fromPropertyList(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap m = value.toMap();
    CachedItemMetadata r;
    // The chain stops at the first bad field, and the partly filled record is then discarded. A
    // new field should use take, since takeRequired would make files written before it
    // undecodable.
    const bool ok = take(m, "captureDate", QMetaType::QDateTime, r.captureDate)
        && takeRequired(m, "isTagged", QMetaType::Bool, r.isTagged)
        && takeRequired(m, "isPreview", QMetaType::Bool, r.isPreview)
        && takeRequired(m, "starRating", QMetaType::LongLong, r.starRating)
        && take(m, "colourLabel", QMetaType::QString, r.colourLabel)
        && take(m, "pixelWidth", QMetaType::LongLong, r.pixelWidth)
        && take(m, "pixelHeight", QMetaType::LongLong, r.pixelHeight)
        && take(m, "isRejected", QMetaType::Bool, r.isRejected)
        && take(m, "anyEyesClosed", QMetaType::Bool, r.anyEyesClosed)
        && take(m, "cameraModel", QMetaType::QString, r.cameraModel)
        && take(m, "rotation", QMetaType::LongLong, r.rotation)
        && take(m, "sourceModified", QMetaType::QDateTime, r.sourceModified)
        && take(m, "sourceSize", QMetaType::LongLong, r.sourceSize);
    if (!ok)
        return std::nullopt;
    return r;
}

// ---- MetadataCache ---------------------------------------------------------------------------

namespace {

// One lock for all folders, held by mutate, deleteCache and moveCache around their file work. It
// is not recursive.
QMutex& writeLock()
{
    static QMutex lock;
    return lock;
}

using FileTree::ReadStatus;

// All or nothing: one bad record makes the whole file undecodable.
std::optional<MetadataCache::Records> decode(const QByteArray& data)
{
    const auto root = PropertyList::read(data);
    if (!root || root->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = root->toMap();
    MetadataCache::Records records;
    records.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        auto record = CachedItemMetadata::fromPropertyList(it.value());
        if (!record)
            return std::nullopt;
        records.insert(it.key(), std::move(*record));
    }
    return records;
}

// The QVariantMap orders records by key, so the order handed to the writer does not depend on the
// hash.
std::optional<QByteArray> encode(const MetadataCache::Records& records)
{
    QVariantMap root;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        root.insert(it.key(), it.value().toPropertyList());
    return PropertyList::write(root, PropertyList::Format::Binary);
}

QString fileIn(const QString& dir, const QString& key, const char* suffix)
{
    return dir + QLatin1Char('/') + key + QLatin1String(suffix);
}

// lstat does not follow links, so even a dangling symbolic link counts as an existing file.
bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Files that older versions stored under the path hash move to the folder key, unless the key
// has its own file already.
void adoptLegacyFilesIfNeeded(const QString& dir, const QString& key, const QString& legacyKey)
{
    if (key == legacyKey)
        return;
    for (const char* suffix : { MetadataCache::kRecordsSuffix, MetadataCache::kFolderSuffix }) {
        const QString target = fileIn(dir, key, suffix);
        const QString legacy = fileIn(dir, legacyKey, suffix);
        if (!exists(target) && exists(legacy))
            FileTree::moveWithoutReplacing(legacy, target);
    }
}

// The read-modify-write of a group of changes, applied in order, with one write.
void applyAndWrite(const QString& folderURL, const QList<const std::function<void(MetadataCache::Records&)>*>& changes)
{
    // The caller must hold writeLock from here to the final write, otherwise another update could
    // be lost between reading and replacing the file.
    const auto path = MetadataCache::cacheURL(folderURL);
    if (!path)
        return;
    MetadataCache::Records records;
    QByteArray data;
    const ReadStatus status = FileTree::readBoundedFile(*path, data, MetadataCache::kMaxFileBytes);
    switch (status) {
    case ReadStatus::Missing:
        break;
    case ReadStatus::Error:
        // The file is there but cannot be read now: replacing it would drop every record.
        qCWarning(lcMetadataCache, "[MetadataCache] Skipped an update: cannot read %s", qUtf8Printable(*path));
        return;
    case ReadStatus::TooLarge:
    case ReadStatus::Ok:
        // A file over the limit goes straight to the damaged branch without decoding. An
        // undecodable file of zero bytes has nothing worth keeping, so it is simply overwritten.
        if (auto decoded = status == ReadStatus::Ok ? decode(data) : std::nullopt) {
            records = std::move(*decoded);
        } else if (status == ReadStatus::TooLarge || !data.isEmpty()) {
            // Damaged: kept aside for inspection, and rebuilt from here on.
            const auto aside = FileTree::setAside(*path);
            qCWarning(lcMetadataCache, "[MetadataCache] %s is damaged; %s", qUtf8Printable(*path),
                     aside ? qUtf8Printable(QStringLiteral("kept as %1 and rebuilt").arg(*aside)) : "rebuilt");
        }
        break;
    }
    // Each change sees the results of those before it. A change may run on another caller's thread
    // and runs with writeLock held, so it must not call the update, delete or move functions: that
    // would deadlock.
    for (const auto* change : changes)
        (*change)(records);
    // If encoding fails, nothing is written and the group's changes are dropped; mutate still
    // marks them done, so no caller hangs.
    const auto encoded = encode(records);
    if (!encoded)
        return;
    AtomicFile::write(*path, *encoded);
}

// Group commit: updates of a folder that arrive while its file is being written wait together;
// the first of them to run applies the whole group in arrival order and writes once, and each
// caller returns once the write that holds its change is done.
struct PendingChange {
    // Borrowed from the caller of mutate. Both this pointer and the PendingChange on that caller's
    // stack stay valid because mutate returns only after done is set.
    const std::function<void(MetadataCache::Records&)>* change;
    bool done = false;
};

// While writing is set, one thread owns the folder's next write and is the only one that may empty
// the waiting list.
struct FolderQueue {
    QList<PendingChange*> waiting;
    bool writing = false;
};

// The lock guards the queues and the done flags, and is released during file I/O so that new
// changes can still queue up.
struct GroupCommit {
    QMutex lock;
    QWaitCondition changed;
    QHash<QString, FolderQueue> folders;
};

GroupCommit& groupCommit()
{
    static GroupCommit g;
    return g;
}

// Queues the change and blocks until a write has handled it. If B and C arrive after A has taken
// its group, they wait; when A finishes, one of them takes both changes and writes once, and the
// other wakes to find its own done. Three updates then cost two writes.
void mutate(const QString& folderURL, const std::function<void(MetadataCache::Records&)>& change)
{
    GroupCommit& g = groupCommit();
    PendingChange mine { &change };
    QMutexLocker queueLock(&g.lock);
    g.folders[folderURL].waiting.append(&mine);
    while (!mine.done) {
        // Looked up afresh on every pass, because inserts and removals made while the lock was
        // released can invalidate an older reference.
        FolderQueue& queue = g.folders[folderURL];
        if (queue.writing) {
            g.changed.wait(&g.lock);
            continue;
        }
        // This thread's change is still in the waiting list here: a writer that takes it sets done
        // before the lock is free and writing is cleared.
        queue.writing = true;
        // Must be released before waiting for writeLock. The writer takes the queue lock while
        // holding writeLock, so the opposite order could deadlock.
        queueLock.unlock();
        QList<PendingChange*> group;
        {
            // Queues are keyed by the folder's text. Two texts leading to one file would have
            // separate queues, and this lock still keeps their writes apart.
            QMutexLocker fileLock(&writeLock());
            // Taken once the file is ours, so that changes arriving meanwhile join this write.
            queueLock.relock();
            group.swap(g.folders[folderURL].waiting);
            queueLock.unlock();
            QList<const std::function<void(MetadataCache::Records&)>*> changes;
            changes.reserve(group.size());
            for (const PendingChange* p : std::as_const(group))
                changes.append(p->change);
            applyAndWrite(folderURL, changes);
        }
        queueLock.relock();
        for (PendingChange* p : std::as_const(group))
            p->done = true;
        FolderQueue& after = g.folders[folderURL];
        after.writing = false;
        // Idle folders are dropped so the hash does not grow. If changes are waiting, the entry
        // stays and one of their threads becomes the next writer.
        if (after.waiting.isEmpty())
            g.folders.remove(folderURL);
        // All folders share one condition, so waking a single thread could pick one that waits for
        // a different folder.
        g.changed.wakeAll();
    }
}

void removeFiles(const QString& dir, const QString& key)
{
    for (const char* suffix : { MetadataCache::kRecordsSuffix, MetadataCache::kFolderSuffix, MetadataCache::kTimerSuffix })
        QFile::remove(fileIn(dir, key, suffix));
}

} // namespace

namespace MetadataCache {

// A relative path is refused because it would depend on the working directory. The result of
// mkpath is ignored; a missing directory shows up as failures of the later file operations.
std::optional<QString> cacheDirectory()
{
    const QString support = AppPaths::applicationSupport();
    if (support.isEmpty() || !QDir::isAbsolutePath(support))
        return std::nullopt;
    const QString dir = support + QStringLiteral("/MetadataCache");
    QDir().mkpath(dir);
    return dir;
}

// More than a lookup: it can create the directory and rename legacy files. The key is validated
// before it becomes part of a file name.
std::optional<QString> cacheURL(const QString& folderURL)
{
    const auto dir = cacheDirectory();
    if (!dir)
        return std::nullopt;
    const QString key = FolderIdentity::key(folderURL);
    if (!FolderIdentity::isValidKey(key))
        return std::nullopt;
    adoptLegacyFilesIfNeeded(*dir, key, FolderIdentity::legacyKey(folderURL));
    return fileIn(*dir, key, kRecordsSuffix);
}

Records load(const QString& folderURL)
{
    const auto path = cacheURL(folderURL);
    if (!path)
        return {};
    QByteArray data;
    if (FileTree::readBoundedFile(*path, data, kMaxFileBytes) != ReadStatus::Ok)
        return {};
    return decode(data).value_or(Records {});
}

// Whole records are replaced, so merging back a copy obtained from load would undo fields changed
// in the meantime. updateBatch edits the record as it is stored at the time of the write.
void merge(const Records& records, const QString& folderURL)
{
    mutate(folderURL, [&](Records& stored) {
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            stored.insert(it.key(), it.value());
    });
}

// A key listed twice is transformed twice, the second time starting from the first result. An
// empty transform still adds a default record for an unknown key.
void updateBatch(const QList<std::pair<QString, Transform>>& updates, const QString& folderURL)
{
    mutate(folderURL, [&](Records& stored) {
        for (const auto& [key, transform] : updates) {
            CachedItemMetadata record = stored.value(key);
            if (transform)
                transform(record);
            stored.insert(key, std::move(record));
        }
    });
}

void updateTagged(bool isTagged, const QString& key, const QString& folderURL)
{
    updateBatch({ { key, [isTagged](CachedItemMetadata& r) { r.isTagged = isTagged; } } }, folderURL);
}

void clearGroupPhotoFields(const QString& folderURL)
{
    mutate(folderURL, [](Records& stored) {
        for (auto it = stored.begin(); it != stored.end(); ++it)
            it->anyEyesClosed.reset();
    });
}

// Only the keys of dates are visited: a stamp without a date is ignored, and a date without a
// stamp keeps the stored source fields.
void updateCaptureDates(const QHash<QString, QDateTime>& dates, const QHash<QString, FileStamp>& stamps,
                        const QString& folderURL)
{
    mutate(folderURL, [&](Records& stored) {
        for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
            CachedItemMetadata record = stored.value(it.key());
            record.captureDate = it.value();
            const auto stamp = stamps.constFind(it.key());
            if (stamp != stamps.constEnd())
                record.setSourceStamp(*stamp);
            stored.insert(it.key(), std::move(record));
        }
    });
}

void deleteFor(const QString& folderURL)
{
    if (!cacheURL(folderURL)) // adopts legacy files first, so that they go too
        return;
    deleteCache(FolderIdentity::key(folderURL));
}

// Waits for a write in progress. An update that gets the lock afterwards creates the records file
// again.
void deleteCache(const QString& key)
{
    if (!FolderIdentity::isValidKey(key))
        return;
    const auto dir = cacheDirectory();
    if (!dir)
        return;
    QMutexLocker lock(&writeLock());
    removeFiles(*dir, key);
}

// Each file moves on its own, so the timer file can move while the records file stays behind
// because the new key already has one.
void moveCache(const QString& fromKey, const QString& toKey)
{
    if (!FolderIdentity::isValidKey(fromKey) || !FolderIdentity::isValidKey(toKey) || fromKey == toKey)
        return;
    const auto dir = cacheDirectory();
    if (!dir)
        return;
    QMutexLocker lock(&writeLock());
    for (const char* suffix : { kRecordsSuffix, kFolderSuffix, kTimerSuffix })
        FileTree::moveWithoutReplacing(fileIn(*dir, fromKey, suffix), fileIn(*dir, toKey, suffix));
}

} // namespace MetadataCache
