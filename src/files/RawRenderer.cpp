/*
 * Meets a request for a fitted render from the stored renders first, and decodes the file only
 * when that gives no image. render does the lookup on the calling thread, then hands a miss to a
 * pool thread, where renderNow decodes, rotates and stores the result. A later request with the
 * same scope, item key, path, size and rotation can then be met by the lookup.
 */
#include "files/RawRenderer.h"

#include "files/DecodeDiagnostics.h"
#include "files/ImageRotation.h"
#include "files/PreviewCache.h"
#include "platform/ImageDecode.h"

#include <QMutex>
#include "platform/ThreadPools.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

namespace RawRenderer {

namespace {

QImage inPoints(QImage image)
{
    // A 2000 x 1000 pixel image then measures 1000 x 500 points; a null image passes through, so
    // callers can still test for failure.
    if (!image.isNull())
        image.setDevicePixelRatio(2.0);
    return image;
}

QMutex& fitLock()
{
    static QMutex lock;
    return lock;
}


} // namespace

const QSet<QString>& rawExtensions() { return ImageDecode::rawExtensions(); }

bool isRaw(const QString& path) { return ImageDecode::isRawPath(path); }

QImage renderNow(const QString& path, int maxPixelSize, const std::optional<ThumbnailLoader::CacheRequest>& cache,
                 std::optional<double> quality)
{
    auto source = ImageDecode::open(path);
    if (!source) {
        DecodeDiagnostics::logFailure(QStringLiteral("RawRenderer.createSource"), path, nullptr);
        return {};
    }
    QImage image = source->thumbnail({ maxPixelSize, ImageDecode::ThumbnailMode::FromImageIfAbsent, true });
    if (image.isNull()) {
        DecodeDiagnostics::logFailure(QStringLiteral("RawRenderer.thumbnail"), path, source.get());
        return {};
    }
    // Rotation comes with the cache request: without one the image is returned unrotated and
    // nothing is stored.
    if (cache) {
        image = ImageRotation::applying(cache->rotation, image);
        PreviewCache::storeFit(image, cache->scope, cache->itemKey, path, maxPixelSize, cache->rotation,
                               quality.value_or(0.7));
    }
    return inPoints(image);
}

QFuture<QImage> render(const QString& path, int maxPixelSize, std::optional<ThumbnailLoader::Priority> priority,
                       std::optional<ThumbnailLoader::CacheRequest> cache, std::optional<double> quality)
{
    if (cache) {
        QMutexLocker lock(&fitLock());
        if (const auto fit = PreviewCache::fitPath(cache->scope, cache->itemKey, path, maxPixelSize, cache->rotation)) {
            if (auto source = PreviewCache::openStored(*fit)) {
                // renderNow stored it already upright and rotated, so no transform is asked for.
                QImage image = source->thumbnail({ maxPixelSize, ImageDecode::ThumbnailMode::FromImageAlways, false });
                if (!image.isNull())
                    return QtFuture::makeReadyFuture(inPoints(image));
            }
        }
    }
    // The task captures copies, since the caller's path may be gone before it runs.
    return (QtConcurrent::task([=] { return renderNow(path, maxPixelSize, cache, quality); })
                                 .onThreadPool(*ThreadPools::rawRender())
                                 .withPriority(ThumbnailLoader::poolPriority(priority))
                                 .spawn());
}

} // namespace RawRenderer
