// The quick preview over a grid of real JPEG files, with decoders whose answers the test hands
// out one by one, a face analyser that does the same, and timers and a clock that move only when
// told: stale results dropped, the placeholder, the full-quality path, the hold and the pinch,
// clicks per double-click action read back from the sidecar by exiftool, and the tag that a
// closing folder must still write. Then the zoom key in the real main window.
#include "ContentTestSupport.h"
#include "../library/LoadTestHelpers.h"
#include "../library/MarksTestSupport.h"

#include "files/DecodeLimiter.h"
#include "files/ThumbnailLoader.h"
#include "platform/Clock.h"
#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/grid/GridView.h"
#include "ui/grid/QuickPreviewOverlay.h"
#include "ui/kit/UnavailableThumbnail.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QPromise>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <gtest/gtest.h>

namespace {

QImage picture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Decoders that answer when the test says so.
struct FakeDecodes {
    struct Call {
        QString url;
        int rotation = 0;
        std::optional<ThumbnailLoader::CacheRequest> cache;
        QuickPreviewOverlay::Cancelled cancelled;
        std::shared_ptr<QPromise<QImage>> promise;
    };
    std::deque<Call> previews;
    std::deque<Call> highRes;
    std::deque<Call> storedLoads;
    bool stored = false; // whether a full-quality file is in the cache
    // Answers in place of `stored` when set; it runs where the overlay asks (it may block there).
    std::function<bool()> storedLook;

    static std::shared_ptr<QPromise<QImage>> pending()
    {
        auto promise = std::make_shared<QPromise<QImage>>();
        promise->start();
        return promise;
    }
    QuickPreviewOverlay::Decoders decoders()
    {
        QuickPreviewOverlay::Decoders d;
        d.preview = [this](const QString& url, int, int rotation, const std::optional<ThumbnailLoader::CacheRequest>& cache) {
            previews.push_back({ url, rotation, cache, {}, pending() });
            return previews.back().promise->future();
        };
        d.highRes = [this](const QString& url, const std::optional<ThumbnailLoader::CacheRequest>& cache,
                           QuickPreviewOverlay::Cancelled cancelled) {
            highRes.push_back({ url, 0, cache, cancelled, pending() });
            return highRes.back().promise->future();
        };
        d.loadHQ = [this](const ThumbnailLoader::CacheRequest& cache, const QString& url) {
            storedLoads.push_back({ url, cache.rotation, cache, {}, pending() });
            return storedLoads.back().promise->future();
        };
        d.containsHQ = [this](const ThumbnailLoader::CacheRequest&, const QString&) { return storedLook ? storedLook() : stored; };
        d.maxPixelSize = [] { return 2048; };
        return d;
    }
    static void answer(Call& call, const QImage& image)
    {
        call.promise->addResult(image);
        call.promise->finish();
        QApplication::processEvents();
        QApplication::processEvents();
    }
};

// A face analyser that never answers unless told, counting its requests.
struct FakeFaces {
    struct Call {
        QString url;
        std::shared_ptr<QPromise<QList<FaceResult>>> promise;
    };
    std::deque<Call> calls;
    QThreadPool pool;
    std::atomic<int> sharper { 0 };
    FaceAnalysisState::Service service()
    {
        FaceAnalysisState::Service s;
        s.analyze = [this](const QString& url, const std::optional<ThumbnailLoader::CacheRequest>&, FaceAnalyzer::Priority,
                           FaceAnalysisState::Cancelled) {
            auto promise = std::make_shared<QPromise<QList<FaceResult>>>();
            promise->start();
            calls.push_back({ url, promise });
            return promise->future();
        };
        s.generateCropsIfMissing = [this](const QImage&, const QString&, const ThumbnailLoader::CacheRequest&) {
            ++sharper;
            return false;
        };
        s.generationPool = &pool;
        return s;
    }
    ~FakeFaces()
    {
        for (Call& call : calls)
            if (!call.promise->future().isFinished())
                call.promise->finish();
        pool.waitForDone();
    }
};

QStringList names(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("img%1.jpg").arg(i);
    return list;
}

struct Preview : vtest::MarksFolder, TemporarySettings {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DecodeLimiter limiter { 1 };
    // The grid's own thumbnails never arrive: each test sets the ones it wants.
    ThumbnailLoader loader { limiter,
        [](const QString&, int, const std::optional<ThumbnailLoader::CacheRequest>&, const std::atomic<bool>&) {
            return ThumbnailResult::failed();
        },
        0 };
    FakeDecodes decodes;
    FakeFaces faces;
    double pinch = 1.0;
    bool force = false;
    bool showFaces = false;
    static constexpr int kInterval = 400;
    std::unique_ptr<GridView> grid;
    QuickPreviewOverlay* overlay = nullptr;

