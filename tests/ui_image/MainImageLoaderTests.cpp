// Staged loading of the single-image view: what shows at once, what follows, what is dropped,
// the dwell, the explicit decode and the neighbour prefetch. Decoders are fakes on the real
// worker pools; time and timers are manual.
#include "LoaderTestSupport.h"

#include "platform/ThreadPools.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// Waits until the pools are idle and every delivery has arrived (deliveries may start more work).
void drain()
{
    // Each pass waits for both pools and then delivers what the workers posted, because a
    // delivered result may queue the next job: a file lookup can be followed by a decode, whose
    // own result needs another pass. waitForDone() is called without a timeout, so a test opens
    // the gate that holds a worker before it calls drain(). The manual timers do not move here.
    for (int i = 0; i < 6; ++i) {
        ThreadPools::rawRender()->waitForDone();
        ThreadPools::utility()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// A thumbnail and a larger image are both in memory, so the result also fixes which one wins: the
// larger. The checks right after appear() run before any event is processed, which means the image
// has to be set inside the call itself.
TEST(MainImageLoader, ShowsTheImageInMemoryAtOnceWithoutDecoding)
{
    LoaderFixture f(3);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    f.store.setHighQualityImage(tagged(f.url(0), "large"), f.item(0), false);
    f.loader->appear();
    EXPECT_EQ(kindOf(f.loader->displayImage()), "large");
    EXPECT_EQ(f.loader->displayItemID(), f.item(0)->id);
    drain();
    // Counted after drain(), so a decode that appear() had merely queued would show up here too.
    EXPECT_EQ(f.files->fitCalls.load(), 0);
    EXPECT_EQ(f.files->hqCalls.load(), 0);
}

TEST(MainImageLoader, ThumbnailFirstThenTheScreenFitPreview)
{
    LoaderFixture f(3);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    // The closed gate holds the preview on its worker, which keeps the thumbnail in place for the
    // check below however fast the decode would be.
    f.files->fitGate.open = false;
    f.loader->appear();
    EXPECT_EQ(kindOf(f.loader->displayImage()), "thumb");
    f.files->fitGate.open = true;
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.loader->displayImage()) == "fit"; }));
    // Stored on the item, screen-fit quality only.
    EXPECT_EQ(kindOf(f.item(0)->highQualityImage()), "fit");
    EXPECT_FALSE(f.item(0)->highResLoaded);
}

TEST(MainImageLoader, AFullQualityFileReplacesAScreenFitPreviewInMemory)
{
    LoaderFixture f(3);
    // Gives image 0 a full-quality file, which the fake serves as "hq". The "fit" image is stored
    // with false, as less than full quality, so the loader still has a reason to look for the
    // file.
    f.files->hqFiles.insert(f.url(0));
    f.store.setHighQualityImage(tagged(f.url(0), "fit"), f.item(0), false);
    f.loader->appear();
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.loader->displayImage()) == "hq"; }));
    EXPECT_TRUE(f.item(0)->highResLoaded);
    EXPECT_EQ(kindOf(f.item(0)->highQualityImage()), "hq");
    drain();
    EXPECT_EQ(f.files->fitCalls.load(), 0) << "no screen-fit preview after the file was found";
}

// Moving to an image whose screen-fit preview is in memory while the folder's drive does not
// answer: whether a full-quality file replaces it is asked off the main thread (its name comes from
// the image's stamp), so the view moves at once, both ways, and the file follows when the drive
// answers.
TEST(MainImageLoader, MovingNeverWaitsForTheImagesDrive)
{
    LoaderFixture f(3);
    // Both images get a preview in memory and a full-quality file, so each move has something to
    // show at once and something that could later arrive for the wrong image.
    for (int i : { 0, 1 }) {
        f.store.setHighQualityImage(tagged(f.url(i), "fit"), f.item(i), false);
        f.files->hqFiles.insert(f.url(i));
    }
    f.files->stampGate.open = false;
    f.loader->appear();
    EXPECT_EQ(kindOf(f.loader->displayImage()), "fit");
    f.select(1);
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1));
    EXPECT_EQ(kindOf(f.loader->displayImage()), "fit");
    // Going back and forth with the gate closed can leave lookups for both images unanswered. Once
    // the gate opens, an answer for image 0 may come although image 1 was selected last, and it
    // must not reach the screen.
    f.select(0);
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(0));
    f.select(1);
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1));
    EXPECT_EQ(f.files->stampReadsOnMainThread.load(), 0) << "the main thread asked the image's drive";
    // settle() and not drain(): with the stamp gate closed a worker may be held, and drain() would
    // wait for it without end.
    f.settle();
    EXPECT_EQ(kindOf(f.loader->displayImage()), "fit") << "nothing may replace the image while its drive is held";

    f.files->stampGate.open = true;
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.loader->displayImage()) == "hq"; }));
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1));
    // The first "hq" need not be the last delivery, so the rest are let in before the image is
    // checked again.
    drain();
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1)) << "a late answer for an image left behind was shown";
    EXPECT_EQ(f.files->stampReadsOnMainThread.load(), 0);
    EXPECT_EQ(f.files->fitCalls.load(), 0);
}

