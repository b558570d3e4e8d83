#pragma once
// The geometry of tiled face detection, as pure functions: the five tiles of an image, the
// mapping of a tile's boxes into the whole image, the suppression of duplicate boxes, the
// margin around a face crop and the scale at which each tile is searched.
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

// Whether two boxes show the same face: their overlap is above the threshold, or their centres
// lie closer than 0.35 times the larger of the two diagonals. An overlap of exactly the
// threshold, or a distance of exactly 0.35 diagonals, is not the same face.
bool sameFace(const QRectF& a, const QRectF& b, double iouThreshold);

// Keeps the most confident box of every cluster, most confident first. A candidate is dropped
// when its overlap with a kept box is above the threshold, or when its centre lies closer to
// the kept box's centre than 0.35 times the larger of the two diagonals. Equal confidences
// keep their incoming order.
QList<DetectedFace> deduplicate(QList<DetectedFace> faces, double iouThreshold);

// The pixel rectangle (top-left origin) of a normalised box clipped to the image, widened to
// whole pixels; nullopt when nothing of it lies in the image.
std::optional<QRect> pixelRect(const QRectF& normalisedBox, const QSize& imageSize);

// The pixel rectangle of a face crop: the box grown by 40 % of its width to the left and the
// right and of its height above and below, clipped to the image, widened to whole pixels;
// nullopt when nothing of it lies in the image.
std::optional<QRect> cropRect(const QRectF& normalisedBox, const QSize& imageSize);

// How the tiles are searched. dlib's frontal detector finds a face whose box is about its
// 80-pixel window, so a tile is magnified until the smallest face it is meant to find fills
// the window, within a budget of pixels per search:
// - each tile is searched at the scale that brings a face of `smallestFace` pixels (of the
//   detection image) to the window, but at most `searchMaxPixels` large;
// - when the corner tiles would be searched no finer than the whole image, they add no scale
//   (they are parts of it) and are skipped;
// - otherwise the corners look for the small faces, and the whole image only for the faces
//   no corner holds whole (the corners overlap by 30 % of each side; it looks from a fifth of
//   the shorter side up), at the scale that needs, which costs little.
inline constexpr double detectorWindow = 80;
inline constexpr double smallestFace = 28;
inline constexpr double searchMaxPixels = 1.6e6;
inline constexpr double wholeImageSmallestFace = 0.2; // of the shorter side, when the corners are searched

// The scale at which a tile of this size is searched: a face of `smallestFace` pixels brought
// to the detector's window, within `searchMaxPixels`.
double tileSearchScale(double tileWidth, double tileHeight);

struct TileSearch {
    int tile = 0;      // index in tileRegions(): 0 the whole image, 1 to 4 the corners
    double scale = 1;  // factor from the detection image's pixels to the searched ones
};
// The searches of an image of this size, the whole image first; empty for an empty image.
QList<TileSearch> searchPlan(double width, double height);
// The longer side an image of this size needs for its finest search to read one of its pixels
// per searched pixel: a large photo is searched in full at this size. 0 for an empty image.
int searchedLongSide(double width, double height);

} // namespace FaceTiling
