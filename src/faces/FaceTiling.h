#pragma once
// The geometry of tiled face detection, as pure functions: the five tiles of an image, the
// mapping of a tile's boxes into the whole image, the suppression of duplicate boxes, the
// margin around a face crop and the size at which a tile is searched.
//
// Normalised boxes run from 0 to 1 on both axes of the whole image with the origin at the
// bottom-left corner and y growing upwards; pixel rectangles have the image's top-left origin.
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>

namespace FaceTiling {

// One detection tile: its pixel rectangle in the image, and where it lies as a fraction of
// the image (left and bottom edges, width and height).
struct TileRegion {
    QRectF pixelRect;
    double offsetX = 0;
    double offsetY = 0;
    double scaleX = 1;
    double scaleY = 1;
};

struct DetectedFace {
    QRectF boundingBox; // normalised to the whole image, bottom-left origin
    float confidence = 0;
};

// Side of a corner tile as a fraction of the image's side.
inline constexpr double cornerFraction = 0.65;

// The whole image, then the top-left, top-right, bottom-left and bottom-right corner tiles.
QList<TileRegion> tileRegions(double width, double height);

// A box normalised to a tile (bottom-left origin) in whole-image normalised coordinates.
QRectF mapToImage(const QRectF& tileBox, const TileRegion& tile);

// A box in pixels of a searched image (top-left origin) normalised to it (bottom-left origin).
QRectF normalise(const QRectF& pixelBox, const QSizeF& searched);

// Intersection over union; 0 when the boxes do not intersect or the union is empty.
double intersectionOverUnion(const QRectF& a, const QRectF& b);

// Keeps the most confident box of every cluster, most confident first. A candidate is dropped
// when its overlap with a kept box is above the threshold, or when its centre lies closer to
// the kept box's centre than 0.35 times the larger of the two diagonals. Equal confidences
// keep their incoming order.
QList<DetectedFace> deduplicate(QList<DetectedFace> faces, double iouThreshold);

// The pixel rectangle of a face crop: the box grown by 40 % of its width to the left and the
// right and of its height above and below, clipped to the image, widened to whole pixels;
// nullopt when nothing of it lies in the image.
std::optional<QRect> cropRect(const QRectF& normalisedBox, const QSize& imageSize);

// Tiles are searched at most this many pixels on their longer side (larger ones are scaled
// down), and small ones are scaled up by at most `maxUpscale` so that small faces reach the
// detector's smallest window.
inline constexpr int searchMaxSide = 1400;
inline constexpr double maxUpscale = 2.0;
// The factor by which a tile of that pixel size is scaled for the search.
double searchScale(const QSizeF& tileSize, int maxSide = searchMaxSide, double upscale = maxUpscale);

} // namespace FaceTiling
