// Clearing every mark of the folder: memory at once, sidecars and cache in the background.
#include "MarksTestSupport.h"

#include "platform/Clock.h"

#include <atomic>

using vtest::MarksFolder;

namespace {

// Counts how often the completion callback runs, so a test can tell one call from none or from
// several.
struct Completion {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::function<void()> fn()
    {
        // The lambda captures its own copy of the shared pointer, so the counter stays alive even
        // if the callback runs after this struct is gone.
        return [calls = calls] { calls->fetch_add(1); };
    }
    bool waitForOne() const
    {
        // Waits for a count of exactly 1, up to 10000 ms. A second call that comes after the wait
        // has ended is not seen here, so a test that cares must read the count again.
        return vtest::waitUntil([&] { return calls->load() == 1; }, 10000);
    }
};

// Marks a folder of four images: tagged+rated, rejected+labelled, rotated only, unmarked.
void markFolder(MarksFolder& f)
{
    f.item(0)->setIsTagged(true);
    f.item(0)->setStarRating(4);
    f.item(1)->setIsRejected(true);
    f.item(1)->setColourLabel(QString("Green"));
    f.item(2)->setRotation(90);
    for (int i = 0; i < 4; ++i)
        f.store.persistAllMarks(f.item(i));
    f.settle();
}

} // namespace

