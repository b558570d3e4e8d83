#pragma once
// The step every walk over a JPEG's segments takes from one marker to the next, as libjpeg
// reads a stream (and Exiv2 and exiftool with it): bytes other than 0xFF before a marker are
// passed over, then fill bytes (0xFF repeated), and 0xFF 0x00 is a stuffed zero, never a marker.
// A file whose start marker is followed by stray bytes ("FF D8 FF 00", then its APP1) keeps
// its EXIF that way. Pure functions on bytes in memory.
#include <QtGlobal>

#include <optional>

namespace JpegMarkers {

// The code of the first marker at or after `at` among the `size` bytes; `at` is left on the
// marker's last 0xFF. nullopt when the bytes end first; `at` is then where the search stopped,
// so that at + 2 bytes let it go on.
inline std::optional<uchar> next(const uchar* bytes, qint64 size, qint64& at)
{
    for (;;) {
        while (at < size && bytes[at] != 0xFF)
            ++at;
        while (at + 1 < size && bytes[at + 1] == 0xFF)
            ++at;
        if (at + 2 > size)
            return std::nullopt;
        const uchar code = bytes[at + 1];
        if (code != 0x00)
            return code;
        at += 2;
    }
}

// Markers that stand alone, without a length: the start and end of the image, TEM, RST0-RST7.
inline bool standsAlone(uchar code)
{
    return code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}

} // namespace JpegMarkers
