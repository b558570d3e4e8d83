/*
 * Moves the selected item's picture from whatever is in memory to the best available, running
 * decodes on thread pools and using their results back in this object. Host events lead to
 * loadCurrentImage for stages 1 and 2, and to loadHighResIfNeeded for stage 3, directly or through
 * the dwell timer. Each kind of work has its own serial: a newer request raises it, and a callback
 * holding an older one returns without effect. Stage results go into the store first and then, if
 * they are to be seen, through setDisplay. Prefetching is a separate chain that only fills the
 * store.
 */
#include "ui/image/MainImageLoader.h"

#include "files/DecodeFailures.h"
#include "files/FitPreview.h"
#include "files/HighResRender.h"
#include "files/ImageRotation.h"
#include "files/PreviewCache.h"
#include "files/RawRenderer.h"
#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/ImageDecode.h"
#include "platform/PowerMonitor.h"
#include "platform/Scheduler.h"
#include "platform/ThreadPools.h"
#include "settings/AppSettings.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

namespace {

// Queue priorities on the raw-render pool: the selected image before the neighbours.
constexpr int kSelectedPriority = 10;
// QThreadPool starts higher priorities first, so queued work at 10 passes queued work at 0. A
// prefetch that is already running is not interrupted.
constexpr int kPrefetchPriority = 0;

// Low-power state without a blocking call on the main thread: the last answer, refreshed on the
// services pool at most every two seconds (the monitor itself may wait on D-Bus).
bool lowPowerWithoutBlocking()
{
    // Shared by all callers and by the pool thread, hence atomic. Until the first refresh has
    // finished, the answer is false.
    static std::atomic<bool> answer { false };
    static std::atomic<qint64> checkedAt { -1 };
    static std::atomic<bool> refreshing { false };
    const qint64 now = Clock::shared()->monotonicMs();
    const qint64 last = checkedAt.load();
    // The age test comes first, so the exchange claims the refresh only when one is due, and one
    // caller at most starts it. With checkedAt at 5000, a call at 6999 just returns the old
    // answer; a call at 7000 starts a refresh.
    if ((last < 0 || now - last >= 2000) && !refreshing.exchange(true)) {
        checkedAt = now;
        ThreadPools::services()->start([] {
            // The answer is stored before the flag is released, so the next refresh cannot start
            // until this one has written its result.
            answer = PowerMonitor::shared().isLowPowerModeEnabled();
            refreshing = false;
        });
    }
    return answer.load();
}

} // namespace

MainImageLoader::Decoders MainImageLoader::defaultDecoders()
{
    Decoders d;
    d.loadHQ = [](const CacheRequest& cache, const QString& url) {
        return PreviewCache::loadHQ(cache.scope, cache.itemKey, url, cache.rotation);
    };
    d.containsHQ = [](const CacheRequest& cache, const QString& url) {
        return PreviewCache::containsHQ(cache.scope, cache.itemKey, url, cache.rotation);
    };
    d.fitPreview = &MainImageLoader::loadEmbeddedPreview;
    d.highRes = [](const QString& url, const std::optional<CacheRequest>& cache) {
        return HighResRender::decode(url, cache, std::nullopt, false, /*storeInBackground=*/true);
    };
    d.maxPixelSize = [] { return FitPreview::pixelSize(); };
    d.isLowPowerMode = &lowPowerWithoutBlocking;
    return d;
}

QImage MainImageLoader::loadEmbeddedPreview(const QString& url, int maxPixelSize, int rotation)
{
    // Held until the function returns, so it spans the check for known failures, the decode and
    // the recording of a new failure.
    const DecodeFailures::Turn turn(url);
    std::optional<FileStamp> stamp;
    // The check also fills in the stamp, and both failure paths below record that same stamp
    // rather than one read after the decode attempt.
    if (DecodeFailures::knownToFail(url, &stamp))
        return {};
    auto source = ImageDecode::open(url);
    if (!source) {
        DecodeFailures::remember(url, stamp);
        return {};
    }
    ImageDecode::ThumbnailOptions options;
    options.maxPixelSize = maxPixelSize;
    options.withTransform = true;
    // RAW files give their embedded preview where they have one; other files are scaled from the image.
    options.mode = RawRenderer::isRaw(url) ? ImageDecode::ThumbnailMode::FromImageIfAbsent
                                           : ImageDecode::ThumbnailMode::FromImageAlways;
    const QImage image = source->thumbnail(options);
    if (image.isNull()) {
        DecodeFailures::remember(url, stamp);
        return {};
    }
    // Comes after the thumbnail call, which has already applied the file's own transform; the
    // rotation passed in is added on top of that.
    return ImageRotation::applying(rotation, image);
}

