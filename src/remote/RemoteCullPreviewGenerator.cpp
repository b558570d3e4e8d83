/*
 * Makes the JPEG bytes of an item in four kinds and fills the disk cache ahead of the device's
 * position. Direct requests and prefetches both go through data() or the functions behind it, pass
 * the hold gate in whenReleased, and then run on a background pool with their inputs copied.
 * Previews and grid thumbnails are looked up in the cache before rendering, filmstrip thumbnails
 * are scaled from the preview, and zoom images are kept in a short list in memory. stop() ends a
 * session; late results are recognised by handle or epoch and can't disturb the next one.
 */
#include "remote/RemoteCullPreviewGenerator.h"

#include "files/DecodeLimiter.h"
#include "files/HighResRender.h"
#include "files/ImageRotation.h"
#include "platform/BackgroundWork.h"
#include "platform/ImageDecode.h"
#include "platform/ImageEncoder.h"
#include "platform/ThreadPools.h"

#include <QFile>
#include <QPointer>
#include <algorithm>

namespace {

// What a render needs of an item, copied on the main thread.
struct ItemFacts {
    QString path;
    QString key;
    int rotation = 0;
};

ItemFacts factsOf(const ImageItem& item) { return { item.url, item.cacheKey, int(item.rotation()) }; }

// Tries the cheap embedded thumbnail first and decodes the file only if that could give more
// pixels. For a limit of 2048, a 160-pixel thumbnail of a 6000-pixel photo is decoded again, while
// a 1200-pixel photo that already gave 1200 is kept. An unknown full size (0) also leads to a
// decode.
QImage renderSized(const QString& path, int maxPixelSize)
{
    const std::unique_ptr<ImageDecode::Source> source = ImageDecode::open(path);
    if (!source)
        return {};
    QImage image = source->thumbnail({ maxPixelSize, ImageDecode::ThumbnailMode::FromImageIfAbsent, true });
    const int got = image.isNull() ? 0 : std::max(image.width(), image.height());
    const QSize full = source->orientedPixelSize();
    const int fullLong = std::max(full.width(), full.height());
    // A small embedded thumbnail would send a 160-pixel image to a 2048-pixel screen.
    if (got < maxPixelSize && (fullLong == 0 || fullLong > got)) {
        QImage decoded = source->thumbnail({ maxPixelSize, ImageDecode::ThumbnailMode::FromImageAlways, true });
        // If the full decode fails, the small image is still better than none.
        if (!decoded.isNull())
            image = decoded;
    }
    return image;
}

} // namespace

RemoteCullPreviewGenerator::RemoteCullPreviewGenerator(QObject* parent) : QObject(parent) {}

RemoteCullPreviewGenerator::Renderer RemoteCullPreviewGenerator::defaultRenderer()
{
    Renderer r;
    r.sized = renderSized;
    r.zoom = [](const QString& path, const ThumbnailLoader::CacheRequest& request) {
        return HighResRender::decode(path, request);
    };
    return r;
}

// The range is half open and cut to the list: cursor 5 of 100 gives 0 to 34, cursor 95 gives 85 to
// 99, and a cursor far past the end gives nothing. The 64-bit sums keep a huge cursor from
// overflowing.
QList<int> RemoteCullPreviewGenerator::windowCandidates(int cursor, int count)
{
    const qint64 start = std::max<qint64>(0, qint64(cursor) - 10);
    const qint64 end = std::min<qint64>(qint64(cursor) + 30, count);
    QList<int> out;
    for (qint64 i = start; i < end; ++i)
        out.append(int(i));
    return out;
}

// Top index 12 with 9 visible of 100 gives 6 to 26. A negative visible count shrinks the range,
// down to nothing. Since the end never passes count, the indices are valid for the list.
QList<int> RemoteCullPreviewGenerator::gridCandidates(int topIndex, int visibleCount, int count)
{
    // 64-bit sums: the visible count comes unchecked from the device.
    const qint64 start = std::max<qint64>(0, qint64(topIndex) - 6);
    const qint64 end = std::min<qint64>(qint64(topIndex) + qint64(visibleCount) + 6, count);
    QList<int> out;
    for (qint64 i = start; i < end; ++i)
        out.append(int(i));
    return out;
}

