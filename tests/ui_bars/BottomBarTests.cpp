// The bottom bars, the face-strip handle, the scan status rows and the filmstrip on the
// offscreen platform.
#include "BarsTestSupport.h"

#include "files/DecodeLimiter.h"
#include "files/ThumbnailLoader.h"
#include "projects/ProjectStore.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/bars/BottomBarParts.h"
#include "ui/bars/CullTimerControls.h"
#include "ui/bars/DevelopBottomBar.h"
#include "ui/bars/FaceStripResizeHandle.h"
#include "ui/bars/FilmstripView.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/bars/ScanStatusStack.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/grid/ThumbnailView.h"
#include "ui/kit/FilterToggleButton.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <TestSupport.h>
#include <atomic>
#include <chrono>
#include <QHBoxLayout>
#include <gtest/gtest.h>
#include <thread>

using namespace barstest;

namespace {

// The Env base is complete before the bar is built on its store and settings. The bar is the last
// member and so is destroyed first, while everything it refers to is still alive. The host
// callbacks hold this, so a Grid must stay where it was created.
struct Grid : Env {
    ProjectStore projects;
    int beeps = 0;
    bool developAsked = false;
    std::unique_ptr<BottomBar> bar;
    Grid()
    {
        bar = std::make_unique<BottomBar>(store, settings, projects,
                                          BottomBar::Host { [this] { developAsked = true; }, [this] { ++beeps; } }, scheduler);
        bar->resize(1200, 44);
        bar->show();
        // Lets the pending show and layout events run before a test looks at the bar.
        QApplication::processEvents();
    }
};

} // namespace

TEST(GridBottomBar, StatusAreaTakesTheFirstThatApplies)
{
    Grid g;
    struct Case {
        bool background, cull, quickTag;
        const char* shown;
    };
    // The order is background jobs, then the cull clock, then the quick-tag hint. Each row
    // switches off the winner of the row before, so the next in line has to appear.
    const Case cases[] = { { true, true, true, "jobs" },   { false, true, true, "clock" }, { false, false, true, "hint" },
                           { false, false, false, "none" } };
    for (const Case& c : cases) {
        // All three flags are set in every round because the bar is shared between rounds. No
        // events are processed before the checks, so the bar has to follow the change signals
        // directly.
        g.store.setIsIndexing(c.background);
        g.settings.setShowCullOverlay(c.cull);
        g.settings.setIsQuickTagMode(c.quickTag);
        const std::string shown = c.shown;
        // isVisibleTo asks whether the part would show if the bar did, so the answer does not
        // depend on the window itself.
        EXPECT_EQ(g.bar->scanStatus()->isVisibleTo(g.bar.get()), shown == "jobs") << shown;
        EXPECT_EQ(g.bar->cullTimerControls()->isVisibleTo(g.bar.get()), shown == "clock") << shown;
        EXPECT_EQ(g.bar->quickTagHint()->isVisibleTo(g.bar.get()), shown == "hint") << shown;
    }
    EXPECT_EQ(g.bar->quickTagHint()->text(),
              QStringLiteral("Left click to select image  •  Right click to deselect image  •  Space to preview"));
}

TEST(GridBottomBar, ZoomSliderWritesTheRowCount)
{
    Grid g;
    // Slider and row count run in opposite directions and add up to 6. The test goes both ways: a
    // change of the setting moves the slider, and a move of the slider writes the setting.
    g.settings.setGridNumRows(5);
    EXPECT_EQ(g.bar->zoomSlider()->value(), 1);
    g.bar->zoomSlider()->setValue(4);
    EXPECT_EQ(g.settings.gridNumRows(), 2);
    g.bar->zoomSlider()->setValue(2);
    EXPECT_EQ(g.settings.gridNumRows(), 4);
    g.settings.setGridNumRows(3);
    EXPECT_EQ(g.bar->zoomSlider()->value(), 3);
}