TEST(MainImageLoader, WithoutAnyImageThePreviousStaysUntilThePreviewArrives)
{
    LoaderFixture f(3);
    f.store.setHighQualityImage(tagged(f.url(0), "large"), f.item(0), false);
    f.loader->appear();
    // Image 0 is already on screen, so holding the previews from here on concerns image 1, and the
    // old image can be seen to stay.
    f.files->fitGate.open = false;
    f.select(1); // no image in memory, no thumbnail
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(0));
    f.files->fitGate.open = true;
    ASSERT_TRUE(f.waitFor([&] { return itemOf(f.loader->displayImage()) == f.url(1); }));

    // A file that yields nothing at any stage: no older image under its name; the view is told
    // to show the broken-file look. Known broken, it shows so at once when selected again.
    f.files->broken.insert(f.url(2));
    f.select(2);
    drain();
    EXPECT_TRUE(f.loader->displayImage().isNull());
    EXPECT_TRUE(f.loader->hasFailed());
    f.select(1);
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1));
    EXPECT_FALSE(f.loader->hasFailed());
    // With the previews held again, no decode can report a second failure in time. The null image
    // and hasFailed() right after select() therefore have to come from what the loader remembered
    // of the first attempt.
    f.files->fitGate.open = false;
    f.select(2);
    EXPECT_TRUE(f.loader->displayImage().isNull());
    EXPECT_TRUE(f.loader->hasFailed());
    // Opened so that drain() can finish if a worker was held.
    f.files->fitGate.open = true;
    drain();
}

TEST(MainImageLoader, ALatePreviewOfAnImageLeftBehindIsNeitherShownNorStored)
{
    LoaderFixture f(3);
    f.files->fitGate.open = false;
    f.loader->appear();
    // The fake counts the call before it waits at its gate, so this proves that the decode of
    // image 0 is under way. Moving on earlier might drop it before it started, and there would be
    // no late result to test.
    ASSERT_TRUE(f.waitFor([&] { return f.files->fitCalls.load() == 1; }));
    f.item(1)->setThumbnail(tagged(f.url(1), "thumb"));
    f.select(1);
    f.files->fitGate.open = true;
    // Image 1 starts on its thumbnail, so "fit" marks the arrival of a preview; the check of
    // itemOf() below tells whose it is.
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.loader->displayImage()) == "fit"; }));
    drain();
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1));
    EXPECT_TRUE(f.item(0)->highQualityImage().isNull()) << "late preview stored";
}

TEST(MainImageLoader, APreviewDecodedBeforeARotationIsDropped)
{
    LoaderFixture f(2);
    f.files->fitGate.open = false;
    f.loader->appear();
    ASSERT_TRUE(f.waitFor([&] { return f.files->fitCalls.load() == 1; }));
    // The decode began before the turn, so its result no longer matches the item. If it were
    // stored, the item would hold a preview turned the wrong way.
    f.item(0)->setRotation(90);
    f.files->fitGate.open = true;
    drain();
    EXPECT_TRUE(f.item(0)->highQualityImage().isNull());
    // The rotation signal loads again, turned.
    f.loader->rotationChanged();
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.loader->displayImage()) == "fit"; }));
    // The fake notes the rotation it decoded with in the image's text, which tells the new preview
    // from the dropped one.
    EXPECT_EQ(f.loader->displayImage().text("rotation"), "90");
}

