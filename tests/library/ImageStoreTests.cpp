/*
 * Checks the store's state apart from loading: its defaults, the sizes derived from memory and
 * cores, the background status, closing a folder and the folder dialog. The sizing rules are
 * static functions that take the memory or core count as an argument, so their tables give the
 * same result on any machine. The status and closing tests change a store through its setters and
 * read it back. The dialog test replaces a static presenter and has to take it out again at the
 * end.
 */
#include "library/ImageStore.h"

#include "TestSupport.h"

#include <QCoreApplication>

TEST(ImageStore, FreshStoreDefaults)
{
    ImageStore store;
    EXPECT_EQ(store.sortOrder(), SortOrder::captureDate);
    EXPECT_FALSE(store.currentFolderURL());
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_FALSE(store.hasBackgroundStatus());
    EXPECT_EQ(store.thumbnailBudget, ImageMemoryBudget::total() * 3 / 4);
    EXPECT_EQ(store.highQualityBudget, ImageMemoryBudget::total() / 4);
    EXPECT_EQ(store.groupPhotoScanner()->total(), 0);
    EXPECT_EQ(store.copyProgress()->skipTotal(), 0);
    EXPECT_EQ(store.timeShiftProgress()->total(), 0);
    EXPECT_FALSE(store.previewGenerator()->isRunning());
    EXPECT_EQ(toString(allSortOrders().first()), "Filename");
    EXPECT_EQ(toString(SortOrder::captureDate), "Capture Date");
}

TEST(ImageStore, MemoryBudgetTable)
{
    constexpr qint64 GiB = 1024LL * 1024 * 1024;
    struct Case {
        qint64 physical, thumbs, hq;
    };
    for (const Case& c : { Case { 4 * GiB, 576 * 1024 * 1024LL, 192 * 1024 * 1024LL }, Case { 16 * GiB, 3 * GiB / 2, GiB / 2 },
                           Case { 64 * GiB, 3 * GiB, GiB } }) {
        // The total is one eighth of physical memory, held between 768 MiB and 4 GiB, and split
        // three to one between thumbnails and high-quality images: 16 GiB gives 2 GiB, split into
        // 1.5 and 0.5; 4 GiB would give 512 MiB and is raised to 768; 64 GiB would give 8 GiB and
        // is cut to 4.
        const qint64 total = ImageMemoryBudget::forPhysicalMemory(c.physical);
        EXPECT_EQ(total * 3 / 4, c.thumbs) << c.physical;
        EXPECT_EQ(total / 4, c.hq) << c.physical;
    }
}

TEST(ImageStore, MemoryBudgetFollowsALowerCgroupLimit)
{
    constexpr qint64 GiB = 1024LL * 1024 * 1024;
    constexpr qint64 MiB = 1024LL * 1024;
    struct Case {
        qint64 physical;
        std::optional<qint64> limit;
        qint64 total;
    };
    // With a limit of 2 GiB an eighth is 256 MiB, and the usual floor of 768 MiB would take more
    // than a third of what the process may use, so a quarter, 512 MiB, is the floor there.
    const Case cases[] = {
        { 64 * GiB, std::nullopt, 4 * GiB },
        { 64 * GiB, 128 * GiB, 4 * GiB },     // a limit above physical memory changes nothing
        { 64 * GiB, 16 * GiB, 2 * GiB },      // the limit takes physical memory's place
        { 64 * GiB, 2 * GiB, 512 * MiB },     // and the floor stays within a quarter of it
        { 16 * GiB, 8 * GiB, GiB },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageMemoryBudget::forLimits(c.physical, c.limit), c.total) << c.physical << " " << c.limit.value_or(-1);
}

TEST(ImageStore, ScanConcurrencyAndExtensions)
{
    // The rows fit cores minus 2, held between 1 and 6: 4 cores give 2, 3 give 1, and 32 would
    // give 30 but stop at 6.
    for (auto [cores, width] : { std::pair { 1, 1 }, { 3, 1 }, { 4, 2 }, { 8, 6 }, { 32, 6 } })
        EXPECT_EQ(ImageStore::scanConcurrencyFor(cores), width) << cores;
    EXPECT_EQ(ImageStore::supportedExtensionsStatic().size(), 13);
    EXPECT_TRUE(ImageStore::supportedExtensionsStatic().contains("rw2"));
    EXPECT_FALSE(ImageStore::supportedExtensionsStatic().contains("heic"));
}