TEST(GridBottomBar, FaceToggleRefusedWhileHoverPreviewsAreOn)
{
    Grid g;
    // The strip starts hidden, so the click has a change to make.
    g.settings.setGridFaceStripVisible(false);
    QTest::mouseClick(g.bar->faceButton(), Qt::LeftButton);
    EXPECT_TRUE(g.settings.gridFaceStripVisible());
    EXPECT_TRUE(g.bar->faceButton()->options().isActive);
    EXPECT_EQ(g.bar->faceButton()->options().systemImage, QStringLiteral("person.crop.rectangle.fill"));

    g.settings.setHoverFacePreviewEnabled(true);
    // The swap message is set before the refusal, so the refusal note has to cover it first and
    // give it back later.
    g.store.setSwapMessage(QStringLiteral("Swapped tags"));
    g.bar->tryToggleFaceStrip();
    EXPECT_TRUE(g.settings.gridFaceStripVisible()); // unchanged
    EXPECT_EQ(g.beeps, 1);
    EXPECT_EQ(g.bar->message()->text(), QStringLiteral("Face panel unavailable while hover face previews is on"));
    g.scheduler->advanceMs(2000);
    g.bar->tryToggleFaceStrip(); // a second refusal; the first reset already clears the note
    // This brings the clock to 3000 ms after the first refusal but only 1000 ms after the second,
    // so a repeated refusal does not make the note stay longer.
    g.scheduler->advanceMs(1000);
    EXPECT_FALSE(g.bar->faceStripConflict());
    EXPECT_EQ(g.bar->message()->text(), QStringLiteral("Swapped tags")); // the swap message shows again
    // Runs on to 6000 ms, past the point where a reset belonging to the second refusal would fall
    // due; the note must stay away.
    g.scheduler->advanceMs(3000);
    EXPECT_FALSE(g.bar->faceStripConflict());

    QTest::mouseClick(g.bar->quickTagButton(), Qt::LeftButton);
    // Compared with the setting instead of a fixed value, because the test does not set quick-tag
    // mode beforehand.
    EXPECT_EQ(g.bar->quickTagButton()->options().isActive, g.settings.isQuickTagMode());
    QTest::mouseClick(g.bar->developButton(), Qt::LeftButton);
    EXPECT_TRUE(g.developAsked);
}

// The dual-display toggle: offered from two screens and only with a host that can open the
// preview; it shows the preview's state and lets the face toggle work while the preview is open.
TEST(GridBottomBar, DualDisplayToggleFollowsTheScreensAndThePreview)
{
    ProjectStore projects;
    Env env;
    int screens = 1;
    bool active = false;
    int toggles = 0;
    BottomBar::Host host { {}, [] {} };
    // The callbacks read local variables by reference, so the test can change the screens and the
    // preview after the bar is built. The bar must ask the host again on refresh instead of
    // keeping its first answers.
    host.isDualDisplayActive = [&] { return active; };
    host.toggleDualDisplay = [&] { ++toggles; active = !active; };
    host.screenCount = [&] { return screens; };
    BottomBar bar(env.store, env.settings, projects, host, env.scheduler);
    bar.resize(1200, 44);
    bar.show();

    struct Case {
        int screens;
        bool shown;
    };
    for (const Case c : { Case { 1, false }, Case { 2, true }, Case { 3, true }, Case { 1, false } }) {
        SCOPED_TRACE(c.screens);
        screens = c.screens;
        // A plain variable sends no signal, so the bar learns of the new count only through
        // refresh. The last case returns to one screen to show that the button also goes away
        // again.
        bar.refresh();
        EXPECT_EQ(bar.dualDisplayButton()->isVisible(), c.shown);
        EXPECT_EQ(bar.dualDisplayRule()->isVisible(), c.shown); // its separator comes and goes with it
    }

    screens = 2;
    bar.refresh();
    EXPECT_EQ(bar.dualDisplayButton()->options().help, QStringLiteral("Dual Display Mode"));
    QTest::mouseClick(bar.dualDisplayButton(), Qt::LeftButton);
    bar.refresh(); // the host refreshes the bar when the preview opens
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(bar.dualDisplayButton()->options().isActive);
    EXPECT_EQ(bar.dualDisplayButton()->options().systemImage, QStringLiteral("rectangle.on.rectangle.fill"));

    // With the preview open, hover face previews no longer block the face toggle.
    env.settings.setHoverFacePreviewEnabled(true);
    // Hidden first, with hover previews on: the same state in which the bar of the previous test
    // refuses the toggle. Here the open preview is the only reason for the click to get through.
    env.settings.setGridFaceStripVisible(false);
    QTest::mouseClick(bar.faceButton(), Qt::LeftButton);
    EXPECT_TRUE(env.settings.gridFaceStripVisible());
    EXPECT_FALSE(bar.faceStripConflict());

    QTest::mouseClick(bar.dualDisplayButton(), Qt::LeftButton);
    bar.refresh();
    EXPECT_FALSE(bar.dualDisplayButton()->options().isActive);
    EXPECT_EQ(bar.dualDisplayButton()->options().systemImage, QStringLiteral("rectangle.on.rectangle"));

    // A host without the preview offers no toggle, whatever the screens.
    BottomBar plain(env.store, env.settings, projects, BottomBar::Host { {}, [] {} }, env.scheduler);
    // The bar has to be shown first, since isVisible is false for every child of a hidden window
    // and the check would then prove nothing.
    plain.show();
    EXPECT_FALSE(plain.dualDisplayButton()->isVisible());
}