// A quick run through 20 images, with decodes finishing in random order: every image put on
// screen belongs to the image selected at that moment, and the run ends on the last one.
TEST(MainImageLoader, AFastRunNeverShowsAStaleImage)
{
    LoaderFixture f(20);
    f.settings.setHighResPreview(true);
    f.files->maxDelayMs = 15;
    // Thumbnails go to images 0, 3, ... 18 and full-quality files to 1, 5, 9, 13 and 17. Image 9
    // has both and nine images have neither, so the run mixes moves that can show something at
    // once with moves that have to wait.
    for (int i = 0; i < 20; i += 3)
        f.item(i)->setThumbnail(tagged(f.url(i), "thumb"));
    for (int i = 1; i < 20; i += 4)
        f.files->hqFiles.insert(f.url(i));

    int changes = 0;
    int stale = 0;
    // The lambda runs inside each emission and compares the image with the selection of that very
    // moment. A check after the run would miss an image that was wrong for a short time.
    QObject::connect(f.loader.get(), &MainImageLoader::displayImageChanged, [&] {
        ++changes;
        const ImageItemPtr selected = f.store.selectedItem();
        if (!selected || itemOf(f.loader->displayImage()) != selected->url
            || f.loader->displayItemID() != selected->id)
            ++stale;
    });
    f.loader->appear();
    // Later rounds meet images that earlier ones may have left in memory, so the same moves can
    // take other paths through the loader. Each round goes forward one by one, back from 19 to 1
    // in twos, then jumps to 19.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) {
            f.select(i);
            // Some steps wait out the prefetch and the dwell, some let deliveries in.
            if (i % 5 == 2)
                f.scheduler->advanceMs(400);
            f.settle(i % 3 == 0 ? 8 : 1);
        }
        for (int i = 19; i >= 0; i -= 2) {
            f.select(i);
            f.settle(2);
        }
        f.select(19);
    }
    f.scheduler->advanceMs(400);
    drain();
    EXPECT_EQ(stale, 0) << "of " << changes << " images put on screen";
    // Guards against an empty pass: with hardly any changes, zero stale images would prove little.
    EXPECT_GT(changes, 20);
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(19));
}

TEST(MainImageLoader, SpeculativeDecodeAfterTheDwellOnly)
{
    LoaderFixture f(3);
    f.settings.setHighResPreview(true);
    f.store.setHighQualityImage(tagged(f.url(0), "fit"), f.item(0), false);
    f.loader->appear();
    // 349 ms and then 1 more pin the dwell at 350 ms. The drain in between gives a decode started
    // too early the time to be counted.
    f.scheduler->advanceMs(349);
    drain();
    EXPECT_EQ(f.files->highResCalls.load(), 0);
    f.scheduler->advanceMs(1);
    ASSERT_TRUE(f.waitFor([&] { return f.files->highResCalls.load() == 1; }));
    drain();
    // Into the cache only: nothing on screen changes, no badge.
    EXPECT_FALSE(f.loader->isLoadingHighRes());
    EXPECT_EQ(kindOf(f.loader->displayImage()), "fit");
    EXPECT_EQ(kindOf(f.item(0)->highQualityImage()), "full");
    EXPECT_TRUE(f.item(0)->highResLoaded);

    // With the setting off the dwell starts nothing.
    f.settings.setHighResPreview(false);
    f.select(1);
    // Well past the dwell, yet the count has to stay at the 1 that came from image 0.
    f.scheduler->advanceMs(1000);
    drain();
    EXPECT_EQ(f.files->highResCalls.load(), 1);
}

TEST(MainImageLoader, LeavingFitTakesOverARunningSpeculativeDecode)
{
    LoaderFixture f(2);
    f.settings.setHighResPreview(true);
    f.store.setHighQualityImage(tagged(f.url(0), "fit"), f.item(0), false);
    // Holds the speculative decode on its worker, so it is still running when the view leaves fit.
    f.files->highResGate.open = false;
    f.loader->appear();
    f.scheduler->advanceMs(350);
    ASSERT_TRUE(f.loader->isHighResRunning());
    EXPECT_TRUE(f.loader->isHighResSpeculative());
    EXPECT_FALSE(f.loader->isLoadingHighRes());

    // The running decode changes its role and is not started anew: it stops being speculative, the
    // badge appears, and its result goes to the screen, whereas a speculative result is just kept
    // on the item.
    f.loader->fitModeChanged(false);
    EXPECT_TRUE(f.loader->isLoadingHighRes()) << "busy badge";
    EXPECT_FALSE(f.loader->isHighResSpeculative());
    f.files->highResGate.open = true;
    ASSERT_TRUE(f.waitFor([&] { return kindOf(f.loader->displayImage()) == "full"; }));
    EXPECT_FALSE(f.loader->isLoadingHighRes());
    EXPECT_EQ(f.loader->highResDecodeCount(), 1) << "no second decode";
}

