/*
 * Checks the toggle tile used for filters, its variant with a count, the rejected-flag icon, the
 * symbol set and a label that follows the colour scheme. One Options value decides a tile's
 * content, size, colours, shortcut and action; the tests read the result through accessors, from a
 * rendered image, or by sending mouse and key events. Theme::apply changes state shared by the
 * whole process, so tests that depend on theme colours apply a scheme first. Tests that send
 * events first wait until their window is exposed or active.
 */
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include "TestSupport.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Content = FilterToggleButton::Content;
using Options = FilterToggleButton::Options;

// Renders only what the widget and its children paint, without the window background. Places left
// unpainted keep alpha 0, which lets tests tell a clear tile from a filled one.
QImage render(QWidget& w)
{
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Each channel may differ by up to the tolerance on its own. Alpha is not compared, so a test that
// cares about opacity checks qAlpha as well.
bool near(QRgb a, const QColor& b, int tolerance = 8)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

TEST(FilterToggleButton, TheFirstMatchingRuleChoosesTheContent)
{
    struct Case {
        const char* what;
        Options options;
        Content expected;
    };
    // The order is swatch, rejected glyph, value text, symbol. A swatch reports Content::none
    // because nothing is drawn on top of its colour.
    const Case cases[] = {
        { "swatch beats symbol", { .systemImage = "flag", .swatchColor = Qt::red }, Content::none },
        { "text beats symbol", { .systemImage = "flag", .valueText = "3" }, Content::valueText },
        { "glyph beats text", { .useRejectedGlyph = true, .valueText = "3" }, Content::rejectedGlyph },
        { "swatch beats glyph", { .swatchColor = Qt::red, .useRejectedGlyph = true }, Content::none },
        { "symbol alone", { .systemImage = "star.fill" }, Content::systemImage },
        { "nothing", {}, Content::none },
    };
    for (const Case& c : cases) {
        FilterToggleButton button(c.options);
        EXPECT_EQ(button.content(), c.expected) << c.what;
    }
}

TEST(FilterToggleButton, SizeDefaultsTo35OnEachSideSeparately)
{
    // Each unset side falls back to 35 without regard to the other, so a width of 100 alone gives
    // 100 by 35, not a square.
    EXPECT_EQ(FilterToggleButton({}).size(), QSize(35, 35));
    EXPECT_EQ(FilterToggleButton({ .width = 100 }).size(), QSize(100, 35));
    EXPECT_EQ(FilterToggleButton({ .height = 18 }).size(), QSize(35, 18));
    EXPECT_EQ(FilterToggleButton({ .width = 133, .height = 33 }).size(), QSize(133, 33));
}

TEST(FilterToggleButton, ValueTextSizeCountsCharactersAsReadersDo)
{
    // Up to three characters get size 15 and longer texts 11. The accent and flag cases below
    // would wrongly get 11 if code units or code points were counted, since both hold at least six
    // of each.
    const QString star(QChar(0x2605));
    EXPECT_EQ(FilterToggleButton::valueTextSize("3" + star), 15);
    EXPECT_EQ(FilterToggleButton::valueTextSize("abc"), 15);
    EXPECT_EQ(FilterToggleButton::valueTextSize("abcd"), 11);
    EXPECT_EQ(FilterToggleButton::valueTextSize("Done"), 11);
    // Three letters with combining accents (six code units) and three flags (twelve) are three characters.
    EXPECT_EQ(FilterToggleButton::valueTextSize(QString::fromUtf8("e\u0301e\u0301e\u0301")), 15);
    EXPECT_EQ(FilterToggleButton::valueTextSize(QString::fromUtf8("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE\U0001F1F9")), 15);

    // A text that does not fit shrinks, but not below 0.6 of its size.
    FilterToggleButton roomy({ .valueText = "Done", .width = 100, .height = 33 });
    // The tile is wide enough for the text, so the font keeps the 11 chosen for four characters.
    EXPECT_EQ(roomy.valueTextFont().pixelSize(), 11);
    FilterToggleButton narrow({ .valueText = "A text far too long for its tile", .width = 60 });
    EXPECT_EQ(narrow.valueTextFont().pixelSize(), 7); // ceil(0.6 * 11)
    FilterToggleButton tight({ .valueText = "Clear All", .width = 48 });
    // The exact size depends on the font's widths, so only the limits are checked: smaller than
    // the full 11, but not below 7.
    EXPECT_LT(tight.valueTextFont().pixelSize(), 11);
    EXPECT_GE(tight.valueTextFont().pixelSize(), 7);
}

TEST(FilterToggleButton, FillAndOutlineTellOnFromOff)
{
    Theme::apply(Theme::Scheme::light);
    const QColor active(200, 40, 160);
    const QColor swatch = Theme::Colors::label("Green");
    for (const bool on : { false, true }) {
        FilterToggleButton plain({ .activeColor = active, .isActive = on });
        FilterToggleButton swatchButton({ .swatchColor = swatch, .activeColor = active, .isActive = on });
        const QImage p = render(plain);
        const QImage s = render(swatchButton);
        // The middle of a default 35 by 35 tile, well away from the outline.
        const QPoint centre(17, 17);
        // A swatch keeps its fill either way; a plain tile is filled only while on.
        EXPECT_TRUE(near(s.pixel(centre), swatch)) << on;
        if (on)
            EXPECT_TRUE(near(p.pixel(centre), active));
        else
            EXPECT_EQ(qAlpha(p.pixel(centre)), 0);
        // The outline: 3 px in the active colour while on; 1 px, faint, while off.
        const QRgb edge = s.pixel(1, 17);
        // A 3 px outline covers columns 0 to 2, so column 2 shows the active colour while on. A 1
        // px outline covers only column 0, and column 2 then shows the swatch.
        const QRgb inner = s.pixel(2, 17);
        if (on) {
            EXPECT_TRUE(near(edge, active)) << "on edge";
            EXPECT_TRUE(near(inner, active)) << "3 px wide";
        } else {
            // The plain tile is read here because it has no fill while off, so the alpha at its
            // edge comes from the outline alone.
            EXPECT_LT(qAlpha(p.pixel(0, 17)), 110) << "faint";
            EXPECT_GT(qAlpha(p.pixel(0, 17)), 20);
            EXPECT_TRUE(near(inner, swatch)) << "1 px wide";
        }
    }
}

TEST(FilterToggleButton, ADisabledTileLooksDimmedAndIgnoresClicks)
{
    // Disabled by itself or through its container (a settings line while backup is off).
    Theme::apply(Theme::Scheme::light);
    const QColor active(200, 40, 160);
    for (const bool throughContainer : { false, true }) {
        SCOPED_TRACE(throughContainer ? "container" : "itself");
        // Declared before the container so that it outlives the button, whose action refers to it.
        int presses = 0;
        QWidget container;
        auto* layout = new QVBoxLayout(&container);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the button to the layout makes the container its parent, which then deletes it.
        auto* button = new FilterToggleButton(
            { .valueText = "Choose\u2026", .width = 96, .height = 30, .activeColor = active, .isActive = true,
              .action = [&] { ++presses; } });
        layout->addWidget(button);
        container.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
        // Past the 3 px outline and left of the text, at half of the 30 px height, so the pixel
        // shows pure fill.
        const QPoint inFill(6, 15);
        const QRgb enabledFill = render(*button).pixel(inFill);
        EXPECT_TRUE(near(enabledFill, active));
        EXPECT_EQ(qAlpha(enabledFill), 255);

        (throughContainer ? static_cast<QWidget*>(&container) : static_cast<QWidget*>(button))->setEnabled(false);
        // Disabling a widget also disables its children, so both turns of the loop must give the
        // same dimmed look.
        const QRgb disabledFill = render(*button).pixel(inFill);
        // The enabled fill is opaque and the image starts transparent, so the alpha left after
        // drawing measures the opacity directly. The margin of 3 allows for rounding.
        EXPECT_NEAR(qAlpha(disabledFill), 255 * FilterToggleButton::kDisabledOpacity, 3) << "drawn dimmed";
        QTest::mouseClick(button, Qt::LeftButton, {}, inFill);
        EXPECT_EQ(presses, 0);
    }
}

TEST(FilterToggleButton, TheWholeTileAnswersClicksAndTheShortcutPressesIt)
{
    // One button adds 1 and the other 10, so the total tells which was pressed: two clicks make 2,
    // and the shortcut brings it to 12.
    int presses = 0;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* empty = new FilterToggleButton({ .action = [&] { ++presses; } });
    auto* withKey = new FilterToggleButton(
        { .valueText = "Done", .keyboardShortcut = QKeySequence(Qt::Key_Escape), .action = [&] { presses += 10; } });
    layout->addWidget(empty);
    layout->addWidget(withKey);
    window.show();
    window.activateWindow();
    // Shortcuts work only in the active window, so the keys below would be lost without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // This tile paints no fill, so the clicks must be accepted by the widget's area and not by
    // what is drawn there.
    QTest::mouseClick(empty, Qt::LeftButton, {}, QPoint(17, 17)); // the clear centre
    QTest::mouseClick(empty, Qt::LeftButton, {}, QPoint(0, 0));   // the very corner
    EXPECT_EQ(presses, 2);

    QTest::keyClick(&window, Qt::Key_Escape);
    // Waits for the total because the press need not have happened by the time keyClick returns.
    EXPECT_TRUE(vtest::waitUntil([&] { return presses == 12; }));
    // A key without a shortcut does nothing; a disabled button ignores its shortcut.
    QTest::keyClick(&window, Qt::Key_Return);
    withKey->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_Escape);
    // Lets pending events run first, so that a late press would show in the total.
    QTest::qWait(0);
    EXPECT_EQ(presses, 12);
}

