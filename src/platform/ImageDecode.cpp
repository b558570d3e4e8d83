#include "platform/ImageDecode.h"

#include "platform/Cr3Preview.h"
#include "platform/Cr3Structure.h"
#include "platform/DecoderPool.h"
#include "platform/Exiv2Setup.h"
#include "platform/FileTree.h"
#include "platform/JpegMarkers.h"
#include "platform/JpegScratch.h"
#include "platform/ImageScale.h"
#include "platform/SensorSize.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <cmath>
#include <vector>
#include <cstring>
#include <memory>
#include <mutex>

#include <libheif/heif.h>
#include <csetjmp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <turbojpeg.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ImageDecode {

namespace {

// No camera writes a JPEG of more pixels than this (the largest sensors have about 400 million);
// a header that claims more is damage and is refused before anything is allocated.
constexpr qint64 kMaxJpegPixels = qint64(1) << 29;
// The most pixels one JPEG decode allocates (512 MiB as RGBX): a larger request is decoded at
// the DCT scale that fits.
constexpr qint64 kMaxDecodedPixels = qint64(1) << 27;

int longSide(const QSize& s) { return std::max(s.width(), s.height()); }
int longSide(const QImage& i) { return std::max(i.width(), i.height()); }

QImage finish(QImage image, const ThumbnailOptions& options, int orientation)
{
    if (image.isNull())
        return image;
    image = scaledToFit(image, options.maxPixelSize);
    if (options.withTransform)
        image = applyOrientation(image, orientation);
    return image;
}

// ---- EXIF orientation from TIFF-structured bytes --------------------------------------------

int tiffOrientation(const uchar* t, size_t n)
{
    if (n < 8)
        return 1;
    const bool le = t[0] == 'I' && t[1] == 'I';
    const bool be = t[0] == 'M' && t[1] == 'M';
    if (!le && !be)
        return 1;
    auto u16 = [&](size_t o) -> uint32_t { return le ? (t[o] | (t[o + 1] << 8)) : ((t[o] << 8) | t[o + 1]); };
    auto u32 = [&](size_t o) -> uint32_t {
        return le ? (uint32_t(t[o]) | (uint32_t(t[o + 1]) << 8) | (uint32_t(t[o + 2]) << 16) | (uint32_t(t[o + 3]) << 24))
                  : ((uint32_t(t[o]) << 24) | (uint32_t(t[o + 1]) << 16) | (uint32_t(t[o + 2]) << 8) | uint32_t(t[o + 3]));
    };
    if (u16(2) != 42)
        return 1;
    const size_t ifd = u32(4);
    if (ifd + 2 > n)
        return 1;
    const uint32_t count = u16(ifd);
    for (uint32_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12 * size_t(k);
        if (e + 12 > n)
            break;
        if (u16(e) != 0x0112)
            continue;
        const uint32_t type = u16(e + 2);
        const uint32_t v = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
        return (v >= 1 && v <= 8) ? int(v) : 1;
    }
    return 1;
}

// The first value of a SHORT or LONG tag in the first IFD of TIFF-structured bytes; nullopt
// when the tag is missing, of another type, or the bytes do not read as TIFF.
std::optional<uint32_t> tiffIfd0Value(const uchar* t, size_t n, uint32_t tag)
{
    if (n < 8)
        return std::nullopt;
    const bool le = t[0] == 'I' && t[1] == 'I';
    const bool be = t[0] == 'M' && t[1] == 'M';
    if (!le && !be)
        return std::nullopt;
    auto u16 = [&](size_t o) -> uint32_t { return le ? (t[o] | (t[o + 1] << 8)) : ((t[o] << 8) | t[o + 1]); };
    auto u32 = [&](size_t o) -> uint32_t {
        return le ? (uint32_t(t[o]) | (uint32_t(t[o + 1]) << 8) | (uint32_t(t[o + 2]) << 16) | (uint32_t(t[o + 3]) << 24))
                  : ((uint32_t(t[o]) << 24) | (uint32_t(t[o + 1]) << 16) | (uint32_t(t[o + 2]) << 8) | uint32_t(t[o + 3]));
    };
    if (u16(2) != 42)
        return std::nullopt;
    const size_t ifd = u32(4);
    if (ifd > n - 2)
        return std::nullopt;
    const uint32_t count = u16(ifd);
    for (uint32_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12 * size_t(k);
        if (e + 12 > n)
            break;
        if (u16(e) != tag || u32(e + 4) < 1)
            continue;
        const uint32_t type = u16(e + 2);
        if (type == 3)
            return u16(e + 8);
        if (type == 4)
            return u32(e + 8);
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- Exiv2 ----------------------------------------------------------------------------------

std::unique_ptr<Exiv2::Image> openExiv2(const QString& path)
{
    // Exiv2 hands an ISO media file's XMP box, whatever its size, to the XMP toolkit.
    if (!Cr3Structure::toolkitReadsXmpQuickly(path))
        return nullptr;
    try {
        auto image = Exiv2Setup::open(path);
        if (!image)
            return nullptr;
        Exiv2Setup::readMetadata(*image, path); // one XMP parse at a time
        return image;
    } catch (...) {
        return nullptr;
    }
}

// The long side decodeJpeg(bytes, maxPixelSize) gives, from the header alone; 0 when TurboJPEG
// cannot read the header.
int decodedLongSide(const QByteArray& bytes, int maxPixelSize);

// Exiv2's JPEG previews, the largest first, each handed to take() while its buffer lives, until
// take() answers true.
template <typename Take>
void largestJpegPreviewsFirst(Exiv2::Image& image, Take take)
{
    try {
        // Both steps read the file's bytes at the previews' offsets: each settles on its own.
        Exiv2::PreviewManager manager(image);
        Exiv2::PreviewPropertiesList list;
        Exiv2Setup::settle(image, [&] { list = manager.getPreviewProperties(); }); // smallest first
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->mimeType_ != "image/jpeg" || it->size_ < 64)
                continue;
            std::optional<Exiv2::PreviewImage> preview;
            Exiv2Setup::settle(image, [&] { preview.emplace(manager.getPreviewImage(*it)); });
            if (take(QByteArray::fromRawData(reinterpret_cast<const char*>(preview->pData()), int(preview->size()))))
                return;
        }
    } catch (...) {
    }
}

// The largest JPEG preview Exiv2 finds whose header reads, as its bytes (a copy: Exiv2's buffer
// goes with its preview object); empty when none. A stand-in of a few pixels counts as well: it
// is what the file holds, and the loader tells it is too small.
QByteArray exiv2LargestPreviewJpeg(Exiv2::Image& image, int maxPixelSize)
{
    QByteArray found;
    largestJpegPreviewsFirst(image, [&](const QByteArray& bytes) {
        if (decodedLongSide(bytes, maxPixelSize) <= 0)
            return false;
        found = QByteArray(bytes.constData(), bytes.size());
        return true;
    });
    return found;
}

// The largest decodable JPEG preview Exiv2 finds, decoded at maxPixelSize. No orientation.
QImage exiv2LargestPreview(Exiv2::Image& image, int maxPixelSize)
{
    QImage found;
    largestJpegPreviewsFirst(image, [&](const QByteArray& bytes) {
        QImage decoded = decodeJpeg(bytes, maxPixelSize);
        if (decoded.isNull())
            return false;
        found = std::move(decoded);
        return true;
    });
    return found;
}

QVariant exiv2Value(const Exiv2::Metadatum& datum)
{
    try {
        const Exiv2::TypeId type = datum.typeId();
        if (type == Exiv2::asciiString || type == Exiv2::string || type == Exiv2::comment || type == Exiv2::xmpText)
            return QString::fromStdString(datum.toString()).trimmed();
        if (datum.count() == 1) {
            if (type == Exiv2::unsignedRational || type == Exiv2::signedRational || type == Exiv2::tiffFloat
                || type == Exiv2::tiffDouble)
                return double(datum.toFloat(0));
            if (type == Exiv2::unsignedShort || type == Exiv2::unsignedLong || type == Exiv2::signedShort
                || type == Exiv2::signedLong || type == Exiv2::unsignedByte || type == Exiv2::signedByte
                || type == Exiv2::tiffIfd)
                return qlonglong(datum.toLong(0));
        }
        if (type == Exiv2::undefined)
            return QByteArray(); // opaque data
        QVariantList list;
        for (long i = 0; i < datum.count() && i < 64; ++i)
            list << QString::fromStdString(datum.toString(i));
        return list;
    } catch (...) {
        return QString();
    }
}

QVariantMap exiv2Properties(Exiv2::Image& image)
{
    QVariantMap groups;
    try {
        for (const auto& datum : image.exifData()) {
            const QString group = QString::fromStdString(datum.groupName());
            QVariantMap entries = groups.value(group).toMap();
            entries.insert(QString::fromStdString(datum.tagName()), exiv2Value(datum));
            groups.insert(group, entries);
        }
    } catch (...) {
    }
    QVariantMap result;
    if (!groups.isEmpty())
        result.insert(QStringLiteral("Exif"), groups);
    return result;
}

int exiv2Orientation(Exiv2::Image& image)
{
    try {
        auto& exif = image.exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != exif.end() && it->count() > 0) {
            const long v = it->toLong(0);
            if (v >= 1 && v <= 8)
                return int(v);
        }
    } catch (...) {
    }
    return 1;
}