TEST(MainImageLoader, LeavingFitDecodesOnlyWhenAskedTo)
{
    // decodes is true where the setting or the host's request is on. Time is not advanced in this
    // test, so the dwell cannot fire and a full decode has to come from leaving fit.
    struct Row {
        const char* name;
        bool setting;
        bool force;
        bool decodes;
    };
    for (const Row& row : { Row { "setting off, not forced: the preview is magnified", false, false, false },
                            Row { "setting on", true, false, true }, Row { "forced by the host", false, true, true } }) {
        SCOPED_TRACE(row.name);
        LoaderFixture f(2);
        f.settings.setHighResPreview(row.setting);
        f.store.setHighQualityImage(tagged(f.url(0), "fit"), f.item(0), false);
        f.loader->appear();
        f.forceHighRes = row.force;
        f.loader->fitModeChanged(false);
        drain();
        EXPECT_EQ(f.files->highResCalls.load(), row.decodes ? 1 : 0);
        EXPECT_EQ(kindOf(f.loader->displayImage()), row.decodes ? "full" : "fit");
        // Back to fit clears the host's request.
        f.loader->fitModeChanged(true);
        EXPECT_FALSE(f.forceHighRes);
    }
}

// Two images are in play: the "full" one in memory stays on screen, while the "hq" file goes out
// through sharperImageAvailable. Neither needs a full decode, although the host asked for full
// quality.
TEST(MainImageLoader, AFullImageInMemoryIsShownAtOnceAndSharpensTheFaces)
{
    LoaderFixture f(2);
    f.files->hqFiles.insert(f.url(0));
    f.store.setHighQualityImage(tagged(f.url(0), "full"), f.item(0), true);
    int sharper = 0;
    QObject::connect(f.loader.get(), &MainImageLoader::sharperImageAvailable,
                     [&](const QImage& image, const QString& url, const ThumbnailLoader::CacheRequest&) {
                         EXPECT_EQ(url, f.url(0));
                         EXPECT_EQ(kindOf(image), "hq");
                         ++sharper;
                     });
    f.loader->appear();
    f.forceHighRes = true;
    f.loader->fitModeChanged(false);
    EXPECT_EQ(kindOf(f.loader->displayImage()), "full");
    EXPECT_FALSE(f.loader->isLoadingHighRes());
    drain();
    EXPECT_EQ(sharper, 1);
    EXPECT_EQ(f.files->highResCalls.load(), 0);
}

TEST(MainImageLoader, AnExplicitDecodeOfAnImageLeftBehindIsDropped)
{
    LoaderFixture f(2);
    f.item(0)->setThumbnail(tagged(f.url(0), "thumb"));
    f.item(1)->setThumbnail(tagged(f.url(1), "thumb"));
    // The explicit decode is still held when the selection changes. Opening the gate afterwards
    // lets it end late, when its image is no longer selected.
    f.files->highResGate.open = false;
    f.loader->appear();
    f.forceHighRes = true;
    f.loader->fitModeChanged(false);
    ASSERT_TRUE(f.loader->isLoadingHighRes());
    f.select(1);
    EXPECT_FALSE(f.loader->isLoadingHighRes()) << "a selection change clears the badge";
    EXPECT_FALSE(f.forceHighRes);
    f.files->highResGate.open = true;
    drain();
    EXPECT_EQ(itemOf(f.loader->displayImage()), f.url(1));
    // The late result is not kept on the item either; storing it as full quality would have set
    // this flag.
    EXPECT_FALSE(f.item(0)->highResLoaded);
}

TEST(MainImageLoader, MemoryPressurePausesTheDwellAndThePrefetchForAMinute)
{
    // The two values sit on either side of the limit: 59 s after the pressure the work is still
    // paused, at 60 s it runs again.
    for (const int secondsAgo : { 59, 60 }) {
        SCOPED_TRACE(secondsAgo);
        LoaderFixture f(3);
        f.settings.setHighResPreview(true);
        f.store.lastMemoryPressure = f.clock->now();
        f.clock->advanceSeconds(secondsAgo);
        f.store.setHighQualityImage(tagged(f.url(0), "fit"), f.item(0), false);
        f.loader->appear();
        // 400 ms passes both waits, the 120 ms of the prefetch and the 350 ms of the dwell.
        f.scheduler->advanceMs(400);
        drain();
        const bool paused = secondsAgo < 60;
        EXPECT_EQ(f.files->highResCalls.load(), paused ? 0 : 1);
        // One decode when not paused, because image 0 is the first and has just a successor.
        EXPECT_EQ(f.loader->prefetchDecodeCount(), paused ? 0 : 1);
    }
}

