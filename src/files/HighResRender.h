#pragma once
// The high-resolution image of one file: from the folder's HEIC cache when it is there, else
// from the embedded preview when that is at least 2048 pixels, else by a full decode under a
// size cap (RAW decodes matched in tone to the embedded preview), stored back into the cache.
// Synchronous and stateless: call it off the main thread. Failures leave a decode-log report.
// With storeInBackground the image is returned before it is stored: the encode (HEIC, often
// longer than the decode) runs on the utility pool, for a viewer waiting on the picture.
#include "files/ThumbnailLoader.h"

#include <QImage>
#include <optional>

namespace HighResRender {

QImage decode(const QString& path, const std::optional<ThumbnailLoader::CacheRequest>& cache,
              std::optional<double> quality = {}, bool preferFullNative = false, bool storeInBackground = false);
// The larger of the stored pixel width and height; 0 when unknown.
int nativeLongestEdge(const ImageDecode::Source& source);
// The long side a full decode is asked for when full native size is not preferred.
int fullDecodeLimit(const QString& path, int native);
// The size of the first try: 6500, or native halved until it is 6500 or less.
int firstTryLimit(int native);

} // namespace HighResRender