QSize exiv2PixelSize(Exiv2::Image& image)
{
    try {
        auto& exif = image.exifData();
        auto w = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
        auto h = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
        if (w != exif.end() && h != exif.end() && w->count() > 0 && h->count() > 0)
            return QSize(int(w->toLong(0)), int(h->toLong(0)));
    } catch (...) {
    }
    return {};
}

QVariantMap baseProperties(const Source& source)
{
    QVariantMap m;
    const QSize size = source.pixelSize();
    if (size.width() > 0)
        m.insert(QStringLiteral("PixelWidth"), size.width());
    if (size.height() > 0)
        m.insert(QStringLiteral("PixelHeight"), size.height());
    m.insert(QStringLiteral("Orientation"), source.orientation());
    return m;
}

QString rawTypeIdentifier(const QString& suffix)
{
    static const QHash<QString, QString> names {
        { "nef", "com.nikon.raw-image" },       { "cr2", "com.canon.cr2-raw-image" },
        { "cr3", "com.canon.cr3-raw-image" },   { "arw", "com.sony.arw-raw-image" },
        { "raf", "com.fuji.raw-image" },        { "dng", "com.adobe.raw-image" },
        { "orf", "com.olympus.raw-image" },     { "rw2", "com.panasonic.rw2-raw-image" },
    };
    return names.value(suffix, QStringLiteral("public.camera-raw-image"));
}

