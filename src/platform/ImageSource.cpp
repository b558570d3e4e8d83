#include "platform/ImageSource.h"

#include "platform/Cr3Structure.h"
#include "platform/FileTree.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <libraw/libraw.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cmath>
#include <memory>
#include <mutex>

namespace ImageSource {

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize();
    });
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

std::optional<Collected> readWithExiv2(const QString& path)
{
    try {
        auto image = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        Collected c;
        Properties& p = c.props;
        // The XMP rating first (the platform's IPTC star rating), then the EXIF one.
        const Exiv2::XmpData& xmp = image->xmpData();
        auto r = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        if (r != xmp.end()) {
            bool ok = false;
            const qint64 v = QString::fromStdString(r->toString()).trimmed().toLongLong(&ok);
            if (ok)
                p.iptc = Properties::Iptc{v};
        }
        p.pixelWidth = 0;
        p.pixelHeight = 0;
        collectExif(image->exifData(), p, "Photo", "Image");
        const qint64 w = image->pixelWidth(), h = image->pixelHeight();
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
            Exiv2::ExifParser::decode(data, b + i + 4, uint32_t(size - 8));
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
    if (auto cmt2 = decodeBox("CMT2")) {
        Properties exifOnly;
        collectExif(*cmt2, exifOnly, "Image", "");
        c.props.exif = exifOnly.exif;
    }
    c.props.pixelWidth = 0;
    c.props.pixelHeight = 0;
    c.any = true;
    return c;
}

std::optional<Collected> readCr3Boxes(const QString& path)
{
    QByteArray head;
    if (FileTree::readFile(path, head, kCr3HeadBytes) != FileTree::ReadStatus::Ok)
        return std::nullopt;
    return readCr3Head(head);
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
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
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

std::optional<Properties> copyProperties(const QString& path, QMutex* rawDecoderLock)
{
    initialize();
    // The libraries below open the path themselves: only a regular file gets that far.
    if (!FileTree::isReadableRegularFile(path))
        return std::nullopt;
    const bool raw = isRawExtension(path);
    // LibRaw below takes a CR3 by its content; one whose boxes do not fit together is broken.
    if (raw && Cr3Structure::check(path).verdict == Cr3Structure::Verdict::Broken)
        return std::nullopt;
    std::optional<Collected> c = readWithExiv2(path);
    if (!c && QFileInfo(path).suffix().compare(QLatin1String("cr3"), Qt::CaseInsensitive) == 0)
        c = readCr3Boxes(path);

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
