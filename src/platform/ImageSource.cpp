#include "platform/ImageSource.h"

#include "platform/Cr3Structure.h"
#include "platform/LibRawDeadline.h"
#include "platform/Exiv2Setup.h"
#include "platform/FileTree.h"
#include "platform/JpegMarkers.h"
#include "platform/JpegScratch.h"
#include "platform/XmpRating.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace ImageSource {

void initialize()
{
    Exiv2Setup::initialize();
}

namespace {

constexpr qint64 kCr3HeadBytes = 262144;

bool isRawExtension(const QString& path)
{
    static const QStringList raw = {"arw", "cr2", "cr3", "nef", "raf", "dng", "orf", "rw2"};
    return raw.contains(QFileInfo(path).suffix().toLower());
}

std::optional<double> finite(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// EXIF ASCII values end at the first NUL; Exiv2 keeps what follows.
QString asciiValue(const Exiv2::Exifdatum& d)
{
    std::string s = d.toString();
    if (auto nul = s.find('\0'); nul != std::string::npos)
        s.resize(nul);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<double> rationalValue(const Exiv2::Exifdatum& d)
{
    if (d.count() < 1)
        return std::nullopt;
    const Exiv2::Rational r = d.toRational(0);
    if (r.second == 0)
        return std::nullopt;
    return finite(double(r.first) / double(r.second));
}

// Tag numbers of the values read, wherever Exiv2 files them (IFD0 or the EXIF IFD).
constexpr quint16 tagExposureTime = 0x829a;
constexpr quint16 tagFNumber = 0x829d;
constexpr quint16 tagIsoSpeedRatings = 0x8827;
constexpr quint16 tagDateTimeOriginal = 0x9003;
constexpr quint16 tagModel = 0x0110;
constexpr quint16 tagDateTime = 0x0132;
constexpr quint16 tagOrientation = 0x0112;
constexpr quint16 tagRating = 0x4746;
constexpr quint16 tagPixelXDimension = 0xa002;
constexpr quint16 tagPixelYDimension = 0xa003;

struct Collected {
    Properties props;
    bool any = false;
};

// Fills the EXIF, TIFF and IPTC parts from decoded EXIF data. `exifGroup` and `tiffGroup`
// name the Exiv2 groups that hold the EXIF and the primary image's TIFF tags.
void collectExif(const Exiv2::ExifData& data, Properties& p, const char* exifGroup, const char* tiffGroup)
{
    Properties::Exif exif;
    Properties::Tiff tiff;
    bool haveExif = false, haveTiff = false;
    std::optional<qint64> rating;
    for (const auto& d : data) {
        const std::string group = d.groupName();
        const bool inExif = group == exifGroup;
        const bool inTiff = group == tiffGroup;
        if (!inExif && !inTiff)
            continue;
        haveExif |= inExif;
        haveTiff |= inTiff;
        switch (d.tag()) {
        case tagExposureTime:
            if (inExif)
                exif.exposureTime = rationalValue(d);
            break;
        case tagFNumber:
            if (inExif)
                exif.fNumber = rationalValue(d);
            break;
        case tagIsoSpeedRatings:
            if (inExif)
                for (long i = 0; i < d.count(); ++i)
                    exif.isoSpeedRatings.push_back(qint64(d.toLong(i)));
            break;
        case tagDateTimeOriginal:
            if (inExif)
                exif.dateTimeOriginal = asciiValue(d);
            break;
        case tagModel:
            if (inTiff)
                tiff.model = asciiValue(d);
            break;
        case tagDateTime:
            if (inTiff)
                tiff.dateTime = asciiValue(d);
            break;
        case tagOrientation:
            if (inTiff && d.count() >= 1)
                p.orientation = int(d.toLong(0));
            break;
        case tagRating:
            if (inTiff && d.count() >= 1)
                rating = qint64(d.toLong(0));
            break;
        case tagPixelXDimension:
            if (inExif && d.count() >= 1 && p.pixelWidth <= 0)
                p.pixelWidth = qint64(d.toLong(0));
            break;
        case tagPixelYDimension:
            if (inExif && d.count() >= 1 && p.pixelHeight <= 0)
                p.pixelHeight = qint64(d.toLong(0));
            break;
        default:
            break;
        }
    }
    if (haveExif)
        p.exif = exif;
    if (haveTiff)
        p.tiff = tiff;
    if (rating) {
        if (!p.iptc)
            p.iptc = Properties::Iptc{};
        if (!p.iptc->starRating)
            p.iptc->starRating = rating;
    }
}

// The whole-number rating of the toolkit's Xmp.xmp.Rating, read as XmpRating reads one: a
// simple or qualified value as it stands, an array of one item as that item.
std::optional<qint64> ratingOf(const Exiv2::Xmpdatum& datum)
{
    switch (datum.typeId()) {
    case Exiv2::xmpBag:
    case Exiv2::xmpSeq:
    case Exiv2::xmpAlt:
    case Exiv2::langAlt:
        if (datum.count() != 1)
            return std::nullopt;
        return XmpRating::wholeNumber(QString::fromStdString(datum.toString(0)));
    default:
        return XmpRating::wholeNumber(QString::fromStdString(datum.toString()));
    }
}

// The rating of an XMP packet: read with our own reader, and where that finds the packet not
// well-formed, by the XMP toolkit (under its lock), which accepts a few packets ours does not
// (an XML 1.1 declaration). False when neither parses it.
bool readXmpRating(const QByteArray& packet, std::optional<qint64>& rating)
{
    const XmpRating::Answer answer = XmpRating::read(packet);
    if (answer.parsed) {
        rating = answer.rating;
        return true;
    }
    // A larger packet refused by our reader counts as unreadable.
    if (!answer.toolkitMayRead || !XmpRating::toolkitReadsQuickly(packet))
        return false;
    qsizetype n = packet.size();
    while (n > 0 && (packet[n - 1] == '\0' || packet[n - 1] == ' ' || packet[n - 1] == '\n' || packet[n - 1] == '\r'))
        --n;
    if (n == 0)
        return false;
    try {
        Exiv2::XmpData xmp;
        {
            const Exiv2Setup::XmpLock lock;
            if (Exiv2::XmpParser::decode(xmp, std::string(packet.constData(), size_t(n))) != 0)
                return false;
        }
        const auto r = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        if (r != xmp.end())
            rating = ratingOf(*r);
    } catch (...) {
        return false;
    }
    return true;
}

// ---- a JPEG's metadata from its head ----
// A JPEG keeps its metadata in the segments before its first scan, within the first tens of
// kilobytes. Those are read once and taken apart here: the EXIF segment decoded by Exiv2's EXIF
// decoder (which never enters the XMP toolkit unless the EXIF data carries a packet of its own),
// the XMP segment by XmpRating, the pixel size as the decoder (TurboJPEG) reads it from the
// headers, so that a frame header it refuses (0 rows or columns, a kind of JPEG it does not decode)
// gives no size. A file whose segments do not end within kJpegHeadLimit is read by Exiv2 from the
// file instead. The reads start small and grow, as Exiv2's own did, and the system is told not to
// read ahead of them: it would read about 330 KiB for the 25 to 30 KiB of a camera's segments,
// about four times the bytes in all over a folder of camera JPEGs read from the disk.

constexpr qint64 kJpegHeadStep = 16 << 10; // the first read; each later one at least doubles what is read
constexpr qint64 kJpegHeadLimit = 1 << 20;
// How far the headers are read for the decoder's size when Exiv2 reads the file.
constexpr qint64 kJpegHeadersLimit = 16 << 20;

struct JpegSegments {
    QByteArray exif; // the TIFF structure of the first EXIF segment
    QByteArray xmp;  // the packet of the first XMP segment
    qint64 headersEnd = 0; // the end of the first scan's header, else of the bytes walked
    qint64 width = 0, height = 0;
};

// The size the decoder reads from a JPEG's headers (the bytes up to the end of the first scan's
// header); 0 by 0 when it refuses them.
QSize decoderSize(const QByteArray& headers)
{
    const auto header = jpegScratch().readHeader(headers.constData(), headers.size());
    return header ? QSize(header->width, header->height) : QSize();
}

enum class JpegWalk { Done, NeedMore, NotJpeg };

// Walks the segments of `head` (the file's first bytes; `whole` when that is all of it) up to the
// first scan. NeedMore with `needed` set when a segment runs past the bytes at hand.
JpegWalk walkJpeg(const QByteArray& head, bool whole, JpegSegments& out, qint64& needed)
{
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    const qint64 size = head.size();
    if (size < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
        return JpegWalk::NotJpeg;
    static const QByteArray exifId("Exif\0\0", 6);
    static const QByteArray xmpId("http://ns.adobe.com/xap/1.0/\0", 29);
    bool haveExif = false, haveXmp = false;
    qint64 at = 2;
    for (;;) {
        const auto code = JpegMarkers::next(b, size, at);
        out.headersEnd = std::min(at + 2, size);
        if (!code) {
            needed = at + 2;
            return whole ? JpegWalk::Done : JpegWalk::NeedMore;
        }
        const uchar marker = *code;
        if (marker == 0xD9)
            return JpegWalk::Done;
        if (JpegMarkers::standsAlone(marker)) {
            at += 2;
            continue;
        }
        if (at + 4 > size) {
            needed = at + 4;
            out.headersEnd = size;
            return whole ? JpegWalk::Done : JpegWalk::NeedMore;
        }
        const qint64 length = (qint64(b[at + 2]) << 8) | b[at + 3];
        if (length < 2)
            return JpegWalk::Done;
        const qint64 end = at + 2 + length;
        if (end > size) {
            needed = end;
            out.headersEnd = size;
            return whole ? JpegWalk::Done : JpegWalk::NeedMore;
        }
        if (marker == 0xDA) {
            out.headersEnd = end; // the decoder reads the scan's header too
            return JpegWalk::Done;
        }
        const qint64 payload = at + 4;
        const QByteArray data = QByteArray::fromRawData(head.constData() + payload, length - 2);
        if (marker == 0xE1 && !haveExif && data.startsWith(exifId)) {
            out.exif = data.mid(exifId.size());
            haveExif = true;
        } else if (marker == 0xE1 && !haveXmp && data.startsWith(xmpId)) {
            out.xmp = data.mid(xmpId.size());
            haveXmp = true;
        }
        at = end;
    }
}

// The JPEG's metadata segments, read from the file's head (one or two reads for most files); nullopt
// when the file is not a JPEG or they run past `limit`.
std::optional<JpegSegments> readJpegHead(const QString& path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Only this descriptor's reads: the decoders open the file anew and are read ahead as usual.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    QByteArray head;
    std::optional<JpegSegments> answer;
    qint64 want = kJpegHeadStep;
    for (;;) {
        const qint64 had = head.size();
        head.resize(want);
        qint64 got = had;
        while (got < want) {
            const ssize_t n = ::pread(fd, head.data() + got, size_t(want - got), off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        const bool whole = got < want;
        head.resize(got);
        JpegSegments segments;
        qint64 needed = 0;
        const JpegWalk walk = walkJpeg(head, whole, segments, needed);
        if (walk == JpegWalk::Done) {
            segments.exif.detach();
            segments.xmp.detach();
            const QSize size = decoderSize(QByteArray::fromRawData(head.constData(), segments.headersEnd));
            segments.width = size.width();
            segments.height = size.height();
            answer = std::move(segments);
            break;
        }
        if (walk == JpegWalk::NotJpeg || needed > limit)
            break;
        want = std::min(limit, std::max(needed, got) + std::max(kJpegHeadStep, got));
    }
    ::close(fd);
    return answer;
}

std::optional<Collected> collectJpeg(const JpegSegments& segments)
{
    Collected c;
    Properties& p = c.props;
    std::optional<qint64> xmpRating;
    if (!segments.xmp.isEmpty() && !readXmpRating(segments.xmp, xmpRating))
        p.xmpUnreadable = true;
    if (xmpRating)
        p.iptc = Properties::Iptc { xmpRating };
    Exiv2::ExifData exif;
    if (!segments.exif.isEmpty()) {
        try {
            if (!Exiv2Setup::decodeExif(exif, reinterpret_cast<const uchar*>(segments.exif.constData()),
                                        size_t(segments.exif.size())))
                exif.clear();
        } catch (...) {
            exif.clear();
        }
    }
    p.pixelWidth = 0;
    p.pixelHeight = 0;
    collectExif(exif, p, "Photo", "Image");
    if (segments.width > 0 && segments.height > 0) {
        p.pixelWidth = segments.width;
        p.pixelHeight = segments.height;
    }
    c.any = !exif.empty() || !segments.xmp.isEmpty() || (segments.width > 0 && segments.height > 0);
    return c;
}

std::optional<Collected> readWithExiv2(const QString& path)
{
    if (auto segments = readJpegHead(path, kJpegHeadLimit))
        return collectJpeg(*segments);
    // Exiv2 hands an ISO media file's XMP box, whatever its size, to the XMP toolkit.
    if (!Cr3Structure::toolkitReadsXmpQuickly(path))
        return std::nullopt;
    try {
        auto image = Exiv2Setup::open(path);
        if (!image)
            return std::nullopt;
        Exiv2Setup::readMetadata(*image, path);
        Collected c;
        Properties& p = c.props;
        // The XMP rating first (the platform's IPTC star rating), then the EXIF one.
        const Exiv2::XmpData& xmp = image->xmpData();
        if (!xmp.empty()) {
            auto r = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
            if (r != xmp.end())
                if (const auto v = ratingOf(*r))
                    p.iptc = Properties::Iptc{v};
        } else {
            // Exiv2 only warns when a packet does not parse: parsed again, the result tells.
            const std::string packet = xmp.xmpPacket().empty() ? image->xmpPacket() : xmp.xmpPacket();
            std::optional<qint64> rating;
            if (!packet.empty() && !readXmpRating(QByteArray::fromStdString(packet), rating))
                p.xmpUnreadable = true;
            if (rating)
                p.iptc = Properties::Iptc{rating};
        }
        p.pixelWidth = 0;
        p.pixelHeight = 0;
        collectExif(image->exifData(), p, "Photo", "Image");
        qint64 w = image->pixelWidth(), h = image->pixelHeight();
        if (image->imageType() == Exiv2::ImageType::jpeg) {
            // Exiv2 passes over a frame header of 0 rows that the decoder refuses: the size is
            // the decoder's.
            const auto headers = readJpegHead(path, kJpegHeadersLimit);
            w = headers ? headers->width : 0;
            h = headers ? headers->height : 0;
        }
        if (w > 0 && h > 0) {
            p.pixelWidth = w;
            p.pixelHeight = h;
        }
        c.any = !image->exifData().empty() || !xmp.empty() || (w > 0 && h > 0);
        return c;
    } catch (const std::exception&) {
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// CR3 keeps its TIFF headers in the boxes CMT1 (IFD0) and CMT2 (EXIF IFD) near the start.
// Used when Exiv2 refuses the file as a whole.
std::optional<Collected> readCr3Head(const QByteArray& head)
{
    auto decodeBox = [&](const char* name) -> std::optional<Exiv2::ExifData> {
        const qsizetype i = head.indexOf(name);
        if (i < 4)
            return std::nullopt;
        const auto* b = reinterpret_cast<const uchar*>(head.constData());
        const quint32 size = (quint32(b[i - 4]) << 24) | (quint32(b[i - 3]) << 16) | (quint32(b[i - 2]) << 8) | b[i - 1];
        if (size < 16 || i - 4 + qsizetype(size) > head.size())
            return std::nullopt;
        Exiv2::ExifData data;
        try {
            Exiv2Setup::decodeExif(data, b + i + 4, size_t(size - 8));
        } catch (...) {
            return std::nullopt;
        }
        return data;
    };
    auto cmt1 = decodeBox("CMT1");
    if (!cmt1)
        return std::nullopt;
    Collected c;
    collectExif(*cmt1, c.props, "", "Image");
    c.props.pixelWidth = 0;
    c.props.pixelHeight = 0;
    if (auto cmt2 = decodeBox("CMT2")) {
        Properties exifOnly;
        collectExif(*cmt2, exifOnly, "Image", "");
        c.props.exif = exifOnly.exif;
        // The size of the image as the camera and every developer crop it (the bounded read's
        // too), not LibRaw's, which keeps a border of masked pixels.
        if (exifOnly.pixelWidth > 0 && exifOnly.pixelHeight > 0) {
            c.props.pixelWidth = exifOnly.pixelWidth;
            c.props.pixelHeight = exifOnly.pixelHeight;
        }
    }
    c.any = true;
    return c;
}

// ---- the bounded CR3 read ----
// A CR3 file keeps every fact a load needs near its start: the movie box holds Canon's box with
// CMT1 (IFD0) and CMT2 (the EXIF IFD), and the XMP box follows the movie box. Reading those from
// the first bytes answers without Exiv2 parsing the whole file. Anything missing, cut off by the
// end of the head, or inconsistent declines, and the caller reads the whole file instead.

constexpr char kCanonUuid[16] = { '\x85', '\xc0', '\xb6', '\x87', '\x82', '\x0f', '\x11', '\xe0',
                                  '\x81', '\x11', '\xf4', '\xce', '\x46', '\x2b', '\x6a', '\x48' };
constexpr char kXmpUuid[16] = { '\xbe', '\x7a', '\xcf', '\xcb', '\x97', '\xa9', '\x42', '\xe8',
                                '\x9c', '\x71', '\x99', '\x94', '\x91', '\xe3', '\xaf', '\xac' };

struct Box {
    QByteArray type;
    qint64 begin = 0; // the header's first byte
    qint64 content = 0; // the first byte after the header (and the uuid, for "uuid" boxes)
    qint64 end = 0;
    bool whole = false; // the box lies within the bytes at hand
};

// The box at `at` within [at, limit); nullopt when no header fits or its size is impossible.
// A box running past `limit` is returned with whole = false (its end clamped to `limit`).
std::optional<Box> boxAt(const QByteArray& bytes, qint64 at, qint64 limit)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    auto be = [&](qint64 i, int n) {
        quint64 v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 8) | b[i + k];
        return v;
    };
    if (at < 0 || limit > bytes.size() || limit - at < 8)
        return std::nullopt;
    Box box;
    box.begin = at;
    box.type = bytes.mid(at + 4, 4);
    quint64 size = be(at, 4);
    qint64 header = 8;
    if (size == 1) {
        if (limit - at < 16)
            return std::nullopt;
        size = be(at + 8, 8);
        header = 16;
    } else if (size == 0) {
        return std::nullopt; // "to the end of the file": never the boxes read here
    }
    if (box.type == "uuid")
        header += 16;
    if (size < quint64(header) || size > quint64(std::numeric_limits<qint64>::max() / 2))
        return std::nullopt;
    box.content = at + header;
    box.whole = quint64(limit - at) >= size;
    box.end = box.whole ? at + qint64(size) : limit;
    if (box.content > box.end)
        return std::nullopt;
    return box;
}

bool hasUuid(const QByteArray& bytes, const Box& box, const char (&uuid)[16])
{
    return box.type == "uuid" && box.content - 16 >= box.begin && box.content <= bytes.size()
        && std::memcmp(bytes.constData() + box.content - 16, uuid, 16) == 0;
}

// The first whole child box of [begin, end) that `match` accepts.
template <typename Match>
std::optional<Box> findChild(const QByteArray& bytes, qint64 begin, qint64 end, Match match)
{
    for (qint64 at = begin; at < end;) {
        const auto box = boxAt(bytes, at, end);
        if (!box || !box->whole)
            return std::nullopt;
        if (match(*box))
            return box;
        at = box->end;
    }
    return std::nullopt;
}

std::optional<Exiv2::ExifData> decodeTiff(const QByteArray& bytes, const Box& box)
{
    Exiv2::ExifData data;
    try {
        if (!Exiv2Setup::decodeExif(data, reinterpret_cast<const Exiv2::byte*>(bytes.constData()) + box.content,
                                    size_t(box.end - box.content)))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (data.empty())
        return std::nullopt;
    return data;
}

std::optional<Properties> readCr3Bounded(const QByteArray& head)
{
    if (!Cr3Structure::hasCr3Brand(head))
        return std::nullopt;
    const qint64 size = head.size();
    // The head holds the whole file when it is shorter than the bound: only then does its end
    // tell that no XMP box follows.
    const bool wholeFile = size < kCr3HeadBytes;
    std::optional<Box> moov;
    std::optional<Box> xmp;
    bool settled = false; // the XMP box found, or the samples or the file's end reached before one
    for (qint64 at = 0; at < size;) {
        const auto box = boxAt(head, at, size);
        if (!box)
            break;
        if (box->type == "moov") {
            if (!box->whole)
                return std::nullopt; // cut by the head's end
            moov = box;
        } else if (moov && hasUuid(head, *box, kXmpUuid)) {
            if (!box->whole)
                return std::nullopt;
            xmp = box;
            settled = true;
            break;
        } else if (moov && box->type == "mdat") {
            settled = true;
            break; // the XMP box, where there is one, comes before the samples
        }
        if (!box->whole)
            break;
        at = box->end;
        settled = at == size && wholeFile;
    }
    // A box cut by the head's end, or a header that does not read, may hide an XMP box after
    // it: the whole file tells.
    if (!settled)
        return std::nullopt;
    if (!moov)
        return std::nullopt;
    const auto canon = findChild(head, moov->content, moov->end, [&](const Box& b) { return hasUuid(head, b, kCanonUuid); });
    if (!canon)
        return std::nullopt;
    const auto cmt1 = findChild(head, canon->content, canon->end, [](const Box& b) { return b.type == "CMT1"; });
    const auto cmt2 = findChild(head, canon->content, canon->end, [](const Box& b) { return b.type == "CMT2"; });
    if (!cmt1 || !cmt2)
        return std::nullopt;
    const auto ifd0 = decodeTiff(head, *cmt1);
    const auto exifIfd = decodeTiff(head, *cmt2);
    if (!ifd0 || !exifIfd)
        return std::nullopt;

    Properties p;
    std::optional<qint64> xmpRating;
    if (xmp && !readXmpRating(head.mid(xmp->content, xmp->end - xmp->content), xmpRating))
        return std::nullopt;
    if (xmpRating)
        p.iptc = Properties::Iptc { xmpRating };
    collectExif(*ifd0, p, "", "Image");
    Properties exifOnly;
    collectExif(*exifIfd, exifOnly, "Image", "");
    p.exif = exifOnly.exif;
    p.pixelWidth = exifOnly.pixelWidth;
    p.pixelHeight = exifOnly.pixelHeight;
    if (!p.exif || !p.tiff || p.pixelWidth <= 0 || p.pixelHeight <= 0)
        return std::nullopt;
    return p;
}

// The XMP box among a CR3 file's top-level boxes, walked from their headers wherever they lie
// in the file. Found with its contents; Absent when the samples or the file's end come first;
// Unknown when a header does not read or the walk goes on too long.
struct Cr3Xmp {
    enum { Found, Absent, Unknown } state = Unknown;
    QByteArray packet;
};

Cr3Xmp findCr3Xmp(const QString& path)
{
    constexpr int kMaxTopLevelBoxes = 1024;
    constexpr qint64 kMaxXmpBytes = 16 << 20;
    Cr3Xmp result;
    const int fd = FileTree::openRegularFile(path);
    if (fd < 0)
        return result;
    auto readAt = [fd](qint64 offset, char* out, qint64 length) { return FileTree::readAt(fd, offset, out, length); };
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        const qint64 fileSize = st.st_size;
        qint64 at = 0;
        for (int boxes = 0; boxes < kMaxTopLevelBoxes; ++boxes) {
            if (at == fileSize) {
                result.state = Cr3Xmp::Absent;
                break;
            }
            QByteArray header(qsizetype(std::min<qint64>(32, fileSize - at)), '\0');
            if (header.size() < 8 || !readAt(at, header.data(), header.size()))
                break;
            const auto box = boxAt(header, 0, header.size());
            if (!box)
                break;
            if (box->type == "mdat") {
                result.state = Cr3Xmp::Absent;
                break;
            }
            const bool large = header.mid(0, 4) == QByteArray("\0\0\0\1", 4);
            quint64 boxSize = 0;
            for (int k = large ? 8 : 0; k < (large ? 16 : 4); ++k)
                boxSize = (boxSize << 8) | uchar(header[k]);
            if (boxSize > quint64(fileSize - at))
                break; // runs past the file
            if (hasUuid(header, *box, kXmpUuid)) {
                const qint64 length = qint64(boxSize) - box->content;
                if (length > kMaxXmpBytes)
                    break;
                result.packet.resize(qsizetype(length));
                if (!readAt(at + box->content, result.packet.data(), length))
                    break;
                result.state = Cr3Xmp::Found;
                break;
            }
            at += qint64(boxSize);
        }
    }
    ::close(fd);
    return result;
}

std::optional<Collected> readCr3Boxes(const QString& path)
{
    QByteArray head;
    if (FileTree::readFile(path, head, kCr3HeadBytes) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    auto c = readCr3Head(head);
    if (!c)
        return c;
    // The rating from the XMP box, as the bounded read takes it, wherever the box lies.
    const Cr3Xmp xmp = findCr3Xmp(path);
    std::optional<qint64> rating;
    if (xmp.state == Cr3Xmp::Unknown || (xmp.state == Cr3Xmp::Found && !readXmpRating(xmp.packet, rating)))
        c->props.xmpUnreadable = true;
    if (rating)
        c->props.iptc = Properties::Iptc { rating };
    return c;
}

struct LibRawFacts {
    qint64 width = 0, height = 0;
    std::optional<int> orientation;
    Properties::Exif exif;
    Properties::Tiff tiff;
};

std::optional<LibRawFacts> readWithLibRaw(const QString& path)
{
    auto raw = std::make_unique<LibRaw>();
    int rc = LIBRAW_UNSPECIFIED_ERROR;
    try {
        // The deadline of every LibRaw call; a parse that never reaches a cancel check is left
        // to the callers' own limits.
        const LibRawDeadline::Guard deadline(*raw);
        rc = raw->open_file(QFile::encodeName(path).constData());
    } catch (...) {
    }
    if (rc != LIBRAW_SUCCESS)
        return std::nullopt;
    const auto& d = raw->imgdata;
    LibRawFacts f;
    f.width = d.sizes.width;
    f.height = d.sizes.height;
    switch (d.sizes.flip) {
    case 3: f.orientation = 3; break;
    case 5: f.orientation = 8; break;
    case 6: f.orientation = 6; break;
    default: f.orientation = 1; break;
    }
    if (d.other.shutter > 0)
        f.exif.exposureTime = finite(double(d.other.shutter));
    if (d.other.aperture > 0)
        f.exif.fNumber = finite(double(d.other.aperture));
    if (d.other.iso_speed > 0)
        f.exif.isoSpeedRatings.push_back(qint64(std::lround(d.other.iso_speed)));
    if (d.other.timestamp > 0)
        f.exif.dateTimeOriginal = QDateTime::fromSecsSinceEpoch(qint64(d.other.timestamp)).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    const QString model = QString::fromUtf8(d.idata.model);
    if (!model.isEmpty())
        f.tiff.model = model;
    return f;
}

} // namespace

std::optional<Properties> cr3HeadProperties(const QByteArray& head)
{
    initialize();
    const auto c = readCr3Head(head.left(kCr3HeadBytes));
    if (!c)
        return std::nullopt;
    return c->props;
}

std::optional<Properties> cr3BoundedProperties(const QByteArray& head)
{
    initialize();
    return readCr3Bounded(head.left(kCr3HeadBytes));
}

std::optional<Properties> copyProperties(const QString& path, QMutex* rawDecoderLock)
{
    initialize();
    // The libraries below open the path themselves: only a regular file gets that far.
    if (!FileTree::isReadableRegularFile(path))
        return std::nullopt;
    if (isRawExtension(path)) {
        QByteArray head;
        if (FileTree::readFile(path, head, kCr3HeadBytes) == FileTree::ReadStatus::Ok && Cr3Structure::hasCr3Brand(head)) {
            // LibRaw takes a CR3 by its content; one whose boxes do not fit together is broken.
            if (Cr3Structure::check(path).verdict == Cr3Structure::Verdict::Broken)
                return std::nullopt;
            if (auto bounded = readCr3Bounded(head))
                return bounded;
        }
    }
    return wholeFileProperties(path, rawDecoderLock);
}

std::optional<Properties> wholeFileProperties(const QString& path, QMutex* rawDecoderLock)
{
    initialize();
    if (!FileTree::isReadableRegularFile(path))
        return std::nullopt;
    const bool raw = isRawExtension(path);
    // LibRaw below takes a CR3 by its content; one whose boxes do not fit together is broken.
    if (raw && Cr3Structure::check(path).verdict == Cr3Structure::Verdict::Broken)
        return std::nullopt;
    std::optional<Collected> c;
    if (QFileInfo(path).suffix().compare(QLatin1String("cr3"), Qt::CaseInsensitive) == 0) {
        // The boxes are read by our own readers, without the XMP toolkit and its process-wide
        // lock; Exiv2 reads only a file they cannot read.
        c = readCr3Boxes(path);
        if (!c)
            c = readWithExiv2(path);
    } else {
        c = readWithExiv2(path);
    }

    if (raw && (!c || c->props.pixelWidth <= 0 || !c->props.exif || !c->props.tiff)) {
        std::optional<LibRawFacts> lr;
        {
            std::optional<QMutexLocker<QMutex>> locker;
            if (rawDecoderLock)
                locker.emplace(rawDecoderLock);
            lr = readWithLibRaw(path);
        }
        if (lr) {
            if (!c)
                c = Collected{};
            Properties& p = c->props;
            if (p.pixelWidth <= 0 || p.pixelHeight <= 0) {
                p.pixelWidth = lr->width;
                p.pixelHeight = lr->height;
            }
            if (!p.orientation)
                p.orientation = lr->orientation;
            if (!p.exif)
                p.exif = lr->exif;
            if (!p.tiff)
                p.tiff = lr->tiff;
            c->any = true;
        }
    }
    if (!raw && (!c || c->props.pixelWidth <= 0 || c->props.pixelHeight <= 0)) {
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid() && size.width() > 0 && size.height() > 0) {
            if (!c)
                c = Collected{};
            c->props.pixelWidth = size.width();
            c->props.pixelHeight = size.height();
            c->any = true;
        }
    }
    if (!c || !c->any)
        return std::nullopt;
    return c->props;
}

} // namespace ImageSource