TEST(ClearAll, ClearsMemoryAtOnceThenSidecarsAndCache)
{
    MarksFolder folder({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    markFolder(folder);
    // Seeds two cached facts with different fates: the clear keeps the capture date and drops the
    // camera model.
    MetadataCache::updateBatch({ { folder.item(0)->cacheKey, [](CachedItemMetadata& r) {
                                      r.cameraModel = QString("X100");
                                      r.captureDate = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
                                  } } },
                               folder.dir.path());
    // Of these three settings only the tagged filter is expected to be reset; the untagged filter
    // and the search text must survive.
    folder.store.setFilterTagged(true);
    folder.store.setFilterUntagged(true);
    folder.store.setSearchText("b");
    folder.select(0);
    // Takes image 0 from 4 to 5 stars, so a later undo must give 4, not the 0 left by the clear.
    folder.store.setStarRating(5); // one undo step before the clear
    folder.settle();

    ClearAllProgress progress;
    Completion done;
    folder.store.clearAllTagged(&progress, done.fn());
    // Nothing is waited for between the call and these checks, so the marks in memory must be gone
    // when clearAllTagged returns.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(folder.item(i)->isTagged());
        EXPECT_FALSE(folder.item(i)->isRejected());
        EXPECT_EQ(folder.item(i)->starRating(), 0);
        EXPECT_FALSE(folder.item(i)->colourLabel());
    }
    EXPECT_EQ(folder.item(2)->rotation(), 90);
    EXPECT_EQ(folder.store.taggedCount(), 0);
    EXPECT_EQ(progress.total(), 2) << "the rotated image is not a marked image";
    EXPECT_FALSE(folder.store.filterTagged());
    EXPECT_TRUE(folder.store.filterUntagged());
    EXPECT_EQ(folder.store.searchText(), "b");

    ASSERT_TRUE(done.waitForOne());
    folder.settle();
    EXPECT_EQ(progress.current(), 2);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        vtest::expectSameMarks(folder.disk(i), vtest::marksOf(*folder.item(i)));
        vtest::expectCacheMarks(folder.cached(i), *folder.item(i));
    }
    EXPECT_EQ(folder.cached(0)->captureDate, QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    EXPECT_FALSE(folder.cached(0)->cameraModel) << "the facts are read again at the next load";
    // The clear neither adds an undo step of its own nor discards the earlier one.
    EXPECT_EQ(folder.store.undoStack.size(), 1);

    // Undo after the clear restores that step and writes it again.
    folder.store.performUndo();
    EXPECT_EQ(folder.item(0)->starRating(), 4);
    folder.settle();
    EXPECT_EQ(folder.disk(0).rating, 4);
    // The writes caused by the undo must not run the clear's callback a second time.
    EXPECT_EQ(done.calls->load(), 1);
}

TEST(ClearAll, NothingMarkedStillResetsTheCacheAndCompletes)
{
    MarksFolder folder;
    MetadataCache::updateBatch({ { folder.item(0)->cacheKey, [](CachedItemMetadata& r) { r.pixelWidth = 16; } } },
                               folder.dir.path());
    ClearAllProgress progress;
    Completion done;
    folder.store.clearAllTagged(&progress, done.fn());
    EXPECT_EQ(progress.total(), 0);
    ASSERT_TRUE(done.waitForOne());
    EXPECT_FALSE(folder.cached(0)->pixelWidth);
    // Resetting the cache must not create a sidecar for an image that had no marks.
    EXPECT_FALSE(QFile::exists(folder.sidecar(0)));
}

TEST(ClearAll, RemoteCullingCompletesAtOnceAndChangesNothing)
{
    MarksFolder folder;
    folder.item(0)->setIsTagged(true);
    folder.store.setIsRemoteCullActive(true);
    ClearAllProgress progress;
    Completion done;
    folder.store.clearAllTagged(&progress, done.fn());
    // Read without waiting: in this case the callback has to run before clearAllTagged returns.
    EXPECT_EQ(done.calls->load(), 1);
    EXPECT_TRUE(folder.item(0)->isTagged());
}

// The clear's writes are pending writes of the gate, so quitting waits for them.
TEST(ClearAll, WritesAreCountedByThePersistenceGate)
{
    MarksFolder folder({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    markFolder(folder);
    ClearAllProgress progress;
    Completion done;
    {
        // Holding the write lock keeps the sidecar writes from finishing, so the pending count can
        // be read reliably. The inner scope releases it before the wait below, which needs those
        // writes to end.
        QMutexLocker hold(&XMPManager::writeLock());
        folder.store.clearAllTagged(&progress, done.fn());
        // At least 2, one for each marked image (0 and 1); the writes must already be counted when
        // the call returns.
        EXPECT_GE(PersistenceGate::shared().pending(), 2);
    }
    ASSERT_TRUE(done.waitForOne());
    folder.settle();
    EXPECT_EQ(PersistenceGate::shared().pending(), 0);
    EXPECT_FALSE(folder.disk(0).isTagged);
}

TEST(ClearAll, ProgressReportsAreThrottled)
{
    auto clock = std::make_shared<ManualClock>();
    // The test never advances this clock, so no throttle interval can elapse between reports.
    Clock::setShared(clock);
    MarksFolder folder;
    for (int i = 0; i < 3; ++i)
        folder.item(i)->setStarRating(2);
    ClearAllProgress progress;
    QList<int> reports;
    QObject::connect(&progress, &ClearAllProgress::currentChanged, [&] { reports.append(progress.current()); });
    Completion done;
    folder.store.clearAllTagged(&progress, done.fn());
    ASSERT_TRUE(done.waitForOne());
    folder.settle();
    Clock::setShared(nullptr);
    // With time standing still, the reset to 0, the first image and the final count get through,
    // while the step to 2 is held back.
    EXPECT_EQ(reports, QList<int>({ 0, 1, 3 }));
}

TEST(ClearAll, AFailedSidecarIsReported)
{
    MarksFolder folder;
    folder.item(1)->setIsTagged(true);
    // A sidecar that is not UTF-8 text cannot be edited.
    QFile sidecar(folder.sidecar(1));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    // The bytes 0xFF and 0xFE cannot occur in valid UTF-8, which makes the edit fail.
    sidecar.write("<x:xmpmeta xmpDM:pick=\"1\"> \xff\xfe </x:xmpmeta>");
    sidecar.close();
    ClearAllProgress progress;
    Completion done;
    folder.store.clearAllTagged(&progress, done.fn());
    // One failed sidecar must not keep the completion from arriving.
    ASSERT_TRUE(done.waitForOne());
    folder.settle();
    ASSERT_TRUE(folder.store.statusMessage());
    EXPECT_TRUE(folder.store.statusMessage()->contains("b.jpg"));
}
