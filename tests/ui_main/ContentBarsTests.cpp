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
#include "ui/grid/GridView.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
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
        EXPECT_EQ(c.view->filterBar().arrangement(), FilterBarLayout::arrangement(width)) << width;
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
