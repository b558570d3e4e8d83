/*
 * Checks how images are packed into rows that fill a container, first against numbers worked out
 * by hand, then against properties that hold over many inputs. Aspect ratios, container width,
 * target row height and spacing go in; rows of cells come out, each with its input position, size
 * and horizontal centre. computeMosaicRows takes the ratios from image items and optional hints,
 * mosaic::computeRows takes them as plain numbers, and mosaic::locate leads from a position back
 * to its row and column.
 */
#include "ui/grid/MosaicLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Expected {
    int pairPos;
    double width;
    double height;
    double xMid;
};

// The size check is an ASSERT because the loop indexes both lists; a failure ends this helper
// alone, and the calling test carries on.
void expectRow(const MosaicRow& row, int index, double rowHeight, const std::vector<Expected>& cells)
{
    SCOPED_TRACE(testing::Message() << "row " << index);
    EXPECT_EQ(row.index, index);
    EXPECT_DOUBLE_EQ(row.rowHeight, rowHeight);
    ASSERT_EQ(row.cells.size(), static_cast<qsizetype>(cells.size()));
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(row.cells[i].pairPos, cells[i].pairPos);
        EXPECT_NEAR(row.cells[i].size.width(), cells[i].width, 1e-9);
        EXPECT_NEAR(row.cells[i].size.height(), cells[i].height, 1e-9);
        EXPECT_NEAR(row.cells[i].xMid, cells[i].xMid, 1e-9);
    }
}

} // namespace

TEST(MosaicLayout, WorkedExample)
{
    // 3:2, 3:2, 2:3, 3:2 and an item whose pixel size is still unknown.
    ImageStore::DisplayPairs pairs;
    // At target 230 the picture is 200 high, so the first three items are 300, 300 and 133.3 wide.
    // With two gaps of 18 they take 769.3; the fourth would bring that to 1087.3, over 1000, so it
    // starts the second row.
    const QSizeF sizes[] = { { 6000, 4000 }, { 3000, 2000 }, { 4000, 6000 }, { 1500, 1000 }, { 0, 0 } };
    for (int i = 0; i < 5; ++i) {
        auto item = ImageItem::create(QStringLiteral("/shoot/%1.jpg").arg(i), QStringLiteral("/shoot"));
        item->pixelSize = sizes[i];
        pairs.append({ i, item });
    }
    const MosaicRows rows = computeMosaicRows(pairs, 1000, 230, 18);
    ASSERT_EQ(rows.size(), 2);
    // This row is stretched: (1000 - 36) / (1.5 + 1.5 + 0.667) gives a picture height of 262.9,
    // taken as 263, and the cell adds 30. The widths are whole numbers, so the row ends at 394 +
    // 394 + 175 + 36 = 999, not at exactly 1000.
    expectRow(rows[0], 0, 293, { { 0, 394, 293, 197 }, { 1, 394, 293, 609 }, { 2, 175, 293, 911.5 } });
    // The last row keeps the target height, and the item of unknown size is laid out as 3:2, as
    // wide as its neighbour.
    expectRow(rows[1], 1, 230, { { 3, 300, 230, 150 }, { 4, 300, 230, 468 } });
}

TEST(MosaicLayout, AspectHintStandsInOnlyWhileThePixelSizeIsUnknown)
{
    auto known = ImageItem::create(QStringLiteral("/s/a.jpg"), QStringLiteral("/s"));
    known->pixelSize = QSizeF(4000, 6000);
    auto unknown = ImageItem::create(QStringLiteral("/s/b.jpg"), QStringLiteral("/s"));
    const ImageStore::DisplayPairs pairs { { 0, known }, { 1, unknown } };
    // Hints for both: the known size wins over the hint, the hint wins over 3:2.
    AspectHints hints { { known->id, 3.0 }, { unknown->id, 1.0 } };
    // At width 5000 both images share one unstretched last row, so each width is 200 times the
    // ratio in use; the losing hint of 3.0 would have given 600.
    const MosaicRows rows = computeMosaicRows(pairs, 5000, 230, 18, &hints);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NEAR(rows[0].cells[0].size.width(), 200.0 * 2 / 3, 1e-9);
    EXPECT_NEAR(rows[0].cells[1].size.width(), 200.0, 1e-9);
    // The hint serves the layout alone and is not written into the item, whose size still counts
    // as unknown.
    EXPECT_EQ(unknown->pixelSize, QSizeF(0, 0));
}

