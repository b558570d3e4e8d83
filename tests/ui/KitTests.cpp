/*
 * Checks the dialog kit in two ways: sheet placement, colours and fonts as plain values, and the
 * button row, banner, label and divider as real widgets, which need a running QApplication. The
 * button row tests share a harness that shows a window, puts the focus outside the row and counts
 * the callbacks, so a key press can be followed through to its effect. The divider test applies
 * each colour scheme before it builds and grabs its window, and compares the pixels.
 */
#include "ui/kit/DialogButtonRow.h"
#include "ui/kit/Divider.h"
#include "ui/kit/SectionLabel.h"
#include "ui/kit/SheetGeometry.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WarningBanner.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Only the heights matter; the positions of the two rectangles play no part. A default QRect has
// height 0, so a plain minimum would give 0 for a missing window or screen. An empty one must be
// passed over, and 0 is left for the case where both are missing.
TEST(SheetGeometry, ASheetHasTheLowerOfItsWindowAndScreen)
{
    struct Case {
        const char* name;
        QRect window, screen;
        int expected;
    } cases[] = {
        { "window lower than the screen", { 0, 30, 1280, 768 }, { 0, 30, 1600, 970 }, 768 },
        { "window at its minimum", { 100, 100, 1000, 419 }, { 0, 0, 1280, 820 }, 419 },
        { "window taller than the screen", { 0, 0, 1280, 1200 }, { 0, 25, 1280, 743 }, 743 },
        { "no window: the screen", {}, { 0, 0, 1280, 820 }, 820 },
        { "no screen: the window", { 0, 0, 800, 600 }, {}, 600 },
        { "neither", {}, {}, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SheetGeometry::availableHeight(c.window, c.screen), c.expected) << c.name;
}

// A sheet's frame stays inside its window's content area below the menu bar and on the screen,
// with a margin where there is room; it is as tall as it wants up to that, centred across.
TEST(SheetGeometry, ASheetSitsInsideTheContentBelowTheMenuBar)
{
    // In the first case the content and the screen share 766 px of height. The frame takes 30 and
    // 40 stays free, which leaves 696 of the 900 wanted. Across, no margin is kept: the small
    // window gives 700 - 2 - 2 = 696.
    struct Case {
        const char* name;
        QRect content, screen;
        QSize wanted;
        QMargins frame;
        QSize expected;
    } cases[] = {
        // A window filling a 1280x820 screen under a 30-px title bar, its menu bar 24 high.
        { "1280x820, a tall sheet", { 0, 54, 1280, 766 }, { 0, 0, 1280, 820 }, { 920, 900 }, { 0, 30, 0, 0 }, { 920, 696 } },
        { "1000x600, a tall sheet", { 0, 24, 1000, 576 }, { 0, 0, 1000, 600 }, { 920, 700 }, { 0, 0, 0, 0 }, { 920, 536 } },
        { "a small window", { 100, 124, 700, 396 }, { 0, 0, 1280, 820 }, { 920, 600 }, { 2, 28, 2, 2 }, { 696, 326 } },
        { "a short sheet keeps its height", { 0, 54, 1280, 766 }, { 0, 0, 1280, 820 }, { 920, 300 }, {}, { 920, 300 } },
        { "a window reaching below the screen", { 0, 200, 1280, 800 }, { 0, 0, 1280, 820 }, { 920, 900 }, {}, { 920, 580 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect place = SheetGeometry::placement(c.content, c.screen, c.wanted, c.frame);
        EXPECT_EQ(place.size(), c.expected);
        // placement returns the sheet without its frame, so the frame is added back before
        // checking that the whole of it fits in the room.
        const QRect frame = place.marginsAdded(c.frame);
        const QRect room = c.content.intersected(c.screen);
        EXPECT_TRUE(room.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
        // The tolerance of 1 is for an odd remainder, which cannot be split evenly between the two
        // sides.
        EXPECT_LE(std::abs((frame.left() - room.left()) - (room.right() - frame.right())), 1) << "centred across";
        // In a low room a tenth of its height replaces the fixed margin, so the margin shrinks
        // along with the window.
        EXPECT_EQ(frame.top() - room.top(), std::min(SheetGeometry::kSheetMargin, room.height() / 10)) << "hung from the top";
    }
}

TEST(Theme, LabelColoursByExactName)
{
    struct Case {
        const char* name;
        double r, g, b;
    };
    const Case known[] = {
        { "Red", 0.87, 0.12, 0.12 }, { "Yellow", 0.93, 0.78, 0.10 }, { "Green", 0.18, 0.69, 0.27 },
        { "Blue", 0.22, 0.47, 0.83 }, { "Purple", 0.58, 0.26, 0.80 },
    };
    for (const Case& c : known) {
        const QColor colour = Theme::Colors::label(c.name);
        // The tolerance is tighter than 8-bit colour: 0.12 stored as 31/255 is about 0.1216, off
        // by 0.0016, and would fail. The channels have to be set as fractions.
        EXPECT_NEAR(colour.redF(), c.r, 1e-3) << c.name;
        EXPECT_NEAR(colour.greenF(), c.g, 1e-3) << c.name;
        EXPECT_NEAR(colour.blueF(), c.b, 1e-3) << c.name;
        EXPECT_DOUBLE_EQ(colour.alphaF(), 1.0);
    }
    // Names are matched with case and spaces intact; whatever does not match gets the standard
    // gray.
    for (const char* other : { "red", "RED", " Red", "Orange", "" })
        EXPECT_EQ(Theme::Colors::label(other), Theme::Colors::standardGray()) << other;
}

TEST(Theme, FontsAreSemiboldAtTheirSizes)
{
    // pixelSize() gives -1 for a font sized in points, so these checks also require sizes set in
    // pixels.
    EXPECT_EQ(Theme::Typography::badge().pixelSize(), 13);
    // What the program asks for, not what this machine's fontconfig resolves "monospace" to.
    const QFont& badge = Theme::Typography::badge();
    EXPECT_TRUE(badge.fixedPitch());
    EXPECT_EQ(badge.styleHint(), QFont::Monospace);
    EXPECT_TRUE(badge.families().contains("monospace")) << badge.families().join(",").toStdString();
    // Taking these addresses needs functions that return references to lasting fonts, not
    // temporaries.
    for (const QFont* f : { &Theme::Typography::dialogTitle(), &Theme::Typography::sectionLabel(),
                            &Theme::Typography::warningEmphasis() })
        EXPECT_FALSE(f->fixedPitch());
    EXPECT_EQ(Theme::Typography::dialogTitle().pixelSize(), 15);
    EXPECT_EQ(Theme::Typography::sectionLabel().pixelSize(), 11);
    EXPECT_EQ(Theme::Typography::warningEmphasis().pixelSize(), 13);
    for (const QFont* f : { &Theme::Typography::badge(), &Theme::Typography::dialogTitle(),
                            &Theme::Typography::sectionLabel(), &Theme::Typography::warningEmphasis() })
        EXPECT_EQ(f->weight(), QFont::DemiBold);
}

// The callbacks capture this, so the harness must stay where it was built. The counters are
// declared before the window and so outlive it and its child widgets on destruction.
struct RowHarness {
    int cancelled = 0;
    int confirmed = 0;
    QWidget window;
    DialogButtonRow* row = nullptr;
    QPushButton* other = nullptr;

    RowHarness(std::optional<QKeySequence> cancelShortcut, bool primaryDisabled)
    {
        auto* layout = new QVBoxLayout(&window);
        other = new QPushButton("Elsewhere", &window);
        layout->addWidget(other);
        row = new DialogButtonRow("Cancel", [this] { ++cancelled; }, cancelShortcut, "Confirm",
                                  [this] { ++confirmed; }, primaryDisabled, &window);
        layout->addWidget(row);
        window.show();
        window.activateWindow();
        // Shortcuts work only in an active window, so the tests must not send keys before this.
        // EXPECT is used because ASSERT returns a value-less result, which a constructor does not
        // allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // With the focus on an outside button, a key that has an effect cannot owe it to a focused
        // button of the row.
        other->setFocus();
    }
};

TEST(DialogButtonRow, ReturnAndClicksReachTheConfirmButtonOnlyWhileEnabled)
{
    RowHarness h(QKeySequence(Qt::Key_Escape), /*primaryDisabled*/ true);
    QTest::keyClick(&h.window, Qt::Key_Return);
    QTest::keyClick(&h.window, Qt::Key_Enter);
    QTest::mouseClick(h.row->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(h.confirmed, 0);
    EXPECT_EQ(h.cancelled, 0);

    // The cancel button and its shortcut still work.
    QTest::keyClick(&h.window, Qt::Key_Escape);
    QTest::mouseClick(h.row->cancelButton(), Qt::LeftButton);
    // One from Escape and one from the click: disabling the primary button leaves cancelling
    // alone.
    EXPECT_EQ(h.cancelled, 2);

    // The same row is switched on in place, so its key handling must follow the current state and
    // not the one passed at construction.
    h.row->setPrimaryDisabled(false);
    QTest::keyClick(&h.window, Qt::Key_Return);
    QTest::mouseClick(h.row->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(h.confirmed, 2);
    EXPECT_EQ(h.cancelled, 2);
}

TEST(DialogButtonRow, WithoutACancelShortcutEscapeDoesNothing)
{
    RowHarness h(std::nullopt, false);
    QTest::keyClick(&h.window, Qt::Key_Escape);
    EXPECT_EQ(h.cancelled, 0);
    EXPECT_EQ(h.confirmed, 0);
    // Return confirms even while the cancel button has the focus.
    h.row->cancelButton()->setFocus();
    // The key goes to the cancel button itself, so the counts of 1 and 0 show that focus does not
    // redirect Return.
    QTest::keyClick(h.row->cancelButton(), Qt::Key_Return);
    EXPECT_EQ(h.confirmed, 1);
    EXPECT_EQ(h.cancelled, 0);
}

TEST(DialogButtonRow, ButtonsSitAtTheTrailingEdge)
{
    RowHarness h(std::nullopt, false);
    h.window.resize(600, 100);
    // Lets pending events run, so that the layout has settled at the new width before the geometry
    // is read.
    QTest::qWait(0);
    const QRect cancel = h.row->cancelButton()->geometry();
    const QRect primary = h.row->primaryButton()->geometry();
    EXPECT_EQ(primary.right(), h.row->rect().right());
    // QRect::right() is left + width - 1, so the extra 1 is needed to get the true gap of 8 px
    // between the buttons.
    EXPECT_EQ(primary.left() - cancel.right() - 1, 8);
}

TEST(WarningBanner, LongTextWrapsAndTheSignStaysAtTheTop)
{
    WarningBanner shortBanner("Careful.");
    WarningBanner longBanner(QString("This folder lies on a disk that is almost full; ").repeated(8));
    shortBanner.setFixedWidth(320);
    longBanner.setFixedWidth(320);
    shortBanner.show();
    longBanner.show();
    // The width is fixed first, so adjustSize can only answer longer text with more height.
    shortBanner.adjustSize();
    longBanner.adjustSize();
    EXPECT_GT(longBanner.height(), shortBanner.height() * 2);
    // A vertically centred sign would move down as the banner grows; sharing y = 10 with the text
    // keeps it beside the first line.
    EXPECT_EQ(longBanner.sign()->y(), 10);
    EXPECT_EQ(longBanner.textLabel()->y(), 10);
    EXPECT_EQ(longBanner.sign()->x(), 12);
}

TEST(SectionLabel, ShowsItsTitleInCapitals)
{
    SectionLabel label("Memory Cards and Backup");
    EXPECT_EQ(label.text(), "MEMORY CARDS AND BACKUP");
    // The title keeps the spelling it was given; only the shown text is put in capitals.
    EXPECT_EQ(label.title(), "Memory Cards and Backup");
    EXPECT_EQ(label.font().pixelSize(), 11);
    // Qt keeps letter spacing in steps of 1/64, so 0.8 comes back as about 0.797 and an exact
    // comparison would fail.
    EXPECT_NEAR(label.font().letterSpacing(), 0.8, 0.01);
}

TEST(Divider, AHairlineThatStaysQuietInEitherScheme)
{
    for (const auto scheme : { Theme::Scheme::light, Theme::Scheme::dark }) {
        Theme::apply(scheme);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addSpacing(10);
        auto* line = new Divider(Qt::Horizontal, &window);
        column->addWidget(line);
        column->addSpacing(10);
        // 10 + 1 + 10 = 21, so the line has exactly one pixel row to itself, at y = 10.
        window.resize(40, 21);
        // The window is never shown; grab() lays it out and paints it, so it must come before the
        // line's size and position are read. The pixel positions below match widget coordinates at
        // a device pixel ratio of 1.
        const QImage image = window.grab().toImage();

        const char* name = scheme == Theme::Scheme::dark ? "dark" : "light";
        EXPECT_EQ(line->height(), 1) << name;
        EXPECT_EQ(line->width(), 40) << name;
        const QColor background = image.pixelColor(20, 5);
        const QColor stroke = image.pixelColor(20, line->y());
        // Seen, but far from the text colour: a step of a few percent in lightness.
        const double step = std::abs(stroke.lightnessF() - background.lightnessF());
        EXPECT_GT(step, 0.03) << name;
        EXPECT_LT(step, 0.2) << name;
        // The row just under the line must be plain background again, which shows that the stroke
        // is one pixel thick.
        EXPECT_EQ(image.pixelColor(20, line->y() + 1), background) << name;
    }
    Divider vertical(Qt::Vertical);
    // expandedTo takes the larger value in each direction: at least 30 high, while a width hint
    // above 1 is passed on to resize.
    vertical.resize(vertical.sizeHint().expandedTo(QSize(1, 30)));
    EXPECT_EQ(vertical.width(), 1);
}

} // namespace
