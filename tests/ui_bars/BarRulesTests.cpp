// The bars' pure decisions: width thresholds, clock and focus texts, percentages, burst dots
// and positions, the grid zoom slider, the face-strip width and the filmstrip's centring.
#include "library/BurstPosition.h"
#include "ui/bars/BarRules.h"

#include <QLocale>
#include <QTime>
#include <gtest/gtest.h>
#include <limits>

// Each threshold belongs to the upper range: 944.9 still gives two rows and 945 gives one, stars
// come inline from 1125 and colours from 1275. The fractional widths catch a rule that rounds
// first, since 944.9 and 1274.5 would then cross their thresholds too early.
TEST(FilterBarLayout, WidthThresholds)
{
    struct Case {
        double width;
        bool twoRows, starsInline, coloursInline;
    };
    const Case cases[] = {
        { 600, true, false, false },   { 944, true, false, false },   { 944.9, true, false, false },
        { 945, false, false, false },  { 1124, false, false, false }, { 1125, false, true, false },
        { 1274.5, false, true, false }, { 1275, false, true, true },  { 1500, false, true, true },
    };
    for (const Case& c : cases) {
        const auto a = FilterBarLayout::arrangement(c.width);
        EXPECT_EQ(a.twoRows, c.twoRows) << c.width;
        EXPECT_EQ(a.starsInline, c.starsInline) << c.width;
        EXPECT_EQ(a.coloursInline, c.coloursInline) << c.width;
    }
}

// The arrangement steps down while its rows do not fit: colours first, then stars, then two
// rows; never richer than the width's own arrangement.
TEST(FilterBarLayout, FittingStepsDownUntilTheRowsFit)
{
    using A = FilterBarLayout::Arrangement;
    // One row: 300 + 190 inline stars (else 30) + 160 inline colours (else 30); two rows: 400.
    const auto widthOf = [](const A& a) {
        // The literal has to be a double like the sum below, because the lambda's return type is
        // deduced and both returns must agree.
        if (a.twoRows)
            return 400.0;
        return 300.0 + (a.starsInline ? 190 : 30) + (a.coloursInline ? 160 : 30);
    };
    struct Row {
        A preferred;
        double available;
        A expected;
    };
    // By widthOf the one-row forms need 650 with both inline, 520 with stars only and 360 with
    // neither. Each is tried at exactly its width, which counts as fitting, and at one less, which
    // steps down. At 359 the two-row form is returned although it needs 400: it is the last step,
    // so its own width no longer decides anything.
    const Row rows[] = {
        { { false, true, true }, 650, { false, true, true } },
        { { false, true, true }, 649, { false, true, false } },
        { { false, true, true }, 520, { false, true, false } },
        { { false, true, true }, 519, { false, false, false } },
        { { false, true, true }, 360, { false, false, false } },
        { { false, true, true }, 359, { true, false, false } },
        { { false, true, true }, 100, { true, false, false } }, // nothing fits: the plainest
        { { false, true, false }, 2000, { false, true, false } }, // never richer than asked
        { { true, false, false }, 2000, { true, false, false } },
    };
    for (const Row& r : rows) {
        // Names the available width in each failure, as the checks below carry no message of their
        // own.
        SCOPED_TRACE(testing::Message() << r.available);
        const A got = FilterBarLayout::fitting(r.preferred, widthOf, r.available);
        EXPECT_EQ(got.twoRows, r.expected.twoRows);
        EXPECT_EQ(got.starsInline, r.expected.starsInline);
        EXPECT_EQ(got.coloursInline, r.expected.coloursInline);
    }
}

TEST(HeaderLayout, ToolsFormAndLogoBlock)
{
    // The tools are a menu below 1415 and not from 1415 on; 1414.9 shows that the width is
    // compared unrounded.
    EXPECT_TRUE(HeaderLayout::toolsAsMenu(1414));
    EXPECT_TRUE(HeaderLayout::toolsAsMenu(1414.9));
    EXPECT_FALSE(HeaderLayout::toolsAsMenu(1415));
    // The block takes 13 percent of the width but at least 100: 769 gives 99.97 and is lifted to
    // 100, 770 gives 100.1, and 1200 gives 156. The comparison allows a tiny difference because
    // 0.13 has no exact binary form.
    const std::pair<double, double> logo[] = { { 500, 100 }, { 769, 100 }, { 770, 100.1 }, { 1200, 156 }, { 1500, 195 } };
    for (auto [width, expected] : logo)
        EXPECT_NEAR(HeaderLayout::logoBlockWidth(width), expected, 1e-9) << width;
}

