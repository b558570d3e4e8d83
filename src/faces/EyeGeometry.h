#pragma once
// The geometry of the eye path, as pure functions: when a photo is reloaded larger, at what
// size a RAW file is, which tiles the landmarks pass visits, how a face box is matched to a
// landmarks result, where an eye crop is cut and the eye's aspect ratio.
//
// Normalised boxes and points run from 0 to 1 on both axes with the origin at the bottom-left
// corner and y growing upwards (as in FaceTiling); pixel rectangles have a top-left origin.
#include "faces/FaceTiling.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <functional>
#include <optional>

namespace EyeGeometry {

// The largest face must be at least this many pixels wide in the detection image for its
// eyes to be cut from it; a smaller one sends the eye path to a larger image of the file.
inline constexpr double reloadBelowFaceWidth = 400;
// Largest face width the RAW reload aims for, and its cap on the longer side.
inline constexpr double rawReloadFaceWidth = 900;
inline constexpr int rawReloadMaxPixelSize = 10000;
// Smallest eye crop the export keeps.
inline constexpr int minimumCropWidth = 40;
inline constexpr int minimumCropHeight = 20;

// Whether a larger image is needed: the largest face (a fraction of the width) is narrower
// than 400 pixels in a detection image this wide. Exactly 400 pixels is large enough.
bool needsLargerImage(double detectionWidth, double largestFaceWidth);

// The longer side a RAW file is decoded at for its eyes: the face aimed at 900 pixels,
// never below the detection image's longer side `longSide`, at most 10000. A face width under
// 0.001 counts as 0.001.
int rawReloadPixelSize(int longSide, double largestFaceWidth);

// The 68-point result of one landmarks search, tied to the tile it was found in.
struct Landmarks {
    // The eye outlines, each point normalised to the face box `box` (0 to 1 across it, from
    // its bottom-left corner). "Left" is the subject's left eye (dlib's points 42-47, on the
    // picture's right), "right" the subject's right eye (points 36-41).
    std::optional<QList<QPointF>> leftEye;
    std::optional<QList<QPointF>> rightEye;
};
struct TileLandmarkObservation {
    QRectF fullImageBoundingBox; // the face box in whole-image coordinates
    QRectF box;                  // the face box normalised to its tile
    std::optional<Landmarks> landmarks;
    FaceTiling::TileRegion region;
};

// Whether a face box from the detection and a landmarks result's box are the same face: an
// overlap above 0.5, or centres closer than 0.35 times the larger diagonal.
bool matches(const QRectF& face, const QRectF& observed);
// The first observation matching the face, in list order; nullptr when none does.
const TileLandmarkObservation* matchFor(const QRectF& face, const QList<TileLandmarkObservation>& observations);

// Whether two normalised boxes share any point; boxes that only touch do.
bool touches(const QRectF& a, const QRectF& b);
// A tile's area in whole-image coordinates.
QRectF tileArea(const FaceTiling::TileRegion& tile);

// The landmarks pass, only where needed: the whole image (the first tile) first; then each
// corner tile, in order, that the box of a face still unmatched touches, until every face is
// matched. `runLandmarks` searches one tile.
QList<TileLandmarkObservation> detectLandmarksLazily(
    const QList<FaceTiling::DetectedFace>& faces, const QList<FaceTiling::TileRegion>& regions,
    const std::function<QList<TileLandmarkObservation>(const FaceTiling::TileRegion&)>& runLandmarks);

// The eye's points in whole-image coordinates.
QList<QPointF> toImage(const QList<QPointF>& eyePoints, const TileLandmarkObservation& observation);

// The pixel rectangle (of an image of `sourceSize`) of the crop around an eye whose points
// are given in whole-image coordinates: their box grown by 1.2 times its width to the left
// and the right and by 1.5 times its height above and below, clipped to the image, widened to
// whole pixels. nullopt without points, for points spanning no width or height, or when
// nothing of it lies in the image.
std::optional<QRect> eyeCropRect(const QList<QPointF>& imagePoints, const QSize& sourceSize);

// Height over width of the points' box (points normalised to the face box); nullopt for
// fewer than three points or no width.
std::optional<double> eyeAspectRatio(const QList<QPointF>& points);

} // namespace EyeGeometry