// ---- RAW files ------------------------------------------------------------------------------

// The orientation a RAW file's sensor data is turned by: of the EXIF codes, the three turns
// (mirrored codes count as upright), as LibRaw takes them.
int rawOrientation(long code)
{
    return code == 3 || code == 6 || code == 8 ? int(code) : 1;
}

// What the program knows of a RAW file without a decoder: its size and orientation, and the
// size of the sensor data its header claims (0 x 0 when not known).
struct RawFacts {
    QSize size;
    int orientation = 1;
    QSize claimed;
};

RawFacts exiv2RawFacts(Exiv2::Image& image)
{
    RawFacts facts;
    facts.orientation = rawOrientation(exiv2Orientation(image));
    try {
        // The primary image of a TIFF-based RAW file is its sensor data (the sensor's size
        // for RW2).
        facts.claimed = QSize(int(std::clamp<long>(long(image.pixelWidth()), 0, INT_MAX)),
                              int(std::clamp<long>(long(image.pixelHeight()), 0, INT_MAX)));
    } catch (...) {
    }
    facts.size = facts.claimed.width() > 0 && facts.claimed.height() > 0 ? facts.claimed : exiv2PixelSize(image);
    // A DNG's picture is its default crop of the sensor data, without the masked border.
    try {
        for (const auto& datum : image.exifData()) {
            if (datum.tag() != 0xc620 || datum.count() < 2)
                continue;
            const long w = datum.toLong(0), h = datum.toLong(1);
            if (w > 0 && h > 0 && w <= INT_MAX && h <= INT_MAX)
                facts.size = QSize(int(w), int(h));
            break;
        }
    } catch (...) {
    }
    return facts;
}

// A CR3 file's orientation (IFD0, its CMT1 box) and pixel size (the EXIF IFD, its CMT2 box),
// as the camera and every developer give them; the claimed sensor data from the raw track the
// structure check found.
RawFacts cr3RawFacts(const QString& path, const Cr3Structure::Result& structure)
{
    constexpr qint64 kMaxTiffBytes = 1 << 20;
    RawFacts facts;
    if (structure.rawSize)
        facts.claimed = *structure.rawSize;
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return facts;
    const auto bytesOf = [fd](const std::optional<Cr3Structure::Range>& range) {
        QByteArray out;
        if (range && range->length > 0 && range->length <= kMaxTiffBytes) {
            out.resize(qsizetype(range->length));
            if (!FileTree::readAt(fd, range->offset, out.data(), range->length))
                out.clear();
        }
        return out;
    };
    const QByteArray ifd0 = bytesOf(structure.ifd0);
    const QByteArray exif = bytesOf(structure.exifIfd);
    ::close(fd);
    if (!ifd0.isEmpty())
        facts.orientation = rawOrientation(tiffOrientation(reinterpret_cast<const uchar*>(ifd0.constData()), size_t(ifd0.size())));
    if (!exif.isEmpty()) {
        const auto* t = reinterpret_cast<const uchar*>(exif.constData());
        const auto width = tiffIfd0Value(t, size_t(exif.size()), 0xa002);
        const auto height = tiffIfd0Value(t, size_t(exif.size()), 0xa003);
        if (width && height && *width > 0 && *height > 0 && *width <= INT_MAX && *height <= INT_MAX)
            facts.size = QSize(int(*width), int(*height));
    }
    return facts;
}

Status statusOf(int code)
{
    return code <= 0 && code >= int(Status::UnexpectedEOF) ? Status(code) : Status::InvalidData;
}

// A RAW file as the program reads it itself: its facts and embedded previews through Exiv2 (a
// CR3's facts from its own boxes), its sensor data and LibRaw's own thumbnail through a decoder
// process (DecoderPool), so that nothing LibRaw does with a damaged file reaches the program.
// The embedded preview never needs a decoder; a file whose header claims more pixels than its
// bytes can hold never gets one.
class RawSource final : public Source {
public:
    RawSource(QString suffix, std::unique_ptr<Exiv2::Image> image, const RawFacts& facts, bool sensorDataFits)
        : m_image(std::move(image)), m_suffix(std::move(suffix)), m_size(facts.size), m_orientation(facts.orientation),
          m_sensorDataFits(sensorDataFits)
    {
    }

    QString typeIdentifier() const override { return rawTypeIdentifier(m_suffix); }
    QSize pixelSize() const override { return m_size; }
    int orientation() const override { return m_orientation; }
    Status statusAtIndex0() const override { return m_indexStatus; }
    QVariantMap properties() const override
    {
        QVariantMap m = baseProperties(*this);
        if (m_image)
            m.insert(exiv2Properties(*m_image));
        return m;
    }

