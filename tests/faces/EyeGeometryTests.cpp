#include "faces/EyeGeometry.h"
#include "faces/EyeStateModel.h"

#include <gtest/gtest.h>

using EyeGeometry::TileLandmarkObservation;
using FaceTiling::DetectedFace;
using FaceTiling::TileRegion;

TEST(EyeGeometry, LargerImageOnlyBelowFourHundredPixelFaces)
{
    struct Case {
        double width, face;
        bool reload;
    };
    const Case cases[] = {
        { 1000, 0.4, false },     // exactly 400 pixels is large enough
        { 1000, 0.3999, true },   // 399.9 pixels
        { 6000, 0.05, true },     // 300 pixels in a large photo
        { 800, 0.6, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EyeGeometry::needsLargerImage(c.width, c.face), c.reload) << c.width << " x " << c.face;
}

TEST(EyeGeometry, RawReloadAimsTheFaceAtNineHundredPixelsWithinBounds)
{
    struct Case {
        int longSide;
        double face;
        int expected;
    };
    const Case cases[] = {
        { 6000, 0.05, 10000 }, // 18000 wanted, capped
        { 1600, 0.20, 4500 },
        { 6000, 0.30, 6000 },  // 3000 wanted: never below the detection image
        { 1600, 0.0, 10000 },  // a zero width counts as 0.001
        { 2000, 0.45, 2000 },  // exactly the detection size
    };
    for (const Case& c : cases)
        EXPECT_EQ(EyeGeometry::rawReloadPixelSize(c.longSide, c.face), c.expected) << c.longSide << " x " << c.face;
}

namespace {
TileLandmarkObservation observedAt(const QRectF& box, const TileRegion& tile)
{
    TileLandmarkObservation o;
    o.fullImageBoundingBox = box;
    o.region = tile;
    return o;
}
} // namespace

TEST(EyeGeometry, LandmarksVisitOnlyTheCornersAnUnmatchedFaceTouches)
{
    const QList<TileRegion> tiles = FaceTiling::tileRegions(1000, 1000);
    // Normalised, bottom-left origin: the top-left tile spans x 0-0.65, y 0.35-1.
    const QRectF topLeftFace(0.05, 0.80, 0.10, 0.10);
    const QRectF middleFace(0.45, 0.45, 0.10, 0.10);     // inside all four corners
    const QRectF onTheEdge(0.65, 0.85, 0.10, 0.10);      // only touches the top-left tile's edge
    const QRectF bottomRight(0.80, 0.05, 0.10, 0.10);
    struct Case {
        const char* what;
        QList<DetectedFace> faces;
        QList<int> foundIn; // tiles whose search finds faces (in the order given)
        QList<int> visited;
    };
    const QList<Case> cases = {
        { "whole image finds it", { { topLeftFace, 1 } }, { 0 }, { 0 } },
        { "top-left corner only", { { topLeftFace, 1 } }, {}, { 0, 1 } },
        { "found in the first corner", { { middleFace, 1 } }, { 1 }, { 0, 1 } },
        { "not found anywhere", { { middleFace, 1 } }, {}, { 0, 1, 2, 3, 4 } },
        { "a shared edge counts", { { onTheEdge, 1 } }, {}, { 0, 1, 2 } },
        { "two corners, then done", { { topLeftFace, 1 }, { bottomRight, 0.5 } }, { 1, 4 }, { 0, 1, 4 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<int> visited;
        const auto run = [&](const TileRegion& tile) {
            int i = 0;
            while (i < tiles.size() && tiles[i].pixelRect != tile.pixelRect)
                ++i;
            visited.append(i);
            QList<TileLandmarkObservation> found;
            if (c.foundIn.contains(i)) {
                for (const DetectedFace& face : c.faces) {
                    if (i == 0 || EyeGeometry::touches(face.boundingBox, EyeGeometry::tileArea(tile)))
                        found.append(observedAt(face.boundingBox.adjusted(0.005, 0, 0.005, 0), tile));
                }
            }
            return found;
        };
        EyeGeometry::detectLandmarksLazily(c.faces, tiles, run);
        EXPECT_EQ(visited, c.visited);
    }
}

TEST(EyeGeometry, FaceIsMatchedToTheFirstObservationThatIsTheSameFace)
{
    const TileRegion whole = FaceTiling::tileRegions(100, 100).first();
    const QList<TileLandmarkObservation> observed = {
        observedAt(QRectF(0.6, 0.6, 0.2, 0.2), whole),
        observedAt(QRectF(0.11, 0.1, 0.2, 0.2), whole), // shifted a little: overlap above 0.5
        observedAt(QRectF(0.1, 0.1, 0.2, 0.2), whole),  // exact, but later in the list
    };
    EXPECT_EQ(EyeGeometry::matchFor(QRectF(0.1, 0.1, 0.2, 0.2), observed), &observed[1]);
    EXPECT_EQ(EyeGeometry::matchFor(QRectF(0.35, 0.35, 0.1, 0.1), observed), nullptr);
}

TEST(EyeGeometry, EyePointsOfACornerTileMapIntoTheWholeImage)
{
    const QList<TileRegion> tiles = FaceTiling::tileRegions(1000, 1000);
    struct Case {
        int tile;
        QPointF expected;
    };
    // A face box at (0.2, 0.4, 0.2 x 0.2) of its tile, the point in the middle of the box.
    const Case cases[] = {
        { 0, { 0.30, 0.50 } },
        { 2, { 0.30 * 0.65 + 0.35, 0.50 * 0.65 + 0.35 } }, // top-right
        { 3, { 0.30 * 0.65, 0.50 * 0.65 } },               // bottom-left
    };
    for (const Case& c : cases) {
        TileLandmarkObservation o = observedAt({}, tiles[c.tile]);
        o.box = QRectF(0.2, 0.4, 0.2, 0.2);
        const QList<QPointF> mapped = EyeGeometry::toImage({ { 0.5, 0.5 } }, o);
        ASSERT_EQ(mapped.size(), 1);
        EXPECT_NEAR(mapped[0].x(), c.expected.x(), 1e-12) << c.tile;
        EXPECT_NEAR(mapped[0].y(), c.expected.y(), 1e-12) << c.tile;
    }
}

TEST(EyeGeometry, EyeCropGrowsAroundTheEyeAndIsClippedAtTheBorder)
{
    // An eye 0.04 wide and 0.02 high (whole-image coordinates) in a 1000 x 1000 image.
    const auto eye = [](double left) {
        return QList<QPointF> { { left, 0.50 }, { left + 0.02, 0.51 }, { left + 0.04, 0.50 }, { left + 0.02, 0.49 } };
    };
    struct Case {
        const char* what;
        QList<QPointF> points;
        std::optional<QRect> expected;
    };
    const Case cases[] = {
        // 1.2 widths on either side, 1.5 heights above and below.
        { "in the middle", eye(0.50), QRect(452, 460, 136, 80) },
        // touching the left edge: grown only to the right
        { "at the left edge", eye(0.0), QRect(0, 460, 88, 80) },
        { "a flat eye", { { 0.5, 0.5 }, { 0.54, 0.5 } }, std::nullopt },
        { "no points", {}, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EyeGeometry::eyeCropRect(c.points, QSize(1000, 1000)), c.expected) << c.what;
}

TEST(EyeGeometry, AspectRatioIsHeightOverWidthOfTheOutline)
{
    struct Case {
        QList<QPointF> points;
        std::optional<double> ratio;
    };
    const Case cases[] = {
        { { { 0, 0 }, { 1, 0.3 }, { 2, 0 }, { 1, -0.3 } }, 0.3 },
        { { { 0, 0 }, { 1, 0.5 } }, std::nullopt },              // two points only
        { { { 1, 0 }, { 1, 0.5 }, { 1, 1 } }, std::nullopt },    // no width
    };
    for (const Case& c : cases) {
        const std::optional<double> ratio = EyeGeometry::eyeAspectRatio(c.points);
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value());
        if (ratio) {
            EXPECT_NEAR(*ratio, *c.ratio, 1e-12);
        }
    }
}

TEST(EyeLetterbox, WideCropBecomesACentredBandOfLinearGrey)
{
    // 34 x 16 of one sRGB colour: scaled by 64/34 it is 64 x 30.1, from y 16.94 to 47.06.
    QImage crop(34, 16, QImage::Format_RGB32);
    crop.fill(QColor(200, 100, 50));
    const QImage box = letterboxSquare(crop, 64);
    ASSERT_EQ(box.size(), QSize(64, 64));
    ASSERT_EQ(box.format(), QImage::Format_Grayscale8);
    // Linear light: R 0.578, G 0.127, B 0.032; luminance 0.2126 R + 0.7152 G + 0.0722 B = 0.216.
    const int linearGrey = 55;
    EXPECT_NEAR(qGray(box.pixel(32, 32)), linearGrey, 1);
    for (int y : { 17, 30, 46 })
        EXPECT_NEAR(qGray(box.pixel(32, y)), linearGrey, 1) << "row " << y;
    for (int y : { 0, 15, 48, 63 })
        EXPECT_EQ(qGray(box.pixel(32, y)), 0) << "bar row " << y;
    // The same colour drawn as plain (gamma) grey would be about 119: far from the band's value.
    EXPECT_LT(qGray(box.pixel(32, 32)), 80);
}

TEST(EyeLetterbox, TallCropGetsBarsLeftAndRight)
{
    QImage crop(10, 40, QImage::Format_Grayscale8);
    crop.fill(255);
    const QImage box = letterboxSquare(crop, 64);
    ASSERT_EQ(box.size(), QSize(64, 64));
    EXPECT_EQ(qGray(box.pixel(32, 32)), 255); // white stays white in linear grey
    EXPECT_EQ(qGray(box.pixel(2, 32)), 0);
    EXPECT_EQ(qGray(box.pixel(61, 32)), 0);
    EXPECT_TRUE(letterboxSquare(QImage(), 64).isNull());
}
