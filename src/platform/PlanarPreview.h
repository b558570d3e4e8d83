#pragma once
// Preview files made from a JPEG (a RAW file's embedded preview, or a JPEG file) in the JPEG's
// own YCbCr planes: decoded without colour conversion or chroma upsampling, reduced plane by
// plane, turned, and encoded again as 4:2:0 without colour conversion. The same pixels, within
// rounding, as decoding to RGB, reducing, turning and encoding, for about a third less work and
// half the memory. Stateless; any thread.
#include <QByteArray>
#include <QImage>
#include <optional>

namespace PlanarPreview {

struct Result {
    QByteArray jpeg; // the preview as a 4:2:0 JPEG
    QSize size;      // its pixel size
    QImage image;    // the preview reduced to fit imageMaxPixelSize (or as it is), RGBX
};

// The preview that decoding jpeg to fit maxPixelSize (ImageDecode::decodeJpeg), applying the
// EXIF orientation and then turning it clockwise by degrees gives, encoded at quality (0...1),
// with the caller's image from the same pixels. nullopt when the JPEG is not one the planes can
// carry (not YCbCr, unusual sampling, damaged) or degrees is not a right angle: the caller then
// goes through RGB.
std::optional<Result> make(const QByteArray& jpeg, int maxPixelSize, int orientation, int degrees, double quality,
                           int imageMaxPixelSize);

// The size of that preview before any orientation or turn, from the JPEG's header; empty when
// make() would answer nullopt for the header alone.
QSize fittedSize(const QByteArray& jpeg, int maxPixelSize);

} // namespace PlanarPreview