    explicit Preview(int count = 3)
        : MarksFolder(names(count))
    {
        Clock::setShared(clock);
        select(0);
        grid = std::make_unique<GridView>(GridView::Environment { store, settings, nullptr, &loader, scheduler, {} });
        grid->setScrollAnimated(false);
        grid->resize(1000, 700);
        overlay = new QuickPreviewOverlay(
            QuickPreviewOverlay::Environment { store, settings,
                                               { [this] { return pinch; }, [this] { return force; },
                                                 [this] { return showFaces; } },
                                               decodes.decoders(), scheduler, clock, faces.service(),
                                               [] { return kInterval; } },
            *grid);
        grid->show();
        QApplication::processEvents();
    }
    ~Preview()
    {
        grid.reset();
        Clock::setShared(nullptr);
    }
    void open()
    {
        grid->setQuickPreview(true);
        QApplication::processEvents();
    }
    void advance(qint64 ms)
    {
        clock->advanceMs(ms);
        scheduler->advanceMs(ms);
    }
    // A press on the picture held for ms, then released.
    void press(qint64 ms, QPointF drag = {})
    {
        overlay->pressChanged({});
        advance(ms);
        overlay->pressChanged(drag);
        overlay->pressReleased();
    }
    QStringList exiftool(int i, const QStringList& tags) const { return exiftoolAt(sidecar(i), tags); }
    static QStringList exiftoolAt(const QString& sidecarPath, const QStringList& tags)
    {
        QStringList args { "-s3", "-n" };
        for (const QString& tag : tags)
            args << "-XMP-" + tag;
        args << sidecarPath;
        const vtest::ToolResult r = vtest::runTool("exiftool", args);
        return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    }
};

} // namespace

TEST(QuickPreview, NeverShowsThePreviousImageAfterTheSelectionMoves)
{
    Preview p;
    p.open();
    ASSERT_TRUE(p.overlay->isOpen());
    ASSERT_EQ(p.decodes.previews.size(), 1u);
    EXPECT_EQ(p.decodes.previews[0].url, p.item(0)->url);

    p.store.setSelectedIndex(1);
    ASSERT_EQ(p.decodes.previews.size(), 2u);
    EXPECT_EQ(p.overlay->item(), p.item(1));
    // The first image's answer comes late, before and after the second's: it is never drawn.
    FakeDecodes::answer(p.decodes.previews[0], picture(30, 20, Qt::red));
    EXPECT_TRUE(p.overlay->shownImage().isNull());
    EXPECT_FALSE(p.overlay->previewFailed());
    const QImage second = picture(20, 30, Qt::blue);
    FakeDecodes::answer(p.decodes.previews[1], second);
    EXPECT_EQ(p.overlay->shownImage(), second);

    // Back and forth: the older of two loads of the same image is dropped too.
    p.store.setSelectedIndex(2);
    p.store.setSelectedIndex(1);
    ASSERT_EQ(p.decodes.previews.size(), 4u);
    FakeDecodes::answer(p.decodes.previews[2], picture(30, 20, Qt::green));
    EXPECT_TRUE(p.overlay->shownImage().isNull());
}

