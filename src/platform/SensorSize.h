#pragma once
// How much sensor data a RAW file can hold. No camera packs more than a few pixels into a byte
// (lossless or lossy, the sensor's noise alone needs bits), so a file that claims more than
// kMostPixelsPerByte pixels for each of its bytes does not hold the picture it claims: it is
// damaged, and decoding it would only allocate what its header claims (gigabytes for a few
// kilobytes) to fill it with nothing. Checked in the program before a decoder is asked, and by
// the decoder after LibRaw has read the header, before it unpacks.
#include <QtGlobal>
#include <algorithm>

namespace SensorSize {

inline constexpr qint64 kMostPixelsPerByte = 16;
// Past the largest sensors made (about 400 million pixels).
inline constexpr qint64 kMostPixels = qint64(1) << 29;

// Whether a file of fileBytes bytes can hold width x height pixels of sensor data. A size not
// known (0) claims nothing.
inline bool fits(qint64 width, qint64 height, qint64 fileBytes)
{
    if (width <= 0 || height <= 0)
        return true;
    if (width > kMostPixels || height > kMostPixels)
        return false;
    const qint64 pixels = width * height;
    return pixels <= kMostPixels && pixels <= kMostPixelsPerByte * std::max<qint64>(fileBytes, 0);
}

} // namespace SensorSize
