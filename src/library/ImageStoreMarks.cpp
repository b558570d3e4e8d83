// Marks and undo, last marked image and tag swap, quick-tag and clearing all marks.
#include "library/ImageStore.h"
#include "library/Log.h"

#include "settings/SettingsEnums.h"
#include "files/MetadataCache.h"
#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "platform/Clock.h"
#include "platform/DriveWork.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <limits>

namespace {

constexpr const char* kLastTaggedPrefix = "lastTagged:";
constexpr qint64 kProgressIntervalMs = 100;
constexpr qint64 kSwapMessageMs = 2000;
// A failed save stays up longer than a swap message: the user must be able to read it.
constexpr qint64 kStatusMessageMs = 8000;

// The metadata cache keeps the newest marks of each image whatever order the gate runs its
// updates in: every cache update carries a version taken on the main thread when the mark was
// made, and a field is written only when no newer version of it has been written. Claims are
// made inside the cache's own lock (inside the update's transform), so they are ordered like
// the writes themselves.
class CacheVersionLedger {
public:
    static CacheVersionLedger& shared()
    {
        static CacheVersionLedger ledger;
        return ledger;
    }

    quint64 next() { return m_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

    // True (and the version noted) when no newer version of the field was written.
    bool claim(const QString& folder, const QString& key, unsigned field, quint64 version)
    {
        QMutexLocker lock(&m_mutex);
        quint64& applied = m_applied[slot(folder, key, field)];
        if (version < applied)
            return false;
        applied = version;
        return true;
    }

    // Makes every update older than version a no-op from now on.
    void raise(const QString& folder, const QString& key, unsigned field, quint64 version)
    {
        QMutexLocker lock(&m_mutex);
        quint64& applied = m_applied[slot(folder, key, field)];
        applied = std::max(applied, version);
    }

private:
    static QString slot(const QString& folder, const QString& key, unsigned field)
    {
        return folder + QChar(0) + key + QChar(0) + QString::number(field);
    }

    std::atomic<quint64> m_counter { 0 };
    QMutex m_mutex;
    QHash<QString, quint64> m_applied;
};

// The marks of one image for its cache record, copied on the main thread.
struct CacheEntry {
    QString key;
    quint64 version = 0;
    unsigned fields = 0;
    bool tagged = false;
    bool rejected = false;
    qint64 star = 0;
    OptionalString colour;
    qint64 rotation = 0;
};

CacheEntry cacheEntryOf(const ImageItem& item, unsigned fields, quint64 version)
{
    return CacheEntry { item.cacheKey, version, fields, item.isTagged(), item.isRejected(), item.starRating(),
                        item.colourLabel(), item.rotation() };
}

// Field bits as the ledger stores them (the same values as ImageStore's private MarkField).
constexpr unsigned kTag = 1, kReject = 2, kStar = 4, kColour = 8, kRotation = 16;

QList<std::pair<QString, MetadataCache::Transform>> cacheUpdates(const QString& folder, const QList<CacheEntry>& entries)
{
    QList<std::pair<QString, MetadataCache::Transform>> updates;
    for (const CacheEntry& e : entries) {
        updates.append({ e.key, [folder, e](CachedItemMetadata& record) {
                            auto& ledger = CacheVersionLedger::shared();
                            auto take = [&](unsigned bit) {
                                return (e.fields & bit) && ledger.claim(folder, e.key, bit, e.version);
                            };
                            if (take(kTag))
                                record.isTagged = e.tagged;
                            if (take(kReject))
                                record.isRejected = e.rejected;
                            if (take(kStar))
                                record.starRating = e.star;
                            if (take(kColour))
                                record.colourLabel = e.colour;
                            if (take(kRotation))
                                record.rotation = e.rotation;
                        } });
    }
    return updates;
}

// Hands a failure message to the store on the main thread (nothing when the store is gone).
void postFailure(QPointer<ImageStore> store, std::function<void(ImageStore&)> report)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, report = std::move(report)] {
            if (store)
                report(*store);
        },
        Qt::QueuedConnection);
}

// A folder flush that failed after the marks were written: every image written there counts as
// not saved (its file may not outlive a power cut), and the drive's failure is the reason.
void unconfirmed(const QStringList& urls, QStringList& failedUrls, QStringList& failedNames, QString& reason)
{
    for (const QString& url : urls)
        if (!failedUrls.contains(url)) {
            failedUrls.append(url);
            failedNames.append(QFileInfo(url).fileName());
        }
    reason = XMPManager::unconfirmedWriteReason();
}

// The key that orders the gate's writes of one sidecar and groups the images sharing it (a RAW
// and its JPEG): the image path without its extension, as the sidecar's name is made. Pure
// text, so it does not change when the sidecar comes into being.
QString sidecarKey(const QString& url)
{
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = url.lastIndexOf(QLatin1Char('.'));
    return dot > slash + 1 ? url.left(dot) : url;
}

} // namespace

QString ImageStore::sidecarWriteKey(const QString& url) { return sidecarKey(url); }

// Sidecar arguments and cache entries of one image (and the images sharing its sidecar),
// copied on the main thread when the write is made, and what the write found.
struct ImageStore::MarkWrite {
    QStringList urls; // the image first, then the images sharing its sidecar
    // Without writesPick the pick the first image's XMP holds is written back (the writer
    // always writes tag and reject): a mark is set on what the file holds.
    bool writesPick = true;
    bool tagged = false;
    bool rejected = false;
    std::optional<QString> label;
    std::optional<int> rating;
    std::optional<int> rotation;
    QList<CacheEntry> cache;
    // The marks each image showed when the write was made, by path.
    QHash<QString, TagState> shown;

    // Filled by writeMarkFiles().
    QStringList failedUrls;
    QHash<QString, XMPManager::SidecarState> written; // what each written image's XMP holds now
    QString reason;                                    // of the last failure
    bool unreachable = false;                          // a failure found the folder away
};

// ----- Helpers -----

ImageItemPtr ImageStore::markTarget(const ImageItemPtr& given) const { return given ? given : selectedItem(); }

QList<ImageItemPtr> ImageStore::selectionTargets() const
{
    QList<ImageItemPtr> targets;
    const UuidSet& ids = selectedIDs();
    if (ids.isEmpty())
        return targets;
    for (const ImageItemPtr& item : m_items)
        if (ids.contains(item->id))
            targets.append(item);
    return targets;
}

ImageItemPtr ImageStore::itemWithID(const QUuid& id) const
{
    for (const ImageItemPtr& item : m_items)
        if (item->id == id)
            return item;
    return nullptr;
}