TEST(QuickPreview, ARotationReloadsAndDropsThePendingResult)
{
    Preview p;
    p.open();
    ASSERT_EQ(p.decodes.previews.size(), 1u);
    FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
    // Held magnified when the image is turned: the reload ends the magnification.
    p.overlay->pressChanged({});
    p.advance(250);
    ASSERT_TRUE(p.overlay->isZoomed());
    p.store.rotateImage(90, p.item(0));
    ASSERT_EQ(p.decodes.previews.size(), 2u);
    EXPECT_EQ(p.decodes.previews[1].rotation, 90);
    EXPECT_FALSE(p.overlay->isZoomed());
    p.overlay->pressReleased();

    p.store.rotateImage(90, p.item(0));
    ASSERT_EQ(p.decodes.previews.size(), 3u);
    const QImage stale = picture(200, 300, Qt::green); // the 90° picture, stale now
    FakeDecodes::answer(p.decodes.previews[1], stale);
    EXPECT_NE(p.overlay->shownImage(), stale);
    const QImage turned = picture(300, 200, Qt::blue);
    FakeDecodes::answer(p.decodes.previews[2], turned);
    EXPECT_EQ(p.overlay->shownImage(), turned);
}

TEST(QuickPreview, ThePlaceholderShowsOnlyWithoutAGridThumbnail)
{
    for (const bool withThumbnail : { false, true }) {
        SCOPED_TRACE(withThumbnail ? "with a grid thumbnail" : "without one");
        Preview p;
        const QImage thumbnail = picture(48, 32, Qt::yellow);
        if (withThumbnail)
            p.store.setThumbnail(thumbnail, p.item(0), 48);
        p.open();
        // The grid thumbnail is drawn at once.
        EXPECT_EQ(p.overlay->shownImage().isNull(), !withThumbnail);
        ASSERT_EQ(p.decodes.previews.size(), 1u);
        FakeDecodes::answer(p.decodes.previews[0], QImage()); // the file yields nothing
        EXPECT_EQ(p.overlay->previewFailed(), !withThumbnail);
        auto* placeholder = p.overlay->findChild<UnavailableThumbnail*>();
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->isVisible(), !withThumbnail);
        if (withThumbnail)
            EXPECT_EQ(p.overlay->shownImage(), thumbnail);
        else
            EXPECT_EQ(placeholder->text(), UnavailableThumbnail::message(false));
    }
}

