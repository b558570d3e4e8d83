#include "platform/ImageDecode.h"

#include "platform/Cr3Preview.h"
#include "platform/Cr3Structure.h"
#include "platform/Exiv2Setup.h"
#include "platform/FileTree.h"
#include "platform/JpegMarkers.h"
#include "platform/JpegScratch.h"
#include "platform/LibRawDeadline.h"
#include "platform/ImageScale.h"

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
#include <libraw/libraw.h>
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

// The largest JPEG preview Exiv2 finds whose header reads and that is more than 8 pixels
// long, as its bytes (a copy: Exiv2's buffer goes with its preview object); empty when none.
QByteArray exiv2LargestPreviewJpeg(Exiv2::Image& image, int maxPixelSize)
{
    QByteArray found;
    largestJpegPreviewsFirst(image, [&](const QByteArray& bytes) {
        if (decodedLongSide(bytes, maxPixelSize) <= 8)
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
        if (decoded.isNull() || longSide(decoded) <= 8)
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

Status libRawStatus(int code)
{
    switch (code) {
    case LIBRAW_SUCCESS: return Status::Complete;
    case LIBRAW_FILE_UNSUPPORTED: return Status::UnknownType;
    case LIBRAW_IO_ERROR: return Status::UnexpectedEOF;
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
    case LIBRAW_NO_THUMBNAIL: return Status::Incomplete;
    default: return Status::InvalidData;
    }
}

// ---- RAW through LibRaw -------------------------------------------------------------------

// A quick reduced rendering of unpacked RAW data for thumbnail sizes: every k x k block of
// sensor pixels becomes one output pixel (per-colour averages, black level, white balance,
// the camera-to-sRGB matrix, and LibRaw's 1 % auto-brightness and BT.709 curve). No demosaic is
// needed at that reduction. Null when the data is of a kind this does not handle (X-Trans,
// Fuji's rotated sensors, no colour data); the caller then uses LibRaw's full processing.
QImage draftRender(LibRaw& raw, int k)
{
    const auto& rd = raw.imgdata.rawdata;
    const auto& sz = raw.imgdata.sizes;
    const auto& col = raw.imgdata.color;
    const auto& id = raw.imgdata.idata;
    const bool bayer = rd.raw_image && id.filters >= 1000 && id.colors == 3;
    const bool three = rd.color3_image != nullptr;
    const bool four = rd.color4_image != nullptr;
    if (k < 2 || (!bayer && !three && !four) || raw.get_internal_data_pointer()->internal_output_params.fuji_width)
        return {};
    const int w = sz.width / k, h = sz.height / k;
    if (w < 1 || h < 1 || col.maximum <= col.black)
        return {};
    float mul[4];
    const bool camWB = col.cam_mul[0] > 0 && col.cam_mul[1] > 0 && col.cam_mul[2] > 0;
    for (int c = 0; c < 4; ++c)
        mul[c] = camWB ? col.cam_mul[c] : col.pre_mul[c];
    if (mul[3] <= 0)
        mul[3] = mul[1];
    if (mul[0] <= 0 || mul[1] <= 0 || mul[2] <= 0)
        mul[0] = mul[1] = mul[2] = mul[3] = 1;
    const float least = std::min({ mul[0], mul[1], mul[2], mul[3] });
    float scale[4], black[4];
    for (int c = 0; c < 4; ++c) {
        black[c] = float(col.black + col.cblack[c]);
        scale[c] = mul[c] / least / std::max(1.0f, float(col.maximum) - black[c]);
    }
    const size_t pitch = sz.raw_pitch;
    const auto* base = reinterpret_cast<const uchar*>(bayer ? static_cast<const void*>(rd.raw_image)
                                                            : three ? static_cast<const void*>(rd.color3_image)
                                                                    : static_cast<const void*>(rd.color4_image));
    int pattern[8][2] = {};
    if (bayer)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 2; ++c)
                pattern[r][c] = raw.COLOR(r, c);
    const int channels = bayer ? 1 : three ? 3 : 4;
    std::vector<uint16_t> levels(size_t(w) * h * 3);
    std::vector<size_t> histogram(4096, 0);
    std::vector<uint64_t> sums(size_t(w) * 4);
    std::vector<uint32_t> counts(size_t(w) * 4);
    for (int oy = 0; oy < h; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int dy = 0; dy < k; ++dy) {
            const int row = oy * k + dy;
            const auto* line = reinterpret_cast<const ushort*>(base + (size_t(row) + sz.top_margin) * pitch)
                + size_t(sz.left_margin) * channels;
            if (bayer) {
                // Within a row the colours alternate: sum the two parities of a block apart
                // in registers, then add each to its colour once per block.
                const int* colours = pattern[row & 7];
                for (int ox = 0; ox < w; ++ox) {
                    const int x0 = ox * k;
                    const ushort* p = line + x0;
                    uint32_t first = 0, second = 0;
                    int dx = 0;
                    for (; dx + 1 < k; dx += 2) {
                        first += p[dx];
                        second += p[dx + 1];
                    }
                    if (dx < k)
                        first += p[dx];
                    const int a = colours[x0 & 1], b = colours[(x0 + 1) & 1];
                    uint64_t* sum = &sums[size_t(ox) * 4];
                    uint32_t* count = &counts[size_t(ox) * 4];
                    sum[a] += first;
                    sum[b] += second;
                    count[a] += uint32_t((k + 1) / 2);
                    count[b] += uint32_t(k / 2);
                }
            } else {
                const ushort* px = line;
                for (int ox = 0; ox < w; ++ox) {
                    uint64_t* sum = &sums[size_t(ox) * 4];
                    for (int dx = 0; dx < k; ++dx, px += channels)
                        for (int c = 0; c < channels; ++c)
                            sum[c] += px[c];
                }
            }
        }
        for (int ox = 0; ox < w; ++ox) {
            const uint64_t* sum = &sums[size_t(ox) * 4];
            const uint32_t* count = &counts[size_t(ox) * 4];
            float cam[4];
            for (int c = 0; c < 4; ++c) {
                const uint32_t n = bayer ? count[c] : (c < channels ? uint32_t(k * k) : 0);
                cam[c] = n ? (float(sum[c]) / float(n) - black[c]) * scale[c] : -1.0f;
            }
            if (cam[3] >= 0 && cam[1] >= 0)
                cam[1] = (cam[1] + cam[3]) * 0.5f; // the second green
            else if (cam[1] < 0)
                cam[1] = cam[3];
            for (int c = 0; c < 3; ++c)
                cam[c] = cam[c] < 0 ? 0.0f : cam[c] > 1 ? 1.0f : cam[c];
            uint16_t* out = &levels[(size_t(oy) * w + ox) * 3];
            for (int r = 0; r < 3; ++r) {
                const float v = col.rgb_cam[r][0] * cam[0] + col.rgb_cam[r][1] * cam[1] + col.rgb_cam[r][2] * cam[2];
                const int level = v <= 0 ? 0 : v >= 1 ? 4095 : int(v * 4095.0f);
                out[r] = uint16_t(level);
                ++histogram[level];
            }
        }
    }
    // Brightness as LibRaw's default: the level that 1 % of the values exceed becomes white.
    const size_t clip = levels.size() / 100;
    size_t above = 0;
    int white = 4095;
    while (white > 32 && (above += histogram[white]) <= clip)
        --white;
    const float gain = 4095.0f / float(white);
    static const std::array<uchar, 4096> curve = [] {
        std::array<uchar, 4096> table {};
        for (int i = 0; i < 4096; ++i) {
            const double v = i / 4095.0;
            const double g = v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099; // LibRaw's default curve
            table[i] = uchar(std::clamp(std::lround(g * 255.0), 0L, 255L));
        }
        return table;
    }();
    // Four bytes a pixel, the layout the reducer and the encoder take as it is.
    QImage image(w, h, QImage::Format_RGBX8888);
    if (image.isNull())
        return {};
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        const uint16_t* in = &levels[size_t(y) * w * 3];
        for (int x = 0; x < w; ++x, in += 3, line += 4) {
            line[0] = curve[std::min(4095, int(in[0] * gain))];
            line[1] = curve[std::min(4095, int(in[1] * gain))];
            line[2] = curve[std::min(4095, int(in[2] * gain))];
            line[3] = 0xFF;
        }
    }
    return image;
}

