// The second-display preview: the choice of screen, the preview view's reactions to the
// manager's signals, and the manager on one screen. The runs with several screens are in
// DualDisplayScreensTests.cpp.
#include "LoaderTestSupport.h"

#include "faces/FaceAnalysisState.h"
#include "platform/ThreadPools.h"
#include "projects/ProjectStore.h"
#include "ui/bars/FaceStripResizeHandle.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/image/DualDisplayPreviewView.h"
#include "ui/image/MainImageView.h"
#include "ui/image/ZoomPanState.h"

#include <QApplication>
#include <QPromise>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <deque>
#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// Waits for both worker pools, then delivers what they posted to the main thread. A delivered
// result can start another decode, so one pass is not enough and the cycle runs six times. The
// waits block the main thread, so a closed gate in FakeFiles would hold them until its ten-second
// limit.
void drain()
{
    for (int i = 0; i < 6; ++i) {
        ThreadPools::rawRender()->waitForDone();
        ThreadPools::utility()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A face analyser that never answers, counting its requests.
struct FakeFaces {
    // Holding the promise keeps its future pending, since a QPromise destroyed unfinished cancels
    // and finishes its future.
    struct Call {
        QString url;
        std::optional<ThumbnailLoader::CacheRequest> request;
        std::shared_ptr<QPromise<QList<FaceResult>>> promise;
    };
    std::deque<Call> calls;
    QThreadPool pool;
    FaceAnalysisState::Service service()
    {
        FaceAnalysisState::Service s;
        // The lambda keeps a pointer to this object and records the request in the caller's
        // thread, so calls can be read straight after the action that caused it. The fake must
        // outlive whatever holds the service.
        s.analyze = [this](const QString& url, const std::optional<ThumbnailLoader::CacheRequest>& request,
                           FaceAnalyzer::Priority, FaceAnalysisState::Cancelled) {
            auto promise = std::make_shared<QPromise<QList<FaceResult>>>();
            promise->start();
            calls.push_back({ url, request, promise });
            return promise->future();
        };
        s.generateCropsIfMissing = [](const QImage&, const QString&, const ThumbnailLoader::CacheRequest&) {
            return false;
        };
        s.generationPool = &pool;
        return s;
    }
    ~FakeFaces()
    {
        // Finishing without adding a result ends each open future empty, so nothing is left
        // waiting on it.
        for (Call& call : calls)
            if (!call.promise->future().isFinished())
                call.promise->finish();
        pool.waitForDone();
    }
};

// Builds the view directly on the manager instead of through manager.open(), so these tests need
// no second screen. The view is declared last, after the faces, projects and manager it uses, and
// the store and settings in the base outlive it as well.
struct PreviewFixture : LoaderFixture {
    explicit PreviewFixture(int n)
        : LoaderFixture(n)
    {
        // Left alive, the base's loader would also answer selection changes and add its decodes to
        // the shared counters in files.
        loader.reset(); // the preview's view owns its own
        view = std::make_unique<DualDisplayPreviewView>(store, settings, projects, manager, nullptr, fakeDecoders(files),
                                                        scheduler, faces.service());
        view->resize(1200, 800);
        view->show();
        QCoreApplication::processEvents();
    }
    // The view goes first, then its leftover work runs out while the fakes still exist. The base
    // opens the gates after this body, so a test that closes one must open it again itself or wait
    // out the gate's limit here.
    ~PreviewFixture()
    {
        view.reset();
        drain();
    }
    MainImageLoader& previewLoader() { return view->imageView().loader(); }

    FakeFaces faces;
    ProjectStore projects;
    DualDisplayManager manager;
    std::unique_ptr<DualDisplayPreviewView> view;
};

} // namespace

// The choice works on plain rectangles and an index, so it is tested without real screens. The
// largest area other than the current screen wins, and on a tie the earlier in the list.
TEST(DualDisplay, PickTargetScreen)
{
    // The areas are 3,686,400 for big, 1,296,000 for laptop and 1,024,000 for both small and its
    // upright twin, which makes the tie.
    const QRect big(0, 0, 2560, 1440);
    const QRect laptop(2560, 0, 1440, 900);
    const QRect small(0, 1440, 1280, 800);
    const QRect sameAreaAsSmall(1280, 1440, 800, 1280);
    struct Case {
        const char* name;
        QList<QRect> screens;
        std::optional<int> current;
        std::optional<int> target;
    };
    // With { laptop, small, big } and current 1, laptop and big remain and big wins at index 2.
    // Index 7 matches no screen, so nothing is left out and big wins at index 1.
    const Case cases[] = {
        { "no screen", {}, std::nullopt, std::nullopt },
        { "one screen, the window's", { big }, 0, std::nullopt },
        { "one screen, no window", { big }, std::nullopt, std::nullopt },
        { "window on the larger: the smaller", { big, laptop }, 0, 1 },
        { "window on the smaller: the larger", { big, laptop }, 1, 0 },
        { "three, two of equal area: the first in order", { big, small, sameAreaAsSmall }, 0, 1 },
        { "equal areas in the other order", { big, sameAreaAsSmall, small }, 0, 1 },
        { "the largest other wins over order", { laptop, small, big }, 1, 2 },
        { "no current screen: the window's own may win", { big, laptop }, std::nullopt, 0 },
        { "current out of range: all are candidates", { laptop, big }, 7, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DualDisplayManager::pickTargetScreen(c.screens, c.current), c.target) << c.name;
}

TEST(DualDisplay, WithOneScreenOpenMakesNoWindow)
{
    if (QGuiApplication::screens().size() != 1)
        GTEST_SKIP() << "runs on a platform with one screen";
    DualDisplayManager manager;
    UserDefaults defaults(QDir(vtest::testHome()).filePath("one-screen.json"));
    AppSettings settings(defaults);
    ImageStore store;
    ProjectStore projects;
    // Comparing the count before and after also catches a window that was made but is not reported
    // by the manager, whatever other top-level widgets exist.
    const int before = int(QApplication::topLevelWidgets().size());
    manager.open(store, settings, projects);
    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ(manager.previewWindow(), nullptr);
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), before);
    EXPECT_FALSE(DualDisplayManager::hasSecondScreen());
}

