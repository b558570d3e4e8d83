#pragma once
// Where the quick preview draws its picture and how its press-and-hold magnifier reads a press.
// Pure; sizes in points. Only the picture's aspect matters: it is fitted into the overlay less a
// 60-point margin on every side (scaled up when smaller), doubled while the hold magnifies, times
// the pinch scale, and moved by the pan clamped so that no edge comes inside the overlay.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QtGlobal>
#include <optional>

namespace QuickPreviewGeometry {

inline constexpr double kMargin = 60;
inline constexpr double kHoldZoom = 2;
inline constexpr qint64 kHoldMs = 250;
// Above this pinch scale a drag pans at once and the pan stays after release.
inline constexpr double kPinchPanThreshold = 1.05;
inline constexpr double kFaceStripWidth = 148;

struct Layout {
    double fit = 0;
    double zoom = 1;
    QSizeF drawnSize;
    QSizeF panLimit;     // per axis, the largest offset that keeps the picture over the overlay
    QPointF shownOffset; // the pan as drawn: the stored pan clamped to the limits
    QRectF pictureRect;  // in overlay coordinates; empty without a picture
    bool operator==(const Layout&) const = default;
};

// An empty image or overlay gives an empty picture rectangle.
Layout layout(const QSizeF& overlay, const QSizeF& image, bool isZoomed, double pinchScale, const QPointF& panOffset);

// Whether a drag pans without waiting for the hold.
bool pansWithoutHold(double pinchScale);

// Whether a press that began at pressStartMs (none: unknown) and ends at nowMs is a click.
bool isShortPress(std::optional<qint64> pressStartMs, qint64 nowMs);

} // namespace QuickPreviewGeometry