TEST(QuickPreview, FullQualityWhenWantedOrStoredElseThePreview)
{
    struct Case {
        const char* what;
        bool setting, forced, stored;
        bool highResFirst;
    };
    const Case cases[] = {
        { "nothing asks for it", false, false, false, false },
        { "the setting", true, false, false, true },
        { "the forced request", false, true, false, true },
        { "a stored file", false, false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Preview p;
        p.store.previewScope = PreviewCache::Scope { QStringLiteral("folder-key") };
        p.settings.setHighResPreview(c.setting);
        p.force = c.forced;
        p.decodes.stored = c.stored;
        p.open();
        // Whether a file is stored is asked off the main thread.
        ASSERT_TRUE(vtest::waitUntil([&] { return p.decodes.highRes.size() + p.decodes.previews.size() > 0; }));
        ASSERT_EQ(p.decodes.highRes.size(), c.highResFirst ? 1u : 0u);
        ASSERT_EQ(p.decodes.previews.size(), c.highResFirst ? 0u : 1u);
        if (!c.highResFirst)
            continue;
        EXPECT_TRUE(p.overlay->isLoadingHighRes());
        // A failed full-quality decode falls back to the preview.
        FakeDecodes::answer(p.decodes.highRes[0], QImage());
        EXPECT_FALSE(p.overlay->isLoadingHighRes());
        ASSERT_EQ(p.decodes.previews.size(), 1u);
    }

    // A decoded one is drawn, kept by the library as the full decode, and makes sharper crops.
    Preview p;
    p.store.previewScope = PreviewCache::Scope { QStringLiteral("folder-key") };
    p.settings.setHighResPreview(true);
    p.open();
    ASSERT_EQ(p.decodes.highRes.size(), 1u);
    const QImage full = picture(600, 400, Qt::darkRed);
    FakeDecodes::answer(p.decodes.highRes[0], full);
    EXPECT_EQ(p.overlay->highResImage(), full);
    EXPECT_EQ(p.overlay->previewImage(), full);
    EXPECT_TRUE(p.item(0)->highResLoaded);
    EXPECT_EQ(p.item(0)->highQualityImage(), full);
    EXPECT_TRUE(vtest::waitUntil([&] { return p.faces.sharper.load() == 1; }));

    // Opened again, the image in memory serves without a decode; the stored file sharpens the crops.
    p.grid->setQuickPreview(false);
    p.open();
    EXPECT_EQ(p.decodes.highRes.size(), 1u);
    EXPECT_EQ(p.overlay->highResImage(), full);
    ASSERT_EQ(p.decodes.storedLoads.size(), 1u);
    FakeDecodes::answer(p.decodes.storedLoads[0], full);
    EXPECT_TRUE(vtest::waitUntil([&] { return p.faces.sharper.load() == 2; }));
}

// Whether a full-quality file is stored is asked on the lane of the image's drive (its stamp is
// read there): while that drive does not answer, the preview opens at once on the grid's
// thumbnail, and the full-quality image is asked for once it answers; an answer for an image
// left meanwhile is dropped.
TEST(QuickPreview, TheStoredFileIsLookedForOffTheMainThread)
{
    struct Held {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        std::atomic<bool> heldTooLong { false };
    };
    for (const bool moved : { false, true }) {
        SCOPED_TRACE(moved ? "moved on before the drive answered" : "left to wait");
        Preview p;
        p.store.previewScope = PreviewCache::Scope { QStringLiteral("folder-key") };
        const QImage thumbnail = picture(48, 32, Qt::yellow);
        p.store.setThumbnail(thumbnail, p.item(0), 48);
        auto held = std::make_shared<Held>();
        auto looks = std::make_shared<std::atomic<int>>(0);
        p.decodes.storedLook = [held, looks] {
            std::unique_lock lock(held->mutex);
            if (++*looks == 1 && !held->released.wait_for(lock, std::chrono::seconds(20), [&] { return held->open; }))
                held->heldTooLong = true;
            return true;
        };
        p.open();
        EXPECT_FALSE(held->heldTooLong) << "the stored file was looked for on the main thread";
        ASSERT_TRUE(p.overlay->isOpen());
        EXPECT_EQ(p.overlay->shownImage(), thumbnail);
        EXPECT_TRUE(p.decodes.highRes.empty());
        EXPECT_TRUE(p.decodes.previews.empty());
        if (moved)
            p.store.setSelectedIndex(1); // its look waits behind the held one, on the same drive
        {
            std::lock_guard lock(held->mutex);
            held->open = true;
        }
        held->released.notify_all();
        ASSERT_TRUE(vtest::waitUntil([&] { return !p.decodes.highRes.empty(); }));
        ASSERT_TRUE(vtest::waitUntil([&] { return looks->load() == (moved ? 2 : 1); }));
        QApplication::processEvents();
        ASSERT_EQ(p.decodes.highRes.size(), 1u);
        EXPECT_EQ(p.decodes.highRes[0].url, p.item(moved ? 1 : 0)->url);
    }
}

TEST(QuickPreview, TheHoldMagnifiesAfterAQuarterSecond)
{
    Preview p;
    p.open();
    FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));

    // Released after 0.24 s: a click (it tags), never magnified.
    p.overlay->pressChanged({});
    p.advance(240);
    EXPECT_FALSE(p.overlay->isZoomed());
    p.overlay->pressReleased();
    EXPECT_TRUE(p.item(0)->isTagged());

    // Held 0.25 s on an untagged image: doubled around the centre, the drag pans within the
    // limits, and the release goes back to the fit without a click.
    p.store.setSelectedIndex(1);
    FakeDecodes::answer(p.decodes.previews[1], picture(300, 200, Qt::blue));
    const QRectF fitted = p.overlay->layout().pictureRect;
    p.overlay->pressChanged({});
    p.advance(250);
    ASSERT_TRUE(p.overlay->isZoomed());
    EXPECT_EQ(p.overlay->layout().pictureRect.size(), fitted.size() * 2);
    EXPECT_EQ(p.overlay->layout().pictureRect.center(), fitted.center());
    p.overlay->pressChanged({ 5000, 0 });
    EXPECT_EQ(p.overlay->panOffset(), QPointF(5000, 0));
    EXPECT_EQ(p.overlay->layout().shownOffset.x(), p.overlay->layout().panLimit.width());
    EXPECT_EQ(p.overlay->cursorAt(p.overlay->layout().pictureRect.center()), Qt::ClosedHandCursor);
    p.overlay->pressReleased();
    EXPECT_FALSE(p.overlay->isZoomed());
    EXPECT_EQ(p.overlay->panOffset(), QPointF());
    EXPECT_FALSE(p.item(1)->isTagged());
    EXPECT_EQ(p.overlay->cursorAt(fitted.center()), Qt::OpenHandCursor);
    EXPECT_EQ(p.overlay->cursorAt(QPointF(2, 2)), Qt::ArrowCursor);
}