TEST(GridBottomBar, HQBadgeAndItsClearEntry)
{
    Grid g;
    EXPECT_FALSE(g.bar->hqBadge()->isVisibleTo(g.bar.get()));
    g.store.setIsHiResPreviewComplete(true);
    EXPECT_TRUE(g.bar->hqBadge()->isVisibleTo(g.bar.get()));
    g.store.setIsGeneratingHiResPreviews(true);
    // Choosing the entry is judged by the store's pending confirmation, not by a cleared cache.
    // While previews are being generated the choice must not even raise that question.
    g.bar->hqBadge()->clearCacheChosen();
    EXPECT_FALSE(g.store.clearHQCacheConfirmPending()); // nothing while previews are generated
    g.store.setIsGeneratingHiResPreviews(false);
    g.bar->hqBadge()->clearCacheChosen();
    EXPECT_TRUE(g.store.clearHQCacheConfirmPending());
}

TEST(DevelopBottomBar, ButtonsAndCullClock)
{
    Env env;
    ProjectStore projects;
    bool faces = true;
    bool gridAsked = false;
    // The host is filled by position: read the face state, write it, ask for the grid. The face
    // state lives in the test's variable, so the button can learn it only through the first
    // callback.
    DevelopBottomBar bar(env.store, env.settings, projects,
                         { [&] { return faces; }, [&](bool v) { faces = v; }, [&] { gridAsked = true; } });
    bar.show();
    EXPECT_TRUE(bar.faceStripButton()->options().isActive);
    EXPECT_EQ(bar.faceStripButton()->options().systemImage, QStringLiteral("person.crop.rectangle.fill"));
    QTest::mouseClick(bar.faceStripButton(), Qt::LeftButton);
    EXPECT_FALSE(faces);
    // No refresh is called between the click and this check, so the bar must bring the button up
    // to date itself after writing the new state.
    EXPECT_FALSE(bar.faceStripButton()->options().isActive);
    EXPECT_EQ(bar.faceStripButton()->toolTip(), QStringLiteral("Show Faces"));
    QTest::mouseClick(bar.gridButton(), Qt::LeftButton);
    EXPECT_TRUE(gridAsked);
    EXPECT_EQ(bar.gridButton()->toolTip(), QStringLiteral("Switch to Grid View (G)"));

    EXPECT_FALSE(bar.hqBadge()->isVisibleTo(&bar));
    // The separator is hidden together with the badge, so no lone line is left in the bar.
    EXPECT_FALSE(bar.hqSeparator()->isVisibleTo(&bar));
    // Switched off explicitly first, so the test does not depend on the setting's default.
    env.settings.setShowCullOverlay(false);
    EXPECT_FALSE(bar.cullTimerControls()->isVisibleTo(&bar));
    env.settings.setShowCullOverlay(true);
    EXPECT_TRUE(bar.cullTimerControls()->isVisibleTo(&bar));

    // No other folder while an export, a move or a time shift runs.
    EXPECT_TRUE(bar.openFolderButton()->isEnabled());
    env.store.setIsCopying(true);
    EXPECT_FALSE(bar.openFolderButton()->isEnabled());
    // Copying is cleared before the time shift starts, so each state has to block the button on
    // its own.
    env.store.setIsCopying(false);
    env.store.setIsShiftingTime(true);
    EXPECT_FALSE(bar.openFolderButton()->isEnabled());
    // Asks the shared rule directly while the time shift is still on; button and rule must agree.
    EXPECT_FALSE(BottomBarParts::canOpenAnotherFolder(env.store));
}