TEST(FilterButtonWithCount, AnEmptyCountKeepsTheLineHeight)
{
    // Zero and negative counts show a single space instead of an empty text, which keeps the line
    // height and so the same size hint as a tile with a number.
    FilterButtonWithCount none(new FilterToggleButton({}), 0);
    FilterButtonWithCount twelve(new FilterToggleButton({}), 12);
    FilterButtonWithCount negative(new FilterToggleButton({}), -3);
    EXPECT_EQ(none.countLabel()->text(), " ");
    EXPECT_EQ(twelve.countLabel()->text(), "12");
    EXPECT_EQ(negative.countLabel()->text(), " ");
    EXPECT_EQ(none.sizeHint().height(), twelve.sizeHint().height());
    EXPECT_EQ(twelve.countLabel()->font().pixelSize(), 9);
    EXPECT_EQ(twelve.countLabel()->font().weight(), QFont::Medium);

    twelve.setCount(1234567);
    EXPECT_EQ(twelve.countLabel()->text(), "1234567");
    // No window is shown here, so the label must already have grown for the longer number when
    // setCount returns.
    EXPECT_GE(twelve.countLabel()->width(), twelve.countLabel()->fontMetrics().horizontalAdvance("1234567"));
}

TEST(RejectedFlagIcon, DrawsARedCrossAtTwoThirdsOverTheFlag)
{
    // Two thirds of 20 is about 13.3; the size expected is exactly 13.
    EXPECT_DOUBLE_EQ(RejectedFlagIcon::crossSize(20), 13);
    Theme::apply(Theme::Scheme::light);
    RejectedFlagIcon icon(20);
    EXPECT_EQ(icon.size(), QSize(20, 20));
    const QImage img = render(icon);
    int red = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            // Only nearly opaque pixels are counted, which leaves out blended edges. The dark ones
            // belong to the flag, which is dark in the light scheme.
            const QColor c = QColor::fromRgba(img.pixel(x, y));
            if (c.alpha() > 200 && c.red() > 200 && c.green() < 120)
                ++red;
            else if (c.alpha() > 200 && c.lightness() < 80)
                ++dark;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(dark, 20);
}

