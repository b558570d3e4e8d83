#include "files/ThumbnailLoader.h"
#include "files/DecodeFailures.h"
#include "files/Log.h"

#include "files/ImageRotation.h"
#include "platform/BackgroundWork.h"
#include "platform/Cr3Preview.h"
#include "platform/ImageDecode.h"
#include "platform/PlanarPreview.h"
#include "platform/ThreadPools.h"

#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <vector>

struct ThumbnailLoader::Job {
    QString path;
    int maxPixelSize = 0;
    std::optional<Priority> priority;
    std::optional<CacheRequest> cache;
    std::atomic<bool> cancelled { false };
    // Whether its decode returned or was given up first; whoever sets it ends the job.
    std::atomic<bool> settled { false };
    QPromise<ThumbnailResult> promise;
    QFuture<ThumbnailResult> future;
    // Guarded by the loader's mutex: the stop callbacks of its callers, released when it ends,
    // so that no stop reaches the loader after that.
    bool ended = false;
    std::vector<std::shared_ptr<void>> stopCallbacks;
};

namespace {

std::atomic<quint64> g_nextTicket { 1 };

} // namespace

int ThumbnailLoader::poolPriority(std::optional<Priority> priority)
{
    switch (priority.value_or(Priority::Utility)) {
    case Priority::UserInitiated: return 2;
    case Priority::Utility: return 1;
    case Priority::Background: return 0;
    }
    return 1;
}

ThumbnailLoader& ThumbnailLoader::shared()
{
    // Lives for the whole run; never destroyed, so no exit-time wait on decodes. The process's
    // end waits a little for its workers with the shared pools' (ProcessEnd).
    static ThumbnailLoader* instance = [] {
        auto* made = new ThumbnailLoader(DecodeLimiter::shared());
        ThreadPools::adopt(made->m_pool);
        return made;
    }();
    return *instance;
}

ThumbnailLoader::ThumbnailLoader(DecodeLimiter& limiter, Decoder decoder, int abandonDelayMs,
                                 std::chrono::milliseconds decodeLimit)
    : m_limiter(limiter), m_decoder(std::move(decoder)), m_abandonDelayMs(abandonDelayMs), m_decodeLimit(decodeLimit)
{
    if (!m_decoder) {
        m_decoder = [](const QString& path, int maxPixelSize, const std::optional<CacheRequest>& cache,
                       const std::atomic<bool>& cancelled) { return decode(path, maxPixelSize, cache, cancelled); };
    }
    ThreadPools::configure(m_pool, "ThumbnailLoader", limiter.limit(), QThread::InheritPriority, 30000);
    m_timerThread.setObjectName(QStringLiteral("ThumbnailLoader timers"));
    m_timerThread.start();
    m_timerContext = new QObject;
    m_timerContext->moveToThread(&m_timerThread);
    const auto tick = std::clamp<qint64>(m_decodeLimit.count() / 4, 5, 1000);
    QMetaObject::invokeMethod(m_timerContext, [this, tick] {
        auto* timer = new QTimer(m_timerContext);
        QObject::connect(timer, &QTimer::timeout, m_timerContext, [this] { giveUpOverdue(); });
        timer->start(int(tick));
    }, Qt::QueuedConnection);
}

ThumbnailLoader::~ThumbnailLoader()
{
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_inFlight.isEmpty())
                break;
        }
        QThread::msleep(5);
    }
    m_pool.waitForDone();
    // The deadline timer stops on its own thread.
    QMetaObject::invokeMethod(m_timerContext, [this] { qDeleteAll(m_timerContext->findChildren<QTimer*>()); },
                              Qt::BlockingQueuedConnection);
    m_timerThread.quit();
    m_timerThread.wait();
    delete m_timerContext;
}

QString ThumbnailLoader::jobKey(const QString& path, int maxPixelSize, const std::optional<CacheRequest>& cache)
{
    return path + QStringLiteral("::") + QString::number(maxPixelSize) + QStringLiteral("::")
        + QString::number(cache ? cache->rotation : 0);
}