TEST(Bars, NeverForceTheWindowWiderThan900)
{
    Grid g;
    g.settings.setIsQuickTagMode(true);
    // With both settings on, the status area shows the clock and not the hint, so the clock's
    // width is the one measured.
    g.settings.setShowCullOverlay(true);
    // 4000 seconds read as 1:06:40, which brings in the longer form with an hour field.
    g.store.cullTimer()->setElapsedSeconds(4000);
    // A layout does not let its window shrink below the minimum size hints of its contents, so one
    // bar that asks for more would hold the whole window open.
    EXPECT_LE(g.bar->minimumSizeHint().width(), 900);
    ProjectStore projects;
    DevelopBottomBar develop(g.store, g.settings, projects, { [] { return true; }, [](bool) {}, [] {} });
    // The develop bar has only 769 to itself: 117 is 13 percent of 900, the share that the
    // filmstrip's width rule gives, and 14 is the width the resize handle has in its own test.
    EXPECT_LE(develop.minimumSizeHint().width(), 900 - 117 - 14);
    // The header laid out for a wide window does not keep the window from narrowing.
    AppHeaderBar header(g.store, g.settings, g.focusTimer, new FilterCheckboxBar(g.store, g.bindings, 1500, g.scheduler));
    header.setWindowWidth(1500);
    header.resize(1500, 80);
    header.show();
    // The wide layout must really have been applied before the hint is read, otherwise the check
    // would see the header's state from before it.
    QApplication::processEvents();
    EXPECT_LE(header.minimumSizeHint().width(), 900);
}

