#pragma once
// The pure geometry of the single-image view: where the fitted and the zoomed image are drawn,
// the size an image has in points, pan drags, the zoom bar's logarithmic slider and label,
// and the wheel step that stands in for a pinch. No state, no widgets: table-tested.
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace ZoomGeometry {

// The zoom bar's slider covers the factors 0.25 … 4 on a logarithmic scale:
// value = log16(4 × factor), so 0.25 reads 0, 1 reads 0.5 and 4 reads 1.
double sliderValue(double factor);
// factor = 2^(4 × value) / 4, kept within the zoom model's 0.1 … 8.
double factorForSlider(double value);
// "Fit" in fit mode, else the whole percent of factor (truncated) and "%": 1.5 → "150%".
QString zoomLabel(bool isFitMode, double factor);

// The unzoomed size of a displayed image in points. At zoom factor 1 the photo is shown one
// image pixel per physical screen pixel: the image is sized so that its long side spans the
// photo's own long side (photoPixels, when known, so a preview stands in at the size of the
// full image) divided by the screen's device pixel ratio; else its own pixel size is used.
QSizeF pointSize(const QSize& imagePixels, const QSizeF& photoPixels, double screenScale);

// The image scaled to fit the view at its aspect ratio (enlarged or reduced) and centred.
QRectF fitRect(const QSizeF& image, const QSizeF& view);
// The image at factor, centred on the view centre moved by offset (an already clamped offset).
QRectF zoomedRect(const QSizeF& image, double factor, const QSizeF& view, const QSizeF& offset);

// A press becomes a pan once it has moved this far (in points) from where it started.
constexpr double dragThreshold = 2.0;
bool isDrag(const QPointF& translation);
// The pan offset while a drag moves: the committed base plus the translation since the drag began.
QSizeF draggedOffset(const QSizeF& baseOffset, const QPointF& translation);

// Control+wheel stands in for a trackpad pinch where the platform sends none: the wheel delta
// in points (15 per notch of a mouse wheel) as a magnification step, 1 % per point, the
// wheel turned away from the user zooming in; within ±0.5 per event.
double wheelMagnification(double delta);

} // namespace ZoomGeometry
