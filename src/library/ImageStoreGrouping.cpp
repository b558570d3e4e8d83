// Burst grouping, group navigation and the store's control of the high-resolution pass.
#include "library/ImageStore.h"

#include "files/FaceAnalyzer.h"
#include "files/IndexCache.h"
#include "files/PerceptualHash.h"
#include "files/PreviewCache.h"
#include "files/SimilarityGrouper.h"
#include "platform/BackgroundWork.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QtConcurrent>

namespace {

constexpr int kFlushBatch = 200;

using OptionalHash = PerceptualHash::OptionalHash;
using SessionPtr = std::shared_ptr<IndexCache::Session>;

// One grouping run. Lives on the main thread; children hash on the hashing pool and hand
// their results back to the store's thread. Index appends run one after another on a serial
// queue of the index pool, so they never overlap, and the session is closed after the last one.
struct GroupingRun : std::enable_shared_from_this<GroupingRun> {
    QPointer<ImageStore> store;
    TaskHandle handle;
    ImageItemList snapshot;
    std::optional<QString> folder;
    std::function<OptionalHash(const QString&)> hash;

    ImageItemList toHash;
    int hashedBefore = 0;
    int next = 0;      // next position of toHash to start
    int running = 0;   // children running
    int completed = 0; // results taken
    QList<std::pair<ImageItemPtr, quint64>> batch;
    SessionPtr session;
    SerialQueue appends { ThreadPools::index() };
    bool stopped = false;

    // Cancelled, or the store has moved on to another folder (a load does not cancel the run
    // of the folder it replaces).
    bool cancelled() const { return handle.isCancelled() || !store || store->currentFolderURL() != folder; }

    void begin()
    {
        auto self = shared_from_this();
        const std::optional<QString> dir = folder;
        BackgroundWork::run(
            ThreadPools::index(), store, [dir] { return dir ? IndexCache::read(*dir) : IndexCache::Entries(); },
            [self](const IndexCache::Entries& persisted) { self->indexRead(persisted); });
    }

    void indexRead(const IndexCache::Entries& persisted)
    {
        if (cancelled())
            return;
        for (const ImageItemPtr& item : snapshot) {
            const auto it = persisted.constFind(item->cacheKey);
            if (it != persisted.constEnd())
                item->pHash = *it;
            else
                toHash.append(item);
        }
        if (toHash.isEmpty()) {
            publishGroups();
            return;
        }
        hashedBefore = int(snapshot.size() - toHash.size());
        store->setHashingProgress(std::max(double(hashedBefore) / double(snapshot.size()), 0.01));
        auto self = shared_from_this();
        const std::optional<QString> dir = folder;
        const std::stop_token stop = handle.token();
        BackgroundWork::run(
            ThreadPools::index(), store,
            [dir, stop] { return dir ? std::make_shared<IndexCache::Session>(*dir, stop) : SessionPtr(); },
            [self](const SessionPtr& opened) {
                self->session = opened;
                self->startHashing();
            });
    }

    void startHashing()
    {
        if (cancelled()) {
            finish();
            return;
        }
        const int width = ImageStore::scanConcurrency();
        while (running < width && startNext()) {
        }
    }

    bool startNext()
    {
        if (next >= toHash.size())
            return false;
        const ImageItemPtr item = toHash[next++];
        ++running;
        auto self = shared_from_this();
        const QString url = item->url;
        const auto fn = hash;
        BackgroundWork::run(ThreadPools::hashing(), store, [fn, url] { return fn(url); },
                            [self, item](const OptionalHash& value) { self->result(item, value); });
        return true;
    }

    void result(const ImageItemPtr& item, const OptionalHash& value)
    {
        --running;
        if (stopped || cancelled()) {
            stopped = true; // take no more results; the batch is dropped
            if (running == 0)
                finish();
            return;
        }
        if (value)
            batch.append({ item, *value });
        ++completed;
        startNext();
        if (batch.size() >= kFlushBatch || completed == toHash.size())
            flush();
        if (completed == toHash.size())
            finish();
    }

    void flush()
    {
        IndexCache::Entries entries;
        for (const auto& [item, value] : batch) {
            item->pHash = value;
            entries.insert(item->cacheKey, value);
        }
        if (session && !entries.isEmpty()) {
            const SessionPtr s = session;
            appends.enqueue([s, entries] { s->append(entries); });
        }
        store->setHashingProgress(double(hashedBefore + completed) / double(snapshot.size()));
        batch.clear();
    }

    void finish()
    {
        auto self = shared_from_this();
        const SessionPtr s = session;
        session.reset();
        // The close follows the last append; the session is released on the worker.
        BackgroundWork::whenDone(appends.enqueue([s] {
                                     if (s)
                                         s->close();
                                 }),
                                 QCoreApplication::instance(), [self] { self->closed(); });
    }

    void closed()
    {
        if (!store)
            return;
        if (cancelled()) {
            // Only the run that the store still tracks (or none) may reset the progress.
            if (!store->hashingTask || *store->hashingTask == handle)
                store->setHashingProgress(0);
            return;
        }
        publishGroups();
    }