TEST(FaceStripResizeHandle, DragsFromTheStartWidth)
{
    double width = 220;
    QWidget host;
    // The handle keeps no width of its own: it reads and writes the test's variable through the
    // two callbacks.
    auto* handle = new FaceStripResizeHandle([&] { return width; }, [&](double w) { width = w; }, 14, &host);
    handle->setGeometry(300, 0, 14, 400);
    host.resize(800, 400);
    host.show();
    QApplication::processEvents();
    const QPoint start(7, 200);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // The event is built by hand so that it names no changed button but reports the left one as
    // held, as a real drag does.
    QMouseEvent move1(QEvent::MouseMove, QPointF(start - QPoint(30, 0)), handle->mapToGlobal(QPointF(start - QPoint(30, 0))),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move1);
    EXPECT_TRUE(handle->isDragging());
    // 30 to the left of the press point widens the strip from 220 to 250.
    EXPECT_DOUBLE_EQ(width, 250);
    QMouseEvent move2(QEvent::MouseMove, QPointF(start - QPoint(500, 0)), handle->mapToGlobal(QPointF(start - QPoint(500, 0))),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move2);
    // The distance counts from the press point, 220 + 500 = 720, and is cut to 600.
    EXPECT_DOUBLE_EQ(width, 600);
    // Back to the start point: the width from before the drag.
    QMouseEvent back(QEvent::MouseMove, QPointF(start), handle->mapToGlobal(QPointF(start)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // Only a width computed from the drag's start returns to 220 here. Adding up single steps
    // would go from the capped 600 back by 500 and end at the lower limit of 140.
    QApplication::sendEvent(handle, &back);
    EXPECT_DOUBLE_EQ(width, 220);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start);
    EXPECT_FALSE(handle->isDragging());
}

TEST(ScanStatusStack, RowsInOrderWithFlooredPercentages)
{
    Env env;
    // An idle store gives no rows at all.
    EXPECT_TRUE(ScanStatusStack::rows(env.store).isEmpty());
    env.store.setIsReadingMarks(true);
    // 0.29 is one of the values that plain truncation would show one percent too low, as 28.
    env.store.setMarkScanProgress(0.29);
    env.store.setHashingProgress(0.0); // started, nothing yet: no row
    env.store.setIsIndexing(true);
    env.store.setIndexingProgress(0.5);
    env.store.previewGenerator()->setTotal(8);
    // Three of eight remaining means five are done: 62.5 percent, shown as 62.
    env.store.previewGenerator()->setRemaining(3);
    const QList<ScanStatusStack::Row> rows = ScanStatusStack::rows(env.store);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].text, QStringLiteral("Reading tags and ratings 29%"));
    EXPECT_EQ(rows[1].text, QStringLiteral("Reading photo metadata 50%"));
    EXPECT_EQ(rows[2].text, QStringLiteral("Preparing previews 62%"));
    env.store.setHashingProgress(0.57);
    // The burst row moves in ahead of the previews, which become the fourth row.
    EXPECT_EQ(ScanStatusStack::rows(env.store)[2].text, QStringLiteral("Generating burst groups 57%"));
    env.store.previewGenerator()->setRemaining(0);
    // With nothing remaining the preview row is gone, which brings the count back from four to
    // three.
    EXPECT_EQ(ScanStatusStack::rows(env.store).size(), 3);

    ScanStatusStack stack(env.store, env.settings, true);
    // The stack only displays, so mouse events pass through to whatever lies beneath it.
    EXPECT_TRUE(stack.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// In a bar with room to spare, a compact row that grows ("0%" to "45%") is given the width it
// needs instead of keeping its first width and losing its end.
TEST(ScanStatusStack, ACompactRowThatGrowsKeepsItsWholeText)
{
    Env env;
    QWidget bar;
    auto* row = new QHBoxLayout(&bar);
    auto* stack = new ScanStatusStack(env.store, env.settings, true, &bar);
    row->addWidget(stack);
    // The stretch takes the spare room, so the stack gets about the width it asks for and not the
    // whole bar.
    row->addStretch(1);
    bar.resize(900, 40);
    env.store.setIsReadingMarks(true);
    // Zero progress still makes a row here, because the reading flag is on; hashing at zero, in
    // the test above, makes none.
    env.store.setMarkScanProgress(0.0);
    bar.show();
    QApplication::processEvents();
    const int first = stack->width();
    env.store.setMarkScanProgress(0.45);
    // Layout requests are posted as events, so the new width takes effect only after they have
    // been processed.
    QApplication::processEvents();
    // ASSERT, because the next line reads the first row and must not run on an empty list.
    ASSERT_EQ(stack->shownRows().size(), 1);
    EXPECT_EQ(stack->shownRows()[0].text, QStringLiteral("Reading tags and ratings 45%"));
    EXPECT_GT(stack->width(), first);
    // Growing alone is not enough: the width must also reach what the longer text now asks for.
    EXPECT_GE(stack->width(), stack->sizeHint().width());
}

namespace {

// Every third image is tagged, starting with index 0. The centring test relies on this: 31 is
// untagged, so the tag filter removes it.
QList<Marks> longFolder(int n)
{
    QList<Marks> folder;
    for (int i = 0; i < n; ++i)
        folder.append({ QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QChar('0')), i % 3 == 0, false, 0, {}, {} });
    return folder;
}

struct Strip : Env {
    int zoomResets = 0;
    std::unique_ptr<FilmstripView> view;
    explicit Strip(int n = 60)
        : Env(longFolder(n))
    {
        // The view gets the store and settings of the Env base, which is built first and outlives
        // it. The callback only counts zoom resets.
        view = std::make_unique<FilmstripView>(FilmstripView::Environment { store, settings, [this] { ++zoomResets; } });
        view->resize(160, 600);
        view->show();
        QApplication::processEvents();
    }
    FilmstripList& list() { return *view->list(); }
    // The centre of the selected row, in the viewport.
    std::optional<int> selectedRowCentre()
    {
        // Row boxes are in content coordinates, so the scroll offset is subtracted to get a
        // viewport position. If no row is selected the result is empty; if several are, the first
        // one counts.
        for (const auto& row : list().rows())
            if (list().isSelected(row))
                return row.box.center().y() - list().verticalScrollBar()->value();
        return std::nullopt;
    }
};

} // namespace