void ImageStore::updateMarkCounts() { refreshCounts(); }

unsigned ImageStore::markFieldOf(TagField field)
{
    switch (field) {
    case TagField::tag:
    case TagField::reject:
        return markPick; // written together
    case TagField::star:
        return markStar;
    case TagField::colourLabel:
        return markColour;
    case TagField::rotation:
        return markRotation;
    }
    return markAll;
}

QList<ImageItemPtr> ImageStore::sidecarSiblings(const ImageItem& item)
{
    if (!m_sidecarGroupsWatched) {
        m_sidecarGroupsWatched = true;
        connect(this, &ImageStore::itemsChanged, this, [this] { m_sidecarGroupsValid = false; });
    }
    if (!m_sidecarGroupsValid) {
        m_sidecarGroups.clear();
        QHash<QString, QList<ImageItemPtr>> all;
        for (const ImageItemPtr& each : m_items)
            all[sidecarKey(each->url)].append(each);
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (it.value().size() > 1)
                m_sidecarGroups.insert(it.key(), it.value());
        m_sidecarGroupsValid = true;
    }
    if (m_sidecarGroups.isEmpty())
        return {};
    QList<ImageItemPtr> siblings;
    for (const ImageItemPtr& other : m_sidecarGroups.value(sidecarKey(item.url)))
        if (other.get() != &item)
            siblings.append(other);
    return siblings;
}

QList<ImageItemPtr> ImageStore::withSidecarSiblings(const QList<ImageItemPtr>& items)
{
    QList<ImageItemPtr> all = items;
    QSet<const ImageItem*> taken;
    for (const ImageItemPtr& item : items)
        taken.insert(item.get());
    for (const ImageItemPtr& item : items)
        for (const ImageItemPtr& other : sidecarSiblings(*item))
            if (!taken.contains(other.get())) {
                taken.insert(other.get());
                all.append(other);
            }
    return all;
}

bool ImageStore::shareMarksWithSiblings(const ImageItem& item, unsigned fields)
{
    bool changed = false;
    for (const ImageItemPtr& other : sidecarSiblings(item)) {
        if ((fields & markTag) && other->isTagged() != item.isTagged()) {
            other->setIsTagged(item.isTagged());
            changed = true;
        }
        if ((fields & markReject) && other->isRejected() != item.isRejected()) {
            other->setIsRejected(item.isRejected());
            changed = true;
        }
        if ((fields & markStar) && other->starRating() != item.starRating()) {
            other->setStarRating(item.starRating());
            changed = true;
        }
        if ((fields & markColour) && other->colourLabel() != item.colourLabel()) {
            other->setColourLabel(item.colourLabel());
            changed = true;
        }
        if ((fields & markRotation) && other->rotation() != item.rotation()) {
            other->setRotation(item.rotation());
            dropRenderedImages(other);
            changed = true;
        }
    }
    return changed;
}

// ----- Persistence -----

void ImageStore::writeMarkFiles(MarkWrite& write, const OpenedFolder* opened)
{
    bool tagged = write.tagged;
    bool rejected = write.rejected;
    if (!write.writesPick && !write.urls.isEmpty()) {
        // One read for all the images: the pick of the file the mark was set on goes to each
        // (a file that cannot be read reads as none, and its write fails).
        const XMPManager::SidecarState held = XMPManager::readSidecar(write.urls.first(), false);
        tagged = held.isTagged;
        rejected = held.isRejected;
    }
    // Each image sharing the file is written: a DNG keeps its marks in its own packet.
    for (const QString& url : std::as_const(write.urls)) {
        const XMPManager::WriteResult result
            = XMPManager::write(tagged, rejected, write.label, write.rating, write.rotation, url, opened);
        if (!result) {
            write.failedUrls.append(url);
            write.reason = markWriteFailureReason(url, result.error);
            write.unreachable = write.unreachable || result.error == XMPManager::unreachableFolderReason();
        } else if (result.marks) {
            XMPManager::SidecarState held = *result.marks;
            held.rotation = XMPManager::rotationFor(held, url);
            write.written.insert(url, held);
        }
    }
}

void ImageStore::enqueueMarkWrite(const ImageItemPtr& item, unsigned sidecarFields, unsigned cacheFields, bool withCache)
{
    // The images sharing the sidecar show the mark at once; the rest of what they show follows
    // the file once it is written.
    if (shareMarksWithSiblings(*item, sidecarFields))
        updateMarkCounts();
    const QList<ImageItemPtr> siblings = sidecarSiblings(*item);
    // A file that may not hold every mark its images show (a write of it is on its way, or
    // failed) is given them all: what it holds is older than what they show.
    if (hasUnsavedMarks(*item)
        || std::any_of(siblings.cbegin(), siblings.cend(), [this](const ImageItemPtr& other) { return hasUnsavedMarks(*other); }))
        sidecarFields = markAll;

    auto write = std::make_shared<MarkWrite>();
    write->urls.append(item->url);
    write->writesPick = (sidecarFields & markPick) != 0;
    write->tagged = item->isTagged();
    write->rejected = item->isRejected();
    if (sidecarFields & markColour)
        write->label = item->colourLabel().value_or(QString());
    if (sidecarFields & markStar)
        write->rating = int(item->starRating());
    if (sidecarFields & markRotation)
        write->rotation = int(item->rotation());
    write->shown.insert(item->url, TagState(*item));
    for (const ImageItemPtr& other : siblings) {
        write->urls.append(other->url);
        write->shown.insert(other->url, TagState(*other));
    }

    const OptionalString folder = currentFolderURL();
    if (withCache && folder) {
        const quint64 version = CacheVersionLedger::shared().next();
        write->cache.append(cacheEntryOf(*item, cacheFields, version));
        for (const ImageItemPtr& other : siblings)
            write->cache.append(cacheEntryOf(*other, cacheFields, version));
    }

    QPointer<ImageStore> store(this);
    noteMarkWritesQueued(write->urls);
    PersistenceGate::shared().writeFlushed(sidecarKey(item->url), [write, folder, store, opened = m_openedFolder] {
        writeMarkFiles(*write, opened.get());
        if (!write->cache.isEmpty())
            MetadataCache::updateBatch(cacheUpdates(*folder, write->cache), *folder);
        // Told once the folder is flushed, with the writes of the same burst.
        return PersistenceGate::Answer([write, store](int flushError) {
            QStringList failed;
            for (const QString& url : std::as_const(write->failedUrls))
                failed.append(QFileInfo(url).fileName());
            if (flushError != 0)
                unconfirmed(write->urls, write->failedUrls, failed, write->reason);
            postFailure(store, [write](ImageStore& s) {
                s.noteMarkWritesFinished(write->urls, write->failedUrls, write->written, write->shown);
            });
            if (!failed.isEmpty())
                postFailure(store, [failed, reason = write->reason](ImageStore& s) { s.reportMarkWriteFailure(failed, reason); });
        });
    });
}

