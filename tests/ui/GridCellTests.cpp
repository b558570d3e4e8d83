// The grid cell's rules, the thumbnail back-off, the wide scroller's shapes and the hover face
// panel's size and place: tables of cases.
#include "settings/SettingsEnums.h"
#include "ui/grid/GridCell.h"
#include "ui/grid/GridGeometry.h"
#include "ui/grid/GridThumbnails.h"
#include "ui/kit/ChunkyScroller.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

TEST(GridCell, RequestSizeFollowsTheCellWidth)
{
    const struct {
        double width;
        int pixels;
    } cases[] = { { 250, 600 }, { 300, 600 }, { 450.7, 901 }, { 649.9, 1299 }, { 700, 1300 }, { 0, 600 },
                  { -20, 600 }, { std::numeric_limits<double>::quiet_NaN(), 600 },
                  { std::numeric_limits<double>::infinity(), 600 } };
    for (const auto& c : cases)
        EXPECT_EQ(gridcell::thumbRequestPixels(c.width), c.pixels) << c.width;
}

TEST(GridCell, PresentThumbnailIsKeptBetweenOnceAndTwiceTheRequest)
{
    const struct {
        qint64 requested;
        int pixels;
        bool keeps;
    } cases[] = { { 400, 600, false }, { 600, 600, true }, { 1200, 600, true }, { 1201, 600, false },
                  { 1300, 600, false }, { 0, 600, false }, { 1300, 1300, true } };
    for (const auto& c : cases)
        EXPECT_EQ(gridcell::keepsThumbnail(c.requested, c.pixels), c.keeps) << c.requested << " for " << c.pixels;
}

TEST(GridCell, WidthThresholdsForNameAndMessage)
{
    EXPECT_TRUE(gridcell::showsFilename(110));
    EXPECT_FALSE(gridcell::showsFilename(109.9));
    EXPECT_TRUE(gridcell::showsUnavailableMessage(150));
    EXPECT_FALSE(gridcell::showsUnavailableMessage(149.9));
}

TEST(GridCell, QuickActionAppliedByClickAction)
{
    QTemporaryDir dir;
    const auto item = ImageItem::create(dir.filePath("a.jpg"), dir.path());
    const auto applied = [&](GridClickAction action) { return gridcell::quickActionApplied(action, *item); };
    for (GridClickAction action : { GridClickAction::none, GridClickAction::tag, GridClickAction::star0,
                                    GridClickAction::star3, GridClickAction::red })
        EXPECT_FALSE(applied(action)) << toString(action).toStdString();

    item->setStarRating(3);
    EXPECT_TRUE(applied(GridClickAction::star3));
    EXPECT_FALSE(applied(GridClickAction::star2));
    EXPECT_FALSE(applied(GridClickAction::star0));
    item->setStarRating(0);
    EXPECT_FALSE(applied(GridClickAction::star0)); // star0 never counts as applied
    item->setIsTagged(true);
    EXPECT_TRUE(applied(GridClickAction::tag));
    item->setIsRejected(true);
    EXPECT_TRUE(applied(GridClickAction::reject));
    item->setColourLabel(QStringLiteral("Purple"));
    EXPECT_TRUE(applied(GridClickAction::purple));
    EXPECT_FALSE(applied(GridClickAction::blue));
    EXPECT_FALSE(applied(GridClickAction::none));
}

TEST(GridCell, PictureFrameAndFit)
{
    const QRectF cell(10, 20, 300, 230);
    EXPECT_EQ(gridcell::pictureFrame(cell), QRectF(10, 20, 300, 200));
    // A portrait picture in a landscape frame: full height, centred.
    EXPECT_EQ(gridcell::fittedRect(QSizeF(100, 200), QRectF(0, 0, 300, 200)), QRectF(100, 0, 100, 200));
    EXPECT_EQ(gridcell::fittedRect(QSizeF(600, 200), QRectF(0, 0, 300, 200)), QRectF(0, 50, 300, 100));
    EXPECT_EQ(gridcell::fittedRect(QSizeF(0, 0), QRectF(0, 0, 300, 200)), QRectF(0, 0, 300, 200));
}