QFuture<ThumbnailResult> ThumbnailLoader::load(const QString& path, int maxPixelSize, std::optional<Priority> priority,
                                               std::optional<CacheRequest> cache, std::stop_token stop)
{
    if (stop.stop_requested())
        return QtFuture::makeReadyFuture(ThumbnailResult::superseded());
    const QString key = jobKey(path, maxPixelSize, cache);
    const quint64 ticket = g_nextTicket.fetch_add(1);
    bool created = false;
    auto [id, job] = join(key, ticket, path, maxPixelSize, priority, cache, &created);
    if (created)
        run(key, id, job);
    QFuture<ThumbnailResult> future = job->future;
    if (!stop.stop_possible())
        return future;
    // A caller that stops waiting leaves the job; it still receives the job's result. The
    // callback is made outside the lock: a stop requested already runs it at once.
    using Callback = std::stop_callback<std::function<void()>>;
    std::shared_ptr<void> callback =
        std::make_shared<Callback>(stop, std::function<void()>([this, key, id = id, ticket] { leave(key, id, ticket); }));
    {
        QMutexLocker lock(&m_mutex);
        if (!job->ended)
            job->stopCallbacks.push_back(std::exchange(callback, nullptr));
    }
    return future; // a callback not kept (the job has ended) goes here, outside the lock
}

void ThumbnailLoader::load(const QString& path, int maxPixelSize, std::optional<Priority> priority,
                           std::optional<CacheRequest> cache, std::stop_token stop, QObject* context,
                           std::function<void(const ThumbnailResult&)> done)
{
    BackgroundWork::whenDone(load(path, maxPixelSize, priority, std::move(cache), std::move(stop)), context,
                             [done = std::move(done)](const ThumbnailResult& result) { done(result); });
}

std::pair<quint64, std::shared_ptr<ThumbnailLoader::Job>>
ThumbnailLoader::join(const QString& key, quint64 ticket, const QString& path, int maxPixelSize,
                      std::optional<Priority> priority, const std::optional<CacheRequest>& cache, bool* created)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_inFlight.find(key);
    if (it != m_inFlight.end() && !it->job->cancelled.load()) {
        it->waiters.insert(ticket);
        *created = false;
        return { it->id, it->job };
    }
    auto job = std::make_shared<Job>();
    job->path = path;
    job->maxPixelSize = maxPixelSize;
    job->priority = priority;
    job->cache = cache; // the creator's request; later joiners share it
    job->promise.start();
    job->future = job->promise.future();
    InFlight entry;
    entry.id = m_nextId++;
    entry.job = job;
    entry.waiters.insert(ticket);
    m_inFlight.insert(key, entry); // replaces a cancelled entry
    *created = true;
    return { entry.id, job };
}

void ThumbnailLoader::run(const QString& key, quint64 id, const std::shared_ptr<Job>& job)
{
    if (job->cancelled.load()) {
        finish(key, id, job, ThumbnailResult::superseded());
        return;
    }
    m_limiter.acquire([this, key, id, job] {
        const int priority = poolPriority(job->priority);
        if (job->cancelled.load()) {
            // Its turn came after it was abandoned: give the slot back at once (from the pool,
            // so that a run of abandoned waiters never nests releases).
            m_pool.start([this, key, id, job] {
                m_limiter.release();
                finish(key, id, job, ThumbnailResult::superseded());
            }, priority);
            return;
        }
        markStarted(key, id);
        m_pool.start([this, key, id, job] {
            // A file whose last decode is still stuck is not handed to the decoder again.
            if (DecodeFailures::isStuck(job->path)) {
                job->settled = true;
                m_limiter.release();
                finish(key, id, job, ThumbnailResult::failed());
                return;
            }
            watch(key, id, job);
            ThumbnailResult result = ThumbnailResult::failed();
            try {
                result = m_decoder(job->path, job->maxPixelSize, job->cache, job->cancelled);
            } catch (...) {
                result = ThumbnailResult::failed();
            }
            unwatch(id);
            if (job->settled.exchange(true)) {
                // Given up meanwhile: the job has ended and its slot is gone; this thread
                // returns to the pool in place of the one added for it. The lock waits for
                // the give-up to have marked all it marks.
                QMutexLocker lock(&m_mutex);
                m_pool.setMaxThreadCount(m_pool.maxThreadCount() - 1);
                DecodeFailures::unmarkStuck(job->path);
                --m_stuck;
                return;
            }
            m_limiter.release();
            finish(key, id, job, std::move(result));
        }, priority);
    });
}

