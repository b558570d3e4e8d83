#pragma once
// Renders an image file to fit a pixel size, keeping such "fit" renders in the folder's cache,
// and owns the application's list of RAW extensions.
//
// Actor: fit-cache reads are serialised by one mutex; renders run on the renderer's thread
// pool, several at once. Results are QImages with a device pixel ratio of 2 (their size in
// points is half their pixel size); a null image means the render failed.
#include "files/ThumbnailLoader.h"

#include <QFuture>
#include <QImage>
#include <QSet>
#include <optional>

namespace RawRenderer {

// arw, cr2, cr3, nef, raf, dng, orf, rw2 (lower case).
const QSet<QString>& rawExtensions();
// Whether the path's lower-cased extension is a RAW extension.
bool isRaw(const QString& path);

QFuture<QImage> render(const QString& path, int maxPixelSize,
                       std::optional<ThumbnailLoader::Priority> priority = {},
                       std::optional<ThumbnailLoader::CacheRequest> cache = {}, std::optional<double> quality = {});
// The render itself, synchronous (no fit-cache read).
QImage renderNow(const QString& path, int maxPixelSize, const std::optional<ThumbnailLoader::CacheRequest>& cache,
                 std::optional<double> quality);

} // namespace RawRenderer