void ImageStore::enqueueCacheUpdate(const QList<ImageItemPtr>& items, unsigned cacheFields)
{
    const OptionalString folder = currentFolderURL();
    if (!folder || items.isEmpty())
        return;
    const quint64 version = CacheVersionLedger::shared().next();
    QList<CacheEntry> entries;
    for (const ImageItemPtr& item : withSidecarSiblings(items))
        entries.append(cacheEntryOf(*item, cacheFields, version));
    PersistenceGate::shared().write(QString(), [entries, folder = *folder] {
        MetadataCache::updateBatch(cacheUpdates(folder, entries), folder);
    });
}

void ImageStore::persistAllMarks(const ImageItemPtr& item)
{
    persistMarks(item, markAll);
}

void ImageStore::persistMarks(const ImageItemPtr& item, unsigned fields)
{
    if (!item)
        return;
    m_cullTimer->registerCullAction();
    // Only the marks changed go to the file, set on what it holds; the cache takes every mark
    // the image shows.
    enqueueMarkWrite(item, fields, markAll, true);
}

void ImageStore::persistBatch(const QList<ImageItemPtr>& targets, unsigned fields)
{
    // Sidecars: one work item per target, with the mark changed alone.
    unsigned cacheFields = markPick;
    if (fields == markStar || fields == markColour)
        cacheFields = markStar | markColour;
    else if (fields == markRotation)
        cacheFields = markRotation;
    for (const ImageItemPtr& target : targets)
        enqueueMarkWrite(target, fields, cacheFields, false);
    enqueueCacheUpdate(targets, cacheFields);
}

QString ImageStore::markWriteFailureReason(const QString& url, const QString& error)
{
    Q_UNUSED(url)
    // The writer tells why in the photographer's words, naming no file: the message names the image.
    return error.isEmpty() ? QStringLiteral("its sidecar could not be written") : error;
}

QString ImageStore::reasonOfMany(const QString& reason)
{
    QString cause = reason;
    if (cause.startsWith(QLatin1String("Could not "))) {
        // "Could not write IMG_0007.xmp: No space left on device" names one file of many.
        const qsizetype colon = cause.lastIndexOf(QLatin1String(": "));
        if (colon >= 0)
            cause = cause.mid(colon + 2);
    }
    // The writer's reasons speak of one image; the first rule whose words begin the reason
    // turns them. Longer beginnings come first.
    static const std::pair<QLatin1String, QLatin1String> rules[] = {
        { QLatin1String("its sidecar is not UTF-8 text, so it was left untouched"),
          QLatin1String("their sidecars are not UTF-8 text, so they were left untouched") },
        { QLatin1String("its sidecar was left untouched: it is"), QLatin1String("their sidecars were left untouched: they are") },
        { QLatin1String("something that is not a sidecar has its sidecar's name"),
          QLatin1String("things that are not sidecars have their sidecars' names") },
        { QLatin1String("a folder has its sidecar's name"), QLatin1String("folders have their sidecars' names") },
        { QLatin1String("its sidecar is "), QLatin1String("their sidecars are ") },
        { QLatin1String("its sidecar has "), QLatin1String("their sidecars have ") },
        { QLatin1String("its sidecar "), QLatin1String("their sidecars ") },
        { QLatin1String("its folder "), QLatin1String("their folder ") },
        { QLatin1String("its name is "), QLatin1String("their names are ") },
    };
    for (const auto& [one, many] : rules)
        if (cause.startsWith(one))
            return many + cause.mid(one.size());
    return cause;
}

QString ImageStore::namedImages(const QStringList& filenames)
{
    constexpr qsizetype kNamed = 2; // named before the others are counted
    if (filenames.size() <= kNamed + 1) {
        if (filenames.size() < 2)
            return filenames.value(0);
        return filenames.mid(0, filenames.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + filenames.last();
    }
    return filenames.mid(0, kNamed).join(QStringLiteral(", "))
        + QStringLiteral(" and %1 other images").arg(filenames.size() - kNamed);
}

QString ImageStore::markWriteFailureMessage(const QList<MarkWriteFailure>& failures)
{
    if (failures.isEmpty())
        return {};
    if (failures.size() == 1) {
        const MarkWriteFailure& one = failures.first();
        return one.reason.isEmpty() ? QStringLiteral("Could not save the marks of %1").arg(one.filename)
                                    : QStringLiteral("Could not save the marks of %1: %2").arg(one.filename, one.reason);
    }
    // The images grouped by reason, in the order the reasons came.
    QList<std::pair<QString, QStringList>> groups;
    for (const MarkWriteFailure& failure : failures) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == failure.reason; });
        if (group == groups.end())
            groups.append({ failure.reason, { failure.filename } });
        else
            group->second.append(failure.filename);
    }
    const QString subject = QStringLiteral("%1 images").arg(failures.size());
    if (groups.size() == 1) {
        const QString cause = reasonOfMany(groups.first().first);
        return cause.isEmpty() ? QStringLiteral("Could not save the marks of %1").arg(subject)
                               : QStringLiteral("Could not save the marks of %1: %2").arg(subject, cause);
    }
    QStringList parts;
    for (const auto& [reason, names] : std::as_const(groups)) {
        const QString cause = reason.isEmpty() ? QStringLiteral("its sidecar could not be written") : reason;
        if (names.size() == 1)
            parts << QStringLiteral("for %1, %2").arg(names.first(), cause);
        else
            parts << QStringLiteral("for %1 of them, %2").arg(names.size()).arg(reasonOfMany(cause));
    }
    return QStringLiteral("Could not save the marks of %1: %2").arg(subject, parts.join(QStringLiteral("; ")));
}

OptionalString ImageStore::unsavedMarksNoteFor(const QStringList& filenames)
{
    if (filenames.isEmpty())
        return std::nullopt;
    const QString subject = filenames.size() == 1 ? filenames.first() : QStringLiteral("%1 images").arg(filenames.size());
    return QStringLiteral("Marks of %1 not saved").arg(subject);
}