TEST(Filmstrip, KeepsTheSelectionCentred)
{
    Strip s;
    const int middle = s.list().viewport()->height() / 2;
    // A jump to the middle, a step to the neighbour and another jump come first, then 2 and 59
    // near the ends, where the scroll range can keep a row from reaching the centre.
    for (int index : { 30, 31, 45, 2, 59 }) {
        s.store.setSelectedIndex(index); // any source of a selection change
        // Read without processing events, so the strip must scroll as part of the selection change
        // itself.
        const auto centre = s.selectedRowCentre();
        ASSERT_TRUE(centre.has_value()) << index;
        // The index can be used for rows directly because no filter is on yet and each image has
        // its row.
        const auto& row = s.list().rows()[index];
        // The wanted offset comes from the row's real box, so it also holds for rows the ends keep
        // off centre. The strict check against the middle is left to 30 and 31.
        const int wanted = FilmstripGeometry::centredScroll(row.box.top(), row.box.height(),
                                                           s.list().viewport()->height(), s.list().contentHeight());
        EXPECT_EQ(s.list().verticalScrollBar()->value(), wanted) << index;
        EXPECT_GE(*centre, 0) << index;
        EXPECT_LE(*centre, s.list().viewport()->height()) << index;
        if (index == 30 || index == 31) {
            EXPECT_NEAR(*centre, middle, 2) << index;
        }
    }
    // A filter that drops the selected image: the store reselects and the strip centres it.
    s.store.setSelectedIndex(31);
    s.store.setFilterTagged(true);
    QApplication::processEvents();
    const auto centre = s.selectedRowCentre();
    ASSERT_TRUE(centre.has_value());
    EXPECT_GE(*centre, 0);
    EXPECT_LE(*centre, s.list().viewport()->height());
    // A resize keeps it in view too.
    s.view->resize(220, 400);
    QApplication::processEvents();
    // ASSERT, because the next line takes the value out of the optional.
    ASSERT_TRUE(s.selectedRowCentre().has_value());
    EXPECT_LE(*s.selectedRowCentre(), s.list().viewport()->height());
}

TEST(Filmstrip, ClicksSelectAndResetTheZoom)
{
    Strip s(8);
    const auto& rows = s.list().rows();
    auto click = [&](int r, Qt::KeyboardModifiers mods = {}) {
        // The click point is worked out anew each time, since every selection can scroll the list
        // and move the row within the viewport.
        const QPoint at = rows[r].box.center() - QPoint(0, s.list().verticalScrollBar()->value());
        QTest::mouseClick(s.list().viewport(), Qt::LeftButton, mods, at);
    };
    click(3);
    EXPECT_EQ(s.store.selectedIndex(), 3);
    // A plain click also moves the anchor, which is kept as the image's id and not as its index.
    EXPECT_EQ(s.store.selectionAnchorID, s.store.items()[3]->id);
    EXPECT_EQ(s.zoomResets, 1);
    // Qt reports the Command key as ControlModifier on macOS.
    click(5, Qt::ControlModifier);
    EXPECT_EQ(s.zoomResets, 1); // no reset on a Command-click
    EXPECT_FALSE(s.store.selectedIDs().isEmpty());
    click(1);
    // A plain click ends the multiple selection that the modified click had built up.
    EXPECT_TRUE(s.store.selectedIDs().isEmpty());
    const auto anchor = s.store.selectionAnchorID;
    const QPoint at = rows[6].box.center() - QPoint(0, s.list().verticalScrollBar()->value());
    // Sent as a single event because QTest's own double click also sends presses and releases,
    // which would count as a plain click and move the anchor to row 6.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), s.list().viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.list().viewport(), &dbl);
    EXPECT_EQ(s.store.selectedIndex(), 6);
    EXPECT_EQ(s.store.selectionAnchorID, anchor); // a double click leaves the anchor

    // The sort menu: "Filename" before "Capture Date", bound to the store.
    ASSERT_EQ(s.view->sortMenu()->count(), 2);
    EXPECT_EQ(s.view->sortMenu()->itemText(0), QStringLiteral("Filename"));
    EXPECT_EQ(s.view->sortMenu()->itemText(1), QStringLiteral("Capture Date"));
    EXPECT_EQ(s.view->sortMenu()->currentText(), QStringLiteral("Capture Date"));
    // Changed in the store and not in the menu, to show that the menu follows outside changes.
    s.store.setSortOrder(SortOrder::filename);
    EXPECT_EQ(s.view->sortMenu()->currentText(), QStringLiteral("Filename"));
}