MainImageLoader::MainImageLoader(ImageStore& store, AppSettings& settings, Decoders decoders,
                                 std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_decoders(std::move(decoders))
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
}

MainImageLoader::~MainImageLoader()
{
    // Besides voiding the serials, this sets the cancel flag of a full-quality decode, so one
    // still waiting in the queue returns without decoding.
    cancelAll();
}

// Runs work on the pool and hands its result to done, with this object as the context. The work
// lambdas passed in capture copies and never this, so they touch no member from a worker thread;
// member access belongs in done.
template <typename Work, typename Done>
void MainImageLoader::start(QThreadPool* pool, int priority, Work work, Done done)
{
    BackgroundWork::whenDone(QtConcurrent::task(std::move(work)).onThreadPool(*pool).withPriority(priority).spawn(),
                             this, std::move(done));
}

// ----- Host events -----

void MainImageLoader::appear()
{
    m_active = true;
    loadCurrentImage();
    schedulePreload();
    schedulePrefetch();
}

void MainImageLoader::disappear()
{
    m_active = false;
    cancelAll();
}

void MainImageLoader::selectionChanged()
{
    if (!m_active)
        return;
    // Cleared before anything is loaded, so a request made for the previous image does not carry
    // over to the new one.
    if (m_forceHighRes.set)
        m_forceHighRes.set(false);
    schedulePreload();
    schedulePrefetch();
    loadCurrentImage();
}

void MainImageLoader::itemCountChanged()
{
    if (m_active)
        loadCurrentImage();
}

void MainImageLoader::rotationChanged()
{
    if (m_active)
        loadCurrentImage();
}

void MainImageLoader::fitModeChanged(bool isFitMode)
{
    if (!m_active)
        return;
    if (isFitMode) {
        if (m_forceHighRes.set)
            m_forceHighRes.set(false);
        return;
    }
    // Either condition is enough. The getter is tested first because the host may not have set a
    // binding.
    if (m_settings.highResPreview() || (m_forceHighRes.get && m_forceHighRes.get()))
        loadHighResIfNeeded(false);
}

void MainImageLoader::cancelAll()
{
    // Raising the serials does not stop decodes that are running; it makes their callbacks return
    // early. The timers and the full-quality task are dropped separately below.
    ++m_previewSerial;
    ++m_prefetchSerial;
    m_dwellTask.reset();
    m_prefetchTask.reset();
    cancelHighRes();
    setIsLoadingHighRes(false);
}

// ----- Stages 1 and 2 -----

