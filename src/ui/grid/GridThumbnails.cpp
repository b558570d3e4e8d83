#include "ui/grid/GridThumbnails.h"

#include "files/ImageRotation.h"
#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "ui/grid/GridCell.h"

#include <algorithm>
#include <cmath>

GridThumbnails::GridThumbnails(ImageStore& store, ThumbnailLoader& loader, std::shared_ptr<Scheduler> scheduler,
                               QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_loader(loader)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
}

GridThumbnails::~GridThumbnails()
{
    abandonAll();
}

qint64 GridThumbnails::retryDelayMs(int attempt)
{
    const double seconds = std::min(0.1 * std::pow(2.0, std::max(attempt, 0)), 2.0);
    return qint64(std::lround(seconds * 1000));
}

void GridThumbnails::abandonAll()
{
    for (Request& request : m_requests)
        request.stop.request_stop();
    m_requests.clear();
    m_failed.clear();
}

void GridThumbnails::update(const QList<Want>& wanted, const QSet<QUuid>& keep)
{
    QSet<QUuid> wantedIDs;
    for (const Want& want : wanted)
        if (want.item)
            wantedIDs.insert(want.item->id);

    // Far away: let the loads go; the loader drops a decode nobody waits for.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (!keep.contains(it.key()) && !wantedIDs.contains(it.key())) {
            it->stop.request_stop();
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_failed.begin(); it != m_failed.end();) {
        if (!keep.contains(it.key()) && !wantedIDs.contains(it.key()))
            it = m_failed.erase(it);
        else
            ++it;
    }

    for (const Want& want : wanted) {
        const ImageItemPtr& item = want.item;
        if (!item)
            continue;
        if (!item->thumbnail().isNull()) {
            m_store.touchThumbnail(*item);
            if (gridcell::keepsThumbnail(item->thumbnailRequestedPixels, want.pixels))
                continue;
        }
        if (auto failed = m_failed.constFind(item->id); failed != m_failed.cend() && *failed == want.pixels)
            continue;
        auto existing = m_requests.find(item->id);
        if (existing != m_requests.end()) {
            if (existing->pixels == want.pixels)
                continue; // already on its way (or waiting to retry)
            existing->stop.request_stop();
            m_requests.erase(existing);
        }
        Request& request = m_requests[item->id];
        request.pixels = want.pixels;
        request.priority = want.priority;
        start(item, request);
    }
}

void GridThumbnails::start(const ImageItemPtr& item, Request& request)
{
    request.serial = m_nextSerial++;
    request.stop = std::stop_source();
    ++m_loadsStarted;
    std::optional<ThumbnailLoader::CacheRequest> cache;
    if (m_store.previewScope)
        cache = ThumbnailLoader::CacheRequest { *m_store.previewScope, item->cacheKey, int(item->rotation()) };
    const int rotation = int(item->rotation());
    const bool turnHere = !cache; // with a cache request the loader turns the picture
    const quint64 serial = request.serial;
    BackgroundWork::whenDone(
        m_loader.load(item->url, request.pixels, request.priority, cache, request.stop.get_token()), this,
        [this, item, serial, rotation, turnHere](ThumbnailResult result) {
            finished(item, serial, rotation, turnHere, result);
        });
}

void GridThumbnails::finished(const ImageItemPtr& item, quint64 serial, int rotation, bool turnHere,
                              const ThumbnailResult& result)
{
    auto it = m_requests.find(item->id);
    if (it == m_requests.end() || it->serial != serial)
        return; // abandoned or replaced meanwhile
    const int pixels = it->pixels;

    if (result.isImage()) {
        if (item->rotation() != rotation) {
            start(item, *it); // turned while loading: ask for the turned picture
            return;
        }
        m_requests.erase(it);
        const QImage picture = turnHere ? ImageRotation::applying(rotation, result.image) : result.image;
        item->setThumbnailUnavailable(false);
        item->setUnsupportedRawFormat(false);
        m_store.setThumbnail(picture, item, pixels);
        // The aspect hint stands in for an unknown pixel size; the item's size stays unknown.
        if ((item->pixelSize.width() <= 0 || item->pixelSize.height() <= 0) && !m_hints.contains(item->id)
            && picture.width() > 0 && picture.height() > 0) {
            // The layout works on the unturned picture, as it does with a known pixel size.
            const bool quarterTurn = (((rotation % 360) + 360) % 360) % 180 == 90;
            const double aspect = quarterTurn ? double(picture.height()) / picture.width()
                                              : double(picture.width()) / picture.height();
            m_hints.insert(item->id, aspect);
            if (std::abs(aspect - mosaic::kDefaultAspect) > 0.01)
                emit aspectRatioLearned();
        }
        emit thumbnailStored(item);
        return;
    }
    if (result.isFailed()) {
        m_requests.erase(it);
        m_failed.insert(item->id, pixels);
        // The system-version rule for unreadable RAW variants has no counterpart here: a file
        // that fails is a broken file.
        item->setThumbnailUnavailable(true);
        emit thumbnailStored(item);
        return;
    }
    // Superseded: ask again after a pause while the image is still wanted.
    if (it->attempt >= kMaxRetries) {
        m_requests.erase(it);
        return;
    }
    const int attempt = it->attempt;
    it->retry = m_scheduler->after(retryDelayMs(attempt), [this, item, serial] {
        auto again = m_requests.find(item->id);
        if (again == m_requests.end() || again->serial != serial)
            return;
        ++again->attempt;
        start(item, *again);
    });
}
