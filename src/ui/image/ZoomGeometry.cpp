/*
 * Converts image sizes, zoom factors and pan offsets into drawing rectangles, slider positions and
 * label text, from its arguments alone. pointSize() yields the unzoomed size; zoomedRect()
 * multiplies such a size by the factor, while fitRect() depends only on the proportions and the
 * view.
 */
#include "ui/image/ZoomGeometry.h"

#include "ui/image/ZoomPanState.h"

#include <algorithm>
#include <cmath>

namespace ZoomGeometry {

double sliderValue(double factor)
{
    // Written as a negation so that NaN is caught too; 0.5 is the slider's place for factor 1. The
    // result is not limited to 0 … 1: factor 8 gives log 32 / log 16 = 1.25.
    if (!(factor > 0) || !std::isfinite(factor))
        return 0.5;
    return std::log(4.0 * factor) / std::log(16.0);
}

double factorForSlider(double value)
{
    if (!std::isfinite(value))
        return 1.0;
    return std::min(ZoomPanState::maxFactor, std::max(ZoomPanState::minFactor, std::pow(2.0, 4.0 * value) / 4.0));
}

QString zoomLabel(bool isFitMode, double factor)
{
    if (isFitMode)
        return QStringLiteral("Fit");
    // The small epsilon keeps 1.1 × 100 = 110.00000000000001 and 0.29 × 100 = 28.999999999999996
    // on the percent they are meant to be.
    const double percent = factor * 100.0;
    return QString::number(qint64(std::trunc(percent + 1e-9))) + QLatin1Char('%');
}

QSizeF pointSize(const QSize& imagePixels, const QSizeF& photoPixels, double screenScale)
{
    if (imagePixels.isEmpty())
        return {};
    const double scale = screenScale > 0 && std::isfinite(screenScale) ? screenScale : 1.0;
    const double imageLong = std::max(imagePixels.width(), imagePixels.height());
    const double photoLong = std::max(photoPixels.width(), photoPixels.height());
    const double longSide = photoLong > 0 && std::isfinite(photoLong) ? photoLong : imageLong;
    // Only the long sides are compared, so the picture keeps its own proportions. A 1500 × 1000
    // preview of a 6000 × 4000 photo at scale 2 gets k = 6000 / 1500 / 2 = 2 and measures 3000 ×
    // 2000 points, as the full image would.
    const double k = longSide / imageLong / scale;
    return { imagePixels.width() * k, imagePixels.height() * k };
}

QRectF fitRect(const QSizeF& image, const QSizeF& view)
{
    if (image.isEmpty() || view.isEmpty())
        return {};
    // An image of 300 × 200 in a view of 600 × 600 becomes 600 × 400 and starts 100 below the top.
    const QSizeF drawn = image.scaled(view, Qt::KeepAspectRatio);
    return { QPointF((view.width() - drawn.width()) / 2, (view.height() - drawn.height()) / 2), drawn };
}

QRectF zoomedRect(const QSizeF& image, double factor, const QSizeF& view, const QSizeF& offset)
{
    const QSizeF drawn = image * factor;
    const QPointF centre(view.width() / 2 + offset.width(), view.height() / 2 + offset.height());
    return { centre - QPointF(drawn.width() / 2, drawn.height() / 2), drawn };
}

bool isDrag(const QPointF& translation)
{
    return std::hypot(translation.x(), translation.y()) >= dragThreshold;
}

QSizeF draggedOffset(const QSizeF& baseOffset, const QPointF& translation)
{
    return { baseOffset.width() + translation.x(), baseOffset.height() + translation.y() };
}

double wheelMagnification(double delta)
{
    if (!std::isfinite(delta))
        return 0.0;
    // The lower limit keeps 1 + magnification at 0.5 or more, so one event can at most halve the
    // factor and never turns it negative.
    return std::clamp(delta * 0.01, -0.5, 0.5);
}

} // namespace ZoomGeometry
