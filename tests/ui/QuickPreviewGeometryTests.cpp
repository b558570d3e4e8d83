// Where the quick preview draws its picture: fitted into the overlay less 60 points a side,
// doubled by the hold, times the pinch, the pan drawn within its limits while the stored pan is
// left as dragged; and how a press and a pinch are read.
#include "ui/grid/QuickPreviewGeometry.h"

#include <gtest/gtest.h>
#include <limits>

using namespace QuickPreviewGeometry;

TEST(QuickPreviewGeometry, PictureRectangles)
{
    struct Case {
        const char* what;
        QSizeF overlay, image;
        bool zoomed;
        double pinch;
        QPointF pan;
        QRectF picture;
        QPointF shown;
    };
    const Case cases[] = {
        // 1120 x 580 free: the height limits (580 / 200 = 2.9), centred.
        { "landscape fitted", { 1240, 700 }, { 300, 200 }, false, 1, {}, { 185, 60, 870, 580 }, {} },
        // A one-pixel image is scaled up to the free square's smaller side.
        { "one pixel", { 1240, 700 }, { 1, 1 }, false, 1, {}, { 330, 60, 580, 580 }, {} },
        // Portrait: the height limits.
        { "portrait", { 1000, 800 }, { 200, 400 }, false, 1, {}, { 330, 60, 340, 680 }, {} },
        // The hold doubles around the centre: 1740 x 1160, limits 250 and 230.
        { "held at 2x", { 1240, 700 }, { 300, 200 }, true, 1, {}, { -250, -230, 1740, 1160 }, {} },
        // A pan within the limits moves the picture by that much.
        { "pan inside", { 1240, 700 }, { 300, 200 }, true, 1, { 100, -50 }, { -150, -280, 1740, 1160 }, { 100, -50 } },
        // A pan beyond them is drawn at the limit.
        { "pan clamped", { 1240, 700 }, { 300, 200 }, true, 1, { 900, -900 }, { 0, -460, 1740, 1160 }, { 250, -230 } },
        // Fitted, the picture cannot move at all.
        { "no pan fitted", { 1240, 700 }, { 300, 200 }, false, 1, { 40, 40 }, { 185, 60, 870, 580 }, {} },
        // The pinch multiplies the hold: 1.5 x 2 = 3 times the fit.
        { "pinch and hold", { 1240, 700 }, { 300, 200 }, true, 1.5, {}, { -685, -520, 2610, 1740 }, {} },
        // An overlay smaller than the margins gives a zero-sized picture, not a flipped one.
        { "tiny overlay", { 100, 100 }, { 300, 200 }, false, 1, {}, { 50, 50, 0, 0 }, {} },
    };
    for (const Case& c : cases) {
        const Layout l = layout(c.overlay, c.image, c.zoomed, c.pinch, c.pan);
        EXPECT_EQ(l.pictureRect, c.picture) << c.what;
        EXPECT_EQ(l.shownOffset, c.shown) << c.what;
    }
}

TEST(QuickPreviewGeometry, NoPictureWithoutAnImageOrAnOverlay)
{
    EXPECT_TRUE(layout({ 800, 600 }, {}, false, 1, {}).pictureRect.isEmpty());
    EXPECT_TRUE(layout({}, { 300, 200 }, false, 1, {}).pictureRect.isEmpty());
    // A pinch that is no number counts as none; a pan that is none is drawn centred.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(layout({ 1240, 700 }, { 300, 200 }, true, nan, { nan, 10 }).pictureRect, QRectF(-250, -220, 1740, 1160));
}

TEST(QuickPreviewGeometry, HoldAndPinchThresholds)
{
    EXPECT_TRUE(isShortPress(std::nullopt, 1000));
    EXPECT_TRUE(isShortPress(1000, 1240));
    EXPECT_FALSE(isShortPress(1000, 1250));
    EXPECT_FALSE(pansWithoutHold(1.0));
    EXPECT_FALSE(pansWithoutHold(1.05));
    EXPECT_TRUE(pansWithoutHold(1.06));
}

TEST(QuickPreviewGeometry, CaptionsSitOnOnePlateAtTheFoot)
{
    struct Case {
        const char* what;
        QSizeF overlay, infoRow, hint;
        QRectF infoRect, hintRect, plate;
    };
    const Case cases[] = {
        // The name row 34 above the bottom, the hint 10 above it; the plate pads the wider of the
        // two by 14 a side and both together by 5 above and below.
        { "name wider than the hint", { 1000, 700 }, { 400, 18 }, { 300, 14 },
          { 300, 648, 400, 18 }, { 350, 676, 300, 14 }, { 286, 643, 428, 52 } },
        { "hint wider than the name", { 1000, 700 }, { 120, 18 }, { 300, 14 },
          { 440, 648, 120, 18 }, { 350, 676, 300, 14 }, { 336, 643, 328, 52 } },
        // A name as wide as the overlay allows: the plate stops at the overlay's edges.
        { "full-width name", { 600, 400 }, { 600, 18 }, { 300, 14 },
          { 0, 348, 600, 18 }, { 150, 376, 300, 14 }, { 0, 343, 600, 52 } },
    };
    for (const Case& c : cases) {
        const Captions got = captions(c.overlay, c.infoRow, c.hint);
        EXPECT_EQ(got.infoRow, c.infoRect) << c.what;
        EXPECT_EQ(got.hint, c.hintRect) << c.what;
        EXPECT_EQ(got.plate, c.plate) << c.what;
        EXPECT_TRUE(got.plate.contains(got.infoRow.intersected(got.plate)) && got.plate.contains(got.hint)) << c.what;
    }
}
