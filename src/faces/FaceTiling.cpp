/*
 * Holds the geometry of the tiled search: which parts of an image to search, at what scale, and
 * how to bring the hits back and merge them. Two coordinate systems meet here. Tile regions and
 * crop rectangles are in pixels from the top left, while face boxes are fractions of the image
 * measured from the bottom left, so normalise() flips the vertical axis and pixelRect() flips it
 * back. The tile numbers in searchPlan() are positions in the list from tileRegions(), so the two
 * must keep the same order.
 */
#include "faces/FaceTiling.h"

#include <algorithm>
#include <cmath>

namespace FaceTiling {

QList<TileRegion> tileRegions(double width, double height)
{
    QList<TileRegion> tiles;
    if (width <= 0 || height <= 0)
        return tiles;
    tiles.append({ QRectF(0, 0, width, height), 0, 0, 1, 1 });
    const double tw = cornerFraction * width;
    const double th = cornerFraction * height;
    const QRectF corners[] = {
        QRectF(0, 0, tw, th),
        QRectF(width - tw, 0, tw, th),
        QRectF(0, height - th, tw, th),
        QRectF(width - tw, height - th, tw, th),
    };
    for (const QRectF& r : corners) {
        // The vertical offset is measured from the bottom: the lower corners get 0, the upper ones
        // 1 - cornerFraction.
        tiles.append({ r, r.x() / width, 1.0 - r.y() / height - r.height() / height, r.width() / width,
                       r.height() / height });
    }
    return tiles;
}

QRectF mapToImage(const QRectF& tileBox, const TileRegion& tile)
{
    return QRectF(tileBox.x() * tile.scaleX + tile.offsetX, tileBox.y() * tile.scaleY + tile.offsetY,
                  tileBox.width() * tile.scaleX, tileBox.height() * tile.scaleY);
}

QRectF normalise(const QRectF& pixelBox, const QSizeF& searched)
{
    if (searched.isEmpty())
        return {};
    const double w = searched.width();
    const double h = searched.height();
    // QRectF's bottom edge becomes the new y: in a 100 x 200 image, a box with top 20 and height
    // 40 ends at 60, so y is 1 - 0.3 = 0.7 and the height 0.2.
    return QRectF(pixelBox.x() / w, 1.0 - pixelBox.bottom() / h, pixelBox.width() / w, pixelBox.height() / h);
}

double intersectionOverUnion(const QRectF& a, const QRectF& b)
{
    const QRectF i = a.intersected(b);
    if (i.isEmpty())
        return 0;
    const double inter = i.width() * i.height();
    const double denominator = a.width() * a.height() + b.width() * b.height() - inter;
    return denominator > 0 ? inter / denominator : 0;
}

bool sameFace(const QRectF& a, const QRectF& b, double iouThreshold)
{
    if (intersectionOverUnion(a, b) > iouThreshold)
        return true;
    // Catches boxes of very different size around one face. A 50 x 50 box centred in a 100 x 100
    // one overlaps by only 0.25, yet the centres coincide. The larger diagonal sets the allowed
    // distance.
    const QPointF d = a.center() - b.center();
    const double diagonal = std::max(std::hypot(a.width(), a.height()), std::hypot(b.width(), b.height()));
    return std::hypot(d.x(), d.y()) < 0.35 * diagonal;
}

QList<DetectedFace> deduplicate(QList<DetectedFace> faces, double iouThreshold)
{
    // Sorting first means that the most confident box of a group is the one kept. The sort is
    // stable, so equal scores stay in the order given.
    std::stable_sort(faces.begin(), faces.end(),
                     [](const DetectedFace& a, const DetectedFace& b) { return a.confidence > b.confidence; });
    QList<DetectedFace> kept;
    for (const DetectedFace& candidate : faces) {
        const bool duplicate = std::any_of(kept.cbegin(), kept.cend(), [&](const DetectedFace& k) {
            return sameFace(candidate.boundingBox, k.boundingBox, iouThreshold);
        });
        if (!duplicate)
            kept.append(candidate);
    }
    return kept;
}

std::optional<QRect> pixelRect(const QRectF& box, const QSize& imageSize)
{
    if (imageSize.isEmpty())
        return std::nullopt;
    const QRectF clipped = box.intersected(QRectF(0, 0, 1, 1));
    if (clipped.isEmpty())
        return std::nullopt;
    const double w = imageSize.width();
    const double h = imageSize.height();
    const double left = clipped.left() * w;
    const double top = (1.0 - clipped.bottom()) * h;
    const double right = left + clipped.width() * w;
    const double bottom = top + clipped.height() * h;
    // Widened to whole pixels, as an image crop would.
    const int x0 = std::max(0, int(std::floor(left + 1e-9)));
    const int y0 = std::max(0, int(std::floor(top + 1e-9)));
    const int x1 = std::min(imageSize.width(), int(std::ceil(right - 1e-9)));
    const int y1 = std::min(imageSize.height(), int(std::ceil(bottom - 1e-9)));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

std::optional<QRect> cropRect(const QRectF& box, const QSize& imageSize)
{
    // Adds 0.4 of the box on each side: x 0.4 with width 0.2 becomes 0.32 with width 0.36.
    // pixelRect() then clips it, so a face at the border gets less margin there.
    return pixelRect(QRectF(box.x() - 0.4 * box.width(), box.y() - 0.4 * box.height(), 1.8 * box.width(), 1.8 * box.height()),
                     imageSize);
}

double tileSearchScale(double tileWidth, double tileHeight)
{
    // The smaller of two limits: the scale that makes the smallest wanted face fill the detector's
    // window, and the one that keeps the scaled tile within searchMaxPixels. The root is there
    // because the scale applies to both sides. The sides must be above zero.
    return std::min(detectorWindow / smallestFace, std::sqrt(searchMaxPixels / (tileWidth * tileHeight)));
}

QList<TileSearch> searchPlan(double width, double height)
{
    if (width <= 0 || height <= 0)
        return {};
    const double whole = tileSearchScale(width, height);
    const double corner = tileSearchScale(cornerFraction * width, cornerFraction * height);
    // Finer by less than a tenth: the corners would find what the whole image finds.
    if (corner <= whole * 1.1)
        return { { 0, whole } };
    // With the corners covering small faces, the whole image need only show those of at least
    // wholeImageSmallestFace of its shorter side, so its search can be coarser.
    const double large = detectorWindow / (wholeImageSmallestFace * std::min(width, height));
    QList<TileSearch> plan { { 0, std::min(whole, large) } };
    for (int tile = 1; tile <= 4; ++tile)
        plan.append({ tile, corner });
    return plan;
}

int searchedLongSide(double width, double height)
{
    double finest = 0;
    for (const TileSearch& search : searchPlan(width, height))
        finest = std::max(finest, search.scale);
    // Capped at 1 because decoding larger than the image adds no detail: 6000 pixels at a finest
    // scale of 0.5 give 3000, at 1.5 still 6000. A size without a plan gives 0.
    return int(std::ceil(std::max(width, height) * std::min(1.0, finest)));
}

} // namespace FaceTiling