TEST(Filmstrip, BurstRowsAndEmptyStates)
{
    Strip s(7);
    for (const auto& row : s.list().rows())
        EXPECT_FALSE(row.burst.has_value());
    // Taken before any grouping, as the reference for a row without an indent.
    const int plainLeft = s.list().rows()[0].box.left();
    // Images 0 to 2 and 4 to 6 form bursts and image 3 stands alone, so row 1 is 2 of 3 and row 6
    // is 3 of 3.
    s.store.setGroupStarts({ 0, 0, 0, 3, 4, 4, 4 });
    QApplication::processEvents();
    const auto& rows = s.list().rows();
    EXPECT_EQ(rows[1].burst, (std::pair { 2, 3 }));
    EXPECT_FALSE(rows[3].burst.has_value());
    EXPECT_EQ(rows[3].box.left(), plainLeft); // a single image is not indented
    EXPECT_EQ(rows[6].burst, (std::pair { 3, 3 }));

    Strip empty(0);
    EXPECT_TRUE(empty.list().rows().isEmpty());
    // The Env has set index 0 although there is no image, so centring must cope with a selection
    // that has no row.
    empty.list().centreSelection();
    EXPECT_EQ(empty.list().verticalScrollBar()->value(), 0);
}

// A row whose picture is still being decoded shows the spinner at once and keeps it turning;
// when the decode answers, the picture or the broken-file sign takes its place and the spinner
// stops.
TEST(Filmstrip, ASpinnerTurnsUntilThePictureArrives)
{
    const struct {
        const char* name;
        bool fails;
        thumbnailview::Look after;
    } cases[] = { { "decoded", false, thumbnailview::Look::picture }, { "broken", true, thumbnailview::Look::unavailable } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets new items, because the look is read from the item and a finished picture
        // would carry over into the next case.
        Env env(longFolder(3));
        std::atomic<bool> open { false };
        DecodeLimiter limiter { 3 };
        // The loader uses the limiter and its function reads the gate from other threads, so both
        // are declared before it and outlive it.
        ThumbnailLoader loader { limiter,
            [&](const QString&, int, const std::optional<ThumbnailLoader::CacheRequest>&, const std::atomic<bool>& cancelled) {
                // Holds the decode back until the test opens the gate, which makes the waiting
                // state last long enough to be checked. Testing cancelled as well lets a dropped
                // decode leave the loop while the gate is still shut.
                while (!open && !cancelled)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (c.fails)
                    return ThumbnailResult::failed();
                QImage image(300, 200, QImage::Format_RGB32);
                image.fill(Qt::darkGreen);
                return ThumbnailResult::fromImage(image);
            },
            0 };
        auto view = std::make_unique<FilmstripView>(FilmstripView::Environment { env.store, env.settings, [] {}, nullptr, &loader });
        view->resize(160, 600);
        view->show();
        QApplication::processEvents();
        FilmstripList& list = *view->list();
        ASSERT_EQ(list.rows().size(), 3);
        // The gate is still shut, so no decode can have answered and each row must show the
        // spinner.
        for (const auto& row : list.rows())
            EXPECT_EQ(thumbnailview::look(*env.store.items()[row.itemIndex]), thumbnailview::Look::spinner);
        EXPECT_TRUE(list.isSpinning());

        open = true;
        // The answers come from other threads, so the test waits for all rows to change instead of
        // checking once.
        EXPECT_TRUE(vtest::waitUntil([&] {
            for (const auto& row : list.rows())
                if (thumbnailview::look(*env.store.items()[row.itemIndex]) != c.after)
                    return false;
            return true;
        }));
        // Waited for separately, as the spinner may stop a little after the last row has its new
        // look.
        EXPECT_TRUE(vtest::waitUntil([&] { return !list.isSpinning(); }));
        // The view holds a pointer to the loader and so is taken down before it.
        view.reset();
    }
}
