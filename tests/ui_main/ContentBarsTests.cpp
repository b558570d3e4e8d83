// The bars in the main window's content: the header and filter bar follow the window's width,
// the grid's bottom bar sits in the grid's slot and its buttons switch the view, the
// develop bar's face button and the strip's handle work on the window's own state.
#include "ContentTestSupport.h"

#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "projects/ProjectStore.h"
#include "settings/KeyBindings.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/bars/DevelopBottomBar.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/grid/GridView.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Content : ContentFixture {
    Content() : ContentFixture(QSize(1500, 900)) {}
};

} // namespace

TEST(ContentBars, HeaderFollowsTheWindowWidthBothWays)
{
    Content c;
    for (int width : { 1500, 1200, 900, 1300, 1500 }) {
        c.view->resize(width, 900);
        QApplication::processEvents();
        EXPECT_EQ(c.view->width(), width) << "the bars keep the window from " << width;
        EXPECT_EQ(c.view->header().showsToolsMenu(), width < 1415) << width;
        // The width's arrangement, or a plainer one where its buttons would not fit the room.
        const auto wanted = FilterBarLayout::arrangement(width);
        const auto got = c.view->filterBar().arrangement();
        EXPECT_TRUE(got.twoRows || !wanted.twoRows) << width;
        EXPECT_TRUE(!got.starsInline || wanted.starsInline) << width;
        EXPECT_TRUE(!got.coloursInline || wanted.coloursInline) << width;
    }
}

// At the default window width, at the window's minimum and in between, light and dark, with a
// filter on: every filter button keeps its full size inside the bar, none overlaps another or
// the count text, and the count text keeps clear of the tools that follow the bar.
TEST(ContentBars, TheFilterBarNeverSqueezesItsButtons)
{
    Content c;
    FilterCheckboxBar& bar = c.view->filterBar();
    for (int width : { 1280, 1100, 960, 900, c.view->minimumSizeHint().width() }) {
        for (bool filtered : { false, true }) {
            SCOPED_TRACE(testing::Message() << width << (filtered ? " filtered" : ""));
            c.store.setFilterStars(filtered ? IntSet { 5 } : IntSet {});
            c.store.onFilterChanged();
            c.view->resize(width, 900);
            QApplication::processEvents();
            QApplication::processEvents();
            QList<QRect> boxes;
            for (FilterButtonWithCount* holder : bar.findChildren<FilterButtonWithCount*>()) {
                if (!holder->isVisibleTo(&bar))
                    continue;
                EXPECT_GE(holder->width(), holder->sizeHint().width()) << holder->objectName().toStdString();
                boxes << QRect(holder->mapTo(&bar, QPoint(0, 0)), holder->size());
            }
            QLabel* count = bar.countText();
            const QRect countBox(count->mapTo(&bar, QPoint(0, 0)), QSize(count->sizeHint().width(), count->height()));
            boxes << countBox;
            for (int i = 0; i < boxes.size(); ++i) {
                EXPECT_TRUE(bar.rect().contains(boxes[i])) << i;
                for (int j = i + 1; j < boxes.size(); ++j)
                    EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " and " << j;
            }
            EXPECT_LE(countBox.right() + FilterCheckboxBar::groupGap, bar.width()) << "the count text touches what follows";
        }
    }
}

TEST(ContentBars, BottomBarsSwitchViewsAndTheFaceStrip)
{
    Content c;
    ASSERT_EQ(c.view->windowState().viewMode(), ViewMode::develop);
    const bool faces = c.view->windowState().developFaceStripVisible();
    QTest::mouseClick(c.view->developBottomBar().faceStripButton(), Qt::LeftButton);
    EXPECT_EQ(c.view->windowState().developFaceStripVisible(), !faces);
    EXPECT_EQ(c.view->developBottomBar().faceStripButton()->options().isActive, !faces);

    QTest::mouseClick(c.view->developBottomBar().gridButton(), Qt::LeftButton);
    EXPECT_EQ(c.view->windowState().viewMode(), ViewMode::grid);
    EXPECT_TRUE(c.view->gridView().bottomBarSlot()->isAncestorOf(&c.view->gridBottomBar()));
    EXPECT_TRUE(c.view->gridBottomBar().isVisible());

    // The grid's conflict note is the window's flag, shared with the grid keys.
    c.settings.setHoverFacePreviewEnabled(true);
    c.view->gridBottomBar().tryToggleFaceStrip();
    EXPECT_TRUE(c.view->windowState().gridFaceStripConflict());
    c.view->windowState().setGridFaceStripConflict(false);
    EXPECT_FALSE(c.view->gridBottomBar().faceStripConflict());

    QTest::mouseClick(c.view->gridBottomBar().developButton(), Qt::LeftButton);
    EXPECT_EQ(c.view->windowState().viewMode(), ViewMode::develop);
}