    QImage thumbnail(const ThumbnailOptions& options) override
    {
        m_lastThumbnailRenderedRaw = false;
        if (options.mode == ThumbnailMode::FromImageIfAbsent) {
            if (m_image) {
                QImage preview = exiv2LargestPreview(*m_image, options.maxPixelSize);
                if (!preview.isNull())
                    return finish(preview, options, m_orientation);
            }
            return fromDecoder(DecoderPool::Kind::Thumbnail, options);
        }
        return fromDecoder(DecoderPool::Kind::Render, options);
    }

    // The preview thumbnail() takes, from headers alone; empty when it has none to give.
    QByteArray thumbnailJpeg(int maxPixelSize) override
    {
        return m_image ? exiv2LargestPreviewJpeg(*m_image, maxPixelSize) : QByteArray();
    }

private:
    QImage fromDecoder(DecoderPool::Kind kind, const ThumbnailOptions& options)
    {
        if (!m_sensorDataFits) {
            m_indexStatus = Status::InvalidData;
            return {};
        }
        const DecoderPool::Answer answer
            = DecoderPool::shared().decode({ kind, m_path, options.maxPixelSize, options.withTransform });
        if (answer.outcome != DecoderPool::Outcome::Answered) {
            m_indexStatus = Status::InvalidData;
            return {};
        }
        m_indexStatus = statusOf(answer.status);
        QImage image = answer.image;
        if (image.isNull() && !answer.jpeg.isEmpty())
            image = decodeJpeg(answer.jpeg, options.maxPixelSize);
        if (image.isNull()) {
            if (m_indexStatus == Status::Complete)
                m_indexStatus = Status::InvalidData;
            return {};
        }
        m_lastThumbnailRenderedRaw = kind == DecoderPool::Kind::Thumbnail && answer.renderedRaw;
        return finish(std::move(image), options, answer.orientation);
    }

    std::unique_ptr<Exiv2::Image> m_image; // null when Exiv2 cannot read the file
    QString m_suffix;
    QSize m_size;
    int m_orientation = 1;
    bool m_sensorDataFits = true;
    Status m_indexStatus = Status::Complete;
};

// ---- JPEG through TurboJPEG ---------------------------------------------------------------

class JpegSource final : public Source {
public:
    JpegSource(QByteArray bytes, QSize size) : m_bytes(std::move(bytes)), m_size(size)
    {
        m_orientation = jpegOrientation(m_bytes);
    }
    QString typeIdentifier() const override { return QStringLiteral("public.jpeg"); }
    QSize pixelSize() const override { return m_size; }
    int orientation() const override { return m_orientation; }
    QVariantMap properties() const override
    {
        QVariantMap m = baseProperties(*this);
        if (auto image = openExiv2(m_path))
            m.insert(exiv2Properties(*image));
        return m;
    }
    // The EXIF thumbnail of a JPEG is never large enough to matter: the image itself, decoded
    // with DCT scaling, is as cheap.
    QImage thumbnail(const ThumbnailOptions& options) override
    {
        QImage image = decodeJpeg(m_bytes, options.maxPixelSize);
        if (image.isNull())
            m_status = Status::InvalidData;
        return finish(image, options, m_orientation);
    }
    QByteArray thumbnailJpeg(int) override { return m_bytes; }

private:
    QByteArray m_bytes;
    QSize m_size;
    int m_orientation = 1;
};

// ---- HEIC through libheif -----------------------------------------------------------------

QImage heifDecode(heif_image_handle* handle, bool withTransform)
{
    heif_decoding_options* opts = heif_decoding_options_alloc();
    opts->ignore_transformations = withTransform ? 0 : 1;
    heif_image* img = nullptr;
    heif_error err = heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, opts);
    heif_decoding_options_free(opts);
    if (err.code != heif_error_Ok || !img)
        return {};
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(img, heif_channel_interleaved);
    const int h = heif_image_get_height(img, heif_channel_interleaved);
    QImage image;
    if (data && w > 0 && h > 0)
        image = QImage(data, w, h, stride, QImage::Format_RGBA8888).convertToFormat(QImage::Format_RGBX8888);
    heif_image_release(img);
    return image;
}

class HeifSource final : public Source {
public:
    HeifSource(heif_context* ctx, heif_image_handle* handle) : m_ctx(ctx), m_handle(handle) {}
    ~HeifSource() override
    {
        heif_image_handle_release(m_handle);
        heif_context_free(m_ctx);
    }
    QString typeIdentifier() const override { return QStringLiteral("public.heic"); }
    // libheif reports the size after the file's own transformations.
    QSize pixelSize() const override
    {
        return QSize(heif_image_handle_get_width(m_handle), heif_image_handle_get_height(m_handle));
    }
    int orientation() const override { return 1; }
    QImage thumbnail(const ThumbnailOptions& options) override
    {
        QImage image;
        if (options.mode == ThumbnailMode::FromImageIfAbsent) {
            heif_item_id id = 0;
            if (heif_image_handle_get_list_of_thumbnail_IDs(m_handle, &id, 1) == 1) {
                heif_image_handle* thumb = nullptr;
                if (heif_image_handle_get_thumbnail(m_handle, id, &thumb).code == heif_error_Ok && thumb) {
                    image = heifDecode(thumb, options.withTransform);
                    heif_image_handle_release(thumb);
                }
            }
        }
        if (image.isNull())
            image = heifDecode(m_handle, options.withTransform);
        if (image.isNull())
            m_status = Status::InvalidData;
        return scaledToFit(image, options.maxPixelSize);
    }

private:
    heif_context* m_ctx;
    heif_image_handle* m_handle;
};