// Needs scope to be set, which refill checks first. It tests only that the file exists, and the
// folder names and size suffixes must match those PreviewCache writes, or stored images would be
// rendered again at each refill. An item without a cache folder or base name counts as not stored.
bool RemoteCullPreviewGenerator::isStored(Kind kind, const ImageItem& item) const
{
    const std::optional<QString> dir = PreviewCache::directory(*scope);
    const std::optional<QString> base = PreviewCache::baseName(item.cacheKey, item.url, int(item.rotation()));
    if (!dir || !base)
        return false;
    const QString path = kind == Kind::grid ? *dir + QStringLiteral("/grid/") + *base + QStringLiteral("@960.jpg")
                                            : *dir + QStringLiteral("/remote/") + *base + QStringLiteral("@2048.jpg");
    return QFile::exists(path);
}

void RemoteCullPreviewGenerator::prefetch(QHash<QString, TaskHandle>& map, Kind kind, const ImageItemPtr& item)
{
    const TaskHandle handle;
    const QString key = item->cacheKey;
    // Entered before the work starts, so the very next candidate already counts it towards the
    // cap.
    map.insert(key, handle);
    QPointer<RemoteCullPreviewGenerator> self(this);
    // The callback remembers which member map it was, not a reference, because the generator may
    // be gone by then. Only the two member maps may be passed in.
    const bool grid = &map == &gridInFlight;
    data(kind, item, *scope, [self, key, handle, grid](Data) {
        if (!self)
            return;
        QHash<QString, TaskHandle>& m = grid ? self->gridInFlight : self->inFlight;
        // The handle tells this prefetch from a newer one under the same key: after stop() and a
        // new session, a late result must not remove the new entry.
        if (m.contains(key) && m.value(key) == handle)
            m.remove(key);
    });
}

// Works through the candidates in order until the cap shared by both maps is reached: three
// previews and one grid thumbnail leave no room. A finished prefetch only frees its place; the
// next candidates start at the next refill call.
void RemoteCullPreviewGenerator::refill(QHash<QString, TaskHandle>& map, Kind kind, const QList<int>& candidates)
{
    if (!scope)
        return;
    // Cancelled entries go first, otherwise they would use up the cap and block their keys.
    map.removeIf([](const auto& entry) { return entry.value().isCancelled(); });
    for (int index : candidates) {
        if (inFlightCount() >= maxInFlight)
            return;
        const ImageItemPtr& item = items.at(index);
        if (map.contains(item->cacheKey) || isStored(kind, *item))
            continue;
        prefetch(map, kind, item);
    }
}

void RemoteCullPreviewGenerator::refillWindow()
{
    if (m_held) {
        // Only the wish is noted, so many calls during a hold become one refill, made with the
        // cursor as it stands at release.
        m_refillHeld = true;
        return;
    }
    refill(inFlight, Kind::preview, windowCandidates(cursor, int(items.size())));
}

void RemoteCullPreviewGenerator::refillGridWindow()
{
    if (m_held) {
        m_gridRefillHeld = true;
        return;
    }
    refill(gridInFlight, Kind::grid, gridCandidates(gridTopIndex, gridVisibleCount, int(items.size())));
}

quint64 RemoteCullPreviewGenerator::hold()
{
    m_held = true;
    // A second hold voids the first ticket: after tickets 1 and 2, release(1) does nothing and
    // release(2) opens the gate.
    return ++m_ticket;
}

void RemoteCullPreviewGenerator::release(quint64 ticket)
{
    if (!m_held || ticket != m_ticket)
        return;
    // Opened before anything runs, or the refills below would only mark themselves as held again.
    m_held = false;
    const QList<std::function<void(bool)>> work = std::exchange(m_heldWork, {});
    // Held requests start before the refills, so images the device asked for enter the pool ahead
    // of prefetches. The list was moved out first, so it can't change under this loop.
    for (const auto& start : work)
        start(true);
    if (std::exchange(m_refillHeld, false))
        refillWindow();
    if (std::exchange(m_gridRefillHeld, false))
        refillGridWindow();
}

void RemoteCullPreviewGenerator::whenReleased(std::function<void(bool run)> start)
{
    if (m_held)
        m_heldWork.append(std::move(start));
    else
        start(true);
}

