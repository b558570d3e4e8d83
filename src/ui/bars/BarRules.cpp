/*
 * Turns plain numbers and flags into layout choices, display texts and clamped values. A layout
 * width goes through arrangement() for a choice by thresholds, which fitting() can then reduce by
 * measured widths. The clock and timer texts bring their input into range before splitting it into
 * minutes and seconds, and progressText() takes its percentage from roundedPercent(). The
 * remaining functions are small geometry and slider mappings whose clamps keep odd input from
 * reaching a widget.
 */
#include "ui/bars/BarRules.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace FilterBarLayout {

Arrangement arrangement(double layoutWidth)
{
    const bool twoRows = layoutWidth < twoRowsBelow;
    // Two rows rule out both inline groups, whatever the other thresholds are. A width of 1200
    // gives one row with the stars inline and the colours collapsed.
    return { twoRows, !twoRows && layoutWidth >= starsInlineFrom, !twoRows && layoutWidth >= coloursInlineFrom };
}

Arrangement fitting(const Arrangement& preferred, const std::function<double(const Arrangement&)>& widthOf,
                    double available)
{
    // Each step keeps what the earlier ones gave up, so the first that fits is the richest. Steps
    // can be equal when `preferred` is already reduced, which costs only a repeated measurement.
    const Arrangement steps[] = {
        preferred,
        { preferred.twoRows, preferred.starsInline, false },
        { preferred.twoRows, false, false },
        { true, false, false },
    };
    for (const Arrangement& candidate : steps)
        if (widthOf(candidate) <= available)
            return candidate;
    return steps[3];
}

} // namespace FilterBarLayout

namespace HeaderLayout {

bool toolsAsMenu(double windowWidth) { return windowWidth < iconRowFrom; }

double logoBlockWidth(double windowWidth) { return std::max(100.0, 0.13 * windowWidth); }

} // namespace HeaderLayout

namespace CullClockText {

QString timeText(double elapsedSeconds)
{
    qint64 s = 0;
    // Anything beyond a century is not a clock any more; it stays a number, not a crash.
    if (std::isfinite(elapsedSeconds) && elapsedSeconds > 0)
        s = qint64(std::min(elapsedSeconds, 3.2e9));
    // 3725.9 was cut to 3725 whole seconds and reads 1:02:05; 65 reads 1:05.
    const qint64 minutes = (s % 3600) / 60;
    const qint64 seconds = s % 60;
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

int roundedPercent(qint64 index, qint64 total)
{
    if (total <= 0)
        return 0;
    // For 1 of 8, n is 200 and (200 + 8) / 16 gives 13, the rounding of 12.5.
    const qint64 n = index * 200;
    // Halves away from zero: (2·100·index ± total) / (2·total), truncated.
    return int(n >= 0 ? (n + total) / (2 * total) : (n - total) / (2 * total));
}

std::optional<QString> progressText(std::optional<std::pair<int, int>> position, bool hasEstimate,
                                    const QLocale& locale)
{
    if (!position)
        return std::nullopt;
    QString text = locale.toString(position->first) + QStringLiteral(" of ") + locale.toString(position->second);
    if (!hasEstimate && position->second > 0)
        text += QStringLiteral(" (%1%)").arg(roundedPercent(position->first, position->second));
    return text;
}

QString etaHelp(std::optional<int> etaSeconds, const QDateTime& now, const QLocale& locale)
{
    if (!etaSeconds)
        return {};
    // Zero and negative estimates both count as finished, so no completion time in the past is
    // shown.
    if (*etaSeconds < 1)
        return QStringLiteral("You've reached the end of this view");
    const QDateTime done = now.addSecs(*etaSeconds);
    return QStringLiteral("Estimated at your current pace — done around ")
        + locale.toString(done.time(), QLocale::ShortFormat);
}

} // namespace CullClockText

namespace FocusTimerText {

QString remaining(int remainingSeconds)
{
    const int s = std::max(0, remainingSeconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString helpText(bool hasBegun, bool isRunning, int remainingSeconds, bool isOverlayVisible)
{
    // Once the timer has begun, its remaining time takes precedence and the overlay's visibility
    // no longer affects the text.
    if (hasBegun)
        return QStringLiteral("Focus Timer — %1 %2 (Ctrl+P)")
            .arg(remaining(remainingSeconds), isRunning ? QStringLiteral("remaining") : QStringLiteral("remaining, paused"));
    return isOverlayVisible ? QStringLiteral("Hide Focus Timer (Ctrl+P)") : QStringLiteral("Show Focus Timer (Ctrl+P)");
}

QString rowText(bool isShortBreak, int remainingSeconds)
{
    return (isShortBreak ? QStringLiteral("Break over in: ") : QStringLiteral("Focus Timer: "))
        + remaining(remainingSeconds);
}

} // namespace FocusTimerText

int flooredPercent(double fraction)
{
    if (!std::isfinite(fraction) || fraction <= 0)
        return 0;
    if (fraction >= 1)
        return 100;
    const double p = fraction * 100;
    // A product that lies within rounding error of a whole number is that number.
    const double nearest = std::round(p);
    // 0.29 * 100 comes out just below 29 in binary and returns 29 here, while 0.999 goes on to the
    // floor and returns 99.
    if (std::abs(p - nearest) < 1e-9)
        return int(nearest);
    return int(std::floor(p));
}

namespace BurstDots {

int count(int size) { return std::clamp(size, 0, maxDots); }

// Images past the last dot share it: position 12 of a burst of 20 lights dot 8. The lower bound
// keeps the result 1-based even for a position or size of 0.
int lit(int position, int size) { return std::max(1, std::min({ position, size, maxDots })); }

double dotTop(int dot, int count, double height)
{
    // Gaps lie only between dots, hence count - 1. Three dots take 13, so in a height of 30 the
    // first starts at 8.5 and the second at 13.5.
    const double column = count * dotSize + std::max(0, count - 1) * dotGap;
    return (height - column) / 2 + (dot - 1) * (dotSize + dotGap);
}

} // namespace BurstDots

namespace GridZoomSlider {

double value(int numRows) { return 6 - numRows; }

int numRows(double value)
{
    double v = std::isfinite(value) ? std::round(value) : 1; // std::round: halves away from zero
    // Clamping before the cast keeps huge values within int. The result is 2 to 5 rows; 2.5 rounds
    // to 3 and gives 3 rows.
    v = std::clamp(v, 1.0, 4.0);
    return 6 - int(v);
}

} // namespace GridZoomSlider

namespace FaceStripResize {

double width(double startWidth, double translation)
{
    const double w = startWidth - translation;
    // A translation that is not finite leaves the strip at its starting width; without a usable
    // start either, the minimum is the fallback.
    if (!std::isfinite(w))
        return std::isfinite(startWidth) ? std::clamp(startWidth, minWidth, maxWidth) : minWidth;
    return std::clamp(w, minWidth, maxWidth);
}

} // namespace FaceStripResize

namespace FilmstripGeometry {

double width(double areaWidth) { return std::max(100.0, 0.13 * areaWidth); }

int centredScroll(int rowTop, int rowHeight, int viewportHeight, int contentHeight)
{
    // Content shorter than the viewport gives a maximum of 0, which keeps the clamp's range valid.
    // A 100 high row at 1000 in a 600 high viewport scrolls to 750 if the content is long enough.
    const int maximum = std::max(0, contentHeight - viewportHeight);
    return std::clamp(rowTop + rowHeight / 2 - viewportHeight / 2, 0, maximum);
}

} // namespace FilmstripGeometry
