// The store's in-memory image caches and its response to memory pressure.
#include "files/FaceAnalyzer.h"
#include "library/ImageStore.h"
#include "platform/Clock.h"

#include "TestSupport.h"

namespace {

constexpr qint64 MiB = 1024 * 1024;

// An image of exactly `mib` MiB (4 bytes a pixel, rows of 1024 pixels).
QImage imageOf(qint64 mib)
{
    // A row is 1024 * 4 = 4096 bytes, already a multiple of four, so Qt adds no padding and 256
    // rows make one MiB: 3 MiB is 768 rows.
    QImage image(1024, int(mib * 256), QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// A store holding n items under /shoot. The two list helpers walk the store's own items, so an
// image kept for an item created outside the store counts in thumbBytes but does not show up in
// them.
struct Fixture {
    ImageStore store;
    explicit Fixture(int n)
    {
        store.memoryPressureSource->stop(); // the machine's own pressure stays out of the tests
        ImageItemList items;
        for (int i = 0; i < n; ++i)
            items.append(ImageItem::create(QString("/shoot/%1.jpg").arg(i), "/shoot"));
        store.setItems(items);
        store.isSystemReselecting = true;
        // The items end at index n - 1, so index n points at none of them. Eviction spares the
        // selected item, which would otherwise outlive its turn.
        store.setSelectedIndex(n); // nothing selected unless a test says so
        store.isSystemReselecting = false;
    }
    ImageItemPtr item(int i) { return store.items()[i]; }
    QList<int> withThumbnail()
    {
        QList<int> out;
        for (int i = 0; i < store.items().size(); ++i)
            if (!item(i)->thumbnail().isNull())
                out << i;
        return out;
    }
    QList<int> withHighQuality()
    {
        QList<int> out;
        for (int i = 0; i < store.items().size(); ++i)
            if (!item(i)->highQualityImage().isNull())
                out << i;
        return out;
    }
};

} // namespace

TEST(ImageCache, DecodedBytesAreRowBytesTimesHeight)
{
    EXPECT_EQ(ImageStore::decodedBytes(imageOf(2)), 2 * MiB);
    // Three RGB888 pixels take 9 bytes, which Qt pads to a row of 12, so the answer is 60 bytes
    // and not 45.
    QImage odd(3, 5, QImage::Format_RGB888);
    EXPECT_EQ(ImageStore::decodedBytes(odd), odd.bytesPerLine() * 5);
}

TEST(ImageCache, StoringReplacesTheRecordAndNothingRemovesIt)
{
    Fixture f(2);
    f.store.setThumbnail(imageOf(3), f.item(0), 400);
    EXPECT_EQ(f.store.thumbBytes, 3 * MiB);
    EXPECT_EQ(f.item(0)->thumbnailRequestedPixels, 400);
    EXPECT_EQ(f.store.thumbCache.value(f.item(0)->id).lastUsed, 1u);
    f.store.setThumbnail(imageOf(1), f.item(0), 800);
    EXPECT_EQ(f.store.thumbCache.size(), 1);
    // The old 3 MiB are taken off when the new 1 MiB is added; a total of 4 would make later
    // stores evict too early.
    EXPECT_EQ(f.store.thumbBytes, 1 * MiB);
    EXPECT_EQ(f.store.useClock, 2u);

    // A null image stands for removal: the record, its bytes and the requested size go together,
    // so that nothing claims a size for a picture that is no longer held.
    f.store.setThumbnail(QImage(), f.item(0), 800);
    EXPECT_TRUE(f.store.thumbCache.isEmpty());
    EXPECT_EQ(f.store.thumbBytes, 0);
    EXPECT_TRUE(f.item(0)->thumbnail().isNull());
    EXPECT_EQ(f.item(0)->thumbnailRequestedPixels, 0);
    EXPECT_EQ(f.store.useClock, 2u); // storing nothing does not move the clock

    f.item(1)->highResLoaded = true;
    f.store.setHighQualityImage(imageOf(2), f.item(1), std::nullopt);
    EXPECT_TRUE(f.item(1)->highResLoaded); // left alone
    f.store.setHighQualityImage(imageOf(2), f.item(1), false);
    EXPECT_FALSE(f.item(1)->highResLoaded);
    EXPECT_EQ(f.store.hqBytes, 2 * MiB);
    f.store.setHighQualityImage(QImage(), f.item(1), std::nullopt);
    EXPECT_EQ(f.store.hqBytes, 0);
    EXPECT_TRUE(f.item(1)->highQualityImage().isNull());
}

TEST(ImageCache, TouchingMovesAnImageToTheEndOfTheEvictionOrder)
{
    Fixture f(4);
    f.store.thumbnailBudget = 40 * MiB;
    for (int i = 0; i < 4; ++i)
        f.store.setThumbnail(imageOf(10), f.item(i), 400);
    const quint64 clock = f.store.useClock;
    // Item 0 was stored first and would be the first to go; the touch stamps it with 5, behind
    // items 1 to 3 with 2 to 4.
    f.store.touchThumbnail(*f.item(0));
    EXPECT_EQ(f.store.useClock, clock + 1);
    f.store.touchThumbnail(*ImageItem::create("/shoot/x.jpg", "/shoot")); // no record: nothing
    EXPECT_EQ(f.store.useClock, clock + 1);
    // 50 MiB > 40: down to 34 MiB, oldest first: 1, 2 go; 0 was touched.
    f.store.setThumbnail(imageOf(10), ImageItem::create("/shoot/y.jpg", "/shoot"), 400);
    EXPECT_EQ(f.withThumbnail(), QList<int>({ 0, 3 }));
    // Dropping item 1 leaves 40 MiB, still above 34, and dropping item 2 leaves 30. The three left
    // are 0, 3 and y, and y is missing from the list above because it is not one of the store's
    // items.
    EXPECT_EQ(f.store.thumbBytes, 30 * MiB);
    EXPECT_EQ(f.item(1)->thumbnailRequestedPixels, 0);
}

TEST(ImageCache, ThumbnailsEvictTo85PercentAndHighQualityToTheBudget)
{
    // 1,000 MiB of thumbnails with a 768 MiB budget end at or below 652.8 MiB.
    Fixture thumbs(100);
    // The high budget lets 990 MiB build up with no eviction. Once it is lowered, the next store
    // does all the evicting in one go.
    thumbs.store.thumbnailBudget = 2000 * MiB;
    for (int i = 0; i < 99; ++i)
        thumbs.store.setThumbnail(imageOf(10), thumbs.item(i), 400);
    thumbs.store.thumbnailBudget = 768 * MiB;
    thumbs.store.setThumbnail(imageOf(10), thumbs.item(99), 400); // 1,000 MiB held
    EXPECT_LE(thumbs.store.thumbBytes, 768 * MiB * 85 / 100);
    // The target is 768 * 0.85 = 652.8 MiB: with 34 images gone 660 MiB remain, with 35 gone 650,
    // so eviction stops at the 35th.
    EXPECT_EQ(thumbs.store.thumbBytes, 650 * MiB);
    EXPECT_EQ(thumbs.withThumbnail().first(), 35); // the 35 oldest went

    // 300 MiB of high-quality images with a 256 MiB budget end at or below 256 MiB.
    Fixture hq(30);
    hq.store.highQualityBudget = 256 * MiB;
    for (int i = 0; i < 30; ++i)
        hq.store.setHighQualityImage(imageOf(10), hq.item(i), true);
    // The 26th image brings the total to 260 MiB, so the oldest goes and 250 remain; the later
    // stores repeat this, one out for one in.
    EXPECT_EQ(hq.store.hqBytes, 250 * MiB);
    EXPECT_FALSE(hq.item(0)->highResLoaded);
    EXPECT_TRUE(hq.item(29)->highResLoaded);
}

TEST(ImageCache, TheSelectedItemIsSparedByEvictionButNotByADrop)
{
    Fixture f(3);
    f.store.thumbnailBudget = 10 * MiB;
    f.store.highQualityBudget = 10 * MiB;
    f.store.setSelectedIndex(1);
    // A single image larger than the whole budget is dropped at once unless it is selected.
    f.store.setThumbnail(imageOf(20), f.item(0), 400);
    EXPECT_TRUE(f.item(0)->thumbnail().isNull());
    EXPECT_EQ(f.store.thumbBytes, 0);
    // Item 1 is selected, so both of its images stay at 20 MiB against budgets of 10: the selected
    // item may pass the budget on its own.
    f.store.setThumbnail(imageOf(20), f.item(1), 400);
    f.store.setHighQualityImage(imageOf(20), f.item(1), true);
    EXPECT_EQ(f.withThumbnail(), QList<int>({ 1 }));
    EXPECT_EQ(f.withHighQuality(), QList<int>({ 1 }));
    f.store.handleMemoryPressure(false);
    EXPECT_EQ(f.withThumbnail(), QList<int>({ 1 }));
    EXPECT_EQ(f.withHighQuality(), QList<int>({ 1 }));
    f.store.dropAllCachedImages();
    EXPECT_TRUE(f.withThumbnail().isEmpty());
    EXPECT_TRUE(f.withHighQuality().isEmpty());
    EXPECT_FALSE(f.item(1)->highResLoaded);
    EXPECT_EQ(f.store.thumbBytes + f.store.hqBytes, 0);
}

TEST(ImageCache, FreedItemsKeepCountingUntilEvictedAndTouchNothing)
{
    Fixture f(1);
    f.store.thumbnailBudget = 30 * MiB;
    {
        // The store's record refers to the item weakly, so the item is freed at the closing brace,
        // while the record and its 20 MiB stay in the count until eviction meets them.
        auto gone = ImageItem::create("/shoot/gone.jpg", "/shoot");
        f.store.setThumbnail(imageOf(20), gone, 400);
    }
    EXPECT_EQ(f.store.thumbBytes, 20 * MiB);
    EXPECT_TRUE(f.store.thumbCache.cbegin()->item.expired());
    f.store.setThumbnail(imageOf(20), f.item(0), 400); // 40 > 30: the freed record goes first
    EXPECT_EQ(f.store.thumbBytes, 20 * MiB);
    EXPECT_EQ(f.withThumbnail(), QList<int>({ 0 }));
}

TEST(ImageCache, PressureResponses)
{
    struct Case {
        const char* what;
        bool critical;
        int thumbsMiB; // held before, 1 MiB each
        QList<int> thumbsLeft;
        QList<int> hqLeft;
    };
    const std::vector<Case> cases {
        // Warning: a quarter of what is held (<= budget), to 85 %: 8 MiB -> limit 2, target
        // 1.7, so only the selected item's 1 MiB stays.
        { "warning", false, 8, { 0 }, { 0 } },
        { "warning, 16 MiB", false, 16, { 0, 14, 15 }, { 0 } }, // limit 4, target 3.4
        { "warning with no thumbnails", false, 0, {}, { 0 } },
        { "critical", true, 8, {}, {} },
    };
    for (const Case& c : cases) {
        auto clock = std::make_shared<ManualClock>();
        Clock::setShared(clock);
        Fixture f(16);
        // Item 0 is the oldest in both caches, so when it survives a warning, that is owed to the
        // selection and not to its age.
        f.store.setSelectedIndex(0);
        for (int i = 0; i < c.thumbsMiB; ++i)
            f.store.setThumbnail(imageOf(1), f.item(i), 400);
        for (int i = 0; i < 4; ++i)
            f.store.setHighQualityImage(imageOf(1), f.item(i), true);
        f.store.handleMemoryPressure(c.critical);
        // With 16 MiB held, dropping items 1 to 12 leaves 4 MiB, above the target of 3.4, so item
        // 13 goes too and 0, 14 and 15 remain.
        EXPECT_EQ(f.withThumbnail(), c.thumbsLeft) << c.what;
        EXPECT_EQ(f.withHighQuality(), c.hqLeft) << c.what;
        EXPECT_EQ(f.store.lastMemoryPressure, clock->now()) << c.what;
        Clock::setShared(nullptr);
    }
}

TEST(ImageCache, CriticalPressureAlsoEmptiesTheFaceAnalysersMemory)
{
    Fixture f(1);
    FaceAnalyzer::shared().remember({ FaceResult {} }, "/shoot/0.jpg");
    ASSERT_EQ(FaceAnalyzer::shared().cachedCount(), 1);
    f.store.handleMemoryPressure(false);
    EXPECT_EQ(FaceAnalyzer::shared().cachedCount(), 1);
    f.store.handleMemoryPressure(true);
    // The count is polled, as the emptying may finish after handleMemoryPressure has returned.
    EXPECT_TRUE(vtest::waitUntil([] { return FaceAnalyzer::shared().cachedCount() == 0; }));
}

TEST(ImageCache, TheStoreListensToItsMemoryPressureSource)
{
    Fixture f(2);
    ASSERT_TRUE(f.store.memoryPressureSource);
    f.store.setHighQualityImage(imageOf(1), f.item(0), true);
    std::optional<MemoryPressureMonitor::Reading> reading = MemoryPressureMonitor::Reading { 1000, 80, {}, {} };
    // The sampler reads the local variable by reference, so changing it below is enough to feed
    // the next poll.
    f.store.memoryPressureSource->setSampler([&] { return reading; });
    f.store.memoryPressureSource->poll(); // 8 % available: warning
    EXPECT_TRUE(f.store.lastMemoryPressure);
    EXPECT_TRUE(f.item(0)->highQualityImage().isNull());
    f.store.setThumbnail(imageOf(1), f.item(1), 400);
    reading->availableKiB = 20; // 2 %: critical
    f.store.memoryPressureSource->poll();
    EXPECT_TRUE(f.item(1)->thumbnail().isNull());
}