void ThumbnailLoader::watch(const QString& key, quint64 id, const std::shared_ptr<Job>& job)
{
    QMutexLocker lock(&m_mutex);
    m_watched.insert(id, { std::chrono::steady_clock::now() + m_decodeLimit, key, job });
}

void ThumbnailLoader::unwatch(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    m_watched.remove(id);
}

// Runs on the timer thread, a few times within each decode limit.
void ThumbnailLoader::giveUpOverdue()
{
    std::vector<std::pair<quint64, Watched>> overdue;
    {
        QMutexLocker lock(&m_mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_watched.begin(); it != m_watched.end();) {
            if (it->due <= now) {
                overdue.emplace_back(it.key(), std::move(*it));
                it = m_watched.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [id, watched] : overdue)
        giveUp(watched.key, id, watched.job);
}

void ThumbnailLoader::giveUp(const QString& key, quint64 id, const std::shared_ptr<Job>& job)
{
    {
        QMutexLocker lock(&m_mutex);
        if (job->settled.exchange(true))
            return; // the decode returned in time
        // Marked before the job ends, so that a caller who asks again at once finds the file stuck.
        ++m_stuck;
        DecodeFailures::markStuck(job->path);
        m_pool.setMaxThreadCount(m_pool.maxThreadCount() + 1);
    }
    qCWarning(lcThumbnailLoader, "[ThumbnailLoader] Gave up the decode of %s after %lld ms; it is shown as broken",
             qPrintable(job->path), qlonglong(m_decodeLimit.count()));
    m_limiter.release();
    finish(key, id, job, ThumbnailResult::failed());
}

int ThumbnailLoader::stuckCount() const { return m_stuck.load(); }

void ThumbnailLoader::markStarted(const QString& key, quint64 id)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_inFlight.find(key);
    if (it != m_inFlight.end() && it->id == id)
        it->started = true;
}

void ThumbnailLoader::finish(const QString& key, quint64 id, const std::shared_ptr<Job>& job, ThumbnailResult result)
{
    std::vector<std::shared_ptr<void>> callbacks;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_inFlight.find(key);
        if (it != m_inFlight.end() && it->id == id)
            m_inFlight.erase(it);
        job->ended = true;
        callbacks.swap(job->stopCallbacks);
    }
    // Outside the lock: releasing a callback waits for one that runs now, and it takes the lock.
    callbacks.clear();
    job->promise.addResult(std::move(result));
    job->promise.finish();
}

void ThumbnailLoader::leave(const QString& key, quint64 id, quint64 ticket)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_inFlight.find(key);
    if (it == m_inFlight.end() || it->id != id)
        return;
    it->waiters.remove(ticket);
    if (!it->waiters.isEmpty() || it->started)
        return;
    QObject* context = m_timerContext;
    const int delay = m_abandonDelayMs;
    QMetaObject::invokeMethod(context, [this, context, delay, key, id] {
        QTimer::singleShot(delay, context, [this, key, id] { cancelIfStillAbandoned(key, id); });
    }, Qt::QueuedConnection);
}

