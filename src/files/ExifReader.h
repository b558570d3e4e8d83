#pragma once
// Capture facts of an image file (shutter speed, aperture, ISO, capture date, oriented pixel
// size, in-camera rating, camera model) read from its properties without decoding pixels.
// Stateless. Both readers block on file I/O: readExifSync runs through RawCameraGate (the
// caller holds the gate); readExifTakingGate takes the gate itself, only around the RAW
// decoder, so that several such reads run at once.
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <optional>

#include "files/ExifInfo.h"
#include "platform/ImageSource.h"

namespace ExifReader {

using Result = ExifInfo;

// Defaults (file name only) for anything that cannot be read; never fails.
Result readExifSync(const QString& path);
// The same for a caller outside the gate; never call it while holding RawCameraGate::lock().
Result readExifTakingGate(const QString& path);

// Pixel size with width and height swapped for orientations 5-8; zero when either is below 1.
QSizeF orientedPixelSize(const ImageSource::Properties& properties);

// Display texts: "1/250s" below a second, "2.0s" from a second on, empty for 0 or less (or
// a reciprocal too large to show); "f/2.8".
QString shutterSpeedText(double seconds);
QString apertureText(double fNumber);
// An EXIF date "yyyy:MM:dd HH:mm:ss" in local time, Gregorian and independent of the locale;
// nullopt when the text is not such a date. A reading inside a spring-forward gap is taken with
// the offset in force before the change.
std::optional<QDateTime> parseExifDate(const QString& text);

} // namespace ExifReader
