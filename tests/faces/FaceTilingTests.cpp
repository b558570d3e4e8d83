#include "faces/FaceTiling.h"

#include <cmath>
#include <gtest/gtest.h>

using FaceTiling::DetectedFace;

namespace {
void expectRect(const QRectF& actual, const QRectF& expected, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}
} // namespace

TEST(FaceTiling, FiveTilesWholeImageThenTheCornersWithTheirFractions)
{
    const QList<FaceTiling::TileRegion> tiles = FaceTiling::tileRegions(1000, 600);
    ASSERT_EQ(tiles.size(), 5);
    struct Expected {
        QRectF pixels;
        double offsetX, offsetY, scale;
    };
    const Expected expected[] = {
        { QRectF(0, 0, 1000, 600), 0, 0, 1 },
        { QRectF(0, 0, 650, 390), 0, 0.35, 0.65 },      // top-left
        { QRectF(350, 0, 650, 390), 0.35, 0.35, 0.65 }, // top-right
        { QRectF(0, 210, 650, 390), 0, 0, 0.65 },       // bottom-left
        { QRectF(350, 210, 650, 390), 0.35, 0, 0.65 },  // bottom-right
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        expectRect(tiles[i].pixelRect, expected[i].pixels, "pixels");
        EXPECT_NEAR(tiles[i].offsetX, expected[i].offsetX, 1e-9);
        EXPECT_NEAR(tiles[i].offsetY, expected[i].offsetY, 1e-9);
        EXPECT_NEAR(tiles[i].scaleX, expected[i].scale, 1e-9);
        EXPECT_NEAR(tiles[i].scaleY, expected[i].scale, 1e-9);
    }
    EXPECT_TRUE(FaceTiling::tileRegions(0, 600).isEmpty());
}

TEST(FaceTiling, ATileBoxMapsIntoTheWholeImage)
{
    const QList<FaceTiling::TileRegion> tiles = FaceTiling::tileRegions(1000, 600);
    const QRectF box(0.5, 0.5, 0.2, 0.1);
    expectRect(FaceTiling::mapToImage(box, tiles[0]), box, "whole image");
    expectRect(FaceTiling::mapToImage(box, tiles[1]), QRectF(0.325, 0.675, 0.13, 0.065), "top-left");
    expectRect(FaceTiling::mapToImage(box, tiles[4]), QRectF(0.675, 0.325, 0.13, 0.065), "bottom-right");
    // Pixels of a searched 200 x 100 image (top-left origin) to its bottom-left normalised box.
    expectRect(FaceTiling::normalise(QRectF(20, 10, 40, 30), QSizeF(200, 100)), QRectF(0.1, 0.6, 0.2, 0.3), "normalise");
}

TEST(FaceTiling, DeduplicationKeepsTheMostConfidentOfEveryCluster)
{
    struct Case {
        const char* name;
        QList<DetectedFace> in;
        QList<int> keptInputIndices; // most confident first
    };
    const QRectF a(0.10, 0.10, 0.20, 0.20);
    const Case cases[] = {
        { "empty", {}, {} },
        { "one box", { { a, 0.5f } }, { 0 } },
        { "the same face from two tiles: the more confident survives",
          { { a, 0.4f }, { a.translated(0.01, 0.0), 0.9f } }, { 1 } },
        { "equal confidence: the earlier (whole-image) box wins",
          { { a, 0.7f }, { a.translated(0.01, 0.01), 0.7f } }, { 0 } },
        { "far apart boxes are both kept, sorted by confidence",
          { { a, 0.3f }, { QRectF(0.6, 0.6, 0.2, 0.2), 0.8f } }, { 1, 0 } },
        // Two 0.2 x 0.2 boxes shifted by 2/3 of their width: IoU 0.2, centres 0.133 apart, beyond
        // 0.35 x the diagonal (0.099): both kept.
        { "moderate overlap with distant centres is kept",
          { { a, 0.9f }, { a.translated(0.1333333, 0), 0.8f } }, { 0, 1 } },
        { "a small box inside a big one: low IoU, close centres, dropped",
          { { QRectF(0.0, 0.0, 0.4, 0.4), 0.9f }, { QRectF(0.15, 0.15, 0.1, 0.1), 0.8f } }, { 0 } },
        // Flat boxes never overlap in area, so only the centre distance decides; the larger
        // diagonal is 0.6, so the bound is 0.21.
        { "centres just inside 0.35 x the larger diagonal: dropped",
          { { QRectF(0.0, 0.5, 0.6, 0.0), 0.9f }, { QRectF(0.309, 0.5, 0.4, 0.0), 0.8f } }, { 0 } },
        { "centres just beyond 0.35 x the larger diagonal: kept",
          { { QRectF(0.0, 0.5, 0.6, 0.0), 0.9f }, { QRectF(0.311, 0.5, 0.4, 0.0), 0.8f } }, { 0, 1 } },
        { "a cluster of three from overlapping tiles leaves one",
          { { a, 0.5f }, { a.translated(0.005, 0.0), 0.6f }, { a.translated(0.0, 0.005), 0.55f } }, { 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DetectedFace> kept = FaceTiling::deduplicate(c.in, 0.5);
        ASSERT_EQ(kept.size(), c.keptInputIndices.size());
        for (int i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].boundingBox, c.in[c.keptInputIndices[i]].boundingBox);
            EXPECT_EQ(kept[i].confidence, c.in[c.keptInputIndices[i]].confidence);
        }
    }
    // The overlap rule is strict and uses the threshold given: an IoU of 0.2 survives 0.2 but not 0.19.
    const QList<DetectedFace> pair { { a, 0.9f }, { a.translated(0.2 / 1.5, 0), 0.8f } };
    EXPECT_EQ(FaceTiling::deduplicate(pair, 0.2 + 1e-9).size(), 2);
    EXPECT_EQ(FaceTiling::deduplicate(pair, 0.19).size(), 1);
}