// ---- PNG, TIFF and other formats through Qt -----------------------------------------------

int orientationFromTransform(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

class QtSource final : public Source {
public:
    QtSource(QString format, QSize size, int orientation) : m_format(std::move(format)), m_size(size), m_orientation(orientation) {}
    QString typeIdentifier() const override
    {
        if (m_format == "png")
            return QStringLiteral("public.png");
        if (m_format == "tiff" || m_format == "tif")
            return QStringLiteral("public.tiff");
        return QStringLiteral("public.") + m_format;
    }
    QSize pixelSize() const override { return m_size; }
    int orientation() const override { return m_orientation; }
    QImage thumbnail(const ThumbnailOptions& options) override
    {
        QImageReader reader(m_path, m_format.toLatin1());
        reader.setAutoTransform(false);
        QImage image = reader.read();
        if (image.isNull()) {
            m_status = Status::InvalidData;
            return {};
        }
        if (image.hasAlphaChannel())
            image = image.convertToFormat(QImage::Format_ARGB32);
        return finish(image, options, m_orientation);
    }

private:
    QString m_format;
    QSize m_size;
    int m_orientation;
};

bool isHeifBrand(const QByteArray& head)
{
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return false;
    const QByteArray brand = head.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "mif1"
        || brand == "msf1" || brand == "heim" || brand == "heis";
}

std::unique_ptr<Source> openRaw(const QString& path, const QString& suffix, qint64 fileSize,
                                const std::optional<Cr3Structure::Result>& cr3)
{
    std::unique_ptr<Exiv2::Image> image = openExiv2(path);
    RawFacts facts = cr3 ? cr3RawFacts(path, *cr3) : image ? exiv2RawFacts(*image) : RawFacts {};
    // A CR3 whose raw image the decoder cannot set up, and any file whose header claims more
    // pixels than its bytes can hold, never reach a decoder: their previews are all there is.
    bool fits = SensorSize::fits(facts.claimed.width(), facts.claimed.height(), fileSize)
        && (!cr3 || cr3->rawImageProblem.isEmpty());
    if (!image && fits) {
        // Neither Exiv2 nor the file's own boxes say what it is: LibRaw tells, in a decoder.
        const DecoderPool::Answer answer = DecoderPool::shared().decode({ DecoderPool::Kind::Facts, path });
        if (!answer.facts)
            return nullptr;
        if (!cr3) {
            facts.size = QSize(answer.facts->width, answer.facts->height);
            facts.orientation = answer.facts->orientation;
        }
        fits = SensorSize::fits(answer.facts->rawWidth, answer.facts->rawHeight, fileSize);
    }
    return std::make_unique<RawSource>(suffix, std::move(image), facts, fits);
}

} // namespace

void initialize()
{
    static std::once_flag once;
    Exiv2Setup::initialize();
    std::call_once(once, [] { heif_init(nullptr); });
}

const QSet<QString>& rawExtensions()
{
    static const QSet<QString> set { "arw", "cr2", "cr3", "nef", "raf", "dng", "orf", "rw2" };
    return set;
}

bool isRawPath(const QString& path)
{
    return rawExtensions().contains(QFileInfo(path).suffix().toLower());
}

QSize Source::orientedPixelSize() const
{
    const QSize s = pixelSize();
    if (s.width() < 1 || s.height() < 1)
        return QSize(0, 0);
    const int o = orientation();
    return (o >= 5 && o <= 8) ? s.transposed() : s;
}

QVariantMap Source::properties() const { return baseProperties(*this); }