void ThumbnailLoader::cancelIfStillAbandoned(const QString& key, quint64 id)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_inFlight.find(key);
    if (it != m_inFlight.end() && it->id == id && it->waiters.isEmpty() && !it->started)
        it->job->cancelled = true; // the entry stays until the job finishes
}

int ThumbnailLoader::inFlightCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_inFlight.size());
}

QImage ThumbnailLoader::downscale(const QImage& image, int maxPixelSize)
{
    const int l = std::max(image.width(), image.height());
    if (image.isNull() || l <= 0 || maxPixelSize >= l)
        return {};
    // Reduced first, so that a format change touches only the small image.
    return ImageDecode::scaledToFit(image, maxPixelSize).convertToFormat(QImage::Format_RGBX8888);
}

namespace {

// The thumbnail from a CR3 file's preview box (ImageDecode::cr3Preview), made as decode() makes
// it from a JPEG preview: through the YCbCr planes (stored, and reduced for the caller) when
// a preview is to be stored, else decoded to RGB and turned upright. nullopt when the file has
// no such preview, the preview is not acceptable, or it does not decode: decode() then goes
// the usual way.
template <typename AcceptableFor>
std::optional<ThumbnailResult> fromCr3Preview(const QString& path, int maxPixelSize, int target,
                                              const std::optional<ThumbnailLoader::CacheRequest>& cache,
                                              const AcceptableFor& acceptableFor)
{
    // Other RAW files are not read for it (a CR3 under another name goes the usual way).
    if (!path.endsWith(QLatin1String(".cr3"), Qt::CaseInsensitive))
        return std::nullopt;
    auto preview = ImageDecode::cr3Preview(path, target);
    if (!preview)
        return std::nullopt;
    const auto acceptable = acceptableFor(preview->orientedPixelSize());
    const int orientation = preview->orientation;
    const auto upright = [orientation](QSize size) { return orientation >= 5 && orientation <= 8 ? size.transposed() : size; };
    if (cache) {
        const QSize fit = PlanarPreview::fittedSize(preview->jpeg, target);
        if (fit.isEmpty() || !acceptable(upright(fit)))
            return std::nullopt;
        auto made = PlanarPreview::make(preview->jpeg, target, orientation, cache->rotation, PreviewCache::kPreviewQuality,
                                        maxPixelSize <= 1299 ? maxPixelSize : 0);
        if (!made)
            return std::nullopt;
        PreviewCache::storeJpeg(made->jpeg, cache->scope, cache->itemKey, path, cache->rotation);
        return ThumbnailResult::fromImage(std::move(made->image));
    }
    QImage image = ImageDecode::decodeJpeg(preview->jpeg, target);
    preview.reset(); // the thread's buffer is free again
    if (image.isNull())
        return std::nullopt;
    image = ImageDecode::applyOrientation(image, orientation);
    if (!acceptable(image.size()))
        return std::nullopt;
    return ThumbnailResult::fromImage(std::move(image));
}

} // namespace