TEST(DualDisplay, CloseResetsTheFlagsButNotTheCounter)
{
    DualDisplayManager manager;
    manager.requestZoomToggle(true);
    // The second request has no Alt, yet with no preview attached the flag set by the first stays
    // on; both add to the counter.
    manager.requestZoomToggle(false);
    manager.setPreviewFaceStripVisible(true);
    EXPECT_TRUE(manager.previewForceHighRes());
    EXPECT_EQ(manager.previewZoomToggleSignal(), 2);
    manager.close(); // with no window open
    EXPECT_FALSE(manager.isActive());
    EXPECT_FALSE(manager.previewForceHighRes());
    EXPECT_FALSE(manager.previewFaceStripVisible());
    EXPECT_EQ(manager.previewZoomToggleSignal(), 2);
}

// The zoom key twice: zoomed at the remembered factor, then fitted; the main window's own
// zoom model is another object and stays as it was.
TEST(DualDisplayPreview, ZoomKeyTogglesTheOwnZoomOnly)
{
    PreviewFixture f(3);
    f.settings.setRememberedZoomFactor(2.5);
    // Connected to nothing here; it would change only if the zoom state were shared between
    // objects.
    ZoomPanState mainWindowZoom;
    EXPECT_TRUE(f.view->zoom().isFitMode()) << "a new preview starts fitted";
    f.manager.requestZoomToggle(false);
    EXPECT_FALSE(f.view->zoom().isFitMode());
    EXPECT_DOUBLE_EQ(f.view->zoom().factor(), 2.5);
    f.manager.requestZoomToggle(false);
    EXPECT_TRUE(f.view->zoom().isFitMode());
    EXPECT_TRUE(mainWindowZoom.isFitMode());
    // Decodes are counted on worker threads, so a zero read before they finish would prove
    // nothing.
    drain();
    EXPECT_EQ(f.files->highResCalls.load(), 0) << "no full-resolution decode without the setting or Alt";
}