TEST(MainImageLoader, PrefetchesTheDisplayedNeighbours)
{
    struct Row {
        const char* name;
        int count;
        int selected;
        std::function<void(LoaderFixture&)> setup;
        QList<int> expected;  // neighbours holding a screen-fit preview afterwards
        int decodes = -1;     // prefetch decodes; -1: one per expected neighbour
    };
    const std::vector<Row> rows {
        { "middle: next, then previous", 5, 2, {}, { 3, 1 } },
        { "first: only its successor", 5, 0, {}, { 1 } },
        { "last: only its predecessor", 5, 4, {}, { 3 } },
        { "single image: nothing", 1, 0, {}, {} },
        { "neighbours already held: nothing", 5, 2,
          [](LoaderFixture& f) {
              f.store.setHighQualityImage(tagged(f.url(1), "fit"), f.item(1), false);
              f.store.setHighQualityImage(tagged(f.url(3), "fit"), f.item(3), false);
          },
          { 1, 3 }, 0 },
        { "filtered out of the display: nothing", 5, 2,
          [](LoaderFixture& f) {
              f.item(0)->setIsTagged(true);
              f.item(4)->setIsTagged(true);
              f.store.setFilterTagged(true);
              f.store.setSelectedIndex(2);
          },
          {} },
        { "neighbours in display order skip hidden images", 5, 2,
          [](LoaderFixture& f) {
              // Images 0, 2 and 4 stay visible, so the neighbours of 2 are 4 and 0, not 3 and 1.
              for (int i : { 0, 2, 4 })
                  f.item(i)->setIsTagged(true);
              f.store.setFilterTagged(true);
              f.store.setSelectedIndex(2);
          },
          { 4, 0 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoaderFixture f(row.count);
        f.select(row.selected);
        if (row.setup)
            row.setup(f);
        // Stored after setup(), which may touch the selection. With its own preview in memory the
        // selected image needs no decode, so the previews found on other images come from the
        // prefetch or from setup().
        f.store.setHighQualityImage(tagged(f.url(f.store.selectedIndex()), "fit"), f.store.selectedItem(), false);
        f.loader->appear();
        // The wait is tested from both sides: nothing at 119 ms, the prefetch at 120 ms.
        f.scheduler->advanceMs(119);
        drain();
        EXPECT_EQ(f.loader->prefetchDecodeCount(), 0) << "before 0.12 s";
        f.scheduler->advanceMs(1);
        drain();
        QList<int> filled;
        // Skips the selected image, whose "fit" the test put there itself. The loop collects in
        // rising index order, so the expected list is sorted before the comparison, and the order
        // in which the neighbours were decoded is not checked.
        for (int i = 0; i < row.count; ++i)
            if (i != f.store.selectedIndex() && kindOf(f.item(i)->highQualityImage()) == "fit")
                filled << i;
        QList<int> expected = row.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filled, expected);
        // A row without its own number falls back to one decode per expected neighbour. The row
        // with neighbours already held sets 0, since its two previews were there before.
        EXPECT_EQ(f.loader->prefetchDecodeCount(), row.decodes >= 0 ? row.decodes : int(row.expected.size()));
    }
}

TEST(MainImageLoader, NothingRunsWhileOffScreen)
{
    LoaderFixture f(3);
    // appear() has not been called yet, so a selection and a full second of timers must leave both
    // the screen and the decoders alone.
    f.select(1);
    f.scheduler->advanceMs(1000);
    drain();
    EXPECT_TRUE(f.loader->displayImage().isNull());
    EXPECT_EQ(f.files->fitCalls.load(), 0);
    f.loader->appear();
    ASSERT_TRUE(f.waitFor([&] { return itemOf(f.loader->displayImage()) == f.url(1); }));
    f.files->fitGate.open = false;
    // Time has not advanced since appear(), so timers it started would still be pending here, and
    // disappear() has to cancel them for the count to reach 0.
    f.loader->disappear();
    EXPECT_EQ(f.scheduler->pendingCount(), 0);
}