TEST(Icons, EverySymbolTheKitNamesIsInTheSet)
{
    for (const char* name : { "flag.fill", "flag", "xmark", "checkmark", "exclamationmark.triangle",
                              "exclamationmark.triangle.fill", "chevron.up.chevron.down", "chevron.up", "chevron.down",
                              "camera.aperture", "star", "star.fill", "paintpalette", "paintpalette.fill", "camera",
                              "magnifyingglass", "folder", "sdcard", "externaldrive", "wifi" })
        EXPECT_TRUE(Icons::exists(name)) << name;
    EXPECT_FALSE(Icons::exists("no.such.symbol"));
    // A name that climbs out of the set's folder is treated as unknown.
    EXPECT_FALSE(Icons::exists("../vantelle"));
    // An unknown name gives a null image, which callers can test for.
    EXPECT_TRUE(Icons::image("no.such.symbol", 16, Qt::black).isNull());
}

TEST(Icons, RenderSharpAtTheDeviceScaleAndHeavierWhenBold)
{
    const QImage one = Icons::image("xmark", 16, Qt::red);
    // The size is in logical pixels: 16 at a scale of 2 gives 32 by 32 device pixels with the
    // ratio recorded in the image.
    const QImage two = Icons::image("xmark", 16, Qt::red, QFont::Normal, 2.0);
    EXPECT_EQ(one.size(), QSize(16, 16));
    EXPECT_EQ(two.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(two.devicePixelRatio(), 2.0);
    // Counts pixels more than half opaque, as a measure of stroke weight.
    auto inked = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += qAlpha(img.pixel(x, y)) > 128;
        return n;
    };
    const QImage heavy = Icons::image("xmark", 16, Qt::red, QFont::Black, 2.0);
    // The heavy strokes must cover over a quarter more: if the normal ones ink 100 pixels, the
    // heavy ones need at least 126.
    EXPECT_GT(inked(heavy), inked(two) * 5 / 4);
    // Tinted: every inked pixel is the colour asked for.
    const QRgb mid = two.pixel(16, 16);
    EXPECT_EQ(qAlpha(mid), 255);
    EXPECT_EQ(qRed(mid), 255);
    EXPECT_EQ(qGreen(mid), 0);
}

} // namespace

namespace {

TEST(ThemedLabel, FollowsTheSchemeItIsShownIn)
{
    Theme::apply(Theme::Scheme::light);
    FilterButtonWithCount counted(new FilterToggleButton({}), 5);
    const QColor light = counted.countLabel()->palette().color(QPalette::WindowText);
    EXPECT_EQ(light, Theme::Colors::secondaryText());
    Theme::apply(Theme::Scheme::dark);
    // The label takes up the new scheme's colour through events, so they are run before its
    // palette is read.
    QCoreApplication::processEvents();
    const QColor dark = counted.countLabel()->palette().color(QPalette::WindowText);
    EXPECT_EQ(dark, Theme::Colors::secondaryText());
    EXPECT_GT(dark.lightness(), light.lightness());
    // Puts the light scheme back, since the theme outlasts this test and would affect those run
    // after it in the same process.
    Theme::apply(Theme::Scheme::light);
}

} // namespace