// Held at 2x a white picture fills the overlay: the name and the hint at its foot stay readable
// on their dark plate instead of thin white text on white.
TEST(QuickPreview, TheCaptionsStayReadableOverTheMagnifiedPicture)
{
    Preview p;
    p.open();
    FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::white));
    p.overlay->pressChanged({});
    p.advance(250);
    ASSERT_TRUE(p.overlay->isZoomed());
    const QuickPreviewOverlay::Captions captions = p.overlay->captions();
    ASSERT_TRUE(p.overlay->layout().pictureRect.contains(captions.geometry.plate));
    EXPECT_EQ(captions.name, p.item(0)->filename);

    const QImage shot = p.overlay->grab().toImage();
    const auto lightness = [&](QPointF at) { return shot.pixelColor(at.toPoint()).lightness(); };
    const auto brightest = [&](const QRectF& area) {
        int most = 0;
        const QRect r = area.toAlignedRect().intersected(shot.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                most = std::max(most, shot.pixelColor(x, y).lightness());
        return most;
    };
    const QRectF plate = captions.geometry.plate;
    EXPECT_GT(lightness(p.overlay->rect().center()), 200); // the picture itself is light
    const int backing = lightness(QPointF(plate.left() + 4, plate.center().y()));
    EXPECT_LT(backing, 100);
    // Both texts stand out from their backing.
    EXPECT_GT(brightest(captions.geometry.infoRow), backing + 100);
    EXPECT_GT(brightest(captions.geometry.hint), backing + 50);
    p.overlay->pressReleased();
}

TEST(QuickPreview, APinchAboveOnePointZeroFivePansWithoutTheHold)
{
    struct Case {
        double pinch;
        bool pansAtOnce;
    };
    for (const Case c : { Case { 1.05, false }, Case { 1.06, true } }) {
        SCOPED_TRACE(c.pinch);
        Preview p;
        p.settings.setGridDoubleClickAction(GridDoubleClickAction::doNothing);
        p.open();
        FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
        p.pinch = c.pinch;
        p.overlay->pressChanged({});
        p.overlay->pressChanged({ 0, 40 });
        EXPECT_EQ(p.overlay->panOffset(), c.pansAtOnce ? QPointF(0, 40) : QPointF());
        p.advance(300);
        p.overlay->pressReleased();
        // Above the threshold the pan stays after the release and the next drag goes on from it.
        EXPECT_EQ(p.overlay->baseOffset(), c.pansAtOnce ? QPointF(0, 40) : QPointF());
        EXPECT_FALSE(p.overlay->isZoomed());
    }
}

