/*
 * Computes where the preview's picture and captions go and how a press is read, from plain numbers
 * and without keeping state. The picture's place comes from a chain in which each step needs the
 * one before: fit, zoom, drawn size, pan limits, clamped offset and rectangle.
 */
#include "ui/grid/QuickPreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace QuickPreviewGeometry {

Layout layout(const QSizeF& overlay, const QSizeF& image, bool isZoomed, double pinchScale, const QPointF& panOffset)
{
    Layout out;
    const double w = image.width();
    const double h = image.height();
    const double W = overlay.width();
    const double H = overlay.height();
    if (!(w > 0) || !(h > 0) || !(W > 0) || !(H > 0))
        return out;
    // An overlay of 1000 by 800 and an image of 4000 by 3000 give the smaller of 0.22 and 0.227,
    // so 880 by 660 is drawn. The hold makes that 1760 by 1320, with pan limits of 380 and 260.
    out.fit = std::max(0.0, std::min((W - 2 * kMargin) / w, (H - 2 * kMargin) / h));
    const double pinch = std::isfinite(pinchScale) && pinchScale > 0 ? pinchScale : 1.0;
    out.zoom = (isZoomed ? kHoldZoom : 1.0) * pinch;
    out.drawnSize = QSizeF(w * out.fit * out.zoom, h * out.fit * out.zoom);
    // On an axis where the picture is no larger than the overlay the limit is zero, which keeps it
    // centred there.
    out.panLimit = QSizeF(std::max((out.drawnSize.width() - W) / 2, 0.0), std::max((out.drawnSize.height() - H) / 2, 0.0));
    const auto clamp = [](double value, double limit) { return std::isfinite(value) ? std::clamp(value, -limit, limit) : 0.0; };
    out.shownOffset = QPointF(clamp(panOffset.x(), out.panLimit.width()), clamp(panOffset.y(), out.panLimit.height()));
    const QPointF centre(W / 2 + out.shownOffset.x(), H / 2 + out.shownOffset.y());
    out.pictureRect = QRectF(centre.x() - out.drawnSize.width() / 2, centre.y() - out.drawnSize.height() / 2,
                             out.drawnSize.width(), out.drawnSize.height());
    return out;
}

Captions captions(const QSizeF& overlay, const QSizeF& infoRow, const QSizeF& hint)
{
    Captions out;
    const double W = overlay.width();
    const double H = overlay.height();
    out.infoRow = QRectF((W - infoRow.width()) / 2, H - kInfoRowBottom - infoRow.height(), infoRow.width(), infoRow.height());
    out.hint = QRectF((W - hint.width()) / 2, H - kHintBottom - hint.height(), hint.width(), hint.height());
    out.plate = out.infoRow.united(out.hint)
                    .adjusted(-kPlatePaddingX, -kPlatePaddingY, kPlatePaddingX, kPlatePaddingY)
                    .intersected(QRectF(0, 0, std::max(W, 0.0), std::max(H, 0.0)));
    return out;
}

bool pansWithoutHold(double pinchScale)
{
    return pinchScale > kPinchPanThreshold;
}

bool isShortPress(std::optional<qint64> pressStartMs, qint64 nowMs)
{
    // A press of 249 ms is a click and one of 250 ms is a hold.
    return !pressStartMs || nowMs - *pressStartMs < kHoldMs;
}

} // namespace QuickPreviewGeometry
