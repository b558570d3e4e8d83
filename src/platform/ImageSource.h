#pragma once
// Property reads of image files without decoding pixels: Exiv2 for EXIF, TIFF, IPTC and XMP
// (BMFF switched on, so CR3 and HEIC are read), LibRaw (in a decoder process) where Exiv2 cannot
// answer for a RAW file. Answers the same facts, under the same meanings, as a platform image
// source's property dictionary: the primary image's pixel size and orientation, and the EXIF,
// TIFF and IPTC sub-dictionaries. Nothing here throws or decodes pixels.
#include <QMutex>
#include <QString>
#include <optional>
#include <vector>

namespace ImageSource {

// Exiv2Setup::initialize(): Exiv2 is set up once per process. Every entry point here calls it
// itself.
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
    // The file holds an XMP packet that did not parse: its rating is unknown, not absent.
    bool xmpUnreadable = false;
};

// The properties of the first image of the file; nullopt when the file cannot be opened or
// is not an image any reader here knows. rawDecoderLock, when given, is held around the RAW
// decoder (LibRaw's read, in a decoder process) only: the metadata readers run without it, so
// several reads may go on at once while the RAW decoder still serves one at a time.
// A CR3 file is answered from its first 256 KiB where they hold every fact (see
// cr3BoundedProperties), a JPEG from its segments before the first scan (read once from its
// head, the file opened by Exiv2 only when they run past 1 MiB); anything else, and a CR3 whose
// head does not answer, is read whole. XMP ratings are read without the XMP toolkit where the
// packet is well-formed XML, so reads on many threads do not wait for each other.
std::optional<Properties> copyProperties(const QString& path, QMutex* rawDecoderLock = nullptr);

// The same facts read from the whole file: Exiv2, then for a CR3 that Exiv2 refuses the CMT
// boxes of its head, then LibRaw for what a RAW file still lacks.
std::optional<Properties> wholeFileProperties(const QString& path, QMutex* rawDecoderLock = nullptr);

// A CR3 file's facts from its first bytes alone (at most 256 KiB are looked at): IFD0 from the
// CMT1 box and the EXIF IFD from CMT2 inside the movie box, the pixel size from the EXIF IFD's
// PixelXDimension and PixelYDimension, the rating from the XMP box that follows the movie box
// (else from IFD0). nullopt, so that the whole file is read, when the file is not a CR3, the
// movie box or the XMP box is cut off, a box before the XMP box is (the XMP box may follow it),
// a CMT box is missing or does not decode, the XMP does not parse, or the pixel size, camera or
// exposure facts are missing. `head` shorter than 256 KiB is taken for the whole file.
std::optional<Properties> cr3BoundedProperties(const QByteArray& head);

// What the first bytes of a CR3 file hold in their CMT1 (IFD0) and CMT2 (EXIF) boxes, the
// fallback used when Exiv2 refuses a CR3 file as a whole (which takes the rating from the file's
// XMP box besides); nullopt without a CMT1 box. Only the first 256 KiB are looked at, as for a
// file.
std::optional<Properties> cr3HeadProperties(const QByteArray& head);

} // namespace ImageSource