void ImageStore::reportMarkWriteFailure(const QString& filename, const QString& reason)
{
    reportMarkWriteFailure(QStringList { filename }, reason);
}

void ImageStore::reportMarkWriteFailure(const QStringList& filenames, const QString& reason)
{
    // Failures that arrive while the message is up belong to one burst: one message, counting
    // the images, shown until the last of them has been up for the whole reading time.
    const bool newBurst = m_markFailureBurst.isEmpty();
    for (const QString& name : filenames) {
        auto known = std::find_if(m_markFailureBurst.begin(), m_markFailureBurst.end(),
                                  [&](const MarkWriteFailure& f) { return f.filename == name; });
        if (known == m_markFailureBurst.end())
            m_markFailureBurst.append({ name, reason });
        else if (!reason.isEmpty())
            known->reason = reason;
    }
    const QString text = markWriteFailureMessage(m_markFailureBurst);
    if (newBurst)
        qCWarning(lcImageStore, "[ImageStore] %s", qPrintable(text));
    setStatusMessage(text);
    scheduleStatusMessageDismissal();
    // The marks are written once their folder can be reached (or the cause is gone).
    scheduleUnsavedCheck();
}

// ----- Single-image changes -----

void ImageStore::recordUndo(const QList<TagChange>& changes)
{
    UndoableAction action;
    for (const TagChange& change : changes)
        if (!(change.oldValue == change.newValue))
            action.changes.append(change);
    if (action.changes.isEmpty())
        return;
    undoStack.append(action);
    while (undoStack.size() > undoLimit)
        undoStack.removeFirst();
}

void ImageStore::changeTag(bool value, const ImageItemPtr& item, bool toggled)
{
    QList<TagChange> changes { TagChange::of(*item, TagValue::tag(value)) };
    const bool clearReject = value && item->isRejected();
    if (clearReject)
        changes.append(TagChange::of(*item, TagValue::reject(false)));
    item->setIsTagged(value);
    if (clearReject)
        item->setIsRejected(false);
    recordUndo(changes);
    if (toggled)
        setTagSignal(tagSignal() + 1);
    updateMarkCounts();
    if (value)
        recordLastMarked(item->cacheKey);
    persistMarks(item, markPick);
}

void ImageStore::changeReject(bool value, const ImageItemPtr& item)
{
    QList<TagChange> changes { TagChange::of(*item, TagValue::reject(value)) };
    const bool clearTag = value && item->isTagged();
    if (clearTag)
        changes.append(TagChange::of(*item, TagValue::tag(false)));
    item->setIsRejected(value);
    if (value)
        item->setIsTagged(false);
    recordUndo(changes);
    updateMarkCounts();
    if (value)
        recordLastMarked(item->cacheKey);
    persistMarks(item, markPick);
}

void ImageStore::changeStar(qint64 rating, const ImageItemPtr& item)
{
    const TagChange change = TagChange::of(*item, TagValue::star(rating));
    item->setStarRating(rating);
    recordUndo({ change });
    updateMarkCounts();
}

void ImageStore::changeColour(const OptionalString& label, const ImageItemPtr& item)
{
    const TagChange change = TagChange::of(*item, TagValue::colour(label));
    item->setColourLabel(label);
    recordUndo({ change });
    updateMarkCounts();
}

void ImageStore::applyRotation(qint64 rotation, const ImageItemPtr& item)
{
    item->setRotation(rotation);
    dropRenderedImages(item);
}

void ImageStore::dropRenderedImages(const ImageItemPtr& item)
{
    setThumbnail(QImage(), item, 0);
    setHighQualityImage(QImage(), item, false);
}

void ImageStore::toggleTag()
{
    if (isRemoteCullActive())
        return;
    if (!selectedIDs().isEmpty())
        return batchToggleTag();
    if (const ImageItemPtr item = selectedItem())
        changeTag(!item->isTagged(), item, true);
}

void ImageStore::setTagged(bool value, const ImageItemPtr& item)
{
    if (isRemoteCullActive() || !item)
        return;
    changeTag(value, item, false);
}

void ImageStore::toggleReject(const ImageItemPtr& given)
{
    if (isRemoteCullActive())
        return;
    if (!selectedIDs().isEmpty())
        return batchToggleReject();
    if (const ImageItemPtr item = markTarget(given))
        changeReject(!item->isRejected(), item);
}

void ImageStore::setRejectedDirect(bool value, const ImageItemPtr& item)
{
    if (item)
        changeReject(value, item);
}

void ImageStore::setStarRating(int rating, const ImageItemPtr& given, bool clearOnRepeat)
{
    if (isRemoteCullActive())
        return;
    if (!selectedIDs().isEmpty())
        return batchSetStarRating(rating, clearOnRepeat);
    const ImageItemPtr item = markTarget(given);
    if (!item)
        return;
    const qint64 value = (clearOnRepeat && item->starRating() == rating) ? 0 : rating;
    if (value == item->starRating())
        return;
    changeStar(value, item);
    if (value > 0)
        recordLastMarked(item->cacheKey);
    persistMarks(item, markStar);
}

void ImageStore::setStarDirect(int rating, const ImageItemPtr& item)
{
    if (!item)
        return;
    changeStar(rating, item);
    persistMarks(item, markStar);
}

void ImageStore::setColourLabel(const QString& label, const ImageItemPtr& given, bool clearOnRepeat)
{
    if (isRemoteCullActive())
        return;
    if (!selectedIDs().isEmpty())
        return batchSetColourLabel(label, clearOnRepeat);
    const ImageItemPtr item = markTarget(given);
    if (!item)
        return;
    const OptionalString value = (clearOnRepeat && item->colourLabel() == label) ? OptionalString() : OptionalString(label);
    if (value == item->colourLabel())
        return;
    changeColour(value, item);
    if (value)
        recordLastMarked(item->cacheKey);
    persistMarks(item, markColour);
}

void ImageStore::setColourDirect(const OptionalString& label, const ImageItemPtr& item)
{
    if (!item)
        return;
    changeColour(label, item);
    persistMarks(item, markColour);
}

namespace {
qint64 rotated(qint64 rotation, int degrees)
{
    const qint64 r = (rotation + degrees) % 360;
    return r < 0 ? r + 360 : r;
}
} // namespace

void ImageStore::rotateImage(int degrees, const ImageItemPtr& given)
{
    if (isRemoteCullActive())
        return;
    if (!selectedIDs().isEmpty())
        return batchRotateImage(degrees);
    const ImageItemPtr item = markTarget(given);
    if (!item)
        return;
    const TagChange change = TagChange::of(*item, TagValue::rotation(rotated(item->rotation(), degrees)));
    applyRotation(change.newValue.number(), item);
    recordUndo({ change });
    setRotationSignal(rotationSignal() + 1);
    persistMarks(item, markRotation);
}