std::unique_ptr<Source> open(const QString& path)
{
    initialize();
    // The libraries below open the path themselves: only a regular file gets that far.
    QFile file;
    if (!FileTree::openRegularFile(file, path))
        return nullptr;
    const QString suffix = QFileInfo(path).suffix().toLower();
    std::unique_ptr<Source> source;
    if (rawExtensions().contains(suffix)) {
        // LibRaw takes a CR3 for one by its content, whatever the name; its parser never
        // sees one whose boxes do not fit together.
        std::optional<Cr3Structure::Result> cr3;
        if (Cr3Structure::hasCr3Brand(file.peek(12))) {
            cr3 = Cr3Structure::check(file.handle(), file.size());
            if (cr3->verdict != Cr3Structure::Verdict::Sound)
                return nullptr;
        }
        const qint64 size = file.size();
        file.close();
        source = openRaw(path, suffix, size, cr3);
    } else {
        const QByteArray head = file.peek(16);
        if (head.startsWith("\xFF\xD8\xFF")) {
            QByteArray bytes = file.readAll();
            if (const auto header = jpegScratch().readHeader(bytes.constData(), bytes.size()))
                source = std::make_unique<JpegSource>(std::move(bytes), QSize(header->width, header->height));
        } else if (isHeifBrand(head)) {
            file.close();
            heif_context* ctx = heif_context_alloc();
            heif_image_handle* handle = nullptr;
            if (heif_context_read_from_file(ctx, QFile::encodeName(path).constData(), nullptr).code == heif_error_Ok
                && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok && handle) {
                source = std::make_unique<HeifSource>(ctx, handle);
            } else {
                heif_context_free(ctx);
            }
        }
        if (!source && !head.startsWith("\xFF\xD8\xFF")) {
            file.close();
            QImageReader reader(path);
            reader.setAutoTransform(false);
            if (reader.canRead()) {
                const QString format = QString::fromLatin1(reader.format()).toLower();
                source = std::make_unique<QtSource>(format, reader.size(), orientationFromTransform(reader.transformation()));
            }
        }
    }
    if (source)
        source->m_path = path;
    return source;
}

