#pragma once
// The JPEG images served to the remote device and their prefetching. Four kinds of one item:
// the preview (long side 2048, cached in the folder cache's "remote" folder), the grid
// thumbnail (960, cached in "grid"), the filmstrip thumbnail (200, made from the preview, not
// cached) and the zoom image (full decode, not cached here). Every kind carries the user's
// rotation. Two prefetch windows, around the device's cursor and around its visible grid,
// share one cap of four renders in flight. Zoom images are made on a queue of their own: a
// request asks whether one is made and never waits for the decode.
//
// Main thread only: fields, maps and callbacks live there; renders and file reads run on
// background pools and hand their results back to the main thread.
#include "files/PreviewCache.h"
#include "files/ThumbnailLoader.h"
#include "library/ImageItem.h"
#include "platform/Task.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

class RemoteCullPreviewGenerator : public QObject {
    Q_OBJECT
public:
    enum class Kind { preview, grid, thumb, zoom };
    using Data = std::optional<QByteArray>;
    using DataCallback = std::function<void(Data)>;

    static constexpr int previewSize = 2048;
    static constexpr int gridSize = 960;
    static constexpr int thumbSize = 200;
    static constexpr int maxInFlight = 4;
    // Zoom renders queued or running at once, and zoom images kept for the requests that come
    // back for them.
    static constexpr int maxZoomsQueued = 4;
    static constexpr int zoomsKept = 4;

    explicit RemoteCullPreviewGenerator(QObject* parent = nullptr);

    ImageItemList items;
    std::optional<PreviewCache::Scope> scope;
    int cursor = 0;
    int gridTopIndex = 0;
    int gridVisibleCount = 9;
    QHash<QString, TaskHandle> inFlight;     // preview prefetches by cacheKey
    QHash<QString, TaskHandle> gridInFlight; // grid-thumbnail prefetches by cacheKey

    // Prefetches the previews around cursor (10 behind, the cursor and 29 after it, the
    // farthest behind first) and the grid thumbnails around the visible grid (6 on each side),
    // skipping stored files, until four renders are in flight.
    void refillWindow();
    void refillGridWindow();
    // Cancels every prefetch (a render already running still finishes and stores its file),
    // empties both maps and the items and clears the scope.
    void stop();

    // Holds every render, store and refill until release(ticket) with the ticket this answers:
    // a new session waits so until the previous session's cache clearing has run, and never
    // loses a file it made to it. stop() and a later hold() make older tickets void.
    quint64 hold();
    void release(quint64 ticket);
    bool isHeld() const { return m_held; }

    // The zoom image of item without waiting for it. ready: its bytes; failed: it could not be
    // made (answered once, a later ask starts again); pending: it is being made (a render is
    // started here unless one runs for it or the queue is full), ask again later.
    enum class ZoomState { ready, failed, pending };
    struct ZoomReply {
        ZoomState state = ZoomState::pending;
        QByteArray bytes;
    };
    ZoomReply zoom(const ImageItemPtr& item, const PreviewCache::Scope& scope);
    int zoomsInFlight() const { return int(m_zoomsInFlight.size()); }

    // The candidate indices of the two windows, in scheduling order.
    static QList<int> windowCandidates(int cursor, int count);
    static QList<int> gridCandidates(int topIndex, int visibleCount, int count);

    // The bytes of one kind of image of item; done runs later on the main thread (never inside
    // the call), with nothing when the image cannot be made.
    void imageData(const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done);
    void gridThumbData(const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done);
    void thumbImageData(const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done);
    void zoomImageData(const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done);
    void data(Kind kind, const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done);

    static Data jpegData(const QImage& image, double quality);

    // The renders, run on background threads; tests replace them.
    struct Renderer {
        // An upright image of the file (EXIF orientation applied), long side at most
        // maxPixelSize. An embedded thumbnail serves only when it reaches that size.
        std::function<QImage(const QString& path, int maxPixelSize)> sized;
        // The full-quality image, upright including the user rotation of the request.
        std::function<QImage(const QString& path, const ThumbnailLoader::CacheRequest& request)> zoom;
    };
    static Renderer defaultRenderer();
    Renderer renderer = defaultRenderer();

private:
    void storedOrRendered(Kind kind, const ImageItemPtr& item, const PreviewCache::Scope& scope, DataCallback done);
    // Schedules candidates until the cap, skipping those in map and those already stored.
    void refill(QHash<QString, TaskHandle>& map, Kind kind, const QList<int>& candidates);
    void prefetch(QHash<QString, TaskHandle>& map, Kind kind, const ImageItemPtr& item);
    bool isStored(Kind kind, const ImageItem& item) const;
    int inFlightCount() const { return int(inFlight.size() + gridInFlight.size()); }
    // Runs start now, or at release; a held start dropped by stop() runs cancelled later.
    void whenReleased(std::function<void(bool run)> start);

    bool m_held = false;
    quint64 m_ticket = 0;
    bool m_refillHeld = false;
    bool m_gridRefillHeld = false;
    QList<std::function<void(bool run)>> m_heldWork;

    struct MadeZoom {
        QString key;
        Data data;
    };
    QList<MadeZoom> m_madeZooms; // oldest first
    QSet<QString> m_zoomsInFlight;
    quint64 m_zoomEpoch = 0; // stop() drops the renders of the session before
};