TEST(FaceTiling, IntersectionOverUnion)
{
    EXPECT_DOUBLE_EQ(FaceTiling::intersectionOverUnion(QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1)), 1.0);
    EXPECT_DOUBLE_EQ(FaceTiling::intersectionOverUnion(QRectF(0, 0, 0.3, 0.1), QRectF(0.1, 0, 0.3, 0.1)), 0.5);
    EXPECT_DOUBLE_EQ(FaceTiling::intersectionOverUnion(QRectF(0, 0, 0.1, 0.1), QRectF(0.5, 0.5, 0.1, 0.1)), 0.0);
    EXPECT_DOUBLE_EQ(FaceTiling::intersectionOverUnion(QRectF(0, 0, 0.1, 0.1), QRectF(0.1, 0, 0.1, 0.1)), 0.0); // touching
}

TEST(FaceTiling, CropGrowsTheBoxAndClipsItToTheImage)
{
    struct Case {
        const char* name;
        QRectF box; // normalised, bottom-left origin
        QSize image;
        std::optional<QRect> expected; // pixels, top-left origin
    };
    const Case cases[] = {
        // 0.2 wide box at x 0.4: grown 0.08 on each side: 0.32..0.68 of 1000 = 320..680.
        // y 0.4..0.6 grown to 0.32..0.68; top = (1 - 0.68) x 500 = 160, height 180.
        { "centred box grows 40 % on every side", QRectF(0.4, 0.4, 0.2, 0.2), QSize(1000, 500), QRect(320, 160, 360, 180) },
        { "a box at the left edge grows only to the right", QRectF(0.0, 0.4, 0.2, 0.2), QSize(1000, 500),
          QRect(0, 160, 280, 180) },
        { "a box at the top-right corner is clipped on two sides", QRectF(0.8, 0.8, 0.2, 0.2), QSize(100, 100),
          QRect(72, 0, 28, 28) },
        { "fractional edges widen to whole pixels", QRectF(0.5, 0.5, 0.1, 0.1), QSize(33, 33), QRect(15, 11, 7, 7) },
        { "a box outside the image has no crop", QRectF(1.5, 1.5, 0.1, 0.1), QSize(100, 100), std::nullopt },
        { "an empty image has no crop", QRectF(0.4, 0.4, 0.2, 0.2), QSize(0, 0), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FaceTiling::cropRect(c.box, c.image), c.expected);
    }
}

TEST(FaceTiling, EachTileIsMagnifiedForItsSmallestFaceWithinTheBudget)
{
    const double target = FaceTiling::detectorWindow / FaceTiling::smallestFace; // the 28-pixel face at 80
    const auto budget = [](double w, double h) { return std::sqrt(FaceTiling::searchMaxPixels / (w * h)); };
    struct Case {
        const char* name;
        double width, height;
        QList<double> scales; // the whole image first, then the corners when searched
    };
    const Case cases[] = {
        // Small: the whole image reaches the target within the budget, so the corners could not
        // see finer; they are skipped.
        { "small photo: the whole image only", 400, 300, { target } },
        // The table of ten: the corners magnified to the target; the whole image only for faces
        // from a fifth of its height up.
        { "group under a megapixel", 782, 519, { 80 / (0.2 * 519), target, target, target, target } },
        // Large: every corner at the budget; the whole image cheaply for the large faces.
        { "24 MP", 6000, 4000,
          { 80 / (0.2 * 4000), budget(3900, 2600), budget(3900, 2600), budget(3900, 2600), budget(3900, 2600) } },
        // The whole image just within the budget: corners finer by a few per cent add nothing.
        { "corners barely finer", 500, 400, { budget(500, 400) } },
        { "empty", 0, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<FaceTiling::TileSearch> plan = FaceTiling::searchPlan(c.width, c.height);
        ASSERT_EQ(plan.size(), c.scales.size());
        for (qsizetype i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].tile, int(i));
            EXPECT_NEAR(plan[i].scale, c.scales[i], 1e-9);
            const QRectF tile = FaceTiling::tileRegions(c.width, c.height)[plan[i].tile].pixelRect;
            EXPECT_LE(tile.width() * tile.height() * plan[i].scale * plan[i].scale, FaceTiling::searchMaxPixels * 1.000001);
        }
    }
    // Searched in full at the size its finest search reads: the 24 MP photo at 0.397 of its
    // size, the small group photo as it is.
    EXPECT_EQ(FaceTiling::searchedLongSide(6000, 4000), int(std::ceil(6000 * budget(3900, 2600))));
    EXPECT_EQ(FaceTiling::searchedLongSide(782, 519), 782);
    EXPECT_EQ(FaceTiling::searchedLongSide(0, 0), 0);
}