// Alt with the zoom key: the fitted preview zooms in and decodes the full-resolution image
// once, with the high-resolution setting off; going back to fit clears the request.
TEST(DualDisplayPreview, AltZoomAsksForFullResolutionOnce)
{
    PreviewFixture f(3);
    f.settings.setHighResPreview(false);
    // Gives the item an image of kind "fit" to start from, so the later kind "full" shows that the
    // decode really replaced it.
    f.store.setHighQualityImage(tagged(f.url(0), "fit"), f.item(0), false);
    drain();
    f.manager.requestZoomToggle(true);
    EXPECT_FALSE(f.view->zoom().isFitMode());
    drain();
    EXPECT_EQ(f.files->highResCalls.load(), 1);
    EXPECT_EQ(kindOf(f.previewLoader().displayImage()), "full");
    f.manager.requestZoomToggle(false);
    EXPECT_TRUE(f.view->zoom().isFitMode());
    // The manager alone keeps this flag through a plain request, as
    // CloseResetsTheFlagsButNotTheCounter shows, so the clearing comes from the preview's side.
    EXPECT_FALSE(f.manager.previewForceHighRes());
    f.manager.requestZoomToggle(false); // zoom in again without Alt
    drain();
    EXPECT_EQ(f.files->highResCalls.load(), 1) << "the request counted once";
}

TEST(DualDisplayPreview, FaceStripFollowsTheManager)
{
    PreviewFixture f(4);
    EXPECT_FALSE(f.view->faceStrip().isVisible());
    EXPECT_FALSE(f.view->faceStripHandle().isVisible());

    // Hidden: moving the selection analyses nothing.
    f.select(1);
    f.select(2);
    EXPECT_TRUE(f.faces.calls.empty());

    // Shown: the selected image at once, with the folder's cache request and rotation.
    f.item(2)->setRotation(90);
    // The rotation is set beforehand so that the request has a value other than the default to
    // carry.
    f.manager.setPreviewFaceStripVisible(true);
    EXPECT_TRUE(f.view->faceStrip().isVisible());
    EXPECT_TRUE(f.view->faceStripHandle().isVisible());
    // No events are processed in between, so the request must be made within the setter. The
    // assertion also guards back(), which is undefined on an empty deque.
    ASSERT_EQ(f.faces.calls.size(), 1u);
    EXPECT_EQ(f.faces.calls.back().url, f.url(2));
    ASSERT_TRUE(f.faces.calls.back().request.has_value());
    EXPECT_EQ(f.faces.calls.back().request->itemKey, f.item(2)->cacheKey);
    EXPECT_EQ(f.faces.calls.back().request->rotation, 90);

    // Each selection change while shown.
    f.select(3);
    ASSERT_EQ(f.faces.calls.size(), 2u);
    EXPECT_EQ(f.faces.calls.back().url, f.url(3));

    // Hiding clears the results; showing again analyses afresh.
    f.manager.setPreviewFaceStripVisible(false);
    EXPECT_FALSE(f.view->faceStrip().isVisible());
    EXPECT_FALSE(f.view->faceState().currentURL().has_value());
    // The selection is still image 3, so a third call proves that hiding forgot the earlier
    // analysis.
    f.manager.setPreviewFaceStripVisible(true);
    ASSERT_EQ(f.faces.calls.size(), 3u);
    EXPECT_EQ(f.faces.calls.back().url, f.url(3));

    // Without a preview scope the analysis runs without the on-disk cache.
    f.store.previewScope.reset();
    f.select(0);
    ASSERT_EQ(f.faces.calls.size(), 4u);
    EXPECT_FALSE(f.faces.calls.back().request.has_value());
}

TEST(DualDisplayPreview, ShowingTheStripWithNothingSelectedDoesNothing)
{
    PreviewFixture f(3);
    // Index -1 means no selection, so there is no image to send to the analyser.
    f.store.setSelectedIndex(-1);
    f.manager.setPreviewFaceStripVisible(true);
    EXPECT_TRUE(f.view->faceStrip().isVisible());
    EXPECT_TRUE(f.faces.calls.empty());
    f.manager.setPreviewFaceStripVisible(false);
    EXPECT_TRUE(f.faces.calls.empty());
    // Once an image is selected with the strip shown, it is analysed.
    f.manager.setPreviewFaceStripVisible(true);
    f.select(1);
    ASSERT_EQ(f.faces.calls.size(), 1u);
    EXPECT_EQ(f.faces.calls.back().url, f.url(1));
}

