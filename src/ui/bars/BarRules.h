#pragma once
#include <functional>
// The decisions of the header, the filter bar, the bottom bars and the filmstrip that do not
// need a widget: width thresholds, the cull clock's and focus timer's texts, percentages,
// burst dots, the zoom slider and the face-strip width. Pure functions; tested by tables.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>
#include <utility>

namespace FilterBarLayout {
// Two stacked rows below this layout width.
inline constexpr double twoRowsBelow = 945;
// The six star buttons inline from this width, else one collapsed stars button.
inline constexpr double starsInlineFrom = 1125;
// The five colour buttons inline from this width, else one collapsed colours button.
inline constexpr double coloursInlineFrom = 1275;

struct Arrangement {
    bool twoRows = false;
    bool starsInline = false;
    bool coloursInline = false;
    bool operator==(const Arrangement&) const = default;
};
Arrangement arrangement(double layoutWidth);
// The richest arrangement, never richer than `preferred`, whose rows are no wider than
// `available` as `widthOf` measures them: the colours collapse first, then the stars, then the
// bar takes two rows; the last of these when none fits.
Arrangement fitting(const Arrangement& preferred, const std::function<double(const Arrangement&)>& widthOf,
                    double available);
} // namespace FilterBarLayout

namespace HeaderLayout {
// The tools cluster is the compact menu below this window width, the icon row from it on.
inline constexpr double iconRowFrom = 1415;
bool toolsAsMenu(double windowWidth);
// The logo block: 100 wide, or 13 % of the window width when that is more.
double logoBlockWidth(double windowWidth);
} // namespace HeaderLayout

namespace CullClockText {
// "m:ss" below an hour, "h:mm:ss" from an hour on, from the whole seconds elapsed. A value
// that is not finite or is negative reads as 0:00.
QString timeText(double elapsedSeconds);
// index / total × 100 rounded half away from zero, in exact integer arithmetic.
int roundedPercent(qint64 index, qint64 total);
// "index of total" in the locale's grouped digits, with " (p%)" while no estimate exists;
// nothing without a position.
std::optional<QString> progressText(std::optional<std::pair<int, int>> position, bool hasEstimate,
                                    const QLocale& locale = QLocale());
// The time-left text's help tag for an estimate in seconds, taken from `now`.
QString etaHelp(std::optional<int> etaSeconds, const QDateTime& now, const QLocale& locale = QLocale());
} // namespace CullClockText

namespace FocusTimerText {
// "m:ss" from whole minutes (never wrapped into hours) and seconds.
QString remaining(int remainingSeconds);
// The help text of the focus-timer controls in the header.
QString helpText(bool hasBegun, bool isRunning, int remainingSeconds, bool isOverlayVisible);
// The text of the header's focus-timer row.
QString rowText(bool isShortBreak, int remainingSeconds);
} // namespace FocusTimerText

// The integer part of fraction × 100, without the error of binary fractions (0.29 gives 29,
// not 28). Not finite gives 0; the result stays within 0…100.
int flooredPercent(double fraction);

namespace BurstDots {
inline constexpr int maxDots = 8;
// Number of dots of a burst of `size` images.
int count(int size);
// The 1-based dot lit for the image at `position` (1-based) of the burst.
int lit(int position, int size);
// Top of dot `dot` (1-based) in a column of `count` dots, 3 high and 2 apart, centred in a
// box `height` high.
double dotTop(int dot, int count, double height);
inline constexpr double dotSize = 3;
inline constexpr double dotGap = 2;
} // namespace BurstDots

namespace GridZoomSlider {
// The slider's value for a number of grid rows: 6 − rows.
double value(int numRows);
// The rows for a written value: rounded half away from zero, kept within 1…4, 6 − that.
int numRows(double value);
} // namespace GridZoomSlider

namespace FaceStripResize {
inline constexpr double minWidth = 140;
inline constexpr double maxWidth = 600;
// The width during a drag: the width when it began minus the horizontal translation, clamped.
double width(double startWidth, double translation);
} // namespace FaceStripResize

namespace FilmstripGeometry {
// The strip's width beside a develop area `areaWidth` wide.
double width(double areaWidth);
// The scroll offset that centres a row [rowTop, rowTop + rowHeight) in a viewport, within
// 0…contentHeight − viewportHeight.
int centredScroll(int rowTop, int rowHeight, int viewportHeight, int contentHeight);
} // namespace FilmstripGeometry
