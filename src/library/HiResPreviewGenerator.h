#pragma once
// The background pass that renders the high-resolution preview (and makes the face crops)
// of every image of the open folder that lacks them, so that the folder opens at full
// quality later. One generator per image store, created with it and never replaced.
//
// Main thread only: the pass's bookkeeping runs on the main thread; the pending-list scan
// and the renders run on a low-priority pool, at most min(processors, 8) renders at once.
// The pass steps aside while the store indexes, copies or prepares previews, or while the
// computer is in a low-power state, and resumes within one back-off interval.
//
// Every pass carries an id: a pass that was cancelled never publishes counters again and
// never clears the store's flag or isCancelling that a newer pass owns.
#include "files/PreviewCache.h"
#include "library/ImageItem.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/Task.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class ImageStore;
class QThreadPool;
using OptionalInt = std::optional<int>;

class HiResPreviewGenerator : public QObject {
    Q_OBJECT
    VT_PUBLISHED(int, remaining, setRemaining, 0)
    VT_PUBLISHED(int, total, setTotal, 0)
    VT_PUBLISHED(bool, isWaitingForBackgroundTasks, setIsWaitingForBackgroundTasks, false)
    VT_PUBLISHED(bool, isCancelling, setIsCancelling, false)
    VT_PUBLISHED(OptionalInt, etaSeconds, setEtaSeconds)

public:
    // What the pass reads of one image, taken on the main thread when the pass starts.
    struct ItemRef {
        QString cacheKey;
        QString url;
        int rotation = 0;
    };

    // What the pass needs of the system. Tests replace any part; the rest keep the defaults.
    struct Environment {
        std::function<bool()> isLowPowerMode;
        std::function<int()> activeProcessorCount;
        // Whether the image lacks its high-resolution file or its face crops (worker thread).
        std::function<bool(const PreviewCache::Scope&, const ItemRef&)> needsWork;
        // The high-resolution image, from the cache or rendered and stored; null on failure
        // (worker thread).
        std::function<QImage(const PreviewCache::Scope&, const ItemRef&)> render;
        // Makes the face crops from the rendered image when they are missing (worker thread).
        std::function<void(const QImage&, const PreviewCache::Scope&, const ItemRef&)> makeFaceCrops;
        // Writes the folder's completion marker.
        std::function<void(const PreviewCache::Scope&)> markComplete;
        // Remembers, beside the marker, which images failed to render (by preview base name)
        // and forgets the older failures of every image tried; called before the marker.
        std::function<void(const PreviewCache::Scope&, const QSet<QString>& failed, const QSet<QString>& rendered)>
            recordFailures;
        // Begins the idle-sleep inhibition; it ends when the returned holder is released.
        std::function<std::shared_ptr<void>()> beginActivity;
        int backOffIntervalMs = 5000;
        std::shared_ptr<Clock> clock; // Clock::shared() when null
    };
    static Environment defaultEnvironment();

    explicit HiResPreviewGenerator(QObject* parent = nullptr);
    ~HiResPreviewGenerator() override;

    // Parts left empty keep their defaults.
    void setEnvironment(Environment environment);

    // Cancels any pass, then (with items) starts a new one on the main thread. The store is
    // held weakly; the pass runs on without it.
    void start(const ImageItemList& items, const PreviewCache::Scope& scope, ImageStore* store);
    // Cancels the pass and resets the published values at once; does not wait. Renders
    // already running finish; their files stay.
    void cancel();

    // The estimate shown for s seconds left: to the minute from 120 s, else to 10 s.
    static int roundedEstimate(double seconds);

    std::optional<TaskHandle> task;
    std::optional<QDateTime> runStartedAt;
    std::optional<QDateTime> lastCompletionAt;
    std::optional<double> emaSecondsPerCompletion;
    int completedThisRun = 0;

    // The id of the latest pass (0 before the first); each start makes a new one.
    quint64 latestPassId() const { return m_latestPassId; }
    // Whether a pass has started and not yet ended (a cancelled pass ends once its running
    // renders have finished).
    bool isPassRunning() const;

signals:
    // Emitted on the main thread when a pass ends, with its id and whether it was cancelled.
    void passEnded(quint64 passId, bool cancelled);

private:
    struct Pass;
    void run(const std::shared_ptr<Pass>& pass);
    void scanned(const std::shared_ptr<Pass>& pass, const QList<int>& pending);
    void loop(const std::shared_ptr<Pass>& pass);
    bool addNext(const std::shared_ptr<Pass>& pass);
    void childEnded(const std::shared_ptr<Pass>& pass);
    void endPass(const std::shared_ptr<Pass>& pass);
    bool shouldBackOff(ImageStore* store) const;
    void recordCompletion();
    QDateTime now() const;
    static QThreadPool* pool();

    Environment m_env;
    std::shared_ptr<Pass> m_pass;
    quint64 m_latestPassId = 0;
    quint64 m_flagOwnerPassId = 0; // the pass that set the store's isGeneratingHiResPreviews
};
