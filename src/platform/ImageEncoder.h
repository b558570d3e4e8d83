#pragma once
// Encoding of decoded images for the preview files: JPEG (TurboJPEG) and HEIC (libheif with
// its HEVC encoder). No orientation or other metadata is written: the pixels are stored as
// they are. Nothing here throws; an empty result means the encode failed.
#include <QByteArray>
#include <QImage>

namespace ImageEncoder {

// quality 0...1 (lossy compression quality, as ImageIO counts it).
QByteArray jpeg(const QImage& image, double quality);
QByteArray heic(const QImage& image, double quality);
// Whether an HEVC encoder is installed.
bool canEncodeHeic();

} // namespace ImageEncoder