void MainImageLoader::loadCurrentImage()
{
    setIsLoadingHighRes(false);
    // Every call takes a new serial, even for the same item, so only the latest call's results can
    // reach the screen.
    const quint64 serial = ++m_previewSerial;

    const ImageItemPtr item = m_store.selectedItem();
    if (!item) {
        setDisplay(QImage(), QUuid());
        return;
    }
    const std::optional<CacheRequest> cache = cacheRequest(*item);
    // Remembered now and compared on delivery: a result turned by the old rotation must not be
    // stored for the new one.
    const int rotation = int(item->rotation());
    // An image in memory is shown at once. Work goes on only if it is not marked full quality and
    // there is a cache scope in which to look for a better file.
    if (!item->highQualityImage().isNull()) {
        setDisplay(item->highQualityImage(), item->id);
        m_store.touchHighQualityImage(*item);
        if (item->highResLoaded || !cache)
            return;
        // An image in memory that is only a screen-fit preview gives way to an existing
        // full-quality file. Whether there is one is asked off the main thread: the file's name
        // in the cache comes from the image's stamp, read from the image's drive.
        start(ThreadPools::rawRender(), kSelectedPriority,
              [containsHQ = m_decoders.containsHQ, loadHQ = m_decoders.loadHQ, cache = *cache, url = item->url] {
                  return containsHQ(cache, url) ? loadHQ(cache, url) : QImage();
              },
              [this, item, rotation, serial](QImage image) {
                  // A null image here means there was no file or it could not be loaded; the image
                  // already on screen then stays.
                  if (serial != m_previewSerial || image.isNull() || !isStillSelected(item->id)
                      || item->rotation() != rotation)
                      return;
                  if (item->highResLoaded)
                      return showHeldFullImage(item); // a full-quality decode ended first
                  m_store.setHighQualityImage(image, item, true);
                  setDisplay(image, item->id);
              });
        return;
    }
    // If neither branch applies, the display is left alone, so the previous item's image stays up,
    // under its own id, until a result arrives.
    if (!item->thumbnail().isNull())
        setDisplay(item->thumbnail(), item->id);
    else if (item->thumbnailUnavailable() || m_failedItemID == item->id)
        showFailed(item->id); // known to yield nothing: never another image under its name

    // Read here and passed along by value, because this decoder belongs to the main thread while
    // the decode runs on a worker.
    const int maxPixelSize = m_decoders.maxPixelSize();
    if (!cache) {
        loadFitPreview(item, rotation, maxPixelSize, serial);
        return;
    }
    start(ThreadPools::rawRender(), kSelectedPriority,
          [loadHQ = m_decoders.loadHQ, cache = *cache, url = item->url] { return loadHQ(cache, url); },
          [this, item, rotation, maxPixelSize, serial](QImage image) {
              if (serial != m_previewSerial)
                  return;
              // No preview file: go on to the screen-fit preview under the same serial, so a later
              // call still voids this second step. The selection and rotation checks are left to
              // that step's callback.
              if (image.isNull()) {
                  loadFitPreview(item, rotation, maxPixelSize, serial);
                  return;
              }
              if (!isStillSelected(item->id) || item->rotation() != rotation)
                  return;
              if (item->highResLoaded)
                  return showHeldFullImage(item); // a full-quality decode ended first
              m_store.setHighQualityImage(image, item, true);
              setDisplay(image, item->id);
          });
}

void MainImageLoader::loadFitPreview(const ImageItemPtr& item, int rotation, int maxPixelSize, quint64 serial)
{
    start(ThreadPools::rawRender(), kSelectedPriority,
          [fit = m_decoders.fitPreview, url = item->url, maxPixelSize, rotation] {
              return fit(url, maxPixelSize, rotation);
          },
          [this, item, rotation, serial](QImage image) {
              if (serial != m_previewSerial || !isStillSelected(item->id) || item->rotation() != rotation)
                  return;
              if (item->highResLoaded)
                  return showHeldFullImage(item); // a full-quality decode ended first
              // A failed preview does not take away a thumbnail already shown for this item. The
              // failed state is entered only if the display belongs to another item or is empty.
              if (image.isNull()) {
                  // Nothing at any stage: the view shows the broken-file look, not an older image.
                  if (displayItemID() != item->id || displayImage().isNull())
                      showFailed(item->id);
                  return;
              }
              // A success ends the remembered failure, which would otherwise make loadCurrentImage
              // show the failed state again when the item has no thumbnail.
              m_failedItemID = QUuid();
              m_store.setHighQualityImage(image, item, std::nullopt);
              setDisplay(image, item->id);
          });
}

void MainImageLoader::showHeldFullImage(const ImageItemPtr& item)
{
    // The image may be gone from memory although the item is still marked as loaded; the display
    // then stays as it is.
    if (!item->highQualityImage().isNull())
        setDisplay(item->highQualityImage(), item->id);
}

// ----- Stage 3 -----

