// The single-image view's pure geometry and the zoom bar's rules, as tables.
#include "ui/image/ExifOverlayView.h"
#include "ui/image/ZoomGeometry.h"
#include "ui/image/ZoomPanState.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <cmath>

using namespace ZoomGeometry;

// Table-driven checks of the arithmetic behind zooming and panning one image, and of the rules for
// what the bar with the zoom controls shows. Everything goes in as plain numbers, sizes and flags,
// so no window is needed. A drag adds to a stored pan that may run past the edge; clampedOffset
// cuts it down for drawing, and zoomedRect turns the result into the rectangle that the coverage
// checks measure. The stateful checks give each case a fresh ZoomPanState, so no case inherits a
// factor or pan. The last test swaps Qt's process-wide default locale and has to put it back.
TEST(ZoomGeometry, SliderIsLogarithmicBetweenQuarterAndFour)
{
    struct Row {
        double factor;
        double value;
    };
    // Each doubling of the factor moves the slider by a quarter: value = (log2(factor) + 2) / 4.
    // Factor 2 gives (1 + 2) / 4 = 0.75, and factor 1 sits exactly in the middle.
    for (const Row& row : { Row { 0.25, 0.0 }, Row { 0.5, 0.25 }, Row { 1.0, 0.5 }, Row { 2.0, 0.75 }, Row { 4.0, 1.0 } }) {
        SCOPED_TRACE(row.factor);
        EXPECT_NEAR(sliderValue(row.factor), row.value, 1e-12);
        EXPECT_NEAR(factorForSlider(row.value), row.factor, 1e-12);
    }
    // Factors of the zoom model outside the slider's range read outside 0 … 1.
    EXPECT_LT(sliderValue(0.1), 0.0);
    // The value is not clamped on reading: factor 8 gives (3 + 2) / 4 = 1.25.
    EXPECT_GT(sliderValue(8.0), 1.0);
    // Writing keeps the model's limits.
    EXPECT_DOUBLE_EQ(factorForSlider(5.0), ZoomPanState::maxFactor);
    EXPECT_DOUBLE_EQ(factorForSlider(-5.0), ZoomPanState::minFactor);
    // NaN passes through ordinary comparisons with the limits, so it needs its own answer: factor
    // 1.
    EXPECT_DOUBLE_EQ(factorForSlider(std::nan("")), 1.0);
    // Round trip across the slider.
    for (int i = 0; i <= 20; ++i) {
        const double v = i / 20.0;
        EXPECT_NEAR(sliderValue(factorForSlider(v)), v, 1e-12);
    }
}

// Fit mode wins over the factor, so the first row reads "Fit" although its factor is 2.
// Percentages are cut, not rounded: 0.999 reads 99%, so "100%" never appears below true size.
TEST(ZoomGeometry, ZoomLabel)
{
    struct Row {
        bool fit;
        double factor;
        const char* text;
    };
    for (const Row& row : { Row { true, 2.0, "Fit" }, Row { false, 1.5, "150%" }, Row { false, 0.1, "10%" },
                            Row { false, 8.0, "800%" }, Row { false, 0.25, "25%" }, Row { false, 1.0, "100%" },
                            Row { false, 1.1, "110%" }, Row { false, 1.2345, "123%" }, Row { false, 0.999, "99%" } }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(zoomLabel(row.fit, row.factor), QString::fromLatin1(row.text));
    }
}

