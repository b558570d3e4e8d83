/*
 * Checks the grid's layout arithmetic against one small mosaic worked out by hand, so no widget is
 * needed. Each test builds the same four rows; the calls that give rectangles, row ranges or hits
 * also take the row tops, which must come from those same rows. Cells are known by a position that
 * runs on from row to row: 0 to 2, then 3, then 4 to 8, then 9 and 10.
 */
#include "ui/grid/GridGeometry.h"

#include <gtest/gtest.h>

namespace {

// Rows 0..3 at 200 pt tall: tops 18, 236, 454, 672; content height 890.
MosaicRows fourRows()
{
    MosaicRows rows;
    int pos = 0;
    const QVector<QVector<double>> widths { { 300, 300, 300 }, { 900 }, { 100, 100, 100, 100, 100 }, { 450, 450 } };
    for (int r = 0; r < widths.size(); ++r) {
        MosaicRow row;
        row.index = r;
        row.rowHeight = 200;
        double left = 0;
        for (double w : widths[r]) {
            // The centre is measured from the row's own left edge, without the outer margin of 18:
            // row 0 has 150, 468 and 786. cellRect adds the margin, which is why cell 1 starts at
            // 18 + 318.
            row.cells.push_back({ pos++, QSizeF(w, 200), left + w / 2 });
            left += w + 18;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(GridGeometry, RowTopsAndContentHeight)
{
    const MosaicRows rows = fourRows();
    // There is one entry more than there are rows: the last is 672 + 200 + 18, the content height.
    // An empty mosaic still has both margins, 18 + 18 = 36.
    EXPECT_EQ(gridgeo::rowTops(rows), (QVector<double> { 18, 236, 454, 672, 890 }));
    EXPECT_DOUBLE_EQ(gridgeo::contentHeight({}), 36);
    const QVector<double> tops = gridgeo::rowTops(rows);
    EXPECT_EQ(gridgeo::cellRect(rows, tops, 0, 1), QRectF(18 + 318, 18, 300, 200));
}

TEST(GridGeometry, RowVisibilityOnlyWhenTheWholeRowIsInView)
{
    const MosaicRows rows = fourRows();
    struct Case {
        int pairPos;
        double top, height;
        bool visible;
    };
    // The tolerance of 1 applies at the top and the bottom edge alike. A viewport height of 0 has
    // to be handled before the position is looked up, since the unknown position 99 then gives
    // true.
    const Case cases[] = {
        { 0, 0, 500, true },
        { 3, 0, 500, true },     // row 1: 236..436
        { 4, 0, 500, false },    // row 2: 454..654, partly hidden
        { 4, 200, 455, true },   // bottom 654 ≤ 655 + 1
        { 4, 455, 400, true },   // top within 1-pt tolerance
        { 4, 456, 400, false },
        { 0, 19, 500, true },    // 18 ≥ 19 - 1
        { 0, 20, 500, false },
        { 99, 0, 5000, false },  // no row has it
        { 99, 0, 0, true },      // viewport unknown
    };
    for (const Case& c : cases)
        EXPECT_EQ(gridgeo::isRowVisible(rows, c.pairPos, c.top, c.height), c.visible)
            << "pos " << c.pairPos << " top " << c.top << " height " << c.height;
}

TEST(GridGeometry, TopmostVisibleAndScrollTargets)
{
    const MosaicRows rows = fourRows();
    EXPECT_EQ(gridgeo::topmostVisiblePairPos(rows, 0, 500), 0);
    EXPECT_EQ(gridgeo::topmostVisiblePairPos(rows, 217, 500), 0);  // row 0 bottom 218
    // A row whose bottom just touches the viewport's top no longer counts, so the answer moves on
    // to the first cell of row 1.
    EXPECT_EQ(gridgeo::topmostVisiblePairPos(rows, 218, 500), 3);
    EXPECT_EQ(gridgeo::topmostVisiblePairPos(rows, 5000, 500), 9); // past the end: last row
    EXPECT_FALSE(gridgeo::topmostVisiblePairPos(rows, 0, 0));
    EXPECT_FALSE(gridgeo::topmostVisiblePairPos({}, 0, 500));

    // Row 2 centred in a 400-pt viewport: centre 554 → top 354; clamped at both ends.
    EXPECT_DOUBLE_EQ(gridgeo::scrollTopCentringRow(rows, 2, 400), 354);
    // Row 0 would need 118 - 200 = -82 and is held at 0. Row 3 would need 772 - 200 = 572 and is
    // held at 890 - 400 = 490, the furthest scroll.
    EXPECT_DOUBLE_EQ(gridgeo::scrollTopCentringRow(rows, 0, 400), 0);
    EXPECT_DOUBLE_EQ(gridgeo::scrollTopCentringRow(rows, 3, 400), 490);
    EXPECT_DOUBLE_EQ(gridgeo::scrollTopForRowAtTop(rows, 1, 400), 236);
    EXPECT_DOUBLE_EQ(gridgeo::scrollTopForRowAtTop(rows, 3, 400), 490);
}

TEST(GridGeometry, RowsInViewAndHitTest)
{
    const MosaicRows rows = fourRows();
    const QVector<double> tops = gridgeo::rowTops(rows);
    // The range is half-open. The span 300 to 500 meets row 1 (236 to 436) and row 2 (454 to 654),
    // so end is 3.
    const gridgeo::RowRange view = gridgeo::rowsIn(rows, tops, 300, 200);
    EXPECT_EQ(view.first, 1);
    EXPECT_EQ(view.end, 3);
    // The extra 400 widens the span on both sides, to -100 and 900, which takes in every row.
    const gridgeo::RowRange wide = gridgeo::rowsIn(rows, tops, 300, 200, 400);
    EXPECT_EQ(wide.first, 0);
    EXPECT_EQ(wide.end, 4);

    EXPECT_EQ(gridgeo::hitTest(rows, tops, { 20, 20 }), 0);
    EXPECT_EQ(gridgeo::hitTest(rows, tops, { 18 + 318 + 1, 100 }), 1);
    EXPECT_FALSE(gridgeo::hitTest(rows, tops, { 18 + 305, 100 }));   // in the spacing
    EXPECT_FALSE(gridgeo::hitTest(rows, tops, { 20, 225 }));         // between rows
    // The second cell of row 3 starts at 18 + 450 + 18 = 486, so x = 488 is just inside it.
    EXPECT_EQ(gridgeo::hitTest(rows, tops, { 18 + 470, 700 }), 10);
    EXPECT_FALSE(gridgeo::hitTest(rows, tops, { 20, 5 }));
}

TEST(GridGeometry, RowNavigationPicksTheNearestCentre)
{
    const MosaicRows rows = fourRows();
    using gridgeo::Direction;
    struct Case {
        int from;
        Direction direction;
        std::optional<int> to;
    };
    const Case cases[] = {
        { 0, Direction::Down, 3 },   // single wide cell below
        { 3, Direction::Down, 7 },   // xMid 450 → centres 404 and 522: 404 (pos 7)
        { 3, Direction::Up, 1 },     // 450 vs 468 (pos 1) and 150
        { 4, Direction::Down, 9 },   // 50 → cell 225 at left
        { 8, Direction::Down, 10 },  // 522 vs 225 and 693
        { 9, Direction::Down, std::nullopt }, // last row
        { 1, Direction::Up, std::nullopt },   // first row
        { 42, Direction::Down, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(gridgeo::rowNeighbour(rows, c.from, c.direction), c.to) << "from " << c.from;

    // Equal distance: the left cell wins.
    MosaicRows tie;
    // Both lower centres, 50 and 150, lie 50 away from 100. A left-to-right search that replaced
    // its best on an equal distance would give 2.
    tie.push_back({ 0, { { 0, QSizeF(100, 50), 100 } }, 50 });
    tie.push_back({ 1, { { 1, QSizeF(100, 50), 50 }, { 2, QSizeF(100, 50), 150 } }, 50 });
    EXPECT_EQ(gridgeo::rowNeighbour(tie, 0, Direction::Down), 1);
}
