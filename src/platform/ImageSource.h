#pragma once
// Property reads of image files without decoding pixels: Exiv2 for EXIF, TIFF, IPTC and XMP
// (BMFF switched on, so CR3 and HEIC are read), LibRaw where Exiv2 cannot answer for a RAW
// file. Answers the same facts, under the same meanings, as a platform image source's
// property dictionary: the primary image's pixel size and orientation, and the EXIF, TIFF
// and IPTC sub-dictionaries. Nothing here throws or decodes pixels.
#include <QMutex>
#include <QString>
#include <optional>
#include <vector>

namespace ImageSource {

// Switches on Exiv2's BMFF support and initialises its XMP parser; runs once per process,
// later calls return at once. Every entry point here calls it itself.
void initialize();

struct Properties {
    // Pixel size of the primary image before orientation; 0 when unknown.
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    // EXIF orientation code of the primary image (1-8 as stored; other values as stored).
    std::optional<int> orientation;

    struct Exif {
        std::optional<double> exposureTime;  // seconds
        std::optional<double> fNumber;
        std::vector<qint64> isoSpeedRatings;
        std::optional<QString> dateTimeOriginal; // as stored, "yyyy:MM:dd HH:mm:ss"
    };
    struct Tiff {
        std::optional<QString> model;
        std::optional<QString> dateTime;
    };
    struct Iptc {
        std::optional<qint64> starRating; // the file's own rating (XMP xmp:Rating or EXIF Rating)
    };
    std::optional<Exif> exif;
    std::optional<Tiff> tiff;
    std::optional<Iptc> iptc;
};

// The properties of the first image of the file; nullopt when the file cannot be opened or
// is not an image any reader here knows. rawDecoderLock, when given, is held around the RAW
// decoder (LibRaw) only: the metadata readers run without it, so several reads may go on at
// once while the RAW decoder still serves one at a time.
std::optional<Properties> copyProperties(const QString& path, QMutex* rawDecoderLock = nullptr);

// What the first bytes of a CR3 file hold in their CMT1 (IFD0) and CMT2 (EXIF) boxes, the
// fallback used when Exiv2 refuses a CR3 file as a whole; nullopt without a CMT1 box. Only the
// first 256 KiB are looked at, as for a file.
std::optional<Properties> cr3HeadProperties(const QByteArray& head);

} // namespace ImageSource