TEST(DualDisplayPreview, HandleKeepsTheStripBetween140And600)
{
    PreviewFixture f(2);
    f.manager.setPreviewFaceStripVisible(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->faceStrip().width(), 220);
    FaceStripResizeHandle* handle = &f.view->faceStripHandle();
    EXPECT_EQ(handle->width(), DualDisplayPreviewView::handleHitWidth);
    // The strip lies to the right of its handle, so a negative dx widens it. The events processed
    // at the end let the layout catch up before the widths are read.
    const auto drag = [&](int dx) {
        const QPoint grab = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grab);
        QTest::mouseMove(handle, grab + QPoint(dx, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grab + QPoint(dx, 0));
        QCoreApplication::processEvents();
    };
    struct Case {
        int dx;
        int width;
    };
    // Each drag starts from the width the last one left, so the order matters: 220 + 40 = 260; 260
    // - 500 is raised to 140; 140 + 2000 is cut to 600; 600 - 100 = 500.
    for (const Case& c : { Case { -40, 260 }, Case { 500, 140 }, Case { -2000, 600 }, Case { 100, 500 } }) {
        drag(c.dx);
        EXPECT_EQ(f.view->faceStripWidth(), c.width) << c.dx;
        EXPECT_EQ(f.view->faceStrip().width(), c.width) << c.dx;
    }
}

// Decodes finishing late and in random order: every image the preview puts on screen is the
// one selected at that moment, and the run ends on the last one selected.
TEST(DualDisplayPreview, NeverShowsThePreviousImageAfterASelectionChange)
{
    PreviewFixture f(12);
    // Each decode sleeps 0 to 12 ms at random, so a later request can overtake an earlier one.
    f.files->maxDelayMs = 12;
    for (int i = 0; i < 12; i += 4)
        f.item(i)->setThumbnail(tagged(f.url(i), "thumb"));
    int changes = 0;
    int stale = 0;
    QObject::connect(&f.previewLoader(), &MainImageLoader::displayImageChanged, [&] {
        ++changes;
        const ImageItemPtr selected = f.store.selectedItem();
        // The item text inside the image tells which file it came from. An empty image has no such
        // text and would count as stale too.
        if (!selected || itemOf(f.previewLoader().displayImage()) != selected->url)
            ++stale;
    });
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 12; ++i) {
            // The first round goes from 0 up to 11, the second from 11 back to 0, so neighbours
            // are met in both directions.
            f.select(round == 0 ? i : 11 - i);
            // Every third step gets 6 ms and the others 1 ms, so some decodes can land while their
            // image is selected and others arrive after the selection has moved on.
            f.settle(i % 3 == 0 ? 6 : 1);
        }
    f.select(5);
    // Timers run on the manual scheduler, which real waiting does not move, so delayed stages need
    // this push before the drain.
    f.scheduler->advanceMs(400);
    drain();
    EXPECT_EQ(stale, 0) << "of " << changes << " images put on screen";
    EXPECT_EQ(itemOf(f.previewLoader().displayImage()), f.url(5));
}

// A file that cannot be decoded shows the placeholder; its marks are untouched.
TEST(DualDisplayPreview, UndecodableImageShowsThePlaceholder)
{
    PreviewFixture f(2);
    // The fakes return an empty image for this file at each decoding stage, and it has no
    // thumbnail to fall back on.
    f.files->broken.insert(f.url(1));
    f.item(1)->setThumbnailUnavailable(true);
    f.item(1)->setIsTagged(true);
    f.select(1);
    drain();
    EXPECT_EQ(f.view->imageView().fallbackState(), "placeholder");
    EXPECT_TRUE(f.item(1)->isTagged());
    // The item also stays in the store after the failed decode.
    EXPECT_EQ(f.store.items().size(), 2);
}
