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

// The file name row and the hint at the overlay's foot, and the dark plate behind both: over a
// magnified picture the thin white texts need a backing of their own to stay readable.
inline constexpr double kInfoRowBottom = 34;
inline constexpr double kInfoRowSide = 20;
inline constexpr double kHintBottom = 10;
inline constexpr double kPlatePaddingX = 14;
inline constexpr double kPlatePaddingY = 5;
inline constexpr double kPlateRadius = 8;
inline constexpr double kPlateAlpha = 0.7;

struct Captions {
    QRectF infoRow; // the name and marks, centred, its bottom 34 above the overlay's
    QRectF hint;    // centred, its bottom 10 above the overlay's
    QRectF plate;   // around both, padded, clipped to the overlay
    bool operator==(const Captions&) const = default;
};

// infoRow and hint are the sizes of the two texts as drawn (the name already elided).
Captions captions(const QSizeF& overlay, const QSizeF& infoRow, const QSizeF& hint);

// Whether a drag pans without waiting for the hold.
bool pansWithoutHold(double pinchScale);

// Whether a press that began at pressStartMs (none: unknown) and ends at nowMs is a click.
bool isShortPress(std::optional<qint64> pressStartMs, qint64 nowMs);

} // namespace QuickPreviewGeometry