void MainImageLoader::loadHighResIfNeeded(bool speculative)
{
    const ImageItemPtr item = m_store.selectedItem();
    if (!item)
        return;
    const std::optional<CacheRequest> cache = cacheRequest(*item);

    // Nothing to decode. A speculative call only touches the held image, while an explicit one
    // also shows it and offers a sharper image for the face crops.
    if (item->highResLoaded) {
        if (speculative) {
            m_store.touchHighQualityImage(*item);
            return;
        }
        if (!item->highQualityImage().isNull())
            setDisplay(item->highQualityImage(), item->id);
        m_store.touchHighQualityImage(*item);
        if (cache) {
            // Sharper face crops from the stored file; not kept, not cancelled.
            start(ThreadPools::utility(), 0,
                  [loadHQ = m_decoders.loadHQ, cache = *cache, url = item->url] { return loadHQ(cache, url); },
                  [this, url = item->url, cache = *cache](QImage image) {
                      // Deliberately without a serial or selection check: the signal carries the
                      // url and cache request, which tell the receiver which image it is.
                      if (!image.isNull())
                          emit sharperImageAvailable(image, url, cache);
                  });
        }
        return;
    }

    // At most one full-quality task is tracked. If a dwell decode is halfway when the user zooms
    // in, clearing its speculative mark makes the same decode show its result, so no second one is
    // started. A speculative call never downgrades an explicit one.
    if (m_highRes && m_highRes->itemID == item->id) {
        // A decode of this item runs already; an explicit request takes it over.
        if (!speculative) {
            m_highRes->speculative = false;
            setIsLoadingHighRes(true);
        }
        return;
    }

    // A task reaching this point belongs to another item, so it gives way to the new one.
    cancelHighRes();
    const quint64 serial = ++m_highResSerial;
    // Shared between the task record and the worker lambda, so the flag outlives the record when
    // cancelHighRes drops it.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_highRes = HighResTask { serial, item->id, speculative, cancelled };
    if (!speculative)
        setIsLoadingHighRes(true);
    ++m_highResDecodes;

    const int rotation = int(item->rotation());
    start(ThreadPools::rawRender(), kSelectedPriority,
          [highRes = m_decoders.highRes, url = item->url, cache, cancelled] {
              // Tested once, before decoding. A decode cancelled later runs to its end, and its
              // result is dropped by the serial check.
              if (cancelled->load())
                  return QImage();
              return highRes(url, cache);
          },
          [this, item, cache, rotation, serial](QImage image) {
              // If task 4 was cancelled and task 5 has begun, the callback of 4 finds serial 5 and
              // leaves the newer record and the loading state untouched.
              if (!m_highRes || m_highRes->serial != serial)
                  return; // cancelled
              // Read at delivery rather than captured at the start, so that a takeover in the
              // meantime counts, and before the reset that discards the record.
              const bool wasSpeculative = m_highRes->speculative;
              // Done before the checks that can return early; otherwise a failed decode would stay
              // on record and block further requests for this item.
              m_highRes.reset();
              setIsLoadingHighRes(false);
              // A rotation applied meanwhile makes the result the wrong way round.
              if (image.isNull() || !isStillSelected(item->id) || item->rotation() != rotation)
                  return;
              m_store.setHighQualityImage(image, item, true);
              if (wasSpeculative)
                  return; // waits in the library's cache
              if (cache)
                  emit sharperImageAvailable(image, item->url, *cache);
              setDisplay(image, item->id);
          });
}

void MainImageLoader::cancelHighRes()
{
    if (!m_highRes)
        return;
    m_highRes->cancelled->store(true);
    m_highRes.reset();
}

// ----- Dwell and prefetch -----

bool MainImageLoader::isPaused() const
{
    if (m_decoders.isLowPowerMode && m_decoders.isLowPowerMode())
        return true;
    // With the pause at 60 seconds, 59,999 ms after the last pressure still counts as paused and
    // 60,000 ms does not.
    if (m_store.lastMemoryPressure) {
        const qint64 ms = m_store.lastMemoryPressure->msecsTo(Clock::shared()->now());
        if (ms < qint64(memoryPressurePauseSeconds) * 1000)
            return true;
    }
    return false;
}

void MainImageLoader::schedulePreload()
{
    // The old timer goes first, so a dwell for the previous selection is given up even when a
    // check below returns without setting a new one.
    m_dwellTask.reset();
    if (!m_settings.highResPreview() || isPaused())
        return;
    const ImageItemPtr item = m_store.selectedItem();
    if (!item || item->highResLoaded)
        return;
    m_dwellTask = m_scheduler->after(dwellMs, [this, id = item->id] {
        // The selection may have moved on during the wait, and loadHighResIfNeeded works on
        // whatever is selected at that time.
        if (isStillSelected(id))
            loadHighResIfNeeded(true);
    });
}

void MainImageLoader::schedulePrefetch()
{
    m_prefetchTask.reset();
    // Raised before the pause check, so a chain already under way stops even if no new one is
    // scheduled.
    const quint64 serial = ++m_prefetchSerial;
    if (isPaused())
        return;
    // Neighbours are taken in display order, which can differ from the store's indexes. If the
    // selected index 7 is found at display position 2, the candidates are positions 3 and then 1;
    // at position 0 only the next one remains.
    const ImageStore::DisplayPairs pairs = m_store.displayPairs();
    const int selected = m_store.selectedIndex();
    int position = -1;
    for (int i = 0; i < pairs.size(); ++i)
        if (pairs[i].index == selected) {
            position = i;
            break;
        }
    // The selected item is not among those displayed, so it has no neighbours to prepare.
    if (position < 0)
        return;
    QList<ImageItemPtr> candidates;
    if (position + 1 < pairs.size())
        candidates.append(pairs[position + 1].item);
    if (position - 1 >= 0)
        candidates.append(pairs[position - 1].item);
    candidates.removeIf([](const ImageItemPtr& c) { return !c->highQualityImage().isNull(); });
    if (candidates.isEmpty())
        return;
    const int maxPixelSize = m_decoders.maxPixelSize();
    m_prefetchTask = m_scheduler->after(prefetchDelayMs, [this, candidates, maxPixelSize, serial] {
        prefetchFrom(candidates, maxPixelSize, serial);
    });
}

