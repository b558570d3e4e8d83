#pragma once
// The grid's thumbnail requests. The grid says which images it wants, in order (the visible
// cells first, then the rows just beyond) and which it still keeps near; this asks the thumbnail
// loader for each wanted image whose present thumbnail does not fit its cell, retries a load
// whose shared decode was abandoned (0.1 s doubling to 2 s, at most 29 retries), marks a file
// that fails, and lets go of every request for an image no longer kept (scrolled far away).
// Pictures are stored on the item through the store's thumbnail cache. An image whose pixel
// size is unknown gets an aspect hint from its thumbnail (its pixel size is left alone).
// Main thread only.
#include "files/ThumbnailLoader.h"
#include "library/ImageItem.h"
#include "platform/Scheduler.h"
#include "ui/grid/MosaicLayout.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <stop_token>

class ImageStore;

class GridThumbnails : public QObject {
    Q_OBJECT
public:
    GridThumbnails(ImageStore& store, ThumbnailLoader& loader, std::shared_ptr<Scheduler> scheduler,
                   QObject* parent = nullptr);
    ~GridThumbnails() override;

    struct Want {
        ImageItemPtr item;
        int pixels = 0;
        ThumbnailLoader::Priority priority = ThumbnailLoader::Priority::UserInitiated;
    };
    // Starts the loads the wanted images need, in order; abandons every request for an image
    // not in `keep` (the wanted ones are always kept).
    void update(const QList<Want>& wanted, const QSet<QUuid>& keep);
    // Abandons everything (folder change, the grid going away).
    void abandonAll();

    const AspectHints& aspectHints() const { return m_hints; }
    void clearAspectHints() { m_hints.clear(); }
    int requestCount() const { return int(m_requests.size()); }
    bool isRequested(const QUuid& id) const { return m_requests.contains(id); }
    // Loads started in all (retries included), for tests and the benchmark.
    int loadsStarted() const { return m_loadsStarted; }

    // A picture was stored on the item.
    Q_SIGNAL void thumbnailStored(const ImageItemPtr& item);
    // A picture taught an image's aspect ratio and it is not 3:2: the layout should be redone.
    Q_SIGNAL void aspectRatioLearned();

    // The back-off before retry number attempt + 1: min(0.1 × 2^attempt, 2.0) seconds.
    static qint64 retryDelayMs(int attempt);
    static constexpr int kMaxRetries = 29;

private:
    struct Request {
        std::stop_source stop;
        int pixels = 0;
        int attempt = 0;
        quint64 serial = 0;
        ThumbnailLoader::Priority priority = ThumbnailLoader::Priority::UserInitiated;
        std::shared_ptr<ScheduledTask> retry;
    };
    void start(const ImageItemPtr& item, Request& request);
    void finished(const ImageItemPtr& item, quint64 serial, int rotation, bool turnHere, const ThumbnailResult& result);

    ImageStore& m_store;
    ThumbnailLoader& m_loader;
    std::shared_ptr<Scheduler> m_scheduler;
    QHash<QUuid, Request> m_requests;
    QHash<QUuid, int> m_failed; // image id -> pixels whose load failed (not asked again while kept)
    AspectHints m_hints;
    quint64 m_nextSerial = 1;
    int m_loadsStarted = 0;
};