TEST(QuickPreview, ClicksPerDoubleClickActionReachTheSidecar)
{
    {
        SCOPED_TRACE("the preview action: a click tags at once and writes after the interval");
        Preview p;
        p.settings.setGridDoubleClickAction(GridDoubleClickAction::preview);
        p.open();
        FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
        p.press(10);
        EXPECT_TRUE(p.item(0)->isTagged());
        p.settle();
        EXPECT_FALSE(QFileInfo::exists(p.sidecar(0)));
        p.advance(Preview::kInterval);
        p.settle();
        EXPECT_EQ(p.exiftool(0, { "xmpDM:Pick" }), QStringList({ "1" }));
        // A second click later than the interval: still tagged, still open.
        p.press(10);
        EXPECT_TRUE(p.overlay->isOpen());
        EXPECT_TRUE(p.item(0)->isTagged());
    }
    {
        SCOPED_TRACE("the preview action: a double click leaves no tag and closes");
        Preview p;
        p.settings.setGridDoubleClickAction(GridDoubleClickAction::preview);
        p.store.toggleReject(p.item(0));
        p.settle();
        p.open();
        FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
        p.press(10);
        p.advance(100);
        p.press(10);
        EXPECT_FALSE(p.overlay->isOpen());
        EXPECT_FALSE(p.item(0)->isTagged());
        EXPECT_TRUE(p.item(0)->isRejected());
        p.advance(Preview::kInterval);
        p.settle();
        EXPECT_EQ(p.exiftool(0, { "xmpDM:Pick" }), QStringList({ "-1" }));
    }
    {
        SCOPED_TRACE("another action: a click tags, a right click untags");
        Preview p;
        p.settings.setGridDoubleClickAction(GridDoubleClickAction::develop);
        p.open();
        FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
        p.overlay->rightClicked(); // untagged: nothing
        p.settle();
        EXPECT_FALSE(QFileInfo::exists(p.sidecar(0)));
        p.press(10);
        p.settle();
        EXPECT_EQ(p.exiftool(0, { "xmpDM:Pick" }), QStringList({ "1" }));
        const int undo = int(p.store.undoStack.size());
        p.press(10); // already tagged: nothing
        EXPECT_EQ(p.store.undoStack.size(), undo);
        p.overlay->rightClicked();
        p.settle();
        EXPECT_EQ(p.exiftool(0, { "xmpDM:Pick" }), QStringList()); // no pick: untagged
        EXPECT_TRUE(p.overlay->isOpen());
    }
}