    void publishGroups()
    {
        // Groups describe the snapshot: items replaced meanwhile (a reload) get their own run.
        if (store->items() != snapshot)
            return;
        QList<OptionalHash> hashes;
        hashes.reserve(snapshot.size());
        for (const ImageItemPtr& item : snapshot)
            hashes.append(item->pHash);
        store->setGroupStarts(PerceptualHash::buildGroupStarts(hashes, PerceptualHash::groupThreshold));
        store->setHashingProgress(0);
        store->setIsGroupingComplete(true);
    }
};

// Indices of the displayed images, ascending.
QList<int> displayedIndices(const ImageStore& store)
{
    QList<int> indices;
    for (const ImageStore::DisplayPair& pair : store.displayPairs())
        indices.append(pair.index);
    std::sort(indices.begin(), indices.end());
    return indices;
}

// The first displayed image of group g, or g when none of it is displayed.
int firstDisplayedOfGroup(const QList<int>& starts, const QList<int>& shown, int g)
{
    for (int j : shown)
        if (j >= 0 && j < starts.size() && starts[j] == g)
            return j;
    return g;
}

} // namespace

void ImageStore::startBackgroundGrouping()
{
    if (hashingTask)
        hashingTask->cancel();
    setGroupStarts({});
    setHashingProgress(0);
    setIsGroupingComplete(false);

    if (UserDefaults::standard().boolValue(QStringLiteral("burstGroupsEnabled")) != std::optional<bool>(true)) {
        hashingTask.reset();
        setIsGroupingComplete(true);
        return;
    }

    auto run = std::make_shared<GroupingRun>();
    run->store = this;
    run->snapshot = items();
    run->folder = currentFolderURL();
    run->hash = hashImage ? hashImage : [](const QString& url) { return SimilarityGrouper::loadAndHash(url); };
    hashingTask = run->handle;
    QMetaObject::invokeMethod(this, [run] { run->begin(); }, Qt::QueuedConnection);
}

int ImageStore::currentGroupStart() const
{
    const QList<int>& starts = groupStarts();
    const int sel = selectedIndex();
    if (sel < 0 || sel >= starts.size())
        return sel;
    return firstDisplayedOfGroup(starts, displayedIndices(*this), starts[sel]);
}

std::optional<int> ImageStore::nextGroupStart() const
{
    const QList<int>& starts = groupStarts();
    const int sel = selectedIndex();
    if (starts.isEmpty() || sel < 0 || sel >= starts.size())
        return std::nullopt;
    const int g = starts[sel];
    for (int j : displayedIndices(*this))
        if (j > sel && j < starts.size() && starts[j] != g)
            return j;
    return std::nullopt;
}

std::optional<int> ImageStore::previousGroupStart() const
{
    const QList<int>& starts = groupStarts();
    const int sel = selectedIndex();
    if (sel <= 0 || starts.isEmpty() || sel >= starts.size())
        return std::nullopt;
    const QList<int> shown = displayedIndices(*this);
    std::optional<int> before;
    for (int j : shown) {
        if (j >= sel)
            break;
        before = j;
    }
    if (!before || *before >= starts.size() || starts[*before] == starts[sel])
        return std::nullopt;
    return firstDisplayedOfGroup(starts, shown, starts[*before]);
}

void ImageStore::startHiResPreviewGeneration()
{
    if (!previewScope || items().isEmpty())
        return;
    setHiResResumePromptNewCount(std::nullopt);
    hiResPreviewGenerator()->start(items(), *previewScope, this);
}

void ImageStore::refreshHiResPreviewStatus(const ImageItemList& forItems)
{
    if (!previewScope || forItems.isEmpty()) {
        setIsHiResPreviewComplete(false);
        return;
    }
    struct Ref {
        QString key;
        QString url;
        int rotation;
    };
    QList<Ref> refs;
    refs.reserve(forItems.size());
    for (const ImageItemPtr& item : forItems)
        refs.append({ item->cacheKey, item->url, int(item->rotation()) });
    const PreviewCache::Scope scope = *previewScope;
    BackgroundWork::run(
        ThreadPools::hashing(), this,
        [scope, refs] {
            const bool marker = PreviewCache::isHQComplete(scope);
            // An image that failed to render in a pass and has not changed since is not new.
            const QSet<QString> failures = PreviewCache::hqFailures(scope);
            int missing = 0;
            for (const Ref& ref : refs)
                if (!PreviewCache::containsHQ(scope, ref.key, ref.url, ref.rotation)
                    && !PreviewCache::isHQFailure(failures, ref.key, ref.url, ref.rotation))
                    ++missing;
            return std::make_pair(marker, missing);
        },
        [this, scope](const std::pair<bool, int>& status) {
            if (!previewScope || previewScope->folderKey != scope.folderKey)
                return; // another folder is open now
            const auto [marker, missing] = status;
            setIsHiResPreviewComplete(missing == 0);
            setHiResResumePromptNewCount(missing > 0 && marker ? OptionalInt(missing) : std::nullopt);
        });
}

void ImageStore::confirmClearHQCache()
{
    setClearHQCacheConfirmPending(false);
    if (!previewScope)
        return;
    const PreviewCache::Scope scope = *previewScope;
    setIsHiResPreviewComplete(false);
    // The signal follows the deletion: the face strips it makes look again find no old crops.
    BackgroundWork::run(
        ThreadPools::hashing(), this,
        [scope] {
            PreviewCache::clearHQCache(scope);
            FaceCropCache::clearAll(scope);
            FaceAnalyzer::shared().clearMemoryCache();
        },
        [this] { setHqCacheClearedSignal(hqCacheClearedSignal() + 1); });
}