// Meant to be polled: the first ask starts a render and answers pending, and later asks find the
// result in m_madeZooms. Good bytes stay there for repeated asks until newer images push them out.
RemoteCullPreviewGenerator::ZoomReply RemoteCullPreviewGenerator::zoom(const ImageItemPtr& item,
                                                                       const PreviewCache::Scope& scope)
{
    // The rotation is part of the key: a turned image is another zoom image.
    const QString key = item->cacheKey + QLatin1Char('#') + QString::number(item->rotation());
    for (qsizetype i = 0; i < m_madeZooms.size(); ++i) {
        if (m_madeZooms[i].key != key)
            continue;
        // A failure is reported once and forgotten, so the next ask tries again.
        if (!m_madeZooms[i].data) {
            m_madeZooms.removeAt(i);
            return { ZoomState::failed, {} };
        }
        return { ZoomState::ready, *m_madeZooms[i].data };
    }
    // With the queue full nothing is noted for this item; it gets its render only when a later ask
    // finds room.
    if (m_zoomsInFlight.contains(key) || m_zoomsInFlight.size() >= maxZoomsQueued)
        return { ZoomState::pending, {} };
    // Marked before the render starts, so a repeated ask doesn't start a second one. A zoom
    // waiting behind a hold takes up a place as well.
    m_zoomsInFlight.insert(key);
    QPointer<RemoteCullPreviewGenerator> self(this);
    const quint64 epoch = m_zoomEpoch;
    zoomImageData(item, scope, [self, key, epoch](Data data) {
        // A result from before stop() is dropped whole; removing its key could otherwise clear the
        // mark of a new session's render for the same image.
        if (!self || epoch != self->m_zoomEpoch)
            return;
        self->m_zoomsInFlight.remove(key);
        self->m_madeZooms.removeIf([&](const MadeZoom& made) { return made.key == key; });
        self->m_madeZooms.append({ key, std::move(data) });
        // Failures take a place too. When a fifth result arrives, the oldest is dropped.
        while (self->m_madeZooms.size() > zoomsKept)
            self->m_madeZooms.removeFirst();
    });
    return { ZoomState::pending, {} };
}

void RemoteCullPreviewGenerator::stop()
{
    // Held work of this session never starts; its callers still hear (nothing), later.
    const QList<std::function<void(bool)>> held = std::exchange(m_heldWork, {});
    for (const auto& start : held)
        BackgroundWork::deliver(this, [start] { start(false); });
    m_held = false;
    // Makes the outstanding ticket void, so a late release from the old session can't open a hold
    // of the next.
    ++m_ticket;
    m_refillHeld = false;
    m_gridRefillHeld = false;
    ++m_zoomEpoch;
    m_zoomsInFlight.clear();
    m_madeZooms.clear();

    for (const TaskHandle& handle : std::as_const(inFlight))
        handle.cancel();
    for (const TaskHandle& handle : std::as_const(gridInFlight))
        handle.cancel();
    inFlight.clear();
    gridInFlight.clear();
    items.clear();
    // Without a scope refill does nothing until a new session sets one. Renders already started
    // carry their own copy and aren't affected.
    scope.reset();
}

