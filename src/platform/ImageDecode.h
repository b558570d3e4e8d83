#pragma once
// Decoding of image files into QImage: the embedded previews of RAW files (Exiv2's preview
// manager, in the program), their sensor data and LibRaw's own thumbnails (LibRaw, half-size
// where that still covers the requested size, in a decoder process: DecoderPool), JPEG with
// DCT-scaled decoding (TurboJPEG), PNG and TIFF (Qt), HEIC (libheif). The EXIF orientation is
// applied on request. Nothing here throws; failures are null images or a null source.
//
// A Source is one opened file; it is used by one thread at a time.
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace ImageDecode {

// Prepares the libraries (Exiv2 through Exiv2Setup, libheif). Called by open() on first use;
// calling it again does nothing.
void initialize();

// The RAW file extensions, lower case: arw, cr2, cr3, nef, raf, dng, orf, rw2.
const QSet<QString>& rawExtensions();
bool isRawPath(const QString& path);

// How far the reading of a source got, as the decode log prints it.
enum class Status : int {
    Complete = 0,
    Incomplete = -1,
    ReadingHeader = -2,
    UnknownType = -3,
    InvalidData = -4,
    UnexpectedEOF = -5,
};

enum class ThumbnailMode {
    FromImageIfAbsent, // the embedded preview when the file has one, else the image itself
    FromImageAlways,   // always the image itself
};

struct ThumbnailOptions {
    int maxPixelSize = 0; // longest side of the result; 0 = the image's own size. Never enlarged.
    ThumbnailMode mode = ThumbnailMode::FromImageIfAbsent;
    bool withTransform = true; // apply the EXIF orientation
};

class Source {
public:
    virtual ~Source() = default;
    // A type identifier for the log, such as "public.jpeg" or "com.nikon.raw-image".
    virtual QString typeIdentifier() const = 0;
    virtual Status status() const { return m_status; }
    virtual Status statusAtIndex0() const { return m_status; }
    // Stored pixel size (before orientation); 0 x 0 when unknown.
    virtual QSize pixelSize() const = 0;
    // EXIF orientation 1...8 (1 when unknown).
    virtual int orientation() const = 0;
    // Pixel size with width and height swapped for orientations 5 to 8; zero when unknown.
    QSize orientedPixelSize() const;
    // What is known about the file, for the decode log: "PixelWidth", "PixelHeight",
    // "Orientation" and the EXIF groups as nested maps.
    virtual QVariantMap properties() const;
    // A decoded image, or a null image when none can be had.
    virtual QImage thumbnail(const ThumbnailOptions& options) = 0;
    // The JPEG that thumbnail({ maxPixelSize, FromImageIfAbsent }) decodes, when it decodes
    // one (the file itself or the embedded preview it picks), for callers that decode it their
    // own way; empty otherwise. The bytes may be the source's own: valid while it lives.
    virtual QByteArray thumbnailJpeg(int maxPixelSize)
    {
        Q_UNUSED(maxPixelSize);
        return {};
    }
    // True when the last thumbnail() with FromImageIfAbsent found no embedded preview in a RAW
    // file and rendered the image itself.
    bool lastThumbnailRenderedRaw() const { return m_lastThumbnailRenderedRaw; }

protected:
    Status m_status = Status::Complete;
    bool m_lastThumbnailRenderedRaw = false;
    QString m_path;
    friend std::unique_ptr<Source> open(const QString& path);
};

// Opens a file; nullptr when it cannot be read or is of no known kind.
std::unique_ptr<Source> open(const QString& path);

// Helpers shared by the decoders and their callers.
// Rotates/mirrors an image from EXIF orientation to upright.
QImage applyOrientation(const QImage& image, int orientation);
// Downscales so that the longest side is at most maxPixelSize (smooth); unchanged when smaller.
QImage scaledToFit(const QImage& image, int maxPixelSize);
// Decodes JPEG bytes with the coarsest DCT scaling that still covers maxPixelSize, then scales
// to fit. No orientation is applied. Null on failure.
QImage decodeJpeg(const QByteArray& bytes, int maxPixelSize);
// The size decodeJpeg decodes a JPEG of this size at before scaling to fit: the coarsest DCT
// scale with a fast inverse DCT that still covers maxPixelSize, within the decode limit. Empty
// for a size beyond any camera's (damage).
QSize jpegDecodeSize(QSize size, int maxPixelSize);
// A JPEG's luma and chroma planes, each Format_Grayscale8.
struct Planes {
    QImage y, cb, cr;
};
// The planes of a three-component YCbCr JPEG of 4:4:4, 4:2:2, 4:2:0 or 4:4:0 sampling, decoded
// at jpegDecodeSize() without colour conversion or chroma upsampling (the chroma at the
// file's sampling, or larger at DCT scales); nullopt for any other JPEG or when it does not
// decode. A file cut short gives its upper part, as decodeJpeg does.
std::optional<Planes> decodeJpegPlanes(const QByteArray& bytes, int maxPixelSize);
// The luma size decodeJpegPlanes() decodes at, from the header alone; empty when it refuses
// the JPEG for what the header says.
QSize jpegPlanesSize(const QByteArray& bytes, int maxPixelSize);
// 4:2:0 planes (chroma at half the luma's width and height, rounded up) as an RGBX image; null
// when they are not.
QImage rgbFrom420(const Planes& planes);
// A luma plane as TurboJPEG reads one of 4:2:0 planes: rows and columns up to even counts,
// the last one repeated where the plane's own count is odd (the plane itself when even).
QImage evenLuma(const QImage& y);
// EXIF orientation found in JPEG bytes (APP1), 1 when absent.
int jpegOrientation(const QByteArray& bytes);

} // namespace ImageDecode