TEST(ImageStore, HasBackgroundStatusTable)
{
    struct Case {
        std::function<void(ImageStore&)> set;
        bool expected;
    };
    const std::vector<Case> cases {
        { [](ImageStore& s) { s.setIsReadingMarks(true); }, true },
        { [](ImageStore& s) { s.setIsIndexing(true); }, true },
        { [](ImageStore& s) { s.setHashingProgress(0.5); }, true },
        { [](ImageStore& s) { s.setIsPreparingPreviews(true); }, true },
        { [](ImageStore& s) { s.setIsPreparingGroupPhotoScan(true); }, true },
        { [](ImageStore& s) { s.setIsGeneratingHiResPreviews(true); }, false },
        { [](ImageStore& s) { s.setIsLoading(true); }, false },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new store per case, so that the one setter alone decides the answer and no flag
        // carries over from the row before.
        ImageStore store;
        cases[i].set(store);
        EXPECT_EQ(store.hasBackgroundStatus(), cases[i].expected) << "case " << i;
    }
}

TEST(ImageStore, CloseFolderResetsTheFolderButKeepsUntaggedFilterAndSortOrder)
{
    ImageStore store;
    store.setCurrentFolderURL(QString("/p"));
    store.previewScope = PreviewCache::Scope { "k" };
    store.setItems({ ImageItem::create("/p/a.jpg", "/p"), ImageItem::create("/p/b.jpg", "/p") });
    store.setThumbnail(QImage(2, 2, QImage::Format_RGB32), store.items()[0], 2);
    store.setSelectedIndex(1);
    store.setSelectedIDs({ store.items()[0]->id });
    store.selectionAnchorID = store.items()[0]->id;
    store.setFilterUntagged(true);
    store.setFilterTagged(true);
    store.setFilterStars({ 3 });
    store.setFilterColours({ "Red" });
    store.setFilterRejected(true);
    store.setFilterEyesClosed(true);
    store.setFilterCameras({ "X" });
    store.setSortOrder(SortOrder::filename);
    store.setGroupStarts({ 0 });
    store.setIsGroupingComplete(true);
    store.setIsHiResPreviewComplete(true);
    store.setHiResResumePromptNewCount(4);
    // Copies of a handle share one task, so the cancellation made through the store's copy is seen
    // on this one after the store has let go of its own.
    TaskHandle load;
    store.loadTask = load;
    store.hiResPreviewGenerator()->setTotal(5);
    const quint64 generation = ImageItem::metadataGeneration();
    // Keeps the item alive past the clearing of the list, so that the release of its thumbnail can
    // be checked.
    auto first = store.items()[0];

    store.closeFolder();

    EXPECT_TRUE(load.isCancelled());
    EXPECT_FALSE(store.loadTask);
    EXPECT_FALSE(store.currentFolderURL());
    EXPECT_FALSE(store.previewScope);
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_GT(ImageItem::metadataGeneration(), generation);
    EXPECT_TRUE(first->thumbnail().isNull());
    EXPECT_EQ(store.selectedIndex(), 0);
    EXPECT_FALSE(store.isSystemReselecting);
    EXPECT_TRUE(store.selectedIDs().isEmpty());
    EXPECT_FALSE(store.selectionAnchorID);
    EXPECT_TRUE(store.filterUntagged());
    EXPECT_FALSE(store.filterTagged());
    EXPECT_TRUE(store.filterStars().isEmpty());
    EXPECT_TRUE(store.filterColours().isEmpty());
    EXPECT_FALSE(store.filterRejected());
    EXPECT_FALSE(store.filterEyesClosed());
    EXPECT_TRUE(store.filterCameras().isEmpty());
    EXPECT_EQ(store.sortOrder(), SortOrder::filename);
    EXPECT_TRUE(store.groupStarts().isEmpty());
    EXPECT_FALSE(store.isGroupingComplete());
    EXPECT_FALSE(store.isHiResPreviewComplete());
    EXPECT_FALSE(store.hiResResumePromptNewCount());
    EXPECT_EQ(store.hiResPreviewGenerator()->total(), 0);
}

TEST(ImageStore, FolderPanelCallsBackOnlyWithAChosenFolder)
{
    ImageStore store;
    ImageStore::FolderPanelOptions seen;
    std::optional<QString> answer;
    ImageStore::setFolderPanelPresenter([&](const ImageStore::FolderPanelOptions& o, auto done) {
        seen = o;
        done(answer);
    });
    int calls = 0;
    QString chosen;
    store.openFolderPanel([&](const QString& f) {
        ++calls;
        chosen = f;
    });
    // Gives a callback that was wrongly queued for the empty answer the chance to run before the
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(seen.prompt, "Open");
    EXPECT_EQ(seen.message, "Choose a folder of images to cull");
    answer = QString("/Photos/Shoot");
    store.openFolderPanel([&](const QString& f) {
        ++calls;
        chosen = f;
    });
    EXPECT_EQ(calls, 0); // delivered through the event loop
    EXPECT_TRUE(vtest::waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(chosen, "/Photos/Shoot");
    // The presenter is static and refers to this test's locals, so it must be gone before they
    // are.
    ImageStore::setFolderPanelPresenter({});
}
