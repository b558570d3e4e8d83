#pragma once
// The staged loading behind the single-image view: what image is on screen for the library's
// selected item, and the work that sharpens it.
//
// 1. At once: the large image the library holds for the item, else its grid thumbnail (else the
//    previous image stays until stage 2 delivers; a file known to yield nothing clears it). A
//    screen-fit image in memory is replaced, off the main thread, by the item's full-quality
//    preview file when there is one.
// 2. Off the main thread: the item's full-quality preview file, else a screen-fit preview.
// 3. On demand: a full-quality decode when the view leaves fit mode (high-resolution setting on,
//    or the host forcing it), or speculatively after a 0.35 s dwell; a speculative result only
//    fills the library's cache.
// Besides, 0.12 s after each selection change the screen-fit previews of the next and the
// previous displayed image are decoded into the library's cache.
//
// When stage 2 yields nothing either, nothing is shown (the view draws the broken-file look).
// Nothing here asks a drive on the main thread: the view moves at once whether or not the image's
// drive answers. Every result is checked on the main thread before it is used: a result of cancelled work, for
// an item no longer selected or whose rotation changed meanwhile, is dropped. Decoding runs on
// the raw-render pool (the selected item's work ahead of prefetches); timers go through the
// injectable Scheduler, time through Clock. Main thread only.
#include "files/ThumbnailLoader.h"

#include <QImage>
#include <QObject>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class ImageItem;
class ImageStore;
class Scheduler;
class ScheduledTask;
class QThreadPool;

class MainImageLoader : public QObject {
    Q_OBJECT
public:
    using CacheRequest = ThumbnailLoader::CacheRequest;

    // The decoders and probes the stages use; tests put in their own.
    struct Decoders {
        // The full-quality preview file of an item, already turned; null when absent. Worker thread.
        std::function<QImage(const CacheRequest& cache, const QString& url)> loadHQ;
        // Whether that file exists (a file-existence test; it reads the image's stamp). Worker thread.
        std::function<bool(const CacheRequest& cache, const QString& url)> containsHQ;
        // A screen-fit preview, turned by rotation; null when none can be made. Worker thread.
        std::function<QImage(const QString& url, int maxPixelSize, int rotation)> fitPreview;
        // The full-quality image; null on failure. Worker thread.
        std::function<QImage(const QString& url, const std::optional<CacheRequest>& cache)> highRes;
        // The long side of screen-fit previews. Main thread.
        std::function<int()> maxPixelSize;
        // Whether the computer is in a low-power state. Main thread; must not block.
        std::function<bool()> isLowPowerMode;
    };
    static Decoders defaultDecoders();

    // The host's request for a full-quality decode on the next zoom-in, even with the
    // high-resolution setting off; the loader clears it on selection changes and on fit.
    struct ForceHighRes {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    static constexpr int dwellMs = 350;
    static constexpr int prefetchDelayMs = 120;
    static constexpr int memoryPressurePauseSeconds = 60;

    MainImageLoader(ImageStore& store, AppSettings& settings, Decoders decoders = defaultDecoders(),
                    std::shared_ptr<Scheduler> scheduler = {}, QObject* parent = nullptr);
    ~MainImageLoader() override;

    void setForceHighRes(ForceHighRes binding) { m_forceHighRes = std::move(binding); }

    // The image on screen (null while none) and the id of the item it was made for.
    const QImage& displayImage() const { return m_displayImage; }
    const QUuid& displayItemID() const { return m_displayItemID; }
    // Every stage of the selected item yielded nothing: the view shows the broken-file look.
    bool hasFailed() const;
    // An explicitly requested full-quality decode of the selected item is running.
    bool isLoadingHighRes() const { return m_isLoadingHighRes; }

    // The host's events. Until appear() and after disappear() the loader ignores the others.
    void appear();
    void disappear();
    void selectionChanged();
    void itemCountChanged();
    void rotationChanged();
    void fitModeChanged(bool isFitMode);
    bool isActive() const { return m_active; }

    // The screen-fit preview of a file: the embedded preview of a RAW file where it has one,
    // else the image itself, at most maxPixelSize on its long side, upright, then turned
    // clockwise by rotation. Null when the file yields nothing. Synchronous.
    static QImage loadEmbeddedPreview(const QString& url, int maxPixelSize, int rotation);

    // Work started, for tests: how many full-quality decodes and prefetch decodes ran.
    int highResDecodeCount() const { return m_highResDecodes; }
    int prefetchDecodeCount() const { return m_prefetchDecodes; }
    // A full-quality decode is running (explicit or speculative).
    bool isHighResRunning() const { return bool(m_highRes); }
    bool isHighResSpeculative() const { return m_highRes && m_highRes->speculative; }

signals:
    void displayImageChanged();
    void isLoadingHighResChanged();
    // A full-quality image of the selected item is at hand: face crops can be made sharper.
    void sharperImageAvailable(const QImage& image, const QString& url, const ThumbnailLoader::CacheRequest& cache);

private:
    struct HighResTask {
        quint64 serial = 0;
        QUuid itemID;
        bool speculative = false;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void loadCurrentImage();
    void loadHighResIfNeeded(bool speculative);
    void schedulePreload();
    void schedulePrefetch();
    void loadFitPreview(const std::shared_ptr<ImageItem>& item, int rotation, int maxPixelSize, quint64 serial);
    // A stage-2 result came after a full-quality image of the item: that image is shown instead.
    void showHeldFullImage(const std::shared_ptr<ImageItem>& item);
    void prefetchFrom(QList<std::shared_ptr<ImageItem>> candidates, int maxPixelSize, quint64 serial);
    void cancelHighRes();
    void cancelAll();

    void setDisplay(const QImage& image, const QUuid& itemID);
    void showFailed(const QUuid& itemID);
    void setIsLoadingHighRes(bool value);
    std::optional<CacheRequest> cacheRequest(const ImageItem& item) const;
    bool isStillSelected(const QUuid& id) const;
    bool isPaused() const; // low power, or memory pressure within the last minute

    template <typename Work, typename Done>
    void start(QThreadPool* pool, int priority, Work work, Done done);

    ImageStore& m_store;
    AppSettings& m_settings;
    Decoders m_decoders;
    std::shared_ptr<Scheduler> m_scheduler;
    ForceHighRes m_forceHighRes;
    bool m_active = false;

    QImage m_displayImage;
    QUuid m_displayItemID;
    QUuid m_failedItemID; // the item whose stages all yielded nothing
    bool m_isLoadingHighRes = false;

    quint64 m_previewSerial = 0;
    quint64 m_prefetchSerial = 0;
    quint64 m_highResSerial = 0;
    std::optional<HighResTask> m_highRes;
    std::unique_ptr<ScheduledTask> m_dwellTask;
    std::unique_ptr<ScheduledTask> m_prefetchTask;

    int m_highResDecodes = 0;
    int m_prefetchDecodes = 0;
};