// Each axis is limited by itself to half of what the scaled image has beyond the view, and to 0
// where it has nothing beyond. For a 1000 x 500 image at factor 2 in a 1200 x 800 view that is
// (2000 - 1200) / 2 = 400 across and (1000 - 800) / 2 = 100 down.
TEST(ZoomGeometry, ClampedOffsetNeverUncoversTheView)
{
    struct Row {
        const char* name;
        QSizeF image;
        double factor;
        QSizeF view;
        QSizeF pan;
        QSizeF expected;
    };
    const std::vector<Row> rows {
        { "wide image: width limit 400, height centred", { 1000, 500 }, 2, { 1200, 1200 }, { 900, -50 }, { 400, 0 } },
        { "inside the limits: unchanged", { 1000, 500 }, 2, { 1200, 800 }, { -120, 30 }, { -120, 30 } },
        { "negative side", { 1000, 500 }, 2, { 1200, 800 }, { -5000, -5000 }, { -400, -100 } },
        { "smaller than the view: centred on both axes", { 300, 200 }, 1, { 1200, 800 }, { 700, -700 }, { 0, 0 } },
        { "exactly the view: no room", { 600, 400 }, 2, { 1200, 800 }, { 10, 10 }, { 0, 0 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ZoomPanState::clampedOffset(row.pan, row.factor, row.image, row.view), row.expected);
    }

    // Whatever the pan, the drawn image covers the view on every axis where it is larger.
    for (double factor : { 0.1, 0.5, 1.0, 2.5, 8.0 })
        for (double px : { -1e6, -333.0, 0.0, 47.0, 1e6 })
            for (double py : { -1e6, -12.0, 0.0, 900.0, 1e6 }) {
                // The factors reach both cases: at 0.5 the image is 750 x 500, smaller than the
                // view on both axes and so centred; at 1.0 it is larger on both, with 150 points
                // of room each way.
                const QSizeF image(1500, 1000), view(1200, 700);
                const QSizeF offset = ZoomPanState::clampedOffset({ px, py }, factor, image, view);
                const QRectF drawn = zoomedRect(image, factor, view, offset);
                // The axes are tested separately because an image can cover the view on one and be
                // centred on the other. The 1e-9 allows for floating-point rounding.
                if (drawn.width() >= view.width()) {
                    EXPECT_LE(drawn.left(), 1e-9);
                    EXPECT_GE(drawn.right(), view.width() - 1e-9);
                } else {
                    EXPECT_NEAR(drawn.center().x(), view.width() / 2, 1e-9);
                }
                if (drawn.height() >= view.height()) {
                    EXPECT_LE(drawn.top(), 1e-9);
                    EXPECT_GE(drawn.bottom(), view.height() - 1e-9);
                } else {
                    EXPECT_NEAR(drawn.center().y(), view.height() / 2, 1e-9);
                }
            }
}

TEST(ZoomGeometry, DraggingPastTheEdgeWorksOffTheExcessFirst)
{
    // A 2000-point-wide image at factor 1 in a 1000-point view: the limit is 500 either way.
    const QSizeF image(2000, 600), view(1000, 600);
    QSizeF base(0, 0);
    // Clamps for drawing only; base itself keeps the excess, which the following steps depend on.
    const auto drawnX = [&](QSizeF pan) { return ZoomPanState::clampedOffset(pan, 1.0, image, view).width(); };

    // Dragged 1000 to the right: 500 past the edge; stored unclamped.
    base = draggedOffset(base, { 1000, 0 });
    EXPECT_EQ(base.width(), 1000);
    EXPECT_EQ(drawnX(base), 500);
    // 300 back: still at the edge.
    base = draggedOffset(base, { -300, 0 });
    EXPECT_EQ(drawnX(base), 500);
    // The image moves only after the last 200 points of excess.
    EXPECT_EQ(drawnX(draggedOffset(base, { -200, 0 })), 500);
    // The stored pan is 700 by now. 700 - 200 = 500 is just at the limit, while 700 - 250 = 450 is
    // inside it, so the image has moved 50 points.
    EXPECT_EQ(drawnX(draggedOffset(base, { -250, 0 })), 450);
}

TEST(ZoomGeometry, DragThresholdIsTwoPoints)
{
    EXPECT_FALSE(isDrag({ 0, 0 }));
    EXPECT_FALSE(isDrag({ 1.9, 0 }));
    EXPECT_FALSE(isDrag({ 1.2, 1.2 }));
    EXPECT_TRUE(isDrag({ 0, -2 }));
    EXPECT_TRUE(isDrag({ 1.5, 1.5 }));
}

// The long side of the image is scaled to the long side of the photo, then divided by the screen
// scale. The image's own orientation and aspect are kept: the 1000 x 1500 preview grows by 6000 /
// 1500 = 4 to 4000 x 6000, even though the photo size is given as landscape.
TEST(ZoomGeometry, PointSizeShowsPhotoPixelsOneToOneAtFactorOne)
{
    struct Row {
        const char* name;
        QSize image;
        QSizeF photo;
        double scale;
        QSizeF expected;
    };
    const std::vector<Row> rows {
        { "full decode on a 1x screen", { 6000, 4000 }, { 6000, 4000 }, 1.0, { 6000, 4000 } },
        { "full decode on a 2x screen", { 6000, 4000 }, { 6000, 4000 }, 2.0, { 3000, 2000 } },
        { "screen-fit preview stands in at the photo's size", { 2048, 1365 }, { 6000, 4000 }, 1.0, { 6000, 1365 * 6000.0 / 2048 } },
        { "portrait preview, landscape-stored photo size", { 1000, 1500 }, { 6000, 4000 }, 1.0, { 4000, 6000 } },
        { "photo size unknown: the image's own", { 640, 425 }, { 0, 0 }, 1.0, { 640, 425 } },
        { "bad screen scale counts as 1", { 640, 425 }, { 0, 0 }, 0.0, { 640, 425 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QSizeF got = pointSize(row.image, row.photo, row.scale);
        EXPECT_NEAR(got.width(), row.expected.width(), 1e-9);
        EXPECT_NEAR(got.height(), row.expected.height(), 1e-9);
    }
    // An empty image stays empty even when the photo size is known.
    EXPECT_TRUE(pointSize(QSize(), { 10, 10 }, 1.0).isEmpty());
}

// The smaller of the two side ratios decides. For 4000 x 6000 in 1200 x 800 that is 800 / 6000,
// giving a width of 533 1/3 and a left margin of (1200 - 533 1/3) / 2 = 333 1/3.
TEST(ZoomGeometry, FitRectKeepsAspectAndCentres)
{
    EXPECT_EQ(fitRect({ 4000, 6000 }, { 1200, 800 }), QRectF(333 + 1.0 / 3, 0, 533 + 1.0 / 3, 800));
    EXPECT_EQ(fitRect({ 300, 100 }, { 1200, 800 }), QRectF(0, 200, 1200, 400)); // enlarged
    EXPECT_TRUE(fitRect({ 0, 0 }, { 1200, 800 }).isEmpty());
}

// The delta is divided by 100 and held within -0.5 to 0.5, so one violent spin can't jump the
// zoom; NaN becomes 0, meaning no change.
TEST(ZoomGeometry, ControlWheelAsPinch)
{
    EXPECT_DOUBLE_EQ(wheelMagnification(15), 0.15);  // one notch away from the user zooms in
    EXPECT_DOUBLE_EQ(wheelMagnification(-15), -0.15);
    EXPECT_DOUBLE_EQ(wheelMagnification(1000), 0.5);
    EXPECT_DOUBLE_EQ(wheelMagnification(-1000), -0.5);
    EXPECT_DOUBLE_EQ(wheelMagnification(std::nan("")), 0.0);
}

TEST(ZoomPanStateRules, EdgeCases)
{
    {
        ZoomPanState z;
        // Even a zero scroll leaves fit mode, landing on factor 1.
        z.applyOptScroll(0);
        EXPECT_FALSE(z.isFitMode());
        EXPECT_EQ(z.factor(), 1.0);
    }
    {
        ZoomPanState z;
        // Negative deltas zoom in here and positive ones zoom out, each stopping at its limit.
        z.applyOptScroll(-1000);
        EXPECT_EQ(z.factor(), 8.0);
        z.setFactor(1.0);
        z.applyOptScroll(1000);
        EXPECT_EQ(z.factor(), 0.1);
    }
    for (double start : { 0.1, 1.0, 8.0 }) {
        ZoomPanState z;
        z.setFactor(start);
        // A pinch of -1 ends on the lower limit from every start tried, including the limit
        // itself, and never at zero.
        z.applyMagnification(-1);
        EXPECT_EQ(z.factor(), 0.1);
    }
    {
        ZoomPanState z;
        z.toggleFit(1.5);
        z.setPanOffset({ 40, 40 });
        z.baseOffset = { 40, 40 };
        // The second toggle returns to fit. The factor survives, but the pan and baseOffset must
        // both be cleared, or a later drag would start from the old position.
        z.toggleFit(1.5);
        EXPECT_TRUE(z.isFitMode());
        EXPECT_EQ(z.factor(), 1.5);
        EXPECT_EQ(z.panOffset(), QSizeF(0, 0));
        EXPECT_EQ(z.baseOffset, QSizeF(0, 0));
    }
    {
        // A pan beyond the limit stays stored; the drawing uses the limit.
        ZoomPanState z;
        z.setIsFitMode(false);
        z.setFactor(2);
        z.setPanOffset({ 900, -50 });
        EXPECT_EQ(z.clampedOffset({ 1000, 500 }, { 1200, 1200 }), QSizeF(400, 0));
        EXPECT_EQ(z.panOffset(), QSizeF(900, -50));
    }
}

TEST(ExifBarRules, Visibility)
{
    using V = ExifOverlayView::Visibility;
    struct Row {
        bool hideChrome, centre, fit;
        V expected;
    };
    // The first flag is the bar itself, the second the zoom controls, the third the remaining
    // facts. With the chrome hidden, the facts go, the controls stay only while zoomed, and the
    // bar stays if it has controls or centre content to show.
    const std::vector<Row> rows {
        { false, false, true, V { true, true, true } },   // normal, fitted, unmarked
        { false, true, false, V { true, true, true } },
        { true, false, true, V { false, false, false } }, // zen, fitted, nothing to say: no bar
        { true, true, true, V { true, false, false } },   // zen, tagged: the badge alone
        { true, false, false, V { true, true, false } },  // zen, zoomed: zoom controls only
        { true, true, false, V { true, true, false } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.hideChrome << row.centre << row.fit);
        EXPECT_EQ(ExifOverlayView::visibility(row.hideChrome, row.centre, row.fit), row.expected);
    }
}

// The failure message before a swap's, the lasting note of unsaved marks only when neither is up.
TEST(ExifBarRules, MiddleMessageOrder)
{
    using M = ExifOverlayView::Message;
    const std::optional<QString> none, failed("Could not save"), swapped("Swapped"), note("Marks of 2 images not saved");
    struct Row {
        std::optional<QString> status, swap, note;
        std::optional<M> expected;
    };
    // The first flag after the text is true for the failure and the unsaved note but false for a
    // swap; the second is true for the lasting note alone.
    const Row rows[] = {
        { none, none, none, std::nullopt },
        { failed, swapped, note, M { "Could not save", true, false } },
        { none, swapped, note, M { "Swapped", false, false } },
        { none, none, note, M { "Marks of 2 images not saved", true, true } },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExifOverlayView::shownMessage(row.status, row.swap, row.note), row.expected)
            << row.status.value_or("-").toStdString() << " / " << row.swap.value_or("-").toStdString();
}

// Any one of the five inputs is enough to give the centre content. The facts start with the
// filename and skip empty fields.
TEST(ExifBarRules, CentreContentAndFacts)
{
    EXPECT_FALSE(ExifOverlayView::hasCenterContent(std::nullopt, false, false, 0, std::nullopt));
    EXPECT_TRUE(ExifOverlayView::hasCenterContent(QString("Tagged a.jpg"), false, false, 0, std::nullopt));
    EXPECT_TRUE(ExifOverlayView::hasCenterContent(std::nullopt, true, false, 0, std::nullopt));
    EXPECT_TRUE(ExifOverlayView::hasCenterContent(std::nullopt, false, true, 0, std::nullopt));
    EXPECT_TRUE(ExifOverlayView::hasCenterContent(std::nullopt, false, false, 3, std::nullopt));
    EXPECT_TRUE(ExifOverlayView::hasCenterContent(std::nullopt, false, false, 0, QString("Red")));

    ExifInfo bare;
    bare.filename = "IMG_1.CR3";
    EXPECT_EQ(ExifOverlayView::factTexts(bare), QStringList { "IMG_1.CR3" });

    // A default-constructed QLocale copies the current default, so this must come before
    // setDefault. The fixed locale keeps the expected month name independent of the machine.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    ExifInfo full = bare;
    full.shutterSpeed = "1/250";
    full.aperture = "f/2.8";
    full.iso = "ISO 400";
    full.captureDate = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3), Qt::LocalTime);
    EXPECT_EQ(ExifOverlayView::factTexts(full),
              (QStringList { "IMG_1.CR3", "1/250", "f/2.8", "ISO 400", "07 Mar 2024, 09:05:03" }));
    full.aperture.clear();
    // A cleared field drops out without leaving a blank entry: five texts become four.
    EXPECT_EQ(ExifOverlayView::factTexts(full).size(), 4);
    // Failed EXPECT checks don't end the test, so this restore is still reached; an ASSERT above
    // would return early and leave the changed locale to later tests.
    QLocale::setDefault(before);
}
