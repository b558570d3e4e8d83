// In-memory image caches and the response to memory pressure.
#include "library/ImageStore.h"

#include "files/FaceAnalyzer.h"
#include "platform/Clock.h"
#include "platform/ThreadPools.h"

#include <QThreadPool>

#include <algorithm>
#include <vector>

namespace {

// Keeps two in-memory caches of decoded images, thumbnails and high-quality ones, each with a
// running byte total and a budget. Storing an image replaces its record, gives the image to the
// item and then evicts the least recently used records if the total is over budget. Both caches
// take their use stamps from one shared clock. Evicting a record also clears the image on its
// item, which would otherwise keep the pixels alive. The selected item is spared, except under
// critical pressure, which empties both caches.
void clearThumbnail(ImageItem& item)
{
    item.setThumbnail(QImage());
    item.thumbnailRequestedPixels = 0;
}

void clearHighQuality(ImageItem& item)
{
    item.setHighQualityImage(QImage());
    item.highResLoaded = false;
}

// Oldest first, sparing `spared`, until the byte sum is at or below `target`.
template<typename Clear>
void evict(ImageStore::CacheRecords& cache, qint64& bytes, qint64 target, const std::optional<QUuid>& spared, Clear clear)
{
    // Works from a sorted copy, since records leave the cache while the loop runs.
    std::vector<std::pair<QUuid, ImageStore::CacheRecord>> snapshot;
    snapshot.reserve(size_t(cache.size()));
    for (auto it = cache.cbegin(); it != cache.cend(); ++it)
        snapshot.emplace_back(it.key(), it.value());
    std::sort(snapshot.begin(), snapshot.end(),
              [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
    for (const auto& [id, record] : snapshot) {
        if (bytes <= target)
            break;
        // The spared record still counts, so the total can end above `target`.
        if (spared && id == *spared)
            continue;
        cache.remove(id);
        bytes -= record.bytes;
        if (const ImageItemPtr item = record.item.lock())
            clear(*item);
    }
}

} // namespace

qint64 ImageStore::decodedBytes(const QImage& image)
{
    return image.sizeInBytes();
}

// The old record's bytes come off before the new ones go on, so the total stays the sum of the
// records. A null image just removes the record.
void ImageStore::replaceCacheRecord(CacheRecords& cache, qint64& bytes, const ImageItemPtr& item, const QImage& image)
{
    if (const auto it = cache.constFind(item->id); it != cache.cend()) {
        bytes -= it->bytes;
        cache.erase(it);
    }
    if (image.isNull())
        return;
    const qint64 size = decodedBytes(image);
    cache.insert(item->id, CacheRecord { item, size, ++useClock });
    bytes += size;
}

// The new record has the latest stamp and so is evicted last, but an unselected image that exceeds
// the budget alone is dropped again at once.
void ImageStore::setThumbnail(const QImage& image, const ImageItemPtr& item, qint64 requestedPixels)
{
    if (!item)
        return;
    replaceCacheRecord(thumbCache, thumbBytes, item, image);
    item->thumbnailRequestedPixels = image.isNull() ? 0 : requestedPixels;
    item->setThumbnail(image);
    if (!image.isNull())
        evictThumbnails(thumbnailBudget);
}

// Without a value for highResLoaded the item's flag stays as it was.
void ImageStore::setHighQualityImage(const QImage& image, const ImageItemPtr& item, std::optional<bool> highResLoaded)
{
    if (!item)
        return;
    replaceCacheRecord(hqCache, hqBytes, item, image);
    if (highResLoaded)
        item->highResLoaded = *highResLoaded;
    item->setHighQualityImage(image);
    if (!image.isNull())
        evictHighQuality(highQualityBudget);
}

void ImageStore::touchThumbnail(const ImageItem& item)
{
    if (const auto it = thumbCache.find(item.id); it != thumbCache.end())
        it->lastUsed = ++useClock;
}

void ImageStore::touchHighQualityImage(const ImageItem& item)
{
    if (const auto it = hqCache.find(item.id); it != hqCache.end())
        it->lastUsed = ++useClock;
}

void ImageStore::evictThumbnails(qint64 limit)
{
    if (thumbBytes <= limit)
        return;
    const ImageItemPtr selected = selectedItem();
    // Stops at 85% of the limit: above 1000 bytes it evicts down to 850, which leaves room before
    // the next eviction.
    evict(thumbCache, thumbBytes, limit * 85 / 100, selected ? std::optional(selected->id) : std::nullopt, clearThumbnail);
}

void ImageStore::evictHighQuality(qint64 limit)
{
    if (hqBytes <= limit)
        return;
    const ImageItemPtr selected = selectedItem();
    evict(hqCache, hqBytes, limit, selected ? std::optional(selected->id) : std::nullopt, clearHighQuality);
}

void ImageStore::dropAllCachedImages()
{
    for (const CacheRecord& record : std::as_const(thumbCache))
        if (const ImageItemPtr item = record.item.lock())
            clearThumbnail(*item);
    thumbCache.clear();
    thumbBytes = 0;
    for (const CacheRecord& record : std::as_const(hqCache))
        if (const ImageItemPtr item = record.item.lock())
            clearHighQuality(*item);
    hqCache.clear();
    hqBytes = 0;
}

void ImageStore::handleMemoryPressure(bool critical)
{
    lastMemoryPressure = Clock::shared()->now();
    if (!critical) {
        // With 400 bytes held and a budget of 1000 the limit is 100, so eviction runs down to 85.
        evictThumbnails(std::min(thumbBytes, thumbnailBudget) / 4);
        // A limit of zero leaves at most the selected item's image.
        evictHighQuality(0);
        return;
    }
    dropAllCachedImages();
    // The face analyser's in-memory results go too, off the main thread; nothing waits.
    ThreadPools::services()->start([] { FaceAnalyzer::shared().clearMemoryCache(); });
}

void ImageStore::startMemoryPressureMonitoring()
{
    memoryPressureSource = std::make_unique<MemoryPressureMonitor>();
    // Connected before the start, so a signal sent right away is not missed.
    connect(memoryPressureSource.get(), &MemoryPressureMonitor::pressure, this, &ImageStore::handleMemoryPressure);
    memoryPressureSource->start();
}