// ----- Batch variants -----

void ImageStore::batchToggleTag()
{
    const QList<ImageItemPtr> targets = selectionTargets();
    if (targets.isEmpty())
        return;
    const bool value = !std::all_of(targets.begin(), targets.end(), [](const ImageItemPtr& t) { return t->isTagged(); });
    QList<TagChange> changes;
    for (const ImageItemPtr& t : targets) {
        changes.append(TagChange::of(*t, TagValue::tag(value)));
        if (value && t->isRejected()) {
            changes.append(TagChange::of(*t, TagValue::reject(false)));
            t->setIsRejected(false);
        }
        t->setIsTagged(value);
    }
    recordUndo(changes);
    setTagSignal(tagSignal() + 1);
    updateMarkCounts();
    if (value)
        recordLastMarked(targets.last()->cacheKey);
    persistBatch(targets, markPick);
}

void ImageStore::batchToggleReject()
{
    const QList<ImageItemPtr> targets = selectionTargets();
    if (targets.isEmpty())
        return;
    const bool value = !std::all_of(targets.begin(), targets.end(), [](const ImageItemPtr& t) { return t->isRejected(); });
    QList<TagChange> changes;
    for (const ImageItemPtr& t : targets) {
        changes.append(TagChange::of(*t, TagValue::reject(value)));
        if (value && t->isTagged()) {
            changes.append(TagChange::of(*t, TagValue::tag(false)));
            t->setIsTagged(false);
        }
        t->setIsRejected(value);
    }
    recordUndo(changes);
    updateMarkCounts();
    if (value)
        recordLastMarked(targets.last()->cacheKey);
    persistBatch(targets, markPick);
}

void ImageStore::batchSetStarRating(int rating, bool clearOnRepeat)
{
    const QList<ImageItemPtr> targets = selectionTargets();
    if (targets.isEmpty())
        return;
    const bool everyHasIt = std::all_of(targets.begin(), targets.end(), [&](const ImageItemPtr& t) { return t->starRating() == rating; });
    const qint64 value = (everyHasIt && (clearOnRepeat || rating == 0)) ? 0 : rating;
    if (value == 0 && std::all_of(targets.begin(), targets.end(), [](const ImageItemPtr& t) { return t->starRating() == 0; }))
        return;
    QList<TagChange> changes;
    for (const ImageItemPtr& t : targets) {
        changes.append(TagChange::of(*t, TagValue::star(value)));
        t->setStarRating(value);
    }
    recordUndo(changes);
    updateMarkCounts();
    if (value > 0)
        recordLastMarked(targets.last()->cacheKey);
    persistBatch(targets, markStar);
}

void ImageStore::batchSetColourLabel(const QString& label, bool clearOnRepeat)
{
    const QList<ImageItemPtr> targets = selectionTargets();
    if (targets.isEmpty())
        return;
    const bool everyHasIt = std::all_of(targets.begin(), targets.end(), [&](const ImageItemPtr& t) { return t->colourLabel() == label; });
    const OptionalString value = (clearOnRepeat && everyHasIt) ? OptionalString() : OptionalString(label);
    QList<TagChange> changes;
    for (const ImageItemPtr& t : targets) {
        changes.append(TagChange::of(*t, TagValue::colour(value)));
        t->setColourLabel(value);
    }
    recordUndo(changes);
    updateMarkCounts();
    persistBatch(targets, markColour);
}

void ImageStore::batchRotateImage(int degrees)
{
    const QList<ImageItemPtr> targets = selectionTargets();
    if (targets.isEmpty())
        return;
    QList<TagChange> changes;
    for (const ImageItemPtr& t : targets) {
        changes.append(TagChange::of(*t, TagValue::rotation(rotated(t->rotation(), degrees))));
        applyRotation(changes.last().newValue.number(), t);
    }
    recordUndo(changes);
    setRotationSignal(rotationSignal() + 1);
    persistBatch(targets, markRotation);
}

// ----- Undo -----

void ImageStore::performUndo()
{
    if (undoStack.isEmpty()) {
        emit beepRequested();
        return;
    }
    const UndoableAction action = undoStack.takeLast();
    // Every change is restored first; each restored image is then written once, so the file
    // ends in the restored state whatever order the gate runs the writes in.
    QList<ImageItemPtr> restored;
    QHash<ImageItem*, unsigned> restoredFields;
    for (const TagChange& change : action.changes) {
        const ImageItemPtr item = itemWithID(change.imageID);
        if (!item)
            continue;
        restoredFields[item.get()] |= markFieldOf(change.field);
        if (change.oldValue.field() == TagField::rotation) {
            applyRotation(change.oldValue.number(), item);
            setRotationSignal(rotationSignal() + 1);
        } else {
            change.oldValue.applyTo(*item);
        }
        if (change.field == TagField::tag && item->isTagged())
            recordLastMarked(item->cacheKey);
        if (!restored.contains(item))
            restored.append(item);
    }
    for (const ImageItemPtr& item : restored)
        persistMarks(item, restoredFields.value(item.get()));

    if (!restored.isEmpty()) {
        setSelectedIDs({});
        selectionAnchorID.reset();
        const int index = int(m_items.indexOf(restored.first()));
        isSystemReselecting = true;
        setSelectedIndex(index);
        isSystemReselecting = false;
        setScrollToSelectionSignal(scrollToSelectionSignal() + 1);
    }
    setTagSignal(tagSignal() + 1);
    updateMarkCounts();
}

// ----- Last marked image and tag swap -----

void ImageStore::recordLastMarked(const QString& key)
{
    setLastMarkedKey(key);
    if (const OptionalString folder = currentFolderURL())
        UserDefaults::standard().set(QString::fromLatin1(kLastTaggedPrefix) + *folder, key);
}

// ----- Marks that could not be saved -----

QString ImageStore::changedElsewhereMessage(const QStringList& filenames)
{
    if (filenames.isEmpty())
        return {};
    return QStringLiteral("Marks of %1 changed in another program: showing them").arg(namedImages(filenames));
}