TEST(CullClockText, ElapsedTime)
{
    // Fractions of a second are cut, not rounded, so 59.5 stays at 0:59. The hour field appears
    // from 3600 on and is not folded into days: 360000 seconds read as 100:00:00. In 43389, twelve
    // hours take 43200 and the remaining 189 seconds make 03:09.
    const std::pair<double, const char*> cases[] = {
        { 0, "0:00" },        { 7, "0:07" },         { 7.99, "0:07" },       { 59.5, "0:59" },
        { 60, "1:00" },       { 3599.9, "59:59" },   { 3600, "1:00:00" },    { 36000, "10:00:00" },
        { 43389, "12:03:09" }, { 360000, "100:00:00" },
        // Values the clock never publishes still read as a time, never stop the program.
        { -5, "0:00" },       { std::numeric_limits<double>::quiet_NaN(), "0:00" },
        { -std::numeric_limits<double>::infinity(), "0:00" },
    };
    for (auto [seconds, text] : cases)
        EXPECT_EQ(CullClockText::timeText(seconds), QString::fromUtf8(text)) << seconds;
    // Converting a double that is too large for the integer type is undefined in C++, so these
    // values need a bound before the conversion. The test asks only for some text and leaves its
    // wording open.
    EXPECT_FALSE(CullClockText::timeText(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_FALSE(CullClockText::timeText(1e300).isEmpty());
}

TEST(CullClockText, PositionAndPercentage)
{
    // A fixed locale keeps the thousands separators the same on every machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        std::optional<std::pair<int, int>> position;
        bool hasEstimate;
        std::optional<QString> text;
    };
    // The percentage is added only when there is no estimate; with one, the text stops after the
    // count. Without a position there is no text at all, whatever the estimate.
    const Case cases[] = {
        { std::pair { 2, 3 }, false, QStringLiteral("2 of 3 (67%)") },
        { std::pair { 1, 200 }, false, QStringLiteral("1 of 200 (1%)") }, // 0.5 rounds up
        { std::pair { 1, 201 }, false, QStringLiteral("1 of 201 (0%)") },
        { std::pair { 1234, 5000 }, false, QStringLiteral("1,234 of 5,000 (25%)") },
        { std::pair { 7, 40 }, false, QStringLiteral("7 of 40 (18%)") }, // 17.5 exactly, up
        { std::pair { 3, 3 }, false, QStringLiteral("3 of 3 (100%)") },
        { std::pair { 2, 3 }, true, QStringLiteral("2 of 3") },
        { std::pair { 1234, 5000 }, true, QStringLiteral("1,234 of 5,000") },
        { std::nullopt, false, std::nullopt },
        { std::nullopt, true, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CullClockText::progressText(c.position, c.hasEstimate, english), c.text)
            << (c.text ? c.text->toStdString() : "none");
    // Halves go up over a whole range, in exact arithmetic.
    for (int total = 1; total <= 400; ++total)
        for (int index = 0; index <= total; ++index) {
            // Integer form of the percentage plus one half, rounded down. For 7 of 40 it is (1400
            // + 40) / 80 = 18, for 1 of 201 it is 401 / 402 = 0.
            const int expected = (200 * index + total) / (2 * total);
            // ASSERT ends the test at the first mismatch, where EXPECT could report thousands of
            // the 80,600 pairs.
            ASSERT_EQ(CullClockText::roundedPercent(index, total), expected) << index << "/" << total;
        }
}

TEST(CullClockText, EstimateHelp)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The current time is passed in, so the result is fixed: 600 seconds after 9:58 is 10:08.
    const QDateTime now(QDate(2026, 3, 14), QTime(9, 58, 0));
    // A missing estimate gives an empty text, while zero and negative seconds both mean that the
    // end is reached.
    EXPECT_EQ(CullClockText::etaHelp(std::nullopt, now, english), QString());
    EXPECT_EQ(CullClockText::etaHelp(0, now, english), QStringLiteral("You've reached the end of this view"));
    EXPECT_EQ(CullClockText::etaHelp(-3, now, english), QStringLiteral("You've reached the end of this view"));
    const QString help = CullClockText::etaHelp(600, now, english);
    // The expected time goes through the same locale call, because the short format's exact
    // characters depend on Qt's locale data.
    EXPECT_EQ(help, QStringLiteral("Estimated at your current pace — done around ")
                        + english.toString(QTime(10, 8, 0), QLocale::ShortFormat));
    EXPECT_FALSE(help.contains(QStringLiteral("2026"))); // a time of day only
}

TEST(FocusTimerText, RowAndHelpTexts)
{
    struct Case {
        bool hasBegun, isRunning, isBreak, overlay;
        int remaining;
        const char* row;
        const char* help;
    };
    // Minutes run past 59 instead of turning into hours: 7500 seconds are 125:00. In helpText the
    // overlay matters only before the timer has begun, when it chooses between Hide and Show; the
    // paused row has the overlay on and still reports the remaining time.
    const Case cases[] = {
        { true, true, false, false, 7500, "Focus Timer: 125:00", "Focus Timer — 125:00 remaining (Ctrl+P)" },
        { true, true, true, false, 299, "Break over in: 4:59", "Focus Timer — 4:59 remaining (Ctrl+P)" },
        { true, false, false, true, 61, "Focus Timer: 1:01", "Focus Timer — 1:01 remaining, paused (Ctrl+P)" },
        { false, false, false, true, 1500, "Focus Timer: 25:00", "Hide Focus Timer (Ctrl+P)" },
        { false, false, false, false, 1500, "Focus Timer: 25:00", "Show Focus Timer (Ctrl+P)" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FocusTimerText::rowText(c.isBreak, c.remaining), QString::fromUtf8(c.row));
        // The help texts contain a dash outside ASCII, so the char literals must be decoded as
        // UTF-8.
        EXPECT_EQ(FocusTimerText::helpText(c.hasBegun, c.isRunning, c.remaining, c.overlay), QString::fromUtf8(c.help));
    }
}

TEST(FlooredPercent, IntegerPartWithoutBinaryError)
{
    // In binary, 0.29 * 100 comes out just below 29, and 0.57 and 0.58 behave alike, so plain
    // truncation would show one percent too little. The correction must stay tiny: 0.999 is still
    // 99 and 0.0999 still 9. Finite values are held within 0 to 100, but infinity gives 0, as NaN
    // does, not 100.
    const std::pair<double, int> cases[] = {
        { 0.29, 29 }, { 0.57, 57 }, { 0.58, 58 }, { 0.5, 50 }, { 0.625, 62 }, { 5.0 / 8.0, 62 }, { 0.999, 99 },
        { 0.0999, 9 }, { 1.0, 100 }, { 0.0, 0 }, { 1e-12, 0 }, { 1.5, 100 }, { -0.2, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, { std::numeric_limits<double>::infinity(), 0 },
    };
    for (auto [fraction, expected] : cases)
        EXPECT_EQ(flooredPercent(fraction), expected) << fraction;
    // Every hundredth, and every count of a progress bar over 1 to 300 items.
    for (int k = 0; k <= 100; ++k)
        EXPECT_EQ(flooredPercent(k / 100.0), k) << k;
    for (int total = 1; total <= 300; ++total)
        for (int done = 0; done <= total; ++done)
            ASSERT_EQ(flooredPercent(double(done) / double(total)), done * 100 / total) << done << "/" << total;
}

TEST(BurstDots, CountLitDotAndPlaces)
{
    struct Case {
        int position, size, count, lit;
    };
    // There are at most eight dots. In a longer burst the lit dot follows the position up to 7 and
    // then stays on the eighth, so 8, 10 and 12 of 12 all light dot 8.
    const Case cases[] = { { 2, 3, 3, 2 }, { 1, 2, 2, 1 }, { 3, 3, 3, 3 }, { 10, 12, 8, 8 }, { 8, 12, 8, 8 },
                           { 7, 12, 8, 7 }, { 12, 12, 8, 8 } };
    for (const Case& c : cases) {
        EXPECT_EQ(BurstDots::count(c.size), c.count) << c.position << "/" << c.size;
        EXPECT_EQ(BurstDots::lit(c.position, c.size), c.lit) << c.position << "/" << c.size;
    }
    // Three dots, 3 high and 2 apart, centred in a 40-high row: 13 high, starting at 13.5.
    EXPECT_DOUBLE_EQ(BurstDots::dotTop(1, 3, 40), 13.5);
    // Each further dot lies 5 lower, its own 3 plus the gap of 2.
    EXPECT_DOUBLE_EQ(BurstDots::dotTop(2, 3, 40), 18.5);
    EXPECT_DOUBLE_EQ(BurstDots::dotTop(3, 3, 40), 23.5);
    // Eight dots need 8 * 3 + 7 * 2 = 38 and fill this row exactly. The check compares the space
    // below the last dot with the space above the first, so it tests the centring without naming
    // an offset.
    EXPECT_DOUBLE_EQ(BurstDots::dotTop(8, 8, 38) + BurstDots::dotSize, 38 - BurstDots::dotTop(1, 8, 38));
}

TEST(BurstPosition, OverGroupStarts)
{
    // Each entry holds the index of the first image of its group, so a group is a run of equal
    // values. Index 6 has start 4, which makes it number 6 - 4 + 1 = 3 in a run of three.
    const QList<int> starts { 0, 0, 0, 3, 4, 4, 4 };
    struct Case {
        QList<int> starts;
        int index;
        std::optional<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        { {}, 0, std::nullopt },                  // grouping off
        { starts, 0, std::pair { 1, 3 } },
        { starts, 1, std::pair { 2, 3 } },        // the middle of a burst of three
        { starts, 3, std::nullopt },              // a single image
        { starts, 6, std::pair { 3, 3 } },        // the last images of the folder form a burst
        { starts, 7, std::nullopt },              // beyond groupStarts
        { starts, -1, std::nullopt },
        { QList<int>(12, 0), 9, std::pair { 10, 12 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(burstPosition(c.starts, c.index), c.expected) << c.index;
}

TEST(GridZoomSlider, ReadAndWrite)
{
    // The slider runs against the row count: value = 6 - rows, so 5 rows are 1 and 2 rows are 4.
    EXPECT_EQ(GridZoomSlider::value(5), 1);
    EXPECT_EQ(GridZoomSlider::value(2), 4);
    // Values are rounded with halves going up, then held within 1 to 4: 2.5 becomes 3 and gives 3
    // rows, 1.5 becomes 2 and gives 4, while 7 counts as 4 and gives 2. NaN falls back to 5 rows.
    const std::pair<double, int> writes[] = { { 4, 2 },   { 1, 5 },  { 2.5, 3 }, { 0.4, 5 }, { 7, 2 },
                                              { 3.49, 3 }, { 1.5, 4 }, { -3, 5 }, { std::numeric_limits<double>::quiet_NaN(), 5 } };
    for (auto [value, rows] : writes)
        EXPECT_EQ(GridZoomSlider::numRows(value), rows) << value;
}

TEST(FaceStripResize, WidthFromTheDragStart)
{
    // Dragging left, a negative translation, widens the strip: 220 + 30 = 250. The result is held
    // within 140 to 600, so 720 becomes 600 and 20 becomes 140. A NaN translation leaves the start
    // width.
    const std::tuple<double, double, double> cases[] = {
        { 220, -500, 600 }, { 220, 200, 140 }, { 220, -30, 250 }, { 220, 0, 220 }, { 600, -1, 600 },
        { 220, std::numeric_limits<double>::quiet_NaN(), 220 },
    };
    for (auto [start, translation, width] : cases)
        EXPECT_DOUBLE_EQ(FaceStripResize::width(start, translation), width) << start << " " << translation;
}

TEST(FilmstripGeometry, WidthAndCentring)
{
    // The width is 13 percent of the window, at least 100: 600 would give 78 and is lifted.
    EXPECT_DOUBLE_EQ(FilmstripGeometry::width(600), 100);
    EXPECT_DOUBLE_EQ(FilmstripGeometry::width(1500), 195);
    // rowTop, rowHeight, viewport, content -> offset
    const std::tuple<int, int, int, int, int> cases[] = {
        { 0, 80, 600, 5000, 0 },        // the first row cannot be centred: the top
        { 2000, 80, 600, 5000, 1740 },  // centred
        { 4900, 80, 600, 5000, 4400 },  // the last rows: the bottom
        { 100, 80, 600, 400, 0 },       // everything fits
    };
    for (auto [top, height, viewport, content, offset] : cases)
        EXPECT_EQ(FilmstripGeometry::centredScroll(top, height, viewport, content), offset) << top;
}
