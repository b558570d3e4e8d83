/*
 * Builds a record of display texts, date, size, rating and camera model from the properties that
 * the platform source reports. Both public readers share one function and differ only in the lock
 * they hand on to the property reader. A missing value leaves its field at the default.
 */
#include "files/ExifReader.h"

#include "files/RawCameraGate.h"

#include <QFileInfo>
#include <cmath>

namespace ExifReader {

QString shutterSpeedText(double t)
{
    // The negated comparison refuses NaN along with zero and negative times.
    if (!(t > 0) || !std::isfinite(t))
        return {};
    if (t < 1) {
        // For example, 0.004 gives 1/250s, and 0.3 gives 3.33, shown as 1/3s.
        const double reciprocal = std::round(1.0 / t); // halves away from zero
        // A tiny t makes the reciprocal infinite or too large for qint64, where the conversion
        // below would be undefined.
        if (!std::isfinite(reciprocal) || reciprocal >= 9.2e18)
            return {};
        return QStringLiteral("1/%1s").arg(qint64(reciprocal));
    }
    return QString::asprintf("%.1fs", t);
}

QString apertureText(double fNumber)
{
    return QString::asprintf("f/%.1f", fNumber);
}

std::optional<QDateTime> parseExifDate(const QString& text)
{
    // Fixed rules: four-digit year, two-digit fields, Gregorian calendar, C locale.
    static const QString format = QStringLiteral("yyyy:MM:dd HH:mm:ss");
    // The exact length of 19 also makes the index 10 used below valid.
    if (text.size() != format.size())
        return std::nullopt;
    const QDateTime dt = QDateTime::fromString(text, format);
    if (dt.isValid())
        return dt;
    // A reading that falls in a spring-forward gap (a camera clock left on standard time): the
    // instant it names with the offset in force the day before.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy:MM:dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid() || text[10] != QLatin1Char(' '))
        return std::nullopt;
    const QDateTime before(date.addDays(-1), time);
    if (!before.isValid())
        return std::nullopt;
    // For example, 02:30 on a day when clocks jump from 02:00 at +1 to 03:00 at +2 is read as
    // 02:30 at +1, which is 03:30 local time.
    return QDateTime(date, time, Qt::OffsetFromUTC, before.offsetFromUtc()).toLocalTime();
}

QSizeF orientedPixelSize(const ImageSource::Properties& p)
{
    if (p.pixelWidth < 1 || p.pixelHeight < 1)
        return QSizeF(0, 0);
    // Codes 5 to 8 lay the picture on its side: 6000 x 4000 with code 6 becomes 4000 x 6000.
    if (p.orientation && *p.orientation >= 5 && *p.orientation <= 8)
        return QSizeF(double(p.pixelHeight), double(p.pixelWidth));
    return QSizeF(double(p.pixelWidth), double(p.pixelHeight));
}

namespace {

Result read(const QString& path, QMutex* rawDecoderLock)
{
    Result r;
    r.filename = QFileInfo(path).fileName();
    const auto props = ImageSource::copyProperties(path, rawDecoderLock);
    if (!props)
        return r;
    r.xmpUnreadable = props->xmpUnreadable;
    std::optional<QString> dateText;
    if (props->exif) {
        const auto& exif = *props->exif;
        if (exif.exposureTime)
            r.shutterSpeed = shutterSpeedText(*exif.exposureTime);
        if (exif.fNumber)
            r.aperture = apertureText(*exif.fNumber);
        if (!exif.isoSpeedRatings.empty())
            r.iso = QStringLiteral("ISO %1").arg(exif.isoSpeedRatings.front());
        dateText = exif.dateTimeOriginal;
    }
    // The TIFF date stands in only when the original capture date is absent, not when that one
    // fails to parse.
    if (!dateText && props->tiff)
        dateText = props->tiff->dateTime;
    if (dateText)
        r.captureDate = parseExifDate(*dateText);
    if (props->tiff && props->tiff->model) {
        QString model = *props->tiff->model;
        qsizetype a = 0, b = model.size();
        while (a < b && (model[a] == QLatin1Char(' ') || model[a] == QLatin1Char('\t')))
            ++a;
        while (b > a && (model[b - 1] == QLatin1Char(' ') || model[b - 1] == QLatin1Char('\t')))
            --b;
        r.cameraModel = model.mid(a, b - a);
    }
    r.pixelSize = orientedPixelSize(*props);
    // A rating of 0 or less stays at 0, and one above 5 counts as 5.
    if (props->iptc && props->iptc->starRating && *props->iptc->starRating > 0)
        r.cameraRating = std::min<qint64>(*props->iptc->starRating, 5);
    return r;
}

} // namespace

Result readExifSync(const QString& path) { return read(path, nullptr); }

Result readExifTakingGate(const QString& path) { return read(path, &RawCameraGate::lock()); }

} // namespace ExifReader