void ImageStore::scheduleUnsavedCheck()
{
    if (!m_followingMounts) {
        // A drive that comes back is tried at once.
        m_followingMounts = true;
        connect(&VolumeWatcher::shared(), &VolumeWatcher::volumeMounted, this, [this] { checkUnsavedFolder(); },
                Qt::QueuedConnection);
    }
    if (m_failedMarkWrites.isEmpty() || (m_unsavedRetryTask && m_unsavedRetryTask->isActive()))
        return;
    m_unsavedRetryTask = Scheduler::shared()->after(kUnsavedRetryMs, [this] { checkUnsavedFolder(); });
}

void ImageStore::checkUnsavedFolder()
{
    const OptionalString folder = currentFolderURL();
    if (!folder || m_failedMarkWrites.isEmpty() || m_unsavedCheckRunning)
        return;
    // One check at a time, on a thread of its own: a drive that stopped answering holds that one.
    m_unsavedCheckRunning = true;
    // The folders the unsaved marks go into: one of them back is enough for a retry.
    QStringList folders;
    for (const QString& url : std::as_const(m_failedMarkWrites)) {
        const QString holder = QFileInfo(url).absolutePath();
        if (!folders.contains(holder))
            folders.append(holder);
    }
    DriveWork::run(
        this,
        [opened = m_openedFolder, path = *folder, folders] {
            if (!opened)
                return QFileInfo(path).isDir();
            return std::any_of(folders.cbegin(), folders.cend(),
                               [&](const QString& holder) { return opened->checkFolder(holder).has_value(); });
        },
        [this, path = *folder](bool reachable) {
            m_unsavedCheckRunning = false;
            if (currentFolderURL() != path)
                return;
            if (reachable)
                retryUnsavedMarks();
            else
                scheduleUnsavedCheck();
        });
}

void ImageStore::retryUnsavedMarks()
{
    const OptionalString folder = currentFolderURL();
    if (!folder || m_failedMarkWrites.isEmpty())
        return;
    // One work item per sidecar: the images sharing it are written together, after one look
    // at what the file holds now.
    QMap<QString, QList<ImageItemPtr>> groups;
    for (const ImageItemPtr& item : std::as_const(m_items))
        if (m_failedMarkWrites.contains(item->url) && !m_markWritesInFlight.contains(item->url))
            groups[sidecarKey(item->url)].append(item);
    QPointer<ImageStore> store(this);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const ImageItemPtr& first = it.value().first();
        auto write = std::make_shared<MarkWrite>();
        for (const ImageItemPtr& item : it.value()) {
            write->urls.append(item->url);
            write->shown.insert(item->url, TagState(*item));
        }
        write->tagged = first->isTagged();
        write->rejected = first->isRejected();
        write->label = first->colourLabel().value_or(QString());
        write->rating = int(first->starRating());
        write->rotation = int(first->rotation());
        // What the store last wrote into or read from the sidecar, whichever image it was for.
        std::optional<XMPManager::SidecarState> known;
        for (const ImageItemPtr& item : withSidecarSiblings({ first })) {
            if (const auto held = m_marksOnDisk.constFind(item->url); held != m_marksOnDisk.cend()) {
                known = *held;
                break;
            }
        }
        noteMarkWritesQueued(write->urls);
        PersistenceGate::shared().write(it.key(), [write, known, store, opened = m_openedFolder] {
            const QStringList& urls = write->urls;
            const auto unsaved = [&] {
                postFailure(store, [urls](ImageStore& s) {
                    s.noteMarkWritesFinished(urls, urls);
                    s.scheduleUnsavedCheck();
                });
            };
            const auto away = [&] { return opened && opened->holds(urls.first()) && !opened->checkFolderOf(urls.first()); };
            if (away())
                return unsaved();
            // Another program changed the marks while they could not be written: its marks stay.
            if (known) {
                const std::optional<XMPManager::SidecarState> now = readFileMarks(urls.first());
                // Read from the folder listed, not from one that took its place meanwhile.
                if (!now || away())
                    return unsaved();
                if (!XMPManager::sameMarks(*now, *known)) {
                    postFailure(store, [urls, state = *now](ImageStore& s) { s.adoptChangedMarks(urls, state); });
                    return;
                }
            }
            writeMarkFiles(*write, opened.get());
            // A retry that fails again is not told again: the note stays.
            postFailure(store, [write](ImageStore& s) {
                s.noteMarkWritesFinished(write->urls, write->failedUrls, write->written, write->shown);
                if (write->unreachable)
                    s.scheduleUnsavedCheck();
            });
        });
    }
}

void ImageStore::adoptChangedMarks(const QStringList& urls, const XMPManager::SidecarState& state)
{
    QHash<QString, XMPManager::SidecarState> held;
    for (const QString& url : urls)
        held.insert(url, state);
    QList<ImageItemPtr> adopted;
    QStringList names;
    for (const ImageItemPtr& item : std::as_const(m_items)) {
        // A mark made since the retry started goes to the file after it, as the newest.
        if (!urls.contains(item->url) || m_markWritesInFlight.value(item->url) > 1)
            continue;
        item->setIsTagged(state.isTagged);
        item->setIsRejected(state.isRejected);
        item->setStarRating(state.rating.value_or(0));
        item->setColourLabel(state.colourLabel);
        if (item->rotation() != state.rotation) {
            item->setRotation(state.rotation);
            dropRenderedImages(item);
            setRotationSignal(rotationSignal() + 1);
        }
        adopted.append(item);
        names.append(QFileInfo(item->url).fileName());
    }
    // The sidecar is read as the file holds it; no write of ours is pending for it now.
    noteMarkWritesFinished(urls, {}, held);
    if (adopted.isEmpty())
        return;
    enqueueCacheUpdate(adopted, markAll);
    updateMarkCounts();
    setTagSignal(tagSignal() + 1);
    // Images sharing one sidecar are one change, told by the first.
    if (!m_changedElsewhereBurst.contains(names.first()))
        m_changedElsewhereBurst.append(names.first());
    const QString text = changedElsewhereMessage(m_changedElsewhereBurst);
    qCInfo(lcImageStore, "[ImageStore] %s", qPrintable(text));
    setStatusMessage(text);
    scheduleStatusMessageDismissal();
}

void ImageStore::selectUnsavedImages()
{
    UuidSet ids;
    int first = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        if (!m_failedMarkWrites.contains(m_items[i]->url))
            continue;
        ids.insert(m_items[i]->id);
        if (first < 0)
            first = i;
    }
    if (first < 0)
        return;
    setSelectedIndex(first);
    setSelectedIDs(ids.size() > 1 ? ids : UuidSet {});
    setScrollToSelectionSignal(scrollToSelectionSignal() + 1);
}