RemoteCullPreviewGenerator::Data RemoteCullPreviewGenerator::jpegData(const QImage& image, double quality)
{
    QByteArray bytes = ImageEncoder::jpeg(image, quality);
    // Failed encoding becomes "nothing", so an empty body is never passed on as an image.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

void RemoteCullPreviewGenerator::storedOrRendered(Kind kind, const ImageItemPtr& item, const PreviewCache::Scope& scope,
                                                  DataCallback done)
{
    // Taken at the time of the request: a rotation made while the work is held doesn't change
    // which image this request gets.
    const ItemFacts facts = factsOf(*item);
    const bool grid = kind == Kind::grid;
    const int size = grid ? gridSize : previewSize;
    whenReleased([this, facts, scope, grid, size, done = std::move(done)](bool run) mutable {
        if (!run)
            return done(std::nullopt);
        // The render function is copied here, on the main thread, so the worker doesn't touch the
        // renderer member.
        BackgroundWork::run(
            ThreadPools::remotePreview(), this,
            [facts, scope, grid, size, sized = renderer.sized]() -> Data {
                // Checked on the worker, not earlier, so a file stored while this job was waiting
                // is used.
                const Data stored = grid ? PreviewCache::loadGridThumb(scope, facts.key, facts.path, facts.rotation)
                                         : PreviewCache::loadRemote(scope, facts.key, facts.path, facts.rotation);
                if (stored)
                    return stored;
                const QImage image = sized(facts.path, size);
                if (image.isNull())
                    return std::nullopt;
                // The user's rotation is applied before storing, so a cached file is served as it
                // is, without turning it again.
                const QImage turned = ImageRotation::applying(facts.rotation, image);
                return grid ? PreviewCache::storeGridThumb(turned, scope, facts.key, facts.path, facts.rotation)
                            : PreviewCache::storeRemote(turned, scope, facts.key, facts.path, facts.rotation);
            },
            std::move(done));
    });
}

void RemoteCullPreviewGenerator::imageData(const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done)
{
    storedOrRendered(Kind::preview, item, scope, std::move(done));
}

void RemoteCullPreviewGenerator::gridThumbData(const ImageItemPtr& item, const PreviewCache::Scope& scope,
                                               DataCallback done)
{
    storedOrRendered(Kind::grid, item, scope, std::move(done));
}

// Works in two steps: get the preview, from the cache or by rendering it, then shrink it in a
// second background job. Asking for a filmstrip thumbnail therefore also leaves the preview in the
// cache.
void RemoteCullPreviewGenerator::thumbImageData(const ImageItemPtr& item, const PreviewCache::Scope& scope,
                                                DataCallback done)
{
    QPointer<RemoteCullPreviewGenerator> self(this);
    imageData(item, scope, [self, done = std::move(done)](Data preview) mutable {
        if (!preview || !self) {
            done(std::nullopt);
            return;
        }
        BackgroundWork::run(
            ThreadPools::remotePreview(), self.data(),
            [preview = *preview]() -> Data {
                // The preview is already upright: no orientation step.
                const QImage small = ImageDecode::decodeJpeg(preview, thumbSize);
                // If shrinking or encoding fails, the larger preview is sent in place of the
                // thumbnail.
                if (small.isNull())
                    return preview;
                return jpegData(small, 0.6).value_or(preview);
            },
            std::move(done));
    });
}

void RemoteCullPreviewGenerator::zoomImageData(const ImageItemPtr& item, const PreviewCache::Scope& scope,
                                               DataCallback done)
{
    const ItemFacts facts = factsOf(*item);
    // The rotation travels in the request because the zoom renderer returns its image already
    // turned; the sized renderer leaves that step to storedOrRendered.
    const ThumbnailLoader::CacheRequest request { scope, facts.key, facts.rotation };
    whenReleased([this, facts, request, done = std::move(done)](bool run) mutable {
        if (!run)
            return done(std::nullopt);
        // Runs on a pool of its own, so slow full decodes don't hold up previews and thumbnails.
        BackgroundWork::run(
            ThreadPools::remoteZoom(), this,
            [facts, request, zoom = renderer.zoom]() -> Data {
                // Full decodes are large: they take their turn with the other decodes.
                DecodeLimiter::shared().acquireBlocking();
                const QImage image = zoom(facts.path, request);
                // Given back before the null check, so a failed decode doesn't keep its place, and
                // before encoding, which needs no decode slot.
                DecodeLimiter::shared().release();
                if (image.isNull())
                    return std::nullopt;
                return jpegData(image, 0.75);
            },
            std::move(done));
    });
}

// The single entry by kind, used by prefetch too, so prefetched and requested images take the same
// path and end up in the same cache files.
void RemoteCullPreviewGenerator::data(Kind kind, const ImageItemPtr& item, const PreviewCache::Scope& scope,
                                      DataCallback done)
{
    switch (kind) {
    case Kind::preview:
        return imageData(item, scope, std::move(done));
    case Kind::grid:
        return gridThumbData(item, scope, std::move(done));
    case Kind::thumb:
        return thumbImageData(item, scope, std::move(done));
    case Kind::zoom:
        return zoomImageData(item, scope, std::move(done));
    }
}
