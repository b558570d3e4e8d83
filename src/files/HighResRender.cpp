/*
 * Produces one large image of a file by trying the cheapest source first: the stored copy, then
 * the embedded preview, then a full decode. A fresh picture is turned by the user rotation before
 * it is stored, so a cache hit is returned without turning. The limit functions keep requested
 * sizes at 6500 pixels or less.
 */
#include "files/HighResRender.h"

#include "files/DecodeDiagnostics.h"
#include "files/ImageRotation.h"
#include "files/LookMatch.h"
#include "files/PreviewCache.h"
#include "platform/ImageDecode.h"
#include "platform/ThreadPools.h"

#include <QThreadPool>

#include <algorithm>

namespace HighResRender {

namespace {
int halvedToFit(int native)
{
    // Halves rather than clamps: 12000 gives 6000, while 14000 gives 7000 and then 3500.
    int e = native;
    while (e > 6500)
        e /= 2;
    return e;
}
} // namespace

int nativeLongestEdge(const ImageDecode::Source& source)
{
    const QSize s = source.pixelSize();
    return std::max({ 0, s.width(), s.height() });
}

int firstTryLimit(int native) { return native <= 6500 ? 6500 : halvedToFit(native); }

int fullDecodeLimit(const QString& path, int native)
{
    if (ImageDecode::isRawPath(path) && native > 0) {
        // Half of 4097 less one is 2047, short of 2048, so sizes up to 4097 stay whole; 4098 gives
        // 2048 and 13001 gives 6499.
        if (native <= 4097)
            return native;
        if (native <= 13001)
            return native / 2 - 1;
        return 6500;
    }
    return native <= 6500 ? 6500 : halvedToFit(native);
}

QImage decode(const QString& path, const std::optional<ThumbnailLoader::CacheRequest>& cache,
              std::optional<double> quality, bool preferFullNative, bool storeInBackground)
{
    using ImageDecode::ThumbnailMode;
    if (cache) {
        QImage stored = PreviewCache::loadHQ(cache->scope, cache->itemKey, path, cache->rotation);
        if (!stored.isNull())
            return stored;
    }
    auto source = ImageDecode::open(path);
    if (!source) {
        DecodeDiagnostics::logFailure(QStringLiteral("HighResRender.createSource"), path, nullptr);
        return {};
    }
    const int native = nativeLongestEdge(*source);
    const QImage first = source->thumbnail({ firstTryLimit(native), ThumbnailMode::FromImageIfAbsent, true });
    QImage image;
    // A RAW without an embedded preview was rendered whole by the first try, at a cap no smaller
    // than the full decode's: decoding it again would give the same picture at twice the cost.
    if (!first.isNull() && (std::max(first.width(), first.height()) > 2047 || source->lastThumbnailRenderedRaw())) {
        image = first;
    } else {
        // With preferFullNative an unknown native size of 0 makes a cap of 0, which the check
        // below turns into 6500.
        int cap = preferFullNative ? std::min(native, 6500) : fullDecodeLimit(path, native);
        if (cap <= 0)
            cap = 6500;
        image = source->thumbnail({ cap, ThumbnailMode::FromImageAlways, true });
        if (image.isNull()) {
            DecodeDiagnostics::logFailure(QStringLiteral("HighResRender.fullDecode"), path, source.get());
            return {};
        }
        // A preview too small to show still serves as the tone reference; without a match the
        // decode stays as it is.
        if (!first.isNull() && ImageDecode::isRawPath(path)) {
            if (auto matched = LookMatch::match(image, first))
                image = *matched;
        }
    }
    const QImage rotated = ImageRotation::applying(cache ? cache->rotation : 0, image);
    if (cache) {
        // Everything is captured by value: on the pool this may run after decode() has returned
        // and its arguments are gone.
        auto store = [rotated, request = *cache, path, q = quality.value_or(0.4)] {
            PreviewCache::storeHQ(rotated, request.scope, request.itemKey, path, request.rotation, q);
        };
        if (storeInBackground)
            ThreadPools::utility()->start(store);
        else
            store();
    }
    return rotated;
}

} // namespace HighResRender