std::optional<int> ImageStore::lastMarkedIndex() const
{
    const OptionalString& key = lastMarkedKey();
    if (!key)
        return std::nullopt;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i]->cacheKey == *key)
            return i;
    return std::nullopt;
}

void ImageStore::jumpToLastMarked()
{
    if (isRemoteCullActive())
        return;
    const std::optional<int> index = lastMarkedIndex();
    if (!index) {
        setSwapMessage(QStringLiteral("No recently tagged image — tag one first"));
        scheduleSwapMessageDismissal();
        return;
    }
    setSelectedIndex(*index);
    setScrollToSelectionSignal(scrollToSelectionSignal() + 1);
}

std::optional<int> ImageStore::precedingTaggedIndex() const
{
    if (m_selectedIndex <= 0)
        return std::nullopt;
    for (int i = std::min(m_selectedIndex, int(m_items.size())) - 1; i >= 0; --i)
        if (m_items[i]->isTagged())
            return i;
    return std::nullopt;
}

void ImageStore::swapTag()
{
    if (isRemoteCullActive())
        return;
    const ImageItemPtr selected = selectedItem();
    if (!selected)
        return;
    bool changed = false;
    if (const std::optional<int> p = precedingTaggedIndex()) {
        const ImageItemPtr previous = m_items[*p];
        previous->setIsTagged(false);
        selected->setIsTagged(true);
        selected->setIsRejected(false);
        enqueueMarkWrite(previous, markPick, markTag, true);
        enqueueMarkWrite(selected, markPick, markPick, true);
        setSwapMessage(QStringLiteral("Swapped: untagged ") + previous->exifInfo().filename + QStringLiteral(", tagged ")
                       + selected->exifInfo().filename);
        changed = true;
    } else if (!selected->isTagged()) {
        selected->setIsTagged(true);
        selected->setIsRejected(false);
        enqueueMarkWrite(selected, markPick, markPick, true);
        setSwapMessage(QStringLiteral("Tagged ") + selected->exifInfo().filename);
        changed = true;
    }
    if (changed)
        updateMarkCounts();
    scheduleSwapMessageDismissal();
}

void ImageStore::scheduleSwapMessageDismissal()
{
    // Replacing the handle cancels the earlier countdown.
    swapMessageTask = Scheduler::shared()->after(kSwapMessageMs, [this] { setSwapMessage(std::nullopt); });
}

void ImageStore::scheduleStatusMessageDismissal()
{
    statusMessageTask = Scheduler::shared()->after(kStatusMessageMs, [this] {
        if (m_markFailureBurst.size() > 1)
            qCWarning(lcImageStore, "[ImageStore] %s", qPrintable(*statusMessage()));
        m_markFailureBurst.clear();
        m_changedElsewhereBurst.clear();
        setStatusMessage(std::nullopt);
    });
}

// ----- Quick-tag -----

namespace {
std::optional<qint64> starOf(GridClickAction action)
{
    switch (action) {
    case GridClickAction::star0:
        return 0;
    case GridClickAction::star1:
        return 1;
    case GridClickAction::star2:
        return 2;
    case GridClickAction::star3:
        return 3;
    case GridClickAction::star4:
        return 4;
    case GridClickAction::star5:
        return 5;
    default:
        return std::nullopt;
    }
}

std::optional<QString> colourOf(GridClickAction action)
{
    switch (action) {
    case GridClickAction::red:
        return QStringLiteral("Red");
    case GridClickAction::yellow:
        return QStringLiteral("Yellow");
    case GridClickAction::green:
        return QStringLiteral("Green");
    case GridClickAction::blue:
        return QStringLiteral("Blue");
    case GridClickAction::purple:
        return QStringLiteral("Purple");
    default:
        return std::nullopt;
    }
}
} // namespace

ImageStore::QuickTagSnapshot ImageStore::applyQuickTagInMemory(GridClickAction action, const ImageItemPtr& item)
{
    const QuickTagSnapshot snapshot { item->isTagged(), item->isRejected(), item->starRating(), item->colourLabel() };
    if (action == GridClickAction::tag) {
        item->setIsTagged(true);
        if (snapshot.isRejected)
            item->setIsRejected(false);
    } else if (action == GridClickAction::reject) {
        item->setIsRejected(true);
        item->setIsTagged(false);
    } else if (const auto star = starOf(action)) {
        item->setStarRating(*star);
    } else if (const auto colour = colourOf(action)) {
        item->setColourLabel(colour);
    }
    updateMarkCounts();
    return snapshot;
}

void ImageStore::revertQuickTag(const QuickTagSnapshot& snapshot, const ImageItemPtr& item)
{
    item->setIsTagged(snapshot.isTagged);
    item->setIsRejected(snapshot.isRejected);
    item->setStarRating(snapshot.star);
    item->setColourLabel(snapshot.colour);
    updateMarkCounts();
}

void ImageStore::commitMetadata(const ImageItemPtr& item, const std::optional<QuickTagSnapshot>& undoFrom)
{
    if (!item)
        return;
    unsigned fields = markAll;
    if (undoFrom) {
        const QuickTagSnapshot& was = *undoFrom;
        QList<TagChange> changes;
        const auto add = [&](TagValue old, TagValue now) {
            if (!(old == now))
                changes.append(TagChange { item->id, now.field(), std::move(old), std::move(now) });
        };
        add(TagValue::tag(was.isTagged), TagValue::tag(item->isTagged()));
        add(TagValue::reject(was.isRejected), TagValue::reject(item->isRejected()));
        add(TagValue::star(was.star), TagValue::star(item->starRating()));
        add(TagValue::colour(was.colour), TagValue::colour(item->colourLabel()));
        recordUndo(changes);
        fields = 0;
        for (const TagChange& change : std::as_const(changes))
            fields |= markFieldOf(change.field);

        const bool marked = (item->isTagged() && !was.isTagged) || (item->isRejected() && !was.isRejected)
            || (item->starRating() >= 1 && item->starRating() != was.star)
            || (item->colourLabel() && item->colourLabel() != was.colour);
        if (marked)
            recordLastMarked(item->cacheKey);
    }
    persistMarks(item, fields);
}

void ImageStore::quickApply(GridClickAction action, const ImageItemPtr& item)
{
    if (!item || action == GridClickAction::none)
        return;
    if (action == GridClickAction::tag)
        setTagged(true, item);
    else if (action == GridClickAction::reject)
        setRejectedDirect(true, item);
    else if (const auto star = starOf(action))
        setStarDirect(int(*star), item);
    else if (const auto colour = colourOf(action))
        setColourDirect(colour, item);
}