ThumbnailResult ThumbnailLoader::decode(const QString& path, int maxPixelSize, const std::optional<CacheRequest>& cache,
                                        const std::atomic<bool>& cancelled, const SourceOpener& opener)
{
    using ImageDecode::ThumbnailMode;
    // A stored 1300-pixel preview comes first: it is already rotated.
    if (cache) {
        if (const auto stored = PreviewCache::previewPath(cache->scope, cache->itemKey, path, cache->rotation)) {
            if (auto source = PreviewCache::openStored(*stored)) {
                QImage image = source->thumbnail({ std::min(maxPixelSize, 1300), ThumbnailMode::FromImageAlways, false });
                if (!image.isNull())
                    return ThumbnailResult::fromImage(std::move(image));
            }
        }
    }
    // Otherwise the file itself, unless it gave nothing as it is now. Its failures are not
    // logged here: the decode log holds the renderers' reports only.
    const DecodeFailures::Turn turn(path);
    std::optional<FileStamp> stamp;
    if (DecodeFailures::knownToFail(path, &stamp))
        return ThumbnailResult::failed();
    const auto failed = [&] {
        DecodeFailures::remember(path, stamp);
        return ThumbnailResult::failed();
    };
    // Target size and the acceptance of an embedded preview: large enough and of the image's
    // shape (`oriented`, the image's size as shown).
    const int target = cache ? (maxPixelSize >= 1301 ? maxPixelSize : 1300) : maxPixelSize;
    const auto acceptableFor = [target](QSize oriented) {
        return [target, w = oriented.width(), h = oriented.height()](QSize preview) {
            const int n = std::max(w, h);
            const int m = n >= 1 ? std::min(target, n) : target;
            bool accepted = std::max(preview.width(), preview.height()) >= int(0.8 * m);
            if (accepted && !(w == 0 && h == 0) && preview.height() != 0)
                accepted = std::abs(double(preview.width()) / preview.height() - double(w) / h) <= 0.05;
            return accepted;
        };
    };
    // A CR3 file's own preview, read straight from its box, when it serves; otherwise (and for
    // a test's opener) the file is opened as any other.
    if (!opener) {
        if (auto result = fromCr3Preview(path, maxPixelSize, target, cache, acceptableFor))
            return std::move(*result);
    }
    std::unique_ptr<ImageDecode::Source> source = opener ? opener(path) : ImageDecode::open(path);
    if (!source)
        return failed();
    const auto acceptable = acceptableFor(source->orientedPixelSize());
    // A JPEG preview (or JPEG file) to be stored goes through its YCbCr planes when it can: the
    // stored file and the caller's image from one decode, with no colour conversion between.
    // Otherwise those same bytes are decoded to RGB, and the source is asked only when it has
    // no JPEG to give or that one does not decode.
    QImage image;
    if (cache) {
        const QByteArray jpeg = source->thumbnailJpeg(target);
        const int orientation = source->orientation();
        const QSize fit = jpeg.isEmpty() ? QSize() : PlanarPreview::fittedSize(jpeg, target);
        if (!fit.isEmpty() && acceptable(orientation >= 5 && orientation <= 8 ? fit.transposed() : fit)) {
            auto made = PlanarPreview::make(jpeg, target, orientation, cache->rotation, PreviewCache::kPreviewQuality,
                                            maxPixelSize <= 1299 ? maxPixelSize : 0);
            if (made) {
                PreviewCache::storeJpeg(made->jpeg, cache->scope, cache->itemKey, path, cache->rotation);
                return ThumbnailResult::fromImage(std::move(made->image));
            }
        }
        if (!jpeg.isEmpty())
            image = ImageDecode::applyOrientation(ImageDecode::decodeJpeg(jpeg, target), orientation);
    }
    // The embedded preview when there is one.
    if (image.isNull())
        image = source->thumbnail({ target, ThumbnailMode::FromImageIfAbsent, true });
    if (image.isNull())
        return failed();
    bool accepted = acceptable(image.size());
    // A rejected preview gives way to a decode of the image itself.
    if (!accepted) {
        if (cancelled.load())
            return ThumbnailResult::superseded();
        QImage full = source->thumbnail({ target, ThumbnailMode::FromImageAlways, true });
        if (!full.isNull())
            image = std::move(full);
    }
    // Rotate, keep the preview, reduce for the caller.
    const QImage rotated = ImageRotation::applying(cache ? cache->rotation : 0, image);
    if (!cache)
        return ThumbnailResult::fromImage(rotated);
    PreviewCache::store(rotated, cache->scope, cache->itemKey, path, cache->rotation);
    if (maxPixelSize <= 1299) {
        QImage reduced = downscale(rotated, maxPixelSize);
        if (!reduced.isNull())
            return ThumbnailResult::fromImage(std::move(reduced));
    }
    return ThumbnailResult::fromImage(rotated);
}
