#pragma once
// Folders of synthetic and real images for the folder-load and rescan tests.
#include "files/MetadataCache.h"
#include "library/ImageStore.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <optional>

namespace loadtest {

// A real JPEG written by Qt, tagged with Exiv2: the model "Test Camera", the capture date
// ("yyyy:MM:dd HH:mm:ss"; none when empty), an optional EXIF rating and the pixel size.
inline QString makeJpeg(const QString& dir, const QString& relative, const QString& date = {},
                        std::optional<int> rating = std::nullopt, QSize size = QSize(64, 48))
{
    const QString path = dir + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (!image.save(path, "JPEG"))
        return {};
    auto exiv = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
    exiv->readMetadata();
    Exiv2::ExifData& exif = exiv->exifData();
    exif["Exif.Image.Model"] = std::string("Test Camera");
    if (!date.isEmpty())
        exif["Exif.Photo.DateTimeOriginal"] = date.toStdString();
    if (rating)
        exif["Exif.Image.Rating"] = uint16_t(*rating);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(size.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(size.height());
    exiv->writeMetadata();
    return path;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline bool copyFile(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Waits for the running load (and its cache writes) to end.
inline bool waitForLoad(ImageStore& store, int timeoutMs = 20000)
{
    if (!store.loadTask)
        return true;
    const TaskHandle task = *store.loadTask;
    return vtest::waitUntil([&] { return task.future().isFinished(); }, timeoutMs);
}

inline ImageItemPtr itemNamed(const ImageStore& store, const QString& key)
{
    for (const ImageItemPtr& item : store.items())
        if (item->cacheKey == key)
            return item;
    return {};
}

// The items' keys joined by ",", for readable comparisons.
inline std::string keys(const ImageItemList& items)
{
    QStringList out;
    for (const ImageItemPtr& item : items)
        out << item->cacheKey;
    return out.join(',').toStdString();
}

// Sets every cached record's camera model to a marker, so that a later load tells which images
// it read again (their model comes back from the file) from those it took from the cache.
inline void markCachedModels(const QString& folder, const QString& marker = QStringLiteral("cached"))
{
    QList<std::pair<QString, MetadataCache::Transform>> updates;
    const MetadataCache::Records records = MetadataCache::load(folder);
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        updates.append({ it.key(), [marker](CachedItemMetadata& r) { r.cameraModel = marker; } });
    MetadataCache::updateBatch(updates, folder);
}

} // namespace loadtest
