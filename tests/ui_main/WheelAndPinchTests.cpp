// The main window's wheel and pinch: navigation, zoom, focus minutes, the quick preview's
// scale, activity, and the remembered zoom factor's debounce.
#include "DispatchTestSupport.h"

#include "library/CullTimer.h"
#include "ui/main/WheelAndPinch.h"

#include <gtest/gtest.h>

using namespace vtest;

namespace {

// These tests feed wheel, option-scroll and pinch events to one WheelAndPinch and read the results
// from the objects it was built on: the store, settings, focus timer, zoom model and window. View
// mode, fit mode, the focus overlay and the quick preview decide where an event goes. The fixture
// counts activity reports through a callback, and a manually advanced scheduler makes the delayed
// save of the zoom factor testable without real waiting.
struct WheelFixture : DispatchFixture {
    WheelAndPinch wheel { store, settings, focusTimer, zoom, window, { [this] { ++nudgeReports; } }, scheduler };
};

} // namespace

TEST(WheelAndPinch, PlainWheel)
{
    struct Row {
        const char* name;
        std::function<void(WheelFixture&)> setup;
        double delta;
        bool consumed;
        int selectedAfter; // from 2
        bool fitAfter;
    };
    // Rows start fitted with image 2 selected unless setup changes that. The zoomed row stays out
    // of fit mode although it zooms out: from 1.0 a delta of -15 gives about 0.89.
    const std::vector<Row> rows {
        { "fitted: down moves to the next image", {}, -15, true, 3, true },
        { "fitted: up moves to the previous image", {}, 15, true, 1, true },
        { "fitted: a zero delta passes", {}, 0, false, 2, true },
        { "navigation off: passes", [](auto& f) { f.settings.setMouseScrollNavigationEnabled(false); }, -15, false, 2,
          true },
        { "grid: never consumed", [](auto& f) { f.window.setViewMode(ViewMode::grid); }, -15, false, 2, true },
        { "zoomed: zooms instead", [](auto& f) { f.zoom.toggleFit(1.0); }, -15, true, 2, false },
        { "stopped focus overlay: minutes, not images",
          [](auto& f) { f.focusTimer.setIsOverlayVisible(true); }, -15, true, 2, true },
        { "running focus timer: as if the overlay were closed",
          [](auto& f) {
              // The overlay stays visible here, so this row differs from the one above only in the
              // running timer, and that alone turns the wheel back to images.
              f.focusTimer.setIsOverlayVisible(true);
              f.focusTimer.setIsRunning(true);
          },
          -15, true, 3, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WheelFixture f;
        f.select(2);
        if (row.setup)
            row.setup(f);
        // Read after select and setup, so that only the wheel event itself can account for the one
        // extra report, even when the event is not consumed.
        const int reports = f.nudgeReports;
        EXPECT_EQ(f.wheel.onScroll(row.delta), row.consumed);
        EXPECT_EQ(f.store.selectedIndex(), row.selectedAfter);
        EXPECT_EQ(f.zoom.isFitMode(), row.fitAfter);
        EXPECT_EQ(f.nudgeReports, reports + 1) << "every wheel event counts as activity";
    }
}

// The wheel turned up (a positive delta on this platform) zooms in, by the same steps as the
// zoom model's scroll; down zooms out.
TEST(WheelAndPinch, ZoomedWheelZoomsLikeOptionScroll)
{
    WheelFixture f;
    f.zoom.toggleFit(1.0);
    // 1.008 to the power 100 is about 2.22, well below the limit of 8, so the opposite scroll
    // below can return exactly to 1.0. A clamped step could not be undone this way.
    f.wheel.onScroll(100);
    EXPECT_NEAR(f.zoom.factor(), std::pow(1.008, 100), 1e-9);
    // Both handlers take a positive delta as zooming in. ZoomPanState::applyOptScroll has the
    // opposite sign: there a negative delta zooms in.
    f.wheel.onOptScroll(-100);
    EXPECT_NEAR(f.zoom.factor(), 1.0, 1e-9);
    f.wheel.onOptScroll(15);
    EXPECT_NEAR(f.zoom.factor(), std::pow(1.008, 15), 1e-9);
}

TEST(WheelAndPinch, OptionScrollInTheGridLeavesFitModeForTheSingleImage)
{
    WheelFixture f;
    f.window.setViewMode(ViewMode::grid);
    f.wheel.onOptScroll(20);
    EXPECT_FALSE(f.zoom.isFitMode());
    EXPECT_GT(f.zoom.factor(), 1.0);
}

// The first slider move out of fit mode sets the factor before it leaves fit mode: that
// factor is remembered as any later one.
TEST(WheelAndPinch, TheFirstFactorOutOfFitModeIsRemembered)
{
    WheelFixture f;
    f.settings.setRememberedZoomFactor(1.5);
    ASSERT_TRUE(f.zoom.isFitMode());
    // The factor changes while fit mode is still on, so ignoring every change made in fit mode
    // would lose 3.25.
    f.zoom.setFactor(3.25); // as the slider does
    f.zoom.setIsFitMode(false);
    f.scheduler->advanceMs(WheelAndPinch::zoomSaveDelayMs);
    EXPECT_DOUBLE_EQ(f.settings.rememberedZoomFactor(), 3.25);
}

TEST(WheelAndPinch, Pinch)
{
    WheelFixture f;
    // Pinching leaves fit mode and multiplies the factor by 1 + magnification: 1.0 * 1.5 = 1.5.
    f.wheel.onMagnify(0.5);
    EXPECT_FALSE(f.zoom.isFitMode());
    EXPECT_DOUBLE_EQ(f.zoom.factor(), 1.5);

    // The grid: the quick preview's scale, nothing without it.
    f.window.setViewMode(ViewMode::grid);
    // Without the quick preview a grid pinch changes neither scale, so the main image's factor
    // keeps its 1.5.
    f.wheel.onMagnify(1.0);
    EXPECT_DOUBLE_EQ(f.window.gridPinchScale(), 1.0);
    EXPECT_DOUBLE_EQ(f.zoom.factor(), 1.5);
    f.window.setGridQuickPreview(true);
    f.wheel.onMagnify(1.0);
    EXPECT_DOUBLE_EQ(f.window.gridPinchScale(), 2.0);
    f.window.setGridQuickPreview(false);
    EXPECT_DOUBLE_EQ(f.window.gridPinchScale(), 1.0) << "the next preview opens fitted";

    struct Row {
        double scale, magnification, expected;
    };
    // The product is held between 1 and 8, and a result just above 1 snaps back to 1: 1.0 * 1.05
    // gives 1.0, while 1.1 is kept. 2.0 * 0.1 = 0.2 rises to 1.0, and 6.0 * 2.0 = 12 drops to 8.0.
    for (const Row& row : { Row { 1.0, 0.05, 1.0 }, Row { 1.0, 0.1, 1.1 }, Row { 2.0, -0.9, 1.0 }, Row { 6.0, 1.0, 8.0 },
                            Row { 1.2, -0.5, 1.0 } }) {
        SCOPED_TRACE(testing::Message() << row.scale << " " << row.magnification);
        EXPECT_NEAR(WheelAndPinch::quickPreviewScale(row.scale, row.magnification), row.expected, 1e-12);
    }
}

TEST(WheelAndPinch, TheZoomFactorIsRememberedOnlyAfterThePinchStops)
{
    WheelFixture f;
    f.settings.setRememberedZoomFactor(1.5);
    f.zoom.toggleFit(1.5);
    // Each pinch restarts the delay before the 100 ms steps can use it up. The factor ends near
    // 3.98, short of the limit of 8, so every pinch really changes it.
    for (int i = 0; i < 20; ++i) { // two seconds of pinching
        f.wheel.onMagnify(0.05);
        f.scheduler->advanceMs(100);
    }
    EXPECT_DOUBLE_EQ(f.settings.rememberedZoomFactor(), 1.5);
    // The loop already let 100 ms pass after the last pinch, so this reaches 399 ms and the next
    // step 400 ms, when the save happens.
    f.scheduler->advanceMs(299);
    EXPECT_DOUBLE_EQ(f.settings.rememberedZoomFactor(), 1.5);
    f.scheduler->advanceMs(1);
    EXPECT_DOUBLE_EQ(f.settings.rememberedZoomFactor(), f.zoom.factor());

    // Going back to fit stores nothing.
    const double remembered = f.settings.rememberedZoomFactor();
    f.zoom.toggleFit(1.5);
    // A factor set while fit mode stays on is not saved, even long after the delay.
    f.zoom.setFactor(3.0);
    f.scheduler->advanceMs(1000);
    EXPECT_DOUBLE_EQ(f.settings.rememberedZoomFactor(), remembered);
}

TEST(WheelAndPinch, TheWheelResumesAnAutoPausedCullTimer)
{
    WheelFixture f;
    // The run state and the auto-paused flag are set separately, and both must be back to normal
    // after a single small scroll.
    f.store.cullTimer()->runState = CullTimer::RunState::pausedAuto;
    f.store.cullTimer()->setIsAutoPaused(true);
    f.wheel.onOptScroll(1);
    EXPECT_EQ(f.store.cullTimer()->runState, CullTimer::RunState::running);
    EXPECT_FALSE(f.store.cullTimer()->isAutoPaused());
}
