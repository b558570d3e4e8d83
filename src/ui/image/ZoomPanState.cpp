/*
 * Changes fit mode, factor and pan through the published setters, and limits the pan only when a
 * drawing offset is asked for. Pinch and wheel steps multiply the current factor, so they build on
 * one another.
 */
#include "ui/image/ZoomPanState.h"

#include <algorithm>
#include <cmath>

double ZoomPanState::clampFactor(double factor)
{
    if (!std::isfinite(factor))
        return 1.0;
    return std::clamp(factor, minFactor, maxFactor);
}

void ZoomPanState::applyMagnification(double magnification)
{
    setIsFitMode(false);
    if (std::isfinite(magnification))
        setFactor(clampFactor(factor() * (1.0 + magnification)));
}

void ZoomPanState::applyOptScroll(double delta)
{
    setIsFitMode(false);
    // A negative delta enlarges: -10 multiplies the factor by 1.008^10, about 1.083.
    if (std::isfinite(delta))
        setFactor(clampFactor(factor() * std::pow(1.008, -delta)));
}

void ZoomPanState::toggleFit(double zoomFactor)
{
    if (isFitMode()) {
        // Set before fit mode ends, so listeners to that change already read the new factor.
        setFactor(clampFactor(zoomFactor));
        setIsFitMode(false);
    } else {
        setIsFitMode(true);
        resetPan();
    }
}

void ZoomPanState::resetPan()
{
    setPanOffset(QSizeF(0.0, 0.0));
    baseOffset = QSizeF(0.0, 0.0);
}

QSizeF ZoomPanState::clampedOffset(const QSizeF& imageSize, const QSizeF& viewport) const
{
    return clampedOffset(panOffset(), factor(), imageSize, viewport);
}

QSizeF ZoomPanState::clampedOffset(const QSizeF& panOffset, double factor, const QSizeF& imageSize,
                                   const QSizeF& viewport)
{
    const auto axis = [factor](double pan, double image, double view) {
        // An image of 1000 at factor 2 in a view of 800 may move (2000 - 800) / 2 = 600 either
        // way. The floor of 0 stops a smaller image from producing a negative limit.
        const double limit = std::max((image * factor - view) * 0.5, 0.0);
        return std::min(limit, std::max(pan, -limit));
    };
    return { axis(panOffset.width(), imageSize.width(), viewport.width()),
             axis(panOffset.height(), imageSize.height(), viewport.height()) };
}
