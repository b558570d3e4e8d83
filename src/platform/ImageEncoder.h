#pragma once
// Encoding of decoded images for the preview files: JPEG (TurboJPEG) and HEIC (libheif with
// its HEVC encoder). No orientation or other metadata is written: the pixels are stored as
// they are. Nothing here throws; an empty result means the encode failed.
#include <QByteArray>
#include <QImage>

namespace ImageEncoder {

// quality 0...1 (lossy compression quality, as ImageIO counts it).
QByteArray jpeg(const QImage& image, double quality);
// A 4:2:0 JPEG straight from its planes, with no colour conversion: y holds the luma of the
// whole image, cb and cr the chroma at half its width and height, rounded up; all three
// Format_Grayscale8.
QByteArray jpeg420(const QImage& y, const QImage& cb, const QImage& cr, double quality);
QByteArray heic(const QImage& image, double quality);
// Whether an HEVC encoder is installed.
bool canEncodeHeic();

} // namespace ImageEncoder
