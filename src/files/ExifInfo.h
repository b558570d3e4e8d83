#pragma once
// Capture facts of an image, as the EXIF reader gives them: display texts, capture date,
// oriented pixel size, in-camera rating and camera model. A plain value record.
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <optional>

struct ExifInfo {
    QString filename;
    QString shutterSpeed;
    QString aperture;
    QString iso;
    std::optional<QDateTime> captureDate;
    QSizeF pixelSize { 0, 0 };
    qint64 cameraRating = 0;
    QString cameraModel;
    // The file's XMP did not parse: its rating is unknown, so nothing read here is kept as if it
    // were the file's whole answer.
    bool xmpUnreadable = false;
};