TEST(MosaicLayout, EdgeCasesTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QVector<double> aspects;
        double width, target;
        QVector<QVector<double>> widths; // per row
        QVector<double> heights;
    };
    // An aspect of 10 would be 2000 wide at picture height 200; scaled to 1000 it is 100 high,
    // hence the cell height of 130. Empty lists mean that no rows are expected.
    const Case cases[] = {
        { "no images", {}, 1000, 230, {}, {} },
        { "width 1", { 1.5 }, 1, 230, {}, {} },
        { "target 1", { 1.5 }, 1000, 1, {}, {} },
        { "NaN width", { 1.5 }, nan, 230, {}, {} },
        { "infinite width", { 1.5 }, inf, 230, {}, {} },
        // One narrow last row stays at target height, at the left.
        { "single fits", { 1.5 }, 1000, 230, { { 300 } }, { 230 } },
        // A lone too-wide last image shrinks to the container width.
        { "single too wide", { 10 }, 1000, 230, { { 1000 } }, { 130 } },
        // A too-wide image not last forms its own row scaled to exactly the width.
        { "wide first", { 10, 1.5 }, 1000, 230, { { 1000 }, { 300 } }, { 130, 230 } },
        // Short target: picture height 1, cell height 31.
        { "target 24", { 1.5, 1.0 }, 1000, 24, { { 1.5, 1.0 } }, { 31 } },
        // Non-finite and non-positive aspects count as 3:2.
        { "bad aspects", { nan, -1, 0 }, 2000, 230, { { 300, 300, 300 } }, { 230 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MosaicRows rows = mosaic::computeRows(c.aspects, c.width, c.target, 18);
        ASSERT_EQ(rows.size(), c.widths.size());
        for (int r = 0; r < rows.size(); ++r) {
            EXPECT_DOUBLE_EQ(rows[r].rowHeight, c.heights[r]);
            ASSERT_EQ(rows[r].cells.size(), c.widths[r].size());
            for (int i = 0; i < rows[r].cells.size(); ++i)
                EXPECT_NEAR(rows[r].cells[i].size.width(), c.widths[r][i], 1e-9);
        }
    }
}

TEST(MosaicLayout, InvariantsOverAspectMixesAndWidths)
{
    const QVector<double> portraitLandscape { 1.5, 0.667, 1.5, 1.5, 0.75, 1.778, 1.0, 2.4, 0.5, 1.5 };
    const QVector<QVector<double>> mixes {
        QVector<double>(40, 1.5),
        QVector<double>(40, 0.667),
        portraitLandscape + portraitLandscape + portraitLandscape,
        { 8.0, 0.2, 8.0, 0.2, 3.0, 0.1, 12.0 },
        QVector<double>(7, 1.0),
    };
    // Width and target start at 2 because a value of 1 yields no rows, as the edge cases show.
    // Targets 2 and 24 are less than the 30 a cell adds to its picture, so they exercise the
    // minimum picture height of 1.
    const double widths[] = { 2, 50, 320, 999.5, 1546, 3000 };
    const double targets[] = { 2, 24, 31, 180, 400 };
    for (int m = 0; m < mixes.size(); ++m) {
        for (double w : widths) {
            for (double t : targets) {
                SCOPED_TRACE(testing::Message() << "mix " << m << " width " << w << " target " << t);
                const MosaicRows rows = mosaic::computeRows(mixes[m], w, t, 18);
                // Runs on across the rows, so the cells must carry the input positions in order,
                // none skipped or repeated; the check after the loop proves that the end was
                // reached.
                int next = 0;
                for (int r = 0; r < rows.size(); ++r) {
                    const MosaicRow& row = rows[r];
                    EXPECT_EQ(row.index, r);
                    ASSERT_FALSE(row.cells.isEmpty());
                    EXPECT_GE(row.rowHeight, 1);
                    double left = 0;
                    for (const MosaicRow::Cell& cell : row.cells) {
                        EXPECT_EQ(cell.pairPos, next++);
                        EXPECT_DOUBLE_EQ(cell.size.height(), row.rowHeight);
                        EXPECT_GE(cell.size.width(), 1);
                        EXPECT_DOUBLE_EQ(cell.xMid, left + cell.size.width() / 2);
                        left += cell.size.width() + 18;
                    }
                    // The loop adds a gap after each cell, the last one included, so one is taken
                    // off again.
                    const double used = left - 18;
                    const bool last = r == rows.size() - 1;
                    // A full row of more than one cell fills the width but for rounding; a
                    // single cell that is wider than the width at picture height 1 may exceed it.
                    if (!last && row.cells.size() > 1) {
                        // Rounding is done per cell, so the tolerance grows with the row: three
                        // cells may miss the width by up to 3.
                        EXPECT_NEAR(used, w, row.cells.size()) << "row " << r;
                    }
                    if (last && row.cells.size() > 1) {
                        EXPECT_LE(used, w + row.cells.size()) << "row " << r;
                    }
                }
                EXPECT_EQ(next, mixes[m].size());
            }
        }
    }
}

TEST(MosaicLayout, GridNumbers)
{
    // Worked through: 1600 - 54 = 1546 and (1000 - 44) / 5 = 191.2. In the tiny area 40 - 54 is
    // negative and becomes 1, and 56 / 5 = 11.2 is raised to 24. A NaN width falls back to 1
    // without disturbing the row height.
    struct Case {
        QSizeF area;
        int numRows;
        double width, target;
    };
    const Case cases[] = {
        { { 1600, 1000 }, 5, 1546, 191.2 },
        { { 1600, 1000 }, 3, 1546, 956.0 / 3 },
        { { 40, 100 }, 5, 1, 24 },            // tiny area clamps
        { { 1600, 1000 }, 0, 1546, 956 },     // no rows: divisor 1
        { { 1600, 1000 }, -3, 1546, 956 },
        { { std::numeric_limits<double>::quiet_NaN(), 1000 }, 5, 1, 191.2 },
    };
    for (const Case& c : cases) {
        const mosaic::GridNumbers n = mosaic::gridNumbers(c.area, 44, c.numRows);
        EXPECT_DOUBLE_EQ(n.containerWidth, c.width);
        EXPECT_DOUBLE_EQ(n.targetRowHeight, c.target);
        EXPECT_DOUBLE_EQ(n.spacing, 18);
    }
}

TEST(MosaicLayout, RoundingAndLocate)
{
    EXPECT_EQ(mosaic::roundToInt(2.5), 3);
    EXPECT_EQ(mosaic::roundToInt(-2.5), -3);
    // The second argument is the result for input that is not finite; a finite value too large for
    // int is held at the type's limit instead.
    EXPECT_EQ(mosaic::roundToInt(std::numeric_limits<double>::quiet_NaN(), 7), 7);
    EXPECT_EQ(mosaic::roundToInt(std::numeric_limits<double>::infinity(), 7), 7);
    EXPECT_EQ(mosaic::roundToInt(1e300), std::numeric_limits<int>::max());

    // The five images fall into rows of three and two, as in the worked example, so position 3 is
    // row 1, column 0 and position 4 is row 1, column 1.
    const MosaicRows rows = mosaic::computeRows({ 1.5, 1.5, 0.667, 1.5, 1.5 }, 1000, 230, 18);
    EXPECT_EQ(mosaic::locate(rows, 0).row, 0);
    EXPECT_EQ(mosaic::locate(rows, 2).column, 2);
    EXPECT_EQ(mosaic::locate(rows, 3).row, 1);
    EXPECT_EQ(mosaic::locate(rows, 4).column, 1);
    EXPECT_FALSE(mosaic::locate(rows, 5).valid());
    EXPECT_FALSE(mosaic::locate(rows, -1).valid());
}
