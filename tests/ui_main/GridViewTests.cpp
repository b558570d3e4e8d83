// The painted grid over a folder of real JPEG files, with a thumbnail loader whose decoder makes
// pictures of a chosen shape, timers that move only when told, and the grid keys: scrolling to
// the selection only when its row is hidden, the click flag, the throttled relayout reading the
// current size, quick-tag commits and take-backs, thumbnails for the visible cells first, and
// marks that follow the hovered image by identity.
#include "../focus/FocusTestSupport.h"
#include "../library/MarksTestSupport.h"

#include "files/DecodeLimiter.h"
#include "files/ThumbnailLoader.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "settings/SettingsEnums.h"
#include "ui/grid/GridCell.h"
#include "ui/grid/GridGeometry.h"
#include "ui/grid/GridThumbnails.h"
#include "ui/grid/GridView.h"
#include "ui/main/GridKeys.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QThread>
#include <QSignalSpy>
#include <QStyleHints>
#include <gtest/gtest.h>

namespace {

QStringList names(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("img%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    return list;
}

struct Grid : vtest::MarksFolder, TemporarySettings {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DecodeLimiter limiter { 2 };
    QSize pictureSize { 300, 200 };
    std::atomic<int> decodes { 0 };
    ThumbnailLoader loader { limiter,
        [this](const QString&, int, const std::optional<ThumbnailLoader::CacheRequest>&, const std::atomic<bool>&) {
            ++decodes;
            QImage image(pictureSize, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            return ThumbnailResult::fromImage(image);
        },
        0 };
    KeyBindings bindings { defaults };
    MainWindowState window;
    std::unique_ptr<GridView> grid;
    std::unique_ptr<GridKeyMap> keys;

    explicit Grid(int count, QSize size = { 1000, 700 }, QSize picture = { 300, 200 })
        : MarksFolder(names(count))
        , pictureSize(picture)
    {
        Clock::setShared(clock);
        select(0);
        grid = std::make_unique<GridView>(GridView::Environment { store, settings, nullptr, &loader, scheduler, {} });
        grid->setScrollAnimated(false);
        grid->resize(size);
        grid->show();
        QApplication::processEvents();
        keys = std::make_unique<GridKeyMap>(store, settings, bindings, window, *grid, scheduler);
    }
    ~Grid()
    {
        keys.reset();
        grid.reset();
        Clock::setShared(nullptr);
    }

    int pos(int itemIndex) const
    {
        const auto pairs = store.displayPairs();
        for (int p = 0; p < pairs.size(); ++p)
            if (pairs[p].index == itemIndex)
                return p;
        return -1;
    }
    int rowOf(int itemIndex) const { return mosaic::locate(grid->mosaicRows(), pos(itemIndex)).row; }
    bool press(quint16 code, bool caps = false)
    {
        KeyPress k;
        k.code = code;
        k.capsLock = caps;
        return keys->handleGridKey(k);
    }
    void advance(qint64 ms)
    {
        clock->advanceMs(ms);
        scheduler->advanceMs(ms);
    }
};

} // namespace

TEST(GridView, ScrollsToTheSelectionOnlyWhenItsRowIsHidden)
{
    Grid g(60);
    const MosaicRows& rows = g.grid->mosaicRows();
    ASSERT_GT(rows.size(), 8);
    EXPECT_EQ(g.grid->scrollTop(), 0);

    // A visible row: no scroll.
    g.store.setSelectedIndex(rows[1].cells[0].pairPos);
    EXPECT_EQ(g.grid->scrollTop(), 0);
    // A hidden row is centred.
    g.store.setSelectedIndex(rows[9].cells[1].pairPos);
    const int centred = mosaic::roundToInt(gridgeo::scrollTopCentringRow(rows, 9, g.grid->viewportHeight()));
    EXPECT_EQ(g.grid->scrollTop(), centred);
    // Another image of that row: it is visible now, nothing moves.
    g.store.setSelectedIndex(rows[9].cells[2].pairPos);
    EXPECT_EQ(g.grid->scrollTop(), centred);

    // A click on a partly visible cell selects it without scrolling.
    g.grid->setScrollTop(0);
    int partly = -1;
    for (int r = 0; r < rows.size() && partly < 0; ++r)
        if (!g.grid->isRowVisible(rows[r].cells[0].pairPos))
            partly = r;
    ASSERT_GT(partly, 0);
    g.grid->cellTap(rows[partly].cells[0].pairPos);
    EXPECT_EQ(g.store.selectedIndex(), g.store.displayPairs()[rows[partly].cells[0].pairPos].index);
    EXPECT_EQ(g.grid->scrollTop(), 0);

    // A click on the image already selected changes nothing and leaves no flag behind: the next
    // selection change made by a key scrolls to its hidden row.
    g.grid->cellTap(rows[partly].cells[0].pairPos);
    EXPECT_EQ(g.grid->scrollTop(), 0);
    g.store.setSelectedIndex(rows[11].cells[0].pairPos);
    EXPECT_GT(g.grid->scrollTop(), 0);
}

TEST(GridView, ResizeKeepsTheFirstVisibleImageInTheTopRow)
{
    Grid g(60);
    const int firstRow = 5;
    g.grid->setScrollTop(mosaic::roundToInt(gridgeo::scrollTopForRowAtTop(g.grid->mosaicRows(), firstRow, 655)));
    const int anchor = *g.grid->topmostVisiblePairPos();
    g.grid->resize(1400, 700);
    QApplication::processEvents();
    const auto top = g.grid->topmostVisiblePairPos();
    ASSERT_TRUE(top);
    const int row = mosaic::locate(g.grid->mosaicRows(), anchor).row;
    EXPECT_EQ(mosaic::locate(g.grid->mosaicRows(), *top).row, row);
}

TEST(GridView, ThrottledRelayoutUsesTheSizeCurrentWhenItRuns)
{
    Grid g(40);
    const int before = g.grid->recomputeCount();
    // Throttled: nothing happens until the scheduler runs it.
    g.store.setLayoutVersion(g.store.layoutVersion() + 1);
    EXPECT_EQ(g.grid->recomputeCount(), before);
    // The window grows meanwhile (and lays out at once for the resize).
    g.grid->resize(1400, 700);
    QApplication::processEvents();
    g.advance(0);
    EXPECT_GT(g.grid->recomputeCount(), before + 1);
    // The throttled pass laid out for 1400 wide, not for the 1000 it was asked at.
    const MosaicRow& first = g.grid->mosaicRows().first();
    double width = (first.cells.size() - 1) * 18.0;
    for (const auto& cell : first.cells)
        width += cell.size.width();
    EXPECT_NEAR(width, 1400 - 54, first.cells.size());

    // While indexing, at most one pass a second; the trailing pass still comes.
    g.store.setIsIndexing(true);
    const int runs = g.grid->recomputeCount();
    g.store.setLayoutVersion(g.store.layoutVersion() + 1);
    g.store.setLayoutVersion(g.store.layoutVersion() + 1);
    g.advance(500);
    EXPECT_EQ(g.grid->recomputeCount(), runs);
    g.advance(500);
    EXPECT_EQ(g.grid->recomputeCount(), runs + 1);
}

TEST(GridView, QuickTagCommitsAfterTheIntervalAndADoubleClickTakesItBack)
{
    Grid g(8);
    g.settings.setIsQuickTagMode(true);
    g.settings.setGridClickAction(GridClickAction::tag);
    const qint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QSignalSpy develop(g.grid.get(), &GridView::switchToDevelopRequested);

    // A click marks at once, writes after the interval, as one undo step.
    g.grid->cellTap(g.pos(0));
    EXPECT_TRUE(g.item(0)->isTagged());
    EXPECT_TRUE(g.grid->hasPendingQuickTag(g.item(0)->id));
    g.settle();
    EXPECT_FALSE(g.disk(0).isTagged);
    g.advance(interval);
    EXPECT_FALSE(g.grid->hasPendingQuickTag(g.item(0)->id));
    g.settle();
    EXPECT_TRUE(g.disk(0).isTagged);
    EXPECT_EQ(g.store.undoStack.size(), 1);

    // Click A, then double-click B within the interval: A is written, B's mark taken back.
    g.grid->cellTap(g.pos(2));
    g.grid->cellTap(g.pos(3));
    g.grid->cellDoubleTap(g.pos(3));
    EXPECT_FALSE(g.item(3)->isTagged());
    EXPECT_FALSE(g.grid->hasPendingQuickTag(g.item(3)->id));
    EXPECT_EQ(develop.count(), 1); // then the double-click action
    g.advance(interval);
    g.settle();
    EXPECT_TRUE(g.disk(2).isTagged);
    EXPECT_FALSE(g.disk(3).isTagged);
    EXPECT_FALSE(QFile::exists(g.sidecar(3)));
    EXPECT_EQ(g.store.undoStack.size(), 2);

    // Click action none: clicks only select.
    g.settings.setGridClickAction(GridClickAction::none);
    g.grid->cellTap(g.pos(5));
    EXPECT_EQ(g.store.selectedIndex(), 5);
    EXPECT_FALSE(g.item(5)->isTagged());
}

TEST(GridView, PendingQuickTagIsCommittedWhenTheFolderClosesOrTheGridGoes)
{
    Grid g(6);
    g.settings.setIsQuickTagMode(true);
    g.settings.setGridClickAction(GridClickAction::star3);
    g.grid->cellTap(g.pos(1));
    const ImageItemPtr first = g.item(1);
    const QString firstURL = first->url;
    g.grid->hide(); // the window closes or the view switches
    EXPECT_FALSE(g.grid->hasPendingQuickTag(first->id));
    g.settle();
    EXPECT_EQ(XMPManager::readSidecar(firstURL, false).rating, 3);

    g.grid->show();
    QApplication::processEvents();
    g.grid->cellTap(g.pos(4));
    const QString secondURL = g.item(4)->url;
    g.store.closeFolder();
    g.settle();
    EXPECT_EQ(XMPManager::readSidecar(secondURL, false).rating, 3);
}

TEST(GridView, ThumbnailsForVisibleCellsFirstWithAnAspectHint)
{
    Grid g(200, { 1000, 700 }, { 200, 300 }); // portrait pictures: the layout learns them
    // Visible cells ask for their pictures; far rows do not.
    const auto& rows = g.grid->mosaicRows();
    const int lastRow = rows.size() - 1;
    ASSERT_TRUE(vtest::waitUntil([&] {
        QApplication::processEvents();
        const auto& cells = g.grid->mosaicRows()[0].cells;
        return std::all_of(cells.begin(), cells.end(), [&](const MosaicRow::Cell& c) {
            return !g.store.displayPairs()[c.pairPos].item->thumbnail().isNull();
        });
    }));
    const ImageItemPtr far = g.store.displayPairs()[rows[lastRow].cells[0].pairPos].item;
    EXPECT_TRUE(far->thumbnail().isNull());
    EXPECT_FALSE(g.grid->thumbnails().isRequested(far->id));

    // The picture's shape is a hint for the layout; the image's pixel size stays unknown.
    const ImageItemPtr shown = g.store.displayPairs()[0].item;
    EXPECT_EQ(shown->pixelSize, QSizeF(0, 0));
    ASSERT_TRUE(g.grid->thumbnails().aspectHints().contains(shown->id));
    EXPECT_NEAR(g.grid->thumbnails().aspectHints().value(shown->id), 200.0 / 300.0, 1e-9);
    EXPECT_GT(g.store.layoutVersion(), 0);
    EXPECT_EQ(shown->thumbnailRequestedPixels, gridcell::thumbRequestPixels(rows[0].cells[0].size.width()));
}

// A mark or a move repaints the cells it changed, not the whole grid: a full repaint per key
// costs a frame.
TEST(GridView, AMarkRepaintsOnlyTheCellsItChanged)
{
    Grid g(40);
    QWidget* area = g.grid->gridArea();
    ASSERT_TRUE(vtest::waitUntil([&] {
        QApplication::processEvents();
        return g.grid->visibleCellsHavePictures() && g.grid->lastPaintCells() > 0
            && g.grid->lastPaintMissingPictures() == 0;
    }));
    // Until the pictures scaled for their cells have all been painted.
    const auto settle = [&] {
        for (int quiet = 0, paints = -1; quiet < 20; QThread::msleep(5)) {
            QApplication::processEvents();
            quiet = g.grid->paintCount() == paints ? quiet + 1 : 0;
            paints = g.grid->paintCount();
        }
    };
    settle();
    area->repaint();
    const int everyCell = g.grid->lastPaintCells();
    ASSERT_GT(everyCell, 8);
    const QRect marked = g.grid->cellRectInArea(g.pos(0))->toAlignedRect();
    const QImage before = area->grab(marked).toImage();

    for (const quint16 key : { KeyCodes::Digit3, KeyCodes::Digit6 }) {
        settle();
        const int paints = g.grid->paintCount();
        ASSERT_TRUE(g.press(key));
        ASSERT_TRUE(vtest::waitUntil([&] {
            QApplication::processEvents();
            return g.grid->paintCount() > paints;
        }));
        EXPECT_LT(g.grid->lastPaintCells(), everyCell);
    }
    EXPECT_EQ(g.item(0)->starRating(), 3);
    EXPECT_NE(area->grab(marked).toImage(), before) << "the badge is drawn on the marked cell";

    // A move repaints the cells the selection ring leaves and reaches.
    settle();
    const int paints = g.grid->paintCount();
    g.store.setSelectedIndex(g.store.displayPairs()[g.pos(0) + 1].index);
    ASSERT_TRUE(vtest::waitUntil([&] {
        QApplication::processEvents();
        return g.grid->paintCount() > paints;
    }));
    EXPECT_LT(g.grid->lastPaintCells(), everyCell);
}

TEST(GridView, ATurnedImageGetsItsTurnedThumbnail)
{
    Grid g(6);
    const ImageItemPtr first = g.store.displayPairs()[0].item;
    const auto loaded = [&] {
        return vtest::waitUntil([&] {
            QApplication::processEvents();
            return !first->thumbnail().isNull();
        });
    };
    ASSERT_TRUE(loaded());
    const QSize upright = first->thumbnail().size();

    // Turned in the grid: the thumbnail goes and the turned one comes without any scroll or resize.
    g.select(0);
    g.store.rotateImage(90, first);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(first->thumbnail().size(), upright.transposed());

    // Turned again while a load is on its way: the stale picture is not kept and the new turn loads.
    g.store.rotateImage(90, first);
    g.store.rotateImage(90, first);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(first->rotation(), 270);
    EXPECT_EQ(first->thumbnail().size(), upright.transposed());
    EXPECT_FALSE(g.grid->thumbnails().isRequested(first->id));
}

TEST(GridView, FarRequestsAreAbandonedWhenScrolledAway)
{
    Grid g(300);
    g.keys.reset();
    g.grid.reset();
    QApplication::processEvents();
    g.store.dropAllCachedImages();
    // A loader that never finishes holds every request open.
    DecodeLimiter none { 1 };
    std::atomic<bool> release { false };
    ThumbnailLoader slow { none,
        [&](const QString&, int, const std::optional<ThumbnailLoader::CacheRequest>&, const std::atomic<bool>& cancelled) {
            while (!release && !cancelled)
                QThread::msleep(2);
            return ThumbnailResult::superseded();
        },
        0 };
    GridView grid(GridView::Environment { g.store, g.settings, nullptr, &slow, g.scheduler, {} });
    grid.setScrollAnimated(false);
    grid.resize(1000, 700);
    grid.show();
    QApplication::processEvents();
    const ImageItemPtr top = g.store.displayPairs()[grid.mosaicRows()[0].cells[0].pairPos].item;
    EXPECT_TRUE(grid.thumbnails().isRequested(top->id));
    grid.setScrollTop(grid.scrollTop() + 100000); // to the end
    QApplication::processEvents();
    EXPECT_FALSE(grid.thumbnails().isRequested(top->id));
    const ImageItemPtr bottom = g.store.displayPairs()[grid.mosaicRows().last().cells[0].pairPos].item;
    EXPECT_TRUE(grid.thumbnails().isRequested(bottom->id));
    release = true;
    grid.hide();
}

TEST(GridKeys, MarksFollowTheHoveredImageByIdentity)
{
    Grid g(6);
    g.select(5);
    // The pointer over image 1: the tag key tags it, not the selection.
    g.grid->cellMouseEnter(g.pos(1));
    EXPECT_EQ(g.grid->keyTarget().index(), 1);
    EXPECT_TRUE(g.press(g.bindings.tag()));
    EXPECT_TRUE(g.item(1)->isTagged());
    EXPECT_FALSE(g.item(5)->isTagged());

    // A re-sort moves other images under the remembered index: the hover is gone, and the key
    // acts on the selection, never on whatever now sits at index 1.
    const ImageItemPtr hovered = g.item(1);
    ImageItemList reversed = g.store.items();
    std::reverse(reversed.begin(), reversed.end());
    g.store.setItems(reversed);
    EXPECT_TRUE(g.grid->hover().isEmpty());
    const ImageItemPtr atOldIndex = g.item(1);
    const ImageItemPtr selected = g.store.selectedItem();
    EXPECT_TRUE(g.press(KeyCodes::Digit3));
    EXPECT_EQ(selected->starRating(), 3);
    EXPECT_EQ(atOldIndex->starRating(), 0);
    EXPECT_EQ(hovered->starRating(), 0);
}

TEST(GridKeys, AutoAdvanceAndKeyboardMode)
{
    Grid g(6);
    g.settings.setGridAutoAdvanceAfterSelection(true);
    g.grid->cellMouseEnter(g.pos(2));
    EXPECT_TRUE(g.press(KeyCodes::Digit4));
    EXPECT_EQ(g.item(2)->starRating(), 4);
    EXPECT_EQ(g.store.selectedIndex(), 3);
    EXPECT_TRUE(g.grid->keyboardNav());
    EXPECT_TRUE(g.grid->hover().isEmpty());
    EXPECT_EQ(g.grid->keyTarget().index(), 3);
    // In keyboard mode entering a cell changes nothing; a click only ends keyboard mode.
    g.grid->cellMouseEnter(g.pos(0));
    EXPECT_TRUE(g.grid->hover().isEmpty());
    g.grid->cellTap(g.pos(0));
    EXPECT_FALSE(g.grid->keyboardNav());
    EXPECT_EQ(g.store.selectedIndex(), 3);

    // Colour keys never advance; the last image does not wrap.
    EXPECT_TRUE(g.press(KeyCodes::Digit6));
    EXPECT_EQ(g.store.selectedIndex(), 3);
    g.store.setSelectedIndex(5);
    EXPECT_TRUE(g.press(KeyCodes::X));
    EXPECT_TRUE(g.item(5)->isRejected());
    EXPECT_EQ(g.store.selectedIndex(), 5);
}

TEST(GridKeys, UpAndDownGoToTheNearestCellOfTheNextRow)
{
    Grid g(12, { 1000, 700 });
    // Row 0: one wide panorama; row 1: narrow portraits.
    g.item(0)->pixelSize = QSizeF(12000, 1000);
    for (int i = 1; i < 12; ++i)
        g.item(i)->pixelSize = QSizeF(1000, 1500);
    g.grid->recomputeRows();
    const MosaicRows& rows = g.grid->mosaicRows();
    ASSERT_EQ(rows[0].cells.size(), 1);
    ASSERT_GE(rows.size(), 2);
    g.store.setSelectedIndex(0);
    EXPECT_TRUE(g.press(KeyCodes::DownArrow));
    const auto expected = gridgeo::rowNeighbour(rows, 0, gridgeo::Direction::Down);
    ASSERT_TRUE(expected);
    EXPECT_EQ(g.store.selectedIndex(), g.store.displayPairs()[*expected].index);
    EXPECT_EQ(g.rowOf(g.store.selectedIndex()), 1);
    EXPECT_TRUE(g.grid->keyboardNav());
    // Up returns to the panorama; up again from the first row changes nothing and is consumed.
    EXPECT_TRUE(g.press(KeyCodes::UpArrow));
    EXPECT_EQ(g.store.selectedIndex(), 0);
    EXPECT_TRUE(g.press(KeyCodes::UpArrow));
    EXPECT_EQ(g.store.selectedIndex(), 0);
    // Down from the last row: nothing.
    const int last = g.store.displayPairs()[rows.last().cells.last().pairPos].index;
    g.store.setSelectedIndex(last);
    EXPECT_TRUE(g.press(KeyCodes::DownArrow));
    EXPECT_EQ(g.store.selectedIndex(), last);
}

TEST(GridKeys, ZoomKeyPreviewsTheHoveredImageAndFaceStripConflict)
{
    Grid g(6);
    g.grid->cellMouseEnter(g.pos(4));
    KeyPress zoom;
    zoom.code = g.bindings.zoom();
    EXPECT_TRUE(g.keys->handleGridKey(zoom));
    EXPECT_EQ(g.store.selectedIndex(), 4);
    EXPECT_TRUE(g.window.gridQuickPreview());
    zoom.isRepeat = true;
    EXPECT_TRUE(g.keys->handleGridKey(zoom)); // repeats are swallowed
    // With the preview open, last-tagged and quick-tag keys pass on.
    EXPECT_FALSE(g.press(g.bindings.lastTagged()));
    EXPECT_FALSE(g.press(g.bindings.quickTag()));
    EXPECT_TRUE(g.press(g.bindings.grid()));
    EXPECT_FALSE(g.window.gridQuickPreview());

    int beeps = 0;
    GridKeyMap keys(g.store, g.settings, g.bindings, g.window, *g.grid, g.scheduler,
                    { {}, {}, {}, [&] { ++beeps; } });
    g.settings.setHoverFacePreviewEnabled(true);
    KeyPress strip;
    strip.code = g.bindings.faceStrip();
    const bool visible = g.settings.gridFaceStripVisible();
    EXPECT_TRUE(keys.handleGridKey(strip));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(g.window.gridFaceStripConflict());
    EXPECT_EQ(g.settings.gridFaceStripVisible(), visible);
    g.advance(GridKeyMap::kConflictNoteMs);
    EXPECT_FALSE(g.window.gridFaceStripConflict());
    // The swap key means nothing here.
    EXPECT_FALSE(g.press(g.bindings.swap()));
}