// Decodes one candidate at a time: the callback calls this method again with the rest of the list,
// so the second neighbour is queued only after the first has been delivered.
void MainImageLoader::prefetchFrom(QList<ImageItemPtr> candidates, int maxPixelSize, quint64 serial)
{
    // Candidates may have gained an image since the list was made, during the delay or the
    // previous decode.
    while (!candidates.isEmpty() && !candidates.first()->highQualityImage().isNull())
        candidates.removeFirst();
    if (serial != m_prefetchSerial || candidates.isEmpty())
        return;
    const ImageItemPtr item = candidates.takeFirst();
    const int rotation = int(item->rotation());
    ++m_prefetchDecodes;
    start(ThreadPools::rawRender(), kPrefetchPriority,
          [fit = m_decoders.fitPreview, url = item->url, maxPixelSize, rotation] {
              return fit(url, maxPixelSize, rotation);
          },
          [this, item, rotation, candidates, maxPixelSize, serial](QImage image) {
              if (serial != m_prefetchSerial)
                  return;
              // A screen-fit result must not replace a full-quality image that arrived meanwhile,
              // nor be stored with an outdated rotation. Whether or not it is stored, the chain
              // goes on.
              if (!image.isNull() && item->rotation() == rotation && !item->highResLoaded)
                  m_store.setHighQualityImage(image, item, std::nullopt);
              prefetchFrom(candidates, maxPixelSize, serial);
          });
}

// ----- Helpers -----

void MainImageLoader::setDisplay(const QImage& image, const QUuid& itemID)
{
    // Copies of a QImage that share their data have the same cache key, so this detects the same
    // image without comparing pixels. The case of two null images is handled by the next test.
    if (image.cacheKey() == m_displayImage.cacheKey() && itemID == m_displayItemID && !image.isNull())
        return;
    if (image.isNull() && m_displayImage.isNull() && itemID == m_displayItemID)
        return;
    m_displayImage = image;
    m_displayItemID = itemID;
    emit displayImageChanged();
}

void MainImageLoader::showFailed(const QUuid& itemID)
{
    // Worked out before the members are overwritten. A change of the failed id alone also counts,
    // since hasFailed depends on it.
    const bool changed = m_failedItemID != itemID || !m_displayImage.isNull() || m_displayItemID != itemID;
    m_failedItemID = itemID;
    m_displayImage = QImage();
    m_displayItemID = itemID;
    if (changed)
        emit displayImageChanged();
}

bool MainImageLoader::hasFailed() const
{
    const ImageItemPtr selected = m_store.selectedItem();
    // The failed id is kept when the selection moves on, so it counts only while it matches both
    // the selected item and the item the empty display stands for.
    return m_displayImage.isNull() && selected && !m_failedItemID.isNull() && selected->id == m_failedItemID
        && m_displayItemID == m_failedItemID;
}

void MainImageLoader::setIsLoadingHighRes(bool value)
{
    if (m_isLoadingHighRes == value)
        return;
    m_isLoadingHighRes = value;
    emit isLoadingHighResChanged();
}

std::optional<MainImageLoader::CacheRequest> MainImageLoader::cacheRequest(const ImageItem& item) const
{
    // Without a preview scope there is no key for stored previews; callers then skip the
    // preview-file lookups and the sharper-image signal.
    if (!m_store.previewScope)
        return std::nullopt;
    // The rotation is copied in, so a request describes the item as it was when made and does not
    // follow later turns.
    return CacheRequest { *m_store.previewScope, item.cacheKey, int(item.rotation()) };
}

bool MainImageLoader::isStillSelected(const QUuid& id) const
{
    const ImageItemPtr selected = m_store.selectedItem();
    return selected && selected->id == id;
}
