#include "faces/FaceTiling.h"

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

TEST(FaceTiling, TilesAreSearchedAtACappedSize)
{
    EXPECT_DOUBLE_EQ(FaceTiling::searchScale(QSizeF(6000, 4000), 1400, 2.0), 1400.0 / 6000.0);
    EXPECT_DOUBLE_EQ(FaceTiling::searchScale(QSizeF(1000, 1400), 1400, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(FaceTiling::searchScale(QSizeF(300, 200), 1400, 2.0), 2.0); // small: up, at most twice
    EXPECT_DOUBLE_EQ(FaceTiling::searchScale(QSizeF(0, 0), 1400, 2.0), 1.0);
}