TEST(GridThumbnails, RetryBackOff)
{
    const qint64 expected[] = { 100, 200, 400, 800, 1600, 2000, 2000 };
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(GridThumbnails::retryDelayMs(attempt), expected[attempt]) << attempt;
    EXPECT_EQ(GridThumbnails::retryDelayMs(28), 2000);
}

TEST(ChunkyScroller, KnobAndTrackShapes)
{
    const QRectF bar(0, 0, 18, 400);
    // Half the content visible: a knob of half the bar, at the top, the middle or the bottom.
    EXPECT_EQ(ChunkyScroller::knobPart(bar, 0, 400, 400, 0), QRectF(0, 0, 18, 200));
    EXPECT_EQ(ChunkyScroller::knobPart(bar, 0, 400, 400, 200), QRectF(0, 100, 18, 200));
    EXPECT_EQ(ChunkyScroller::knobPart(bar, 0, 400, 400, 400), QRectF(0, 200, 18, 200));
    // A long content still gives a knob that can be grabbed.
    EXPECT_EQ(ChunkyScroller::knobPart(bar, 0, 100000, 400, 0).height(), 24);
    // Nothing to scroll: no knob.
    EXPECT_TRUE(ChunkyScroller::knobPart(bar, 0, 0, 400, 0).isEmpty());
    // The drawn knob is 10 wide and 4 shorter; the track 8 wide, 2 short of each end.
    EXPECT_EQ(ChunkyScroller::knobShape(QRectF(0, 0, 18, 200)), QRectF(4, 2, 10, 196));
    EXPECT_EQ(ChunkyScroller::trackShape(bar), QRectF(5, 2, 8, 396));
    // A knob part no more than 8 wide or 4 high draws nothing.
    EXPECT_TRUE(ChunkyScroller::knobShape(QRectF(0, 0, 8, 200)).isEmpty());
    EXPECT_TRUE(ChunkyScroller::knobShape(QRectF(0, 0, 18, 4)).isEmpty());
    EXPECT_FALSE(ChunkyScroller::knobShape(QRectF(0, 0, 8.5, 4.5)).isEmpty());
}

TEST(ChunkyScroller, InstalledOnceAndAlwaysShown)
{
    QAbstractScrollArea area;
    ChunkyScroller* first = ChunkyScroller::install(&area);
    ChunkyScroller* again = ChunkyScroller::install(&area);
    EXPECT_EQ(first, again);
    EXPECT_EQ(area.verticalScrollBar(), first);
    EXPECT_EQ(area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(first->width(), 18);
    EXPECT_EQ(ChunkyScroller::install(nullptr), nullptr);
}

TEST(HoverFacePanel, SizeAndPlace)
{
    EXPECT_EQ(gridgeo::hoverFacePanelSize(1), QSizeF(170, 170));
    EXPECT_EQ(gridgeo::hoverFacePanelSize(4), QSizeF(650, 170));
    EXPECT_EQ(gridgeo::hoverFacePanelSize(5), QSizeF(650, 330));
    EXPECT_EQ(gridgeo::hoverFacePanelSize(8), QSizeF(650, 330));
    EXPECT_EQ(gridgeo::hoverFacePanelSize(12), QSizeF(650, 330));
    EXPECT_EQ(gridgeo::hoverFacePanelSize(0), QSizeF());

    const QSizeF area(1000, 600);
    const QSizeF panel(170, 170);
    // Right of the pointer, centred on it.
    EXPECT_EQ(gridgeo::hoverFacePanelPos(panel, area, QPointF(100, 300)), QPointF(100 + 24 + 85, 300));
    // Near the right edge: flipped to the left.
    EXPECT_EQ(gridgeo::hoverFacePanelPos(panel, area, QPointF(900, 300)), QPointF(900 - 24 - 85, 300));
    // Near the top and the bottom: 8 inside.
    EXPECT_EQ(gridgeo::hoverFacePanelPos(panel, area, QPointF(100, 10)).y(), 85 + 8);
    EXPECT_EQ(gridgeo::hoverFacePanelPos(panel, area, QPointF(100, 590)).y(), 600 - 85 - 8);
    // An area too short for the panel: the top limit wins.
    EXPECT_EQ(gridgeo::hoverFacePanelPos(panel, QSizeF(1000, 100), QPointF(100, 50)).y(), 85 + 8);
}
