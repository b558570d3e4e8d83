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
    if (std::isfinite(delta))
        setFactor(clampFactor(factor() * std::pow(1.008, -delta)));
}

void ZoomPanState::toggleFit(double zoomFactor)
{
    if (isFitMode()) {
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
