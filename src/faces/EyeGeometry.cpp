/*
 * Turns face boxes and eye points, given as fractions of an image, into the sizes and rectangles
 * needed to cut out eyes. The flow runs from choosing an image size, through searching tiles for
 * landmarks and pairing results with detected faces, to mapping eye points onto the whole image
 * for a pixel crop. The aspect ratio works on points still relative to the face box. Nothing is
 * kept between calls.
 */
#include "faces/EyeGeometry.h"

#include <algorithm>
#include <cmath>

namespace EyeGeometry {

bool needsLargerImage(double detectionWidth, double largestFaceWidth)
{
    return detectionWidth * largestFaceWidth < reloadBelowFaceWidth;
}

int rawReloadPixelSize(int longSide, double largestFaceWidth)
{
    // The floor avoids dividing by zero for a face without width. With a longer side of 2000, a
    // face of 0.2 asks for 900 / 0.2 = 4500; 0.6 asks for 1500 and is raised to 2000; 0.05 asks
    // for 18000 and is cut to 10000. The cap comes last, so it also wins over a larger `longSide`.
    const double f = std::max(largestFaceWidth, 0.001);
    const double target = rawReloadFaceWidth / (f * longSide) * longSide;
    const double requested = std::max(std::trunc(double(longSide)), std::trunc(target));
    return int(std::min(requested, double(rawReloadMaxPixelSize)));
}

bool matches(const QRectF& face, const QRectF& observed)
{
    return FaceTiling::sameFace(face, observed, 0.5);
}

// The pointer refers into the caller's list, so it holds only while that list lives unchanged.
const TileLandmarkObservation* matchFor(const QRectF& face, const QList<TileLandmarkObservation>& observations)
{
    for (const TileLandmarkObservation& observation : observations) {
        if (matches(face, observation.fullImageBoundingBox))
            return &observation;
    }
    return nullptr;
}

bool touches(const QRectF& a, const QRectF& b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

QRectF tileArea(const FaceTiling::TileRegion& tile)
{
    return QRectF(tile.offsetX, tile.offsetY, tile.scaleX, tile.scaleY);
}

namespace {
QList<FaceTiling::DetectedFace> unmatched(const QList<FaceTiling::DetectedFace>& faces,
                                          const QList<TileLandmarkObservation>& observations)
{
    QList<FaceTiling::DetectedFace> left;
    for (const FaceTiling::DetectedFace& face : faces) {
        if (!matchFor(face.boundingBox, observations))
            left.append(face);
    }
    return left;
}
} // namespace

QList<TileLandmarkObservation> detectLandmarksLazily(
    const QList<FaceTiling::DetectedFace>& faces, const QList<FaceTiling::TileRegion>& regions,
    const std::function<QList<TileLandmarkObservation>(const FaceTiling::TileRegion&)>& runLandmarks)
{
    if (regions.isEmpty())
        return {};
    // Searched even when there are no faces. These results stay at the front of the list, so
    // matchFor prefers them to a later tile's.
    QList<TileLandmarkObservation> found = runLandmarks(regions.first());
    QList<FaceTiling::DetectedFace> missing = unmatched(faces, found);
    for (qsizetype i = 1; i < regions.size() && !missing.isEmpty(); ++i) {
        const QRectF area = tileArea(regions[i]);
        const bool needed = std::any_of(missing.cbegin(), missing.cend(),
                                        [&](const FaceTiling::DetectedFace& face) { return touches(face.boundingBox, area); });
        if (!needed)
            continue;
        found.append(runLandmarks(regions[i]));
        missing = unmatched(faces, found);
    }
    return found;
}

namespace {
// The smallest box holding the points (not empty).
QRectF bounds(const QList<QPointF>& points)
{
    double minX = points.first().x(), maxX = minX, minY = points.first().y(), maxY = minY;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}
} // namespace

QList<QPointF> toImage(const QList<QPointF>& eyePoints, const TileLandmarkObservation& observation)
{
    const QRectF& b = observation.box;
    const FaceTiling::TileRegion& t = observation.region;
    QList<QPointF> mapped;
    mapped.reserve(eyePoints.size());
    for (const QPointF& p : eyePoints) {
        // From face box to tile, then tile to image: x 0.5 in a box starting at 0.2 and 0.4 wide
        // is 0.4 in the tile, and a tile at offset 0.5 with scale 0.5 puts it at 0.7.
        mapped.append(QPointF((b.left() + p.x() * b.width()) * t.scaleX + t.offsetX,
                              (b.top() + p.y() * b.height()) * t.scaleY + t.offsetY));
    }
    return mapped;
}

std::optional<QRect> eyeCropRect(const QList<QPointF>& points, const QSize& sourceSize)
{
    if (points.isEmpty() || sourceSize.isEmpty())
        return std::nullopt;
    const QRectF b = bounds(points);
    const double w = b.width();
    const double h = b.height();
    if (!(w > 0) || !(h > 0))
        return std::nullopt;
    // 3.4 is 1.2 + 1 + 1.2 and 4 is 1.5 + 1 + 1.5: an eye from 0.40 to 0.45 is cut from 0.34 to
    // 0.51.
    return FaceTiling::pixelRect(QRectF(b.left() - 1.2 * w, b.top() - 1.5 * h, 3.4 * w, 4 * h), sourceSize);
}

std::optional<double> eyeAspectRatio(const QList<QPointF>& points)
{
    if (points.size() < 3)
        return std::nullopt;
    const QRectF b = bounds(points);
    if (!(b.width() > 0))
        return std::nullopt;
    // A flat outline gives 0, not nullopt.
    return b.height() / b.width();
}

} // namespace EyeGeometry