// The file as LibRaw reads it, watched while the sensor data is unpacked. LibRaw reports no
// error when that data is not in the file (pruned, or offsets pointing past the end): it seeks
// there, reads nothing and leaves its buffers as they were. The watch notes a seek past the end,
// reads that start at or past the end, and how many bytes the decoder consumed.
// The stream keeps its own buffer over the file, so that watching costs nothing on the paths a
// decoder takes byte by byte: a byte is taken from the buffer exactly as before, the position
// is known without asking the system, and the bytes consumed are counted at seeks, not per byte.
class WatchedFileStream final : public LibRaw_abstract_datastream {
public:
    explicit WatchedFileStream(const QString& path) : m_name(QFile::encodeName(path))
    {
        m_fd = ::open(m_name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_size = m_fd >= 0 ? INT64(st.st_size) : 0;
        m_cur = m_end = m_buffer.data();
    }
    ~WatchedFileStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void watch()
    {
        m_watching = true;
        m_seekPastEnd = false;
        m_askedPastEnd = 0;
        m_given = 0;
        m_mark = position();
    }
    void stopWatching()
    {
        noteConsumed();
        m_watching = false;
    }

    // Whether the last watch saw the decoder go for sensor data the file does not hold: a seek
    // past the end, more than a bit reader's look-ahead asked for at the end, or (for `pixels`
    // sensor pixels) too few bytes read to hold them at any compression a camera uses.
    bool missedSensorData(qint64 pixels) const
    {
        constexpr qint64 lookAheadBytes = 16;
        constexpr qint64 pixelsPerByteAtMost = 4096;
        return m_seekPastEnd || m_askedPastEnd > lookAheadBytes || m_given < pixels / pixelsPerByteAtMost;
    }

    int valid() override { return m_fd >= 0 ? 1 : 0; }
    INT64 size() override { return m_size; }
    INT64 tell() override { return position(); }
    int eof() override { return position() >= m_size ? 1 : 0; }
    const char* fname() override { return m_name.constData(); }
    void* make_jas_stream() override { return nullptr; }

    int get_char() override
    {
        if (m_cur < m_end) [[likely]]
            return *m_cur++;
        return nextBuffer();
    }

    int read(void* ptr, size_t size, size_t nmemb) override
    {
        const size_t wanted = size * nmemb;
        if (wanted == 0 || m_fd < 0)
            return 0;
        if (m_watching && position() >= m_size)
            m_askedPastEnd += qint64(wanted);
        auto* out = static_cast<unsigned char*>(ptr);
        size_t done = std::min(wanted, size_t(m_end - m_cur));
        if (done > 0) {
            std::memcpy(out, m_cur, done);
            m_cur += done;
        }
        if (done < wanted && wanted - done >= kBufferBytes) {
            // Large reads go straight to the caller's memory.
            const INT64 at = position();
            const size_t got = readAt(out + done, wanted - done, at);
            done += got;
            m_bufferAt = at + INT64(got);
            m_cur = m_end = m_buffer.data();
        }
        while (done < wanted) {
            if (fill() == 0)
                break;
            const size_t n = std::min(wanted - done, size_t(m_end - m_cur));
            std::memcpy(out + done, m_cur, n);
            m_cur += n;
            done += n;
        }
        return int(done / size);
    }

    int seek(INT64 offset, int whence) override
    {
        INT64 target = offset;
        if (whence == SEEK_CUR)
            target += position();
        else if (whence == SEEK_END)
            target += m_size;
        if (target < 0)
            return 1;
        noteConsumed();
        const INT64 filled = INT64(m_end - m_buffer.data());
        if (target >= m_bufferAt && target <= m_bufferAt + filled) {
            m_cur = m_buffer.data() + (target - m_bufferAt);
        } else {
            m_bufferAt = target;
            m_cur = m_end = m_buffer.data();
        }
        m_mark = target;
        if (m_watching && target > m_size)
            m_seekPastEnd = true;
        return 0;
    }

    // One line, with its newline, as fgets reads it; null when nothing is left.
    char* gets(char* str, int sz) override
    {
        if (sz <= 0)
            return nullptr;
        int n = 0;
        while (n < sz - 1) {
            const int c = get_char();
            if (c == EOF)
                break;
            str[n++] = char(c);
            if (c == '\n')
                break;
        }
        if (n == 0)
            return nullptr;
        str[n] = '\0';
        return str;
    }

    // One number ("%d" or "%f", the two forms LibRaw asks for) after blanks; EOF when none.
    int scanf_one(const char* fmt, void* val) override
    {
        int c = get_char();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            c = get_char();
        std::string text;
        while (c != EOF && text.size() < 64 && (std::isdigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
            text.push_back(char(c));
            c = get_char();
        }
        if (c != EOF)
            seek(-1, SEEK_CUR);
        if (text.empty())
            return EOF;
        char* end = nullptr;
        if (std::strcmp(fmt, "%d") == 0) {
            const long v = std::strtol(text.c_str(), &end, 10);
            if (end == text.c_str())
                return EOF;
            *static_cast<int*>(val) = int(v);
        } else {
            const float v = std::strtof(text.c_str(), &end);
            if (end == text.c_str())
                return EOF;
            *static_cast<float*>(val) = v;
        }
        return 1;
    }

private:
    // As small as the file stream LibRaw opens itself: the big buffers a decode allocates and
    // frees are then laid out in memory as they were, and reused alike.
    static constexpr size_t kBufferBytes = 8 << 10;

    INT64 position() const { return m_bufferAt + INT64(m_cur - m_buffer.data()); }

    void noteConsumed()
    {
        if (m_watching)
            m_given += qint64(std::max<INT64>(0, position() - m_mark));
    }

    size_t readAt(unsigned char* out, size_t n, INT64 at)
    {
        size_t done = 0;
        while (done < n && at + INT64(done) < m_size) {
            const ssize_t got = ::pread(m_fd, out + done, n - done, off_t(at + INT64(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
        }
        return done;
    }

    // The next bytes of the file into the buffer, from the current position; how many.
    size_t fill()
    {
        const INT64 at = position();
        if (m_buffer.empty())
            m_buffer.resize(kBufferBytes);
        const size_t got = m_fd >= 0 ? readAt(m_buffer.data(), m_buffer.size(), at) : 0;
        m_bufferAt = at;
        m_cur = m_buffer.data();
        m_end = m_cur + got;
        return got;
    }

    // Out of line, so that get_char's common path saves no registers.
    [[gnu::noinline]] int nextBuffer()
    {
        if (fill() == 0) {
            if (m_watching)
                ++m_askedPastEnd;
            return EOF;
        }
        return *m_cur++;
    }

    QByteArray m_name;
    std::vector<unsigned char> m_buffer; // allocated at the first read
    int m_fd = -1;
    INT64 m_size = 0;
    INT64 m_bufferAt = 0; // the file offset of m_buffer[0]
    unsigned char* m_cur = nullptr;
    unsigned char* m_end = nullptr;
    bool m_watching = false;
    bool m_seekPastEnd = false;
    qint64 m_askedPastEnd = 0;
    qint64 m_given = 0;
    INT64 m_mark = 0; // where the bytes not yet counted in m_given begin
};

// LibRaw opened on a watched stream; the stream outlives LibRaw's use of it. Null when the file
// does not open; `rc` then holds LibRaw's code.
struct OpenedRaw {
    std::unique_ptr<WatchedFileStream> stream;
    std::unique_ptr<LibRaw> raw;
};

int openWatched(LibRaw& raw, std::unique_ptr<WatchedFileStream>& stream, const QString& path)
{
    auto opened = std::make_unique<WatchedFileStream>(path);
    if (!opened->valid())
        return LIBRAW_IO_ERROR;
    const int rc = raw.open_datastream(opened.get());
    if (rc == LIBRAW_SUCCESS)
        stream = std::move(opened);
    else
        raw.recycle();
    return rc;
}

class LibRawSource final : public Source {
public:
    LibRawSource(OpenedRaw opened, QString suffix)
        : m_stream(std::move(opened.stream)), m_raw(std::move(opened.raw)), m_suffix(std::move(suffix))
    {
        m_raw->set_dataerror_handler(&LibRawSource::noteDataError, this);
    }

    QString typeIdentifier() const override { return rawTypeIdentifier(m_suffix); }
    QSize pixelSize() const override
    {
        return QSize(m_raw->imgdata.sizes.width, m_raw->imgdata.sizes.height);
    }
    int orientation() const override
    {
        switch (m_raw->imgdata.sizes.flip) {
        case 3: return 3;
        case 5: return 8;
        case 6: return 6;
        default: return 1;
        }
    }
    Status statusAtIndex0() const override { return m_indexStatus; }
    QVariantMap properties() const override
    {
        QVariantMap m = baseProperties(*this);
        const auto& id = m_raw->imgdata.idata;
        m.insert(QStringLiteral("Make"), QString::fromLatin1(id.make));
        m.insert(QStringLiteral("Model"), QString::fromLatin1(id.model));
        if (auto image = openExiv2(m_path))
            m.insert(exiv2Properties(*image));
        return m;
    }

    QImage thumbnail(const ThumbnailOptions& options) override
    {
        m_lastThumbnailRenderedRaw = false;
        if (options.mode == ThumbnailMode::FromImageIfAbsent) {
            QImage preview = embeddedPreview(options.maxPixelSize);
            if (!preview.isNull())
                return finish(preview, options, orientation());
        }
        QImage image = fullDecode(options);
        m_lastThumbnailRenderedRaw = options.mode == ThumbnailMode::FromImageIfAbsent && !image.isNull();
        return image;
    }

    // The choice embeddedPreview() makes, from headers alone: LibRaw's JPEG thumbnail, unless
    // it is missing or too small and Exiv2 knows a larger one. Empty when the choice is a bitmap
    // or nothing.
    QByteArray thumbnailJpeg(int maxPixelSize) override
    {
        QByteArray jpeg;
        int side = 0; // of LibRaw's preview, as embeddedPreview() would have it
        try {
            const LibRawDeadline::Guard deadline(*m_raw);
            const int rc = m_raw->unpack_thumb();
            if (rc != LIBRAW_SUCCESS)
                m_reopen = true;
            if (rc == LIBRAW_SUCCESS) {
                const auto& t = m_raw->imgdata.thumbnail;
                if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0) {
                    jpeg = QByteArray::fromRawData(t.thumb, int(t.tlength));
                    side = decodedLongSide(jpeg, maxPixelSize);
                    if (side == 0)
                        jpeg.clear();
                } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.thumb && t.tcolors == 3
                           && qint64(t.tlength) >= qint64(t.twidth) * t.theight * 3) {
                    side = std::max(int(t.twidth), int(t.theight));
                }
            }
        } catch (...) {
            jpeg.clear();
            side = 0;
        }
        if (side < std::max(maxPixelSize, 1)) {
            if (auto image = openExiv2(m_path)) {
                QByteArray other = exiv2LargestPreviewJpeg(*image, maxPixelSize);
                if (!other.isEmpty() && decodedLongSide(other, maxPixelSize) > side)
                    return other;
            }
        }
        return jpeg;
    }

private:
    QImage embeddedPreview(int maxPixelSize)
    {
        QImage preview;
        try {
            const LibRawDeadline::Guard deadline(*m_raw);
            const int rc = m_raw->unpack_thumb();
            if (rc != LIBRAW_SUCCESS)
                m_reopen = true; // a failed thumbnail read leaves LibRaw refusing further calls
            if (rc == LIBRAW_SUCCESS) {
                const auto& t = m_raw->imgdata.thumbnail;
                if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0) {
                    preview = decodeJpeg(QByteArray::fromRawData(t.thumb, int(t.tlength)), maxPixelSize);
                } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.thumb && t.tcolors == 3
                           && qint64(t.tlength) >= qint64(t.twidth) * t.theight * 3) {
                    preview = QImage(reinterpret_cast<const uchar*>(t.thumb), t.twidth, t.theight, t.twidth * 3,
                                     QImage::Format_RGB888)
                                  .copy();
                }
            }
        } catch (...) {
            preview = QImage();
        }
        // A stand-in or a small thumbnail: see whether Exiv2 knows a larger preview.
        if (preview.isNull() || longSide(preview) < std::max(maxPixelSize, 1)) {
            if (auto image = openExiv2(m_path)) {
                QImage other = exiv2LargestPreview(*image, maxPixelSize);
                if (!other.isNull() && (preview.isNull() || longSide(other) > longSide(preview)))
                    preview = other;
            }
        }
        return preview;
    }

    QImage fullDecode(const ThumbnailOptions& options)
    {
        try {
            const LibRawDeadline::Guard deadline(*m_raw);
            if (m_reopen) {
                m_raw->recycle();
                const int rc = openWatched(*m_raw, m_stream, m_path);
                if (rc != LIBRAW_SUCCESS) {
                    m_indexStatus = libRawStatus(rc);
                    return {};
                }
            }
            m_reopen = true;
            auto& params = m_raw->imgdata.params;
            params.output_bps = 8;
            params.use_camera_wb = 1;
            params.user_flip = options.withTransform ? -1 : 0;
            const int native = longSide(pixelSize());
            params.half_size = (options.maxPixelSize > 0 && native / 2 >= options.maxPixelSize) ? 1 : 0;
            // Thumbnail-sized decodes are reduced afterwards: linear interpolation is enough
            // there and about twice as fast as AHD.
            params.user_qual = (options.maxPixelSize > 0 && options.maxPixelSize <= 2048) ? 0 : 3;
            m_dataError.reset();
            const int errorsBefore = m_raw->error_count();
            m_stream->watch();
            int rc = m_raw->unpack();
            m_stream->stopWatching();
            if (rc != LIBRAW_SUCCESS) {
                m_indexStatus = libRawStatus(rc);
                return {};
            }
            // LibRaw goes on past sensor data it cannot read (damaged, or cut short) and leaves
            // zeros in its place: the picture would pass a broken file off as a black (or white)
            // photograph. The file counts as undecodable instead.
            if (m_dataError || m_raw->error_count() > errorsBefore) {
                m_indexStatus = m_dataError.value_or(Status::InvalidData);
                return {};
            }
            // Sensor data the file does not hold at all: LibRaw's buffers keep whatever the
            // memory held before, a different picture each time.
            const auto& sizes = m_raw->imgdata.sizes;
            if (m_stream->missedSensorData(qint64(sizes.raw_width) * qint64(sizes.raw_height))) {
                m_indexStatus = Status::UnexpectedEOF;
                return {};
            }
            // Small targets: a block-averaged draft of the sensor data instead of a full render.
            if (options.maxPixelSize > 0 && options.maxPixelSize <= 2048) {
                QImage draft = draftRender(*m_raw, native / options.maxPixelSize);
                if (!draft.isNull()) {
                    m_indexStatus = Status::Complete;
                    return finish(draft, options, orientation());
                }
            }
            rc = m_raw->dcraw_process();
            if (rc != LIBRAW_SUCCESS) {
                m_indexStatus = libRawStatus(rc);
                return {};
            }
            int err = 0;
            libraw_processed_image_t* out = m_raw->dcraw_make_mem_image(&err);
            if (!out) {
                m_indexStatus = libRawStatus(err);
                return {};
            }
            QImage image;
            if (out->type == LIBRAW_IMAGE_BITMAP && out->bits == 8 && (out->colors == 3 || out->colors == 1)) {
                const int bpl = out->width * out->colors;
                const auto format = out->colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
                if (bpl % 4 == 0) {
                    // LibRaw's buffer becomes the image's, freed with it: no copy.
                    image = QImage(out->data, out->width, out->height, bpl, format,
                                   [](void* data) { LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(data)); },
                                   out);
                    if (!image.isNull())
                        out = nullptr;
                } else {
                    image = QImage(out->data, out->width, out->height, bpl, format).copy();
                }
            }
            if (out)
                LibRaw::dcraw_clear_mem(out);
            if (image.isNull()) {
                m_indexStatus = Status::InvalidData;
                return {};
            }
            m_indexStatus = Status::Complete;
            // LibRaw has applied the orientation already (user_flip).
            return scaledToFit(image, options.maxPixelSize);
        } catch (...) {
            m_indexStatus = Status::InvalidData;
            return {};
        }
    }

