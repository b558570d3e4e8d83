/*
 * Builds a preview and a smaller display image from one JPEG decode, working on the Y, Cb and Cr
 * planes separately. make() decodes, reduces to 4:2:0, applies the orientation and then the extra
 * turn, and from those planes both encodes the JPEG and converts the RGB image. fittedSize() runs
 * the same size arithmetic on the header's figures. Planes are replaced at each step, and a null
 * one ends in nullopt.
 */
#include "platform/PlanarPreview.h"

#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/ImageScale.h"

#include <QTransform>
#include <algorithm>
#include <cmath>

namespace PlanarPreview {

namespace {

// As ImageDecode::scaledToFit sizes its result.
QSize fitted(QSize size, int maxPixelSize)
{
    const int l = std::max(size.width(), size.height());
    if (maxPixelSize <= 0 || l <= maxPixelSize)
        return size;
    // 6000 by 4000 at a limit of 1500 gives a scale of 0.25 and 1500 by 1000. The lower bound of 1
    // keeps a very thin picture from rounding to a zero side.
    const double s = double(maxPixelSize) / l;
    return QSize(std::max(1, int(std::lround(size.width() * s))), std::max(1, int(std::lround(size.height() * s))));
}

QImage reducedPlane(const QImage& plane, QSize size)
{
    return plane.size() == size ? plane : ImageScale::reduced(plane, size);
}

// Luma to size, chroma to half of it (rounded up): 4:2:0 from any chroma no smaller than that.
ImageDecode::Planes reduced420(const ImageDecode::Planes& in, QSize size)
{
    // Rounding up covers odd sides: luma of 1501 by 1001 needs chroma of 751 by 501.
    const QSize chroma((size.width() + 1) / 2, (size.height() + 1) / 2);
    return { reducedPlane(in.y, size), reducedPlane(in.cb, chroma), reducedPlane(in.cr, chroma) };
}

// Each plane turned alike; a 4:2:0 chroma plane stays half its luma plane, rounded up.
template <typename Turn>
ImageDecode::Planes turned(const ImageDecode::Planes& in, Turn turn)
{
    return { turn(in.y), turn(in.cb), turn(in.cr) };
}

bool complete(const ImageDecode::Planes& p) { return !p.y.isNull() && !p.cb.isNull() && !p.cr.isNull(); }

} // namespace

QSize fittedSize(const QByteArray& jpeg, int maxPixelSize)
{
    const QSize decoded = ImageDecode::jpegPlanesSize(jpeg, maxPixelSize);
    return decoded.isEmpty() ? QSize() : fitted(decoded, maxPixelSize);
}

std::optional<Result> make(const QByteArray& jpeg, int maxPixelSize, int orientation, int degrees, double quality,
                           int imageMaxPixelSize)
{
    // The remainder of a negative number is negative in C++, so 360 is added before the second
    // one: -90 becomes 270, and 450 becomes 90.
    const int turn = ((degrees % 360) + 360) % 360;
    if (turn % 90 != 0)
        return std::nullopt;
    const auto decoded = ImageDecode::decodeJpegPlanes(jpeg, maxPixelSize);
    if (!decoded)
        return std::nullopt;
    ImageDecode::Planes planes = reduced420(*decoded, fitted(decoded->y.size(), maxPixelSize));
    if (orientation != 1)
        planes = turned(planes, [&](const QImage& p) { return ImageDecode::applyOrientation(p, orientation); });
    if (turn != 0)
        planes = turned(planes, [&](const QImage& p) { return p.transformed(QTransform().rotate(turn)); });
    if (!complete(planes))
        return std::nullopt;
    Result result;
    result.jpeg = ImageEncoder::jpeg420(planes.y, planes.cb, planes.cr, quality);
    // Read after turning, so a quarter turn has already swapped width and height.
    result.size = planes.y.size();
    // A limit of 0, or one the preview already fits, keeps the size and the planes are used
    // directly. Otherwise the image is reduced from the finished preview planes, with chroma
    // halved again for the new size.
    const QSize imageSize = fitted(result.size, imageMaxPixelSize);
    result.image = ImageDecode::rgbFrom420(imageSize == result.size ? planes : reduced420(planes, imageSize));
    if (result.jpeg.isEmpty() || result.image.isNull())
        return std::nullopt;
    return result;
}

} // namespace PlanarPreview