QImage applyOrientation(const QImage& image, int orientation)
{
    if (image.isNull())
        return image;
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.transformed(QTransform().rotate(180));
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

QImage scaledToFit(const QImage& image, int maxPixelSize)
{
    const int l = longSide(image);
    if (image.isNull() || maxPixelSize <= 0 || l <= maxPixelSize)
        return image;
    const double s = double(maxPixelSize) / l;
    const int w = std::max(1, int(std::lround(image.width() * s)));
    const int h = std::max(1, int(std::lround(image.height() * s)));
    return ImageScale::reduced(image, QSize(w, h));
}

namespace {

} // namespace

namespace {
int decodedLongSide(const QByteArray& bytes, int maxPixelSize)
{
    const auto header = jpegScratch().readHeader(bytes.constData(), bytes.size());
    if (!header)
        return 0;
    const int side = longSide(jpegDecodeSize(QSize(header->width, header->height), maxPixelSize));
    return maxPixelSize > 0 ? std::min(side, maxPixelSize) : side;
}
} // namespace

QSize jpegDecodeSize(QSize size, int maxPixelSize)
{
    const int w = size.width(), h = size.height();
    if (w <= 0 || h <= 0 || qint64(w) * h > kMaxJpegPixels)
        return {};
    // Only 1/1, 1/2, 1/4 and 1/8 have fast (SIMD) inverse DCTs; the other factors are slower
    // than a full decode.
    tjscalingfactor best { 1, 1 };
    if (maxPixelSize > 0) {
        for (const int denom : { 8, 4, 2 }) {
            const tjscalingfactor f { 1, denom };
            if (TJSCALED(std::max(w, h), f) >= maxPixelSize) {
                best = f;
                break;
            }
        }
    }
    while (qint64(TJSCALED(w, best)) * TJSCALED(h, best) > kMaxDecodedPixels && best.denom < 8)
        best = tjscalingfactor { 1, best.denom * 2 };
    return QSize(TJSCALED(w, best), TJSCALED(h, best));
}

QImage decodeJpeg(const QByteArray& bytes, int maxPixelSize)
{
    JpegScratch& scratch = jpegScratch();
    QImage image;
    const auto header = scratch.readHeader(bytes.constData(), bytes.size());
    if (header && qint64(header->width) * header->height > kMaxJpegPixels)
        return {};
    if (header && header->colorspace != TJCS_CMYK && header->colorspace != TJCS_YCCK) {
        const QSize scaled = jpegDecodeSize(QSize(header->width, header->height), maxPixelSize);
        const int sw = scaled.width(), sh = scaled.height();
        const bool reduced = maxPixelSize > 0 && std::max(sw, sh) > maxPixelSize;
        image = QImage(sw, sh, QImage::Format_RGBX8888);
        if (!image.isNull()) {
            // The image is reduced afterwards: the fast IDCT and upsampling lose nothing visible.
            const int flags = reduced ? (TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) : 0;
            // A warning (such as a truncated file) still leaves a usable, partly grey image.
            if (scratch.decompress(bytes.constData(), bytes.size(), image.bits(), sw, int(image.bytesPerLine()), sh,
                                   TJPF_RGBX, flags)
                == JpegScratch::Outcome::Failed)
                image = QImage();
        }
    }
    if (image.isNull()) {
        // CMYK and anything TurboJPEG refuses: Qt's reader.
        image = QImage::fromData(bytes, "JPEG");
        if (!image.isNull())
            image = image.convertToFormat(QImage::Format_RGBX8888);
    }
    return scaledToFit(image, maxPixelSize);
}

namespace {
// The size decodeJpegPlanes() decodes at; empty when it refuses the JPEG for its header.
QSize planesHeader(const QByteArray& bytes, int maxPixelSize)
{
    const auto header = jpegScratch().readHeader(bytes.constData(), bytes.size());
    if (!header || header->colorspace != TJCS_YCbCr
        || (header->subsampling != TJSAMP_444 && header->subsampling != TJSAMP_422 && header->subsampling != TJSAMP_420
            && header->subsampling != TJSAMP_440))
        return {};
    return jpegDecodeSize(QSize(header->width, header->height), maxPixelSize);
}

// libjpeg's errors end the decode through a jump; its warnings (such as a file cut short) are
// only counted, as TurboJPEG does.
struct JpegErrors {
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
};

[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpegMessage(j_common_ptr, int) {}
void jpegOutput(j_common_ptr) {}

// A plane of size within a buffer of padded size (libjpeg writes whole blocks), which the
// plane keeps alive.
QImage planeIn(QSize size, QSize padded, uchar** bits, int* stride)
{
    auto* owner = new QImage(padded, QImage::Format_Grayscale8);
    if (owner->isNull()) {
        delete owner;
        return {};
    }
    *bits = owner->bits();
    *stride = int(owner->bytesPerLine());
    return QImage(owner->bits(), size.width(), size.height(), owner->bytesPerLine(), QImage::Format_Grayscale8,
                  [](void* image) { delete static_cast<QImage*>(image); }, owner);
}
} // namespace

QSize jpegPlanesSize(const QByteArray& bytes, int maxPixelSize) { return planesHeader(bytes, maxPixelSize); }

std::optional<Planes> decodeJpegPlanes(const QByteArray& bytes, int maxPixelSize)
{
    const QSize scaled = planesHeader(bytes, maxPixelSize);
    if (scaled.isEmpty())
        return std::nullopt;
    jpeg_decompress_struct info {};
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegOutput;
    jpeg_create_decompress(&info);
    // Nothing with a destructor is made between a setjmp and a jump to it.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_mem_src(&info, reinterpret_cast<const uchar*>(bytes.constData()), ulong(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    info.raw_data_out = TRUE;
    info.scale_num = 1;
    info.scale_denom = 8;
    for (const unsigned denom : { 1u, 2u, 4u }) {
        if (int((info.image_width + denom - 1) / denom) == scaled.width()) {
            info.scale_denom = denom;
            break;
        }
    }
    // As decodeJpeg: the fast IDCT where the planes are reduced afterwards.
    info.dct_method = maxPixelSize > 0 && std::max(scaled.width(), scaled.height()) > maxPixelSize ? JDCT_IFAST : JDCT_ISLOW;
    jpeg_calc_output_dimensions(&info);
    if (int(info.output_width) != scaled.width() || int(info.output_height) != scaled.height()) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    // Each component in a buffer of whole blocks and whole block rows of one read; at DCT
    // scales the chroma may come out larger than its sampling says (the decoder saves
    // upsampling that way).
    Planes planes;
    QImage* targets[3] = { &planes.y, &planes.cb, &planes.cr };
    uchar* bits[3] = {};
    int strides[3] = {}, rowsPerRead[3] = {}, paddedRows[3] = {};
    const int linesPerRead = info.max_v_samp_factor * info.min_DCT_scaled_size;
    const int reads = (int(info.output_height) + linesPerRead - 1) / linesPerRead;
    for (int i = 0; i < 3; ++i) {
        const jpeg_component_info& c = info.comp_info[i];
        rowsPerRead[i] = c.v_samp_factor * c.DCT_scaled_size;
        paddedRows[i] = reads * rowsPerRead[i];
        if (paddedRows[i] < int(c.downsampled_height)) {
            jpeg_destroy_decompress(&info);
            return std::nullopt;
        }
        *targets[i] = planeIn(QSize(int(c.downsampled_width), int(c.downsampled_height)),
                              QSize(int(c.width_in_blocks) * c.DCT_scaled_size, paddedRows[i]), &bits[i], &strides[i]);
        if (targets[i]->isNull()) {
            jpeg_destroy_decompress(&info);
            return std::nullopt;
        }
    }
    std::vector<JSAMPROW> rows(size_t(rowsPerRead[0] + rowsPerRead[1] + rowsPerRead[2]));
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_start_decompress(&info);
    for (int read = 0; info.output_scanline < info.output_height; ++read) {
        JSAMPARRAY components[3];
        JSAMPROW* next = rows.data();
        for (int i = 0; i < 3; ++i) {
            components[i] = next;
            for (int r = 0; r < rowsPerRead[i]; ++r)
                *next++ = bits[i] + qsizetype(strides[i]) * (read * rowsPerRead[i] + r);
        }
        if (read >= reads || jpeg_read_raw_data(&info, components, JDIMENSION(linesPerRead)) == 0)
            break;
    }
    jpeg_abort_decompress(&info); // whatever follows the picture is not needed
    jpeg_destroy_decompress(&info);
    return planes;
}

QImage rgbFrom420(const Planes& planes)
{
    const QSize size = planes.y.size();
    const QSize chroma((size.width() + 1) / 2, (size.height() + 1) / 2);
    if (planes.y.isNull() || planes.cb.size() != chroma || planes.cr.size() != chroma)
        return {};
    for (const QImage* plane : { &planes.y, &planes.cb, &planes.cr })
        if (plane->format() != QImage::Format_Grayscale8)
            return {};
    QImage image(size, QImage::Format_RGBX8888);
    const QImage y = evenLuma(planes.y);
    if (image.isNull() || y.isNull())
        return {};
    const uchar* in[3] = { y.constBits(), planes.cb.constBits(), planes.cr.constBits() };
    const int strides[3] = { int(y.bytesPerLine()), int(planes.cb.bytesPerLine()), int(planes.cr.bytesPerLine()) };
    if (!jpegScratch().decodeYuvPlanes(in, strides, TJSAMP_420, image.bits(), size.width(), int(image.bytesPerLine()),
                                       size.height(), TJPF_RGBX))
        return {};
    return image;
}

QImage evenLuma(const QImage& y)
{
    const int w = y.width(), h = y.height();
    if (y.isNull() || (w % 2 == 0 && h % 2 == 0))
        return y;
    QImage even(w + w % 2, h + h % 2, y.format());
    if (even.isNull())
        return {};
    for (int row = 0; row < even.height(); ++row) {
        uchar* line = even.scanLine(row);
        std::memcpy(line, y.constScanLine(std::min(row, h - 1)), size_t(w));
        if (w % 2)
            line[w] = line[w - 1];
    }
    return even;
}

int jpegOrientation(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return 1;
    qint64 i = 2;
    while (const auto code = JpegMarkers::next(p, n, i)) {
        const uchar marker = *code;
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        if (JpegMarkers::standsAlone(marker)) {
            i += 2;
            continue;
        }
        if (i + 4 > n)
            return 1;
        const qint64 len = (qint64(p[i + 2]) << 8) | p[i + 3];
        if (len < 2 || i + 2 + len > n)
            return 1;
        if (marker == 0xE1 && len >= 16 && std::memcmp(p + i + 4, "Exif\0\0", 6) == 0)
            return tiffOrientation(p + i + 10, size_t(len - 8));
        i += 2 + len;
    }
    return 1;
}

QSize Cr3Preview::orientedPixelSize() const
{
    if (pixelSize.width() < 1 || pixelSize.height() < 1)
        return QSize(0, 0);
    return orientation >= 5 && orientation <= 8 ? pixelSize.transposed() : pixelSize;
}

std::optional<Cr3Preview> cr3Preview(const QString& path, int maxPixelSize)
{
    // No camera's preview or metadata box comes near these; a larger length is damage.
    constexpr qint64 kMaxPreviewBytes = 64 << 20;
    constexpr qint64 kMaxTiffBytes = 1 << 20;
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Kept per thread, so that a pass over many files allocates (and faults in) them once. Each
    // owns its bytes, and a view into one lives only within this call: the next file's reads
    // may move them.
    thread_local QByteArray head, jpeg, tiff;
    std::optional<Cr3Preview> found;
    if (::fstat(fd, &st) == 0) {
        const Cr3Structure::Result structure = Cr3Structure::check(fd, qint64(st.st_size), &head);
        // A range's bytes: within the head when it holds them, else read into `tiff`.
        const auto bytesOf = [&](const Cr3Structure::Range& range) -> std::optional<QByteArrayView> {
            if (range.length <= 0 || range.length > kMaxTiffBytes)
                return std::nullopt;
            if (range.offset >= 0 && range.offset + range.length <= head.size())
                return QByteArrayView(head.constData() + range.offset, qsizetype(range.length));
            tiff.resize(qsizetype(range.length));
            if (!FileTree::readAt(fd, range.offset, tiff.data(), range.length))
                return std::nullopt;
            return QByteArrayView(tiff);
        };
        const auto& preview = structure.preview;
        if (structure.verdict == Cr3Structure::Verdict::Sound && preview && preview->jpeg.length <= kMaxPreviewBytes
            && std::max(preview->width, preview->height) >= maxPixelSize) {
            jpeg.resize(qsizetype(preview->jpeg.length));
            std::optional<JpegHeader> header;
            if (FileTree::readAt(fd, preview->jpeg.offset, jpeg.data(), preview->jpeg.length))
                header = jpegScratch().readHeader(jpeg.constData(), jpeg.size());
            if (header && qint64(header->width) * header->height <= kMaxJpegPixels
                && std::max(header->width, header->height) >= maxPixelSize) {
                Cr3Preview result;
                result.jpeg = jpeg;
                result.jpegSize = QSize(header->width, header->height);
                const auto uchars = [](QByteArrayView v) { return reinterpret_cast<const uchar*>(v.data()); };
                if (const auto ifd0 = structure.ifd0 ? bytesOf(*structure.ifd0) : std::nullopt)
                    result.orientation = tiffOrientation(uchars(*ifd0), size_t(ifd0->size()));
                if (const auto exif = structure.exifIfd ? bytesOf(*structure.exifIfd) : std::nullopt) {
                    const auto width = tiffIfd0Value(uchars(*exif), size_t(exif->size()), 0xa002);
                    const auto height = tiffIfd0Value(uchars(*exif), size_t(exif->size()), 0xa003);
                    if (width && height && *width > 0 && *height > 0 && *width <= INT_MAX && *height <= INT_MAX)
                        result.pixelSize = QSize(int(*width), int(*height));
                }
                found = std::move(result);
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace ImageDecode