    // LibRaw's report of unreadable sensor data: the offset, or -1 at the end of the file. (It
    // reports only the first of a run; error_count() counts them all.)
    static void noteDataError(void* data, const char*, const int offset)
    {
        auto* self = static_cast<LibRawSource*>(data);
        if (!self->m_dataError)
            self->m_dataError = offset < 0 ? Status::UnexpectedEOF : Status::InvalidData;
    }

    std::unique_ptr<WatchedFileStream> m_stream; // before m_raw: LibRaw goes first
    std::unique_ptr<LibRaw> m_raw;
    QString m_suffix;
    Status m_indexStatus = Status::Complete;
    std::optional<Status> m_dataError;
    bool m_reopen = false;
};

// ---- RAW known only through Exiv2 (previews, no pixel decode) -----------------------------

class Exiv2PreviewSource final : public Source {
public:
    Exiv2PreviewSource(std::unique_ptr<Exiv2::Image> image, QString suffix, Status status)
        : m_image(std::move(image)), m_suffix(std::move(suffix))
    {
        m_status = status;
        m_orientation = exiv2Orientation(*m_image);
        m_size = exiv2PixelSize(*m_image);
    }
    QString typeIdentifier() const override { return rawTypeIdentifier(m_suffix); }
    QSize pixelSize() const override { return m_size; }
    int orientation() const override { return m_orientation; }
    QVariantMap properties() const override
    {
        QVariantMap m = baseProperties(*this);
        m.insert(exiv2Properties(*m_image));
        return m;
    }
    QImage thumbnail(const ThumbnailOptions& options) override
    {
        if (options.mode == ThumbnailMode::FromImageAlways)
            return {}; // the RAW data itself cannot be decoded here
        return finish(exiv2LargestPreview(*m_image, options.maxPixelSize), options, m_orientation);
    }
    QByteArray thumbnailJpeg(int maxPixelSize) override { return exiv2LargestPreviewJpeg(*m_image, maxPixelSize); }

private:
    std::unique_ptr<Exiv2::Image> m_image;
    QString m_suffix;
    QSize m_size;
    int m_orientation = 1;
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

std::unique_ptr<Source> openRaw(const QString& path, const QString& suffix)
{
    OpenedRaw opened;
    opened.raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    opened.raw->set_dataerror_handler([](void*, const char*, int) {}, nullptr); // failures are reported as values
    int rc = LIBRAW_UNSPECIFIED_ERROR;
    try {
        const LibRawDeadline::Guard deadline(*opened.raw);
        rc = openWatched(*opened.raw, opened.stream, path);
    } catch (...) {
    }
    if (rc == LIBRAW_SUCCESS && opened.raw->imgdata.sizes.width > 0)
        return std::make_unique<LibRawSource>(std::move(opened), suffix);
    opened.raw.reset();
    opened.stream.reset();
    // LibRaw cannot open it (a pruned or truncated file, or CR3 beyond this LibRaw): the
    // previews that Exiv2 finds are all there is.
    if (auto image = openExiv2(path))
        return std::make_unique<Exiv2PreviewSource>(std::move(image), suffix, libRawStatus(rc));
    return nullptr;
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
        const bool cr3 = Cr3Structure::hasCr3Brand(file.peek(12));
        file.close();
        if (cr3 && Cr3Structure::check(path).verdict != Cr3Structure::Verdict::Sound)
            return nullptr;
        source = openRaw(path, suffix);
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