TEST(QuickPreview, RealClicksOnThePictureAndOnTheBackdrop)
{
    Preview p;
    p.settings.setGridDoubleClickAction(GridDoubleClickAction::doNothing);
    p.open();
    FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
    const QPoint centre = p.overlay->layout().pictureRect.center().toPoint();
    QTest::mouseClick(p.overlay, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(p.item(0)->isTagged());
    QTest::mouseClick(p.overlay, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_FALSE(p.item(0)->isTagged());
    EXPECT_TRUE(p.grid->quickPreview());
    QTest::mouseClick(p.overlay, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(p.grid->quickPreview());
    EXPECT_FALSE(p.overlay->isVisible());
}

TEST(QuickPreview, AClickFollowedByClosingTheFolderStillWritesTheTag)
{
    for (const bool reload : { false, true }) {
        SCOPED_TRACE(reload ? "another folder loads" : "the folder closes");
        Preview p;
        p.settings.setGridDoubleClickAction(GridDoubleClickAction::preview);
        p.open();
        FakeDecodes::answer(p.decodes.previews[0], picture(300, 200, Qt::red));
        p.press(10);
        ASSERT_TRUE(p.overlay->hasPendingTag());
        const QString folder = p.MarksFolder::dir.path();
        const QString sidecar = p.sidecar(0);
        QTemporaryDir other;
        if (reload)
            p.store.loadFolder(other.path());
        else
            p.store.closeFolder();
        EXPECT_FALSE(p.overlay->hasPendingTag());
        p.settle();
        EXPECT_EQ(Preview::exiftoolAt(sidecar, { "xmpDM:Pick" }), QStringList({ "1" }));
        // Written into the folder's own metadata cache, before the folder changed.
        const auto record = MetadataCache::load(folder).value(QStringLiteral("img0.jpg"));
        EXPECT_TRUE(record.isTagged);
        loadtest::waitForLoad(p.store);
    }
}

TEST(QuickPreview, TheGridsPendingTagIsWrittenWhenTheFolderCloses)
{
    Preview p;
    p.settings.setIsQuickTagMode(true);
    p.grid->cellTap(1);
    ASSERT_TRUE(p.grid->hasPendingQuickTag(p.item(1)->id));
    const QString folder = p.MarksFolder::dir.path();
    const QString sidecar = p.sidecar(1);
    p.store.closeFolder();
    p.settle();
    EXPECT_EQ(Preview::exiftoolAt(sidecar, { "xmpDM:Pick" }), QStringList({ "1" }));
    EXPECT_TRUE(MetadataCache::load(folder).value(QStringLiteral("img1.jpg")).isTagged);
}

TEST(QuickPreview, ItsOwnFaceStripWhileTheGridsIsHidden)
{
    Preview p;
    p.open();
    EXPECT_TRUE(p.faces.calls.empty()); // the grid's strip is on
    EXPECT_FALSE(p.overlay->isFaceStripShown());
    p.grid->setQuickPreview(false);

    p.showFaces = true;
    p.open();
    ASSERT_EQ(p.faces.calls.size(), 1u);
    EXPECT_EQ(p.faces.calls[0].url, p.item(0)->url);
    EXPECT_TRUE(p.overlay->isFaceStripShown()); // while faces are looked for
    p.faces.calls[0].promise->addResult(QList<FaceResult>());
    p.faces.calls[0].promise->finish();
    ASSERT_TRUE(vtest::waitUntil([&] { return !p.overlay->faceState().isAnalyzing(); }));
    EXPECT_FALSE(p.overlay->isFaceStripShown()); // no faces: no strip

    // The strip follows the selection, and looks again once the high-resolution cache is cleared.
    p.store.setSelectedIndex(1);
    ASSERT_EQ(p.faces.calls.size(), 2u);
    p.faces.calls[1].promise->addResult(QList<FaceResult> { FaceResult() });
    p.faces.calls[1].promise->finish();
    ASSERT_TRUE(vtest::waitUntil([&] { return p.overlay->faceState().faces().size() == 1; }));
    EXPECT_TRUE(p.overlay->isFaceStripShown());
    p.store.setHqCacheClearedSignal(p.store.hqCacheClearedSignal() + 1);
    ASSERT_EQ(p.faces.calls.size(), 3u);
    EXPECT_EQ(p.faces.calls[2].url, p.item(1)->url);
}

// ----- In the main window -----

TEST(QuickPreview, SpaceOpensItAndSpaceClosesIt)
{
    QTemporaryDir folder;
    for (const char* name : { "a.jpg", "b.jpg" })
        ASSERT_TRUE(picture(320, 200, Qt::darkCyan).save(folder.filePath(name), "JPEG"));
    ContentFixture w(QSize(1400, 900));
    w.store.loadFolder(folder.path());
    ASSERT_TRUE(loadtest::waitForLoad(w.store));
    ASSERT_TRUE(vtest::waitUntil([&] { return !w.store.isLoading(); }));
    w.view->windowState().setViewMode(ViewMode::grid);
    w.view->activateWindow();
    w.view->setFocus();
    QApplication::processEvents();

    QTest::keyClick(w.view.get(), Qt::Key_Space);
    EXPECT_TRUE(w.view->windowState().gridQuickPreview());
    EXPECT_TRUE(w.view->quickPreview().isVisible());
    EXPECT_EQ(w.view->quickPreview().item(), w.store.selectedItem());
    // It shows the selected image once decoded.
    EXPECT_TRUE(vtest::waitUntil([&] { return !w.view->quickPreview().shownImage().isNull(); }));

    QTest::keyClick(w.view.get(), Qt::Key_Space);
    EXPECT_FALSE(w.view->windowState().gridQuickPreview());
    EXPECT_FALSE(w.view->quickPreview().isVisible());
}