void ImageStore::quickClear(GridClickAction action, const ImageItemPtr& item)
{
    if (!item || action == GridClickAction::none)
        return;
    if (action == GridClickAction::tag)
        setTagged(false, item);
    else if (action == GridClickAction::reject)
        setRejectedDirect(false, item);
    else if (starOf(action))
        setStarDirect(0, item);
    else if (colourOf(action))
        setColourDirect(std::nullopt, item);
}

// ----- Clearing all marks -----

namespace {

// One clear-all run, shared by its gate work items. Guarded by its mutex.
struct ClearAllRun {
    QMutex mutex;
    int total = 0;
    int done = 0;
    qint64 lastReportMs = std::numeric_limits<qint64>::min();
    QStringList failed;
    QString reason; // of the latest failure
    QPointer<ClearAllProgress> progress;
    QPointer<ImageStore> store;
    OptionalString folder;
    quint64 version = 0;
    std::function<void()> completion;

    // Called once per sidecar write; the last one resets the cache and completes the run.
    void finishedOne(const QString& url, const XMPManager::WriteResult& result)
    {
        bool last = false;
        {
            QMutexLocker lock(&mutex);
            ++done;
            if (!result) {
                failed.append(QFileInfo(url).fileName());
                reason = ImageStore::markWriteFailureReason(url, result.error);
            }
            const qint64 now = Clock::shared()->monotonicMs();
            last = done == total;
            if (last || lastReportMs == std::numeric_limits<qint64>::min() || now - lastReportMs >= kProgressIntervalMs) {
                lastReportMs = now;
                // Posted under the lock, so the reports arrive in the order of their counts.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [p = progress, report = done] {
                        if (p)
                            p->setCurrent(report);
                    },
                    Qt::QueuedConnection);
            }
        }
        if (last)
            finish();
    }

    void finish()
    {
        if (folder) {
            const MetadataCache::Records records = MetadataCache::load(*folder);
            if (!records.isEmpty()) {
                QList<std::pair<QString, MetadataCache::Transform>> updates;
                for (auto it = records.cbegin(); it != records.cend(); ++it) {
                    const QString key = it.key();
                    updates.append({ key, [key, folder = *folder, version = version](CachedItemMetadata& record) {
                                        auto& ledger = CacheVersionLedger::shared();
                                        CachedItemMetadata cleared;
                                        cleared.captureDate = record.captureDate;
                                        // The rotation is not a mark: it stays as the image has it.
                                        cleared.rotation = record.rotation;
                                        // A mark made after the clear keeps its value.
                                        if (!ledger.claim(folder, key, kTag, version))
                                            cleared.isTagged = record.isTagged;
                                        if (!ledger.claim(folder, key, kReject, version))
                                            cleared.isRejected = record.isRejected;
                                        if (!ledger.claim(folder, key, kStar, version))
                                            cleared.starRating = record.starRating;
                                        if (!ledger.claim(folder, key, kColour, version))
                                            cleared.colourLabel = record.colourLabel;
                                        record = cleared;
                                    } });
                }
                MetadataCache::updateBatch(updates, *folder);
            }
        }
        QStringList failures;
        QString why;
        {
            QMutexLocker lock(&mutex);
            failures = failed;
            why = reason;
        }
        if (!failures.isEmpty())
            postFailure(store, [failures, why](ImageStore& s) { s.reportMarkWriteFailure(failures, why); });
        if (completion)
            completion();
    }
};

} // namespace

void ImageStore::clearAllTagged(ClearAllProgress* progress, std::function<void()> completion)
{
    if (isRemoteCullActive()) {
        if (completion)
            completion();
        return;
    }
    // The images sharing a sidecar with a marked one are written too: what the store knows of
    // their file stays what it holds.
    QList<ImageItemPtr> marked;
    for (const ImageItemPtr& item : m_items)
        if (item->isTagged() || item->isRejected() || item->starRating() != 0 || item->colourLabel())
            marked.append(item);
    QStringList urls;
    for (const ImageItemPtr& item : withSidecarSiblings(marked))
        urls.append(item->url);
    for (const ImageItemPtr& item : m_items) {
        if (item->isTagged())
            item->setIsTagged(false);
        if (item->isRejected())
            item->setIsRejected(false);
        if (item->starRating() != 0)
            item->setStarRating(0);
        if (item->colourLabel())
            item->setColourLabel(std::nullopt);
    }
    // Each assignment runs the filter-change handling.
    setFilterTagged(false);
    setFilterStars({});
    setFilterColours({});
    setFilterRejected(false);
    updateMarkCounts();

    auto run = std::make_shared<ClearAllRun>();
    run->total = int(urls.size());
    run->progress = progress;
    run->store = this;
    run->folder = currentFolderURL();
    run->version = CacheVersionLedger::shared().next();
    run->completion = std::move(completion);
    // Cache updates of marks made before the clear are outdated from now on.
    if (run->folder)
        for (const ImageItemPtr& item : m_items)
            for (unsigned bit : { kTag, kReject, kStar, kColour })
                CacheVersionLedger::shared().raise(*run->folder, item->cacheKey, bit, run->version);
    if (progress) {
        progress->setCurrent(0);
        progress->setTotal(run->total);
    }

    // Through the gate, keyed by sidecar: quitting waits for these writes, and each one runs
    // after the writes of that file handed over before it.
    auto& gate = PersistenceGate::shared();
    if (urls.isEmpty()) {
        gate.write(QString(), [run] { run->finish(); });
        return;
    }
    noteMarkWritesQueued(urls);
    for (const QString& url : urls)
        gate.writeFlushed(sidecarKey(url), [run, url, opened = m_openedFolder] {
            XMPManager::WriteResult result = XMPManager::write(false, false, QString(), 0, std::nullopt, url, opened.get());
            // Counted once the folder is flushed, with the other writes of the clear.
            return PersistenceGate::Answer([run, url, result](int flushError) mutable {
                if (flushError != 0 && result) {
                    // In the file, but not confirmed on the drive: not saved; what it holds stays known.
                    result.ok = false;
                    result.error = XMPManager::unconfirmedWriteReason();
                }
                postFailure(run->store, [url, ok = bool(result), marks = result.marks](ImageStore& s) {
                    QHash<QString, XMPManager::SidecarState> held;
                    if (marks)
                        held.insert(url, *marks);
                    s.noteMarkWritesFinished({ url }, ok ? QStringList() : QStringList { url }, held);
                });
                run->finishedOne(url, result);
            });
        });
}
