/*
 * Runs a cancellable pass over a folder's images. start() takes a snapshot, run() has the pool
 * find the images that need work, scanned() publishes the counts, and loop() opens a window of
 * renders that childEnded() keeps full until endPass() closes the pass. The pass state is touched
 * on the main thread only and so has no lock; workers get copies. Cancelling marks a shared task
 * handle, which the pass checks at its next step.
 */
#include "library/HiResPreviewGenerator.h"

#include "files/FaceAnalyzer.h"
#include "files/HighResRender.h"
#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/PowerMonitor.h"
#include "platform/Scheduler.h"
#include "platform/SleepInhibitor.h"

#include "platform/ThreadPools.h"
#include <cmath>

// Held by shared pointer, so a cancelled pass can see its running renders out after m_pass has
// moved on to a newer one. refs runs parallel to items, and pending holds indices into refs.
struct HiResPreviewGenerator::Pass {
    quint64 id = 0;
    TaskHandle task;
    ImageItemList items;
    QList<ItemRef> refs;
    PreviewCache::Scope scope;
    QPointer<ImageStore> store;
    QList<int> pending;
    QSet<QString> failed; // preview base names of the images whose render failed
    QSet<QString> rendered;
    // finished counts ended jobs, failed renders included; cursor is the next position in pending
    // to launch. cursor always equals finished + running.
    int finished = 0;
    int cursor = 0;
    int running = 0;
    bool rendering = false; // reached the rendering state (flag, activity)
    bool ended = false;
    std::shared_ptr<void> activity;
    ScheduledTaskPtr wait; // the back-off wait
};

HiResPreviewGenerator::HiResPreviewGenerator(QObject* parent)
    : QObject(parent)
    , m_env(defaultEnvironment())
{
}

HiResPreviewGenerator::~HiResPreviewGenerator()
{
    if (task)
        task->cancel();
}

// An empty std::function tests false and gets its default. The interval is taken as given, and a
// null clock is resolved in now().
void HiResPreviewGenerator::setEnvironment(Environment environment)
{
    const Environment defaults = defaultEnvironment();
    const auto keep = [](auto& part, const auto& fallback) {
        if (!part)
            part = fallback;
    };
    keep(environment.isLowPowerMode, defaults.isLowPowerMode);
    keep(environment.activeProcessorCount, defaults.activeProcessorCount);
    keep(environment.needsWork, defaults.needsWork);
    keep(environment.render, defaults.render);
    keep(environment.makeFaceCrops, defaults.makeFaceCrops);
    keep(environment.markComplete, defaults.markComplete);
    keep(environment.recordFailures, defaults.recordFailures);
    keep(environment.beginActivity, defaults.beginActivity);
    m_env = std::move(environment);
}

QThreadPool* HiResPreviewGenerator::pool()
{
    return ThreadPools::hiResPreview();
}

QDateTime HiResPreviewGenerator::now() const
{
    return (m_env.clock ? m_env.clock : Clock::shared())->now();
}

bool HiResPreviewGenerator::isPassRunning() const
{
    return m_pass && !m_pass->ended;
}

void HiResPreviewGenerator::start(const ImageItemList& items, const PreviewCache::Scope& scope, ImageStore* store)
{
    // Comes before the empty check, so starting with no items still stops the previous pass.
    cancel();
    if (items.isEmpty())
        return;
    auto pass = std::make_shared<Pass>();
    pass->id = ++m_latestPassId;
    pass->items = items;
    pass->scope = scope;
    pass->store = store;
    pass->refs.reserve(items.size());
    // Plain values are copied here because workers must not read the items, which the main thread
    // may be changing.
    for (const ImageItemPtr& item : items)
        pass->refs.append({ item->cacheKey, item->url, int(item->rotation()) });
    task = pass->task;
    m_pass = pass;
    // Queued, so start() returns before the pass begins. A cancel() or another start() in between
    // is seen by run(), which then ends the pass without scanning.
    QPointer<HiResPreviewGenerator> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pass] {
            if (self)
                self->run(pass);
        },
        Qt::QueuedConnection);
}

void HiResPreviewGenerator::cancel()
{
    if (task) {
        setIsCancelling(true);
        task->cancel();
    }
    // A pass waiting out a back-off ends now instead of after the interval.
    if (m_pass && m_pass->wait && m_pass->wait->isActive()) {
        m_pass->wait.reset();
        std::shared_ptr<Pass> pass = m_pass;
        // The queued loop() finds the task cancelled and goes to endPass(), so passEnded is
        // emitted after cancel() has returned, not from within it.
        QMetaObject::invokeMethod(this, [this, pass] { loop(pass); }, Qt::QueuedConnection);
    }
    // With the handle gone, a second cancel() does not raise isCancelling again.
    task.reset();
    setIsWaitingForBackgroundTasks(false);
    setEtaSeconds(std::nullopt);
    runStartedAt.reset();
    lastCompletionAt.reset();
    emaSecondsPerCompletion.reset();
    completedThisRun = 0;
    setRemaining(0);
    setTotal(0);
}

void HiResPreviewGenerator::run(const std::shared_ptr<Pass>& pass)
{
    if (pass->task.isCancelled()) {
        pass->ended = true;
        emit passEnded(pass->id, true);
        return;
    }
    setIsCancelling(false);
    // Copied for the worker, which must not read m_env or the pass from its own thread.
    const auto needsWork = m_env.needsWork;
    const QList<ItemRef> refs = pass->refs;
    const PreviewCache::Scope scope = pass->scope;
    BackgroundWork::run(
        pool(), this,
        [needsWork, refs, scope] {
            QList<int> pending;
            for (int i = 0; i < refs.size(); ++i)
                if (needsWork(scope, refs[i]))
                    pending.append(i);
            return pending;
        },
        [this, pass](const QList<int>& pending) { scanned(pass, pending); });
}

void HiResPreviewGenerator::scanned(const std::shared_ptr<Pass>& pass, const QList<int>& pending)
{
    if (pass->task.isCancelled()) {
        pass->ended = true;
        emit passEnded(pass->id, true);
        return;
    }
    // Nothing to render: the marker is written without raising the store's flag or inhibiting
    // sleep.
    if (pending.isEmpty()) {
        m_env.markComplete(pass->scope);
        if (pass->store)
            pass->store->refreshHiResPreviewStatus(pass->items);
        pass->ended = true;
        emit passEnded(pass->id, false);
        return;
    }
    pass->pending = pending;
    // total counts all images, remaining only those that need work: with 100 images of which 30
    // lack something, they start at 100 and 30.
    setTotal(int(pass->refs.size()));
    setRemaining(int(pending.size()));
    if (pass->store) {
        pass->store->setIsGeneratingHiResPreviews(true);
        // An older cancelled pass may end after this one has raised the flag; endPass() compares
        // this id before lowering it.
        m_flagOwnerPassId = pass->id;
    }
    pass->rendering = true;
    pass->activity = m_env.beginActivity();

    const QDateTime start = now();
    runStartedAt = start;
    lastCompletionAt = start;
    emaSecondsPerCompletion.reset();
    completedThisRun = 0;
    setEtaSeconds(std::nullopt);
    pass->finished = 0;
    loop(pass);
}

bool HiResPreviewGenerator::shouldBackOff(ImageStore* store) const
{
    if (m_env.isLowPowerMode())
        return true;
    // The store may be destroyed during the pass; then only the power state can hold it back.
    if (!store)
        return false;
    return store->isIndexing() || store->isCopying() || store->isPreparingPreviews();
}

// Opens a new window of renders once the previous ones have drained, or ends the pass, or waits. A
// call for an ended pass, or while renders still run, returns at once.
void HiResPreviewGenerator::loop(const std::shared_ptr<Pass>& pass)
{
    if (pass->ended || pass->running > 0)
        return;
    if (pass->task.isCancelled() || pass->finished >= pass->pending.size()) {
        endPass(pass);
        return;
    }
    if (shouldBackOff(pass->store)) {
        setIsWaitingForBackgroundTasks(true);
        if (etaSeconds())
            setEtaSeconds(std::nullopt);
        // The pass owns the wait, so a strong reference in its callback could keep the pass alive
        // through itself.
        std::weak_ptr<Pass> weak = pass;
        QPointer<HiResPreviewGenerator> self(this);
        pass->wait = Scheduler::shared()->after(m_env.backOffIntervalMs, [self, weak] {
            std::shared_ptr<Pass> p = weak.lock();
            if (self && p)
                self->loop(p);
        });
        return;
    }
    setIsWaitingForBackgroundTasks(false);
    lastCompletionAt = now(); // the wait is not rendering time

    // Nothing is running here, so the finished jobs are exactly the first ones of pending, and the
    // window resumes right after them.
    pass->cursor = pass->finished;
    // A count of 0 still gives one render, 6 gives six and 16 gives eight.
    const int width = std::clamp(m_env.activeProcessorCount(), 1, 8);
    for (int i = 0; i < width; ++i)
        if (!addNext(pass))
            break;
    // Queued instead of called directly, so that a probe that keeps changing does not deepen the
    // stack.
    if (pass->running == 0) // a probe changed between the checks: look again
        QMetaObject::invokeMethod(this, [this, pass] { loop(pass); }, Qt::QueuedConnection);
}

// Launches one render, or returns false. The back-off is checked before each launch, so when the
// store gets busy the running renders drain and loop() then waits.
bool HiResPreviewGenerator::addNext(const std::shared_ptr<Pass>& pass)
{
    if (pass->task.isCancelled() || shouldBackOff(pass->store) || pass->cursor >= pass->pending.size())
        return false;
    const ItemRef ref = pass->refs[pass->pending[pass->cursor]];
    ++pass->cursor;
    ++pass->running;
    const auto render = m_env.render;
    const auto makeFaceCrops = m_env.makeFaceCrops;
    const PreviewCache::Scope scope = pass->scope;
    const TaskHandle handle = pass->task;
    BackgroundWork::run(
        pool(), this,
        [render, makeFaceCrops, scope, ref, handle]() -> std::pair<std::optional<QString>, bool> {
            // Still reports back, so that running and finished stay balanced; without a name the
            // image enters neither set.
            if (handle.isCancelled())
                return { std::nullopt, false };
            const QImage image = render(scope, ref);
            const auto name = PreviewCache::baseName(ref.cacheKey, ref.url, ref.rotation);
            if (image.isNull())
                return { name, false }; // counts as finished; no crops without an image
            makeFaceCrops(image, scope, ref);
            return { name, true };
        },
        [this, pass](const std::pair<std::optional<QString>, bool>& outcome) {
            if (outcome.first)
                (outcome.second ? pass->rendered : pass->failed).insert(*outcome.first);
            childEnded(pass);
        });
    return true;
}

// Each ended job launches at most one more, so running stays within the width loop() chose. With
// 10 pending and a width of 4, the last launch follows the sixth completion; then the window
// drains to zero and loop() ends the pass.
void HiResPreviewGenerator::childEnded(const std::shared_ptr<Pass>& pass)
{
    --pass->running;
    ++pass->finished;
    // A cancelled pass no longer publishes: the counters belong to whatever runs now.
    if (!pass->task.isCancelled()) {
        // Lowered first, because recordCompletion() multiplies by remaining().
        setRemaining(int(pass->pending.size()) - pass->finished);
        recordCompletion();
    }
    addNext(pass);
    if (pass->running == 0)
        loop(pass);
}

void HiResPreviewGenerator::endPass(const std::shared_ptr<Pass>& pass)
{
    if (pass->ended)
        return;
    pass->ended = true;
    pass->wait.reset();
    const bool cancelled = pass->task.isCancelled();
    // A cancelled pass may have left images untried, so it writes no marker. Failed renders do not
    // hold the marker back. The counters of a cancelled pass were already reset by cancel().
    if (!cancelled) {
        if (!pass->failed.isEmpty() || !pass->rendered.isEmpty())
            m_env.recordFailures(pass->scope, pass->failed, pass->rendered);
        m_env.markComplete(pass->scope);
        if (pass->store)
            pass->store->refreshHiResPreviewStatus(pass->items);
        setIsWaitingForBackgroundTasks(false);
        setEtaSeconds(std::nullopt);
        setRemaining(0);
        setTotal(0);
    }
    if (pass->rendering) {
        if (pass->store && m_flagOwnerPassId == pass->id) {
            pass->store->setIsGeneratingHiResPreviews(false);
            m_flagOwnerPassId = 0;
        }
        // When a newer pass exists, its own run() clears isCancelling.
        if (m_latestPassId == pass->id)
            setIsCancelling(false);
        // Released explicitly, because m_pass keeps an ended pass alive until the next start.
        pass->activity.reset();
    }
    // Comes last, since a slot may call start() at once.
    emit passEnded(pass->id, cancelled);
}

// 119 s gives 120, 149 s gives 120, 150 s gives 180, and 4 s gives 0.
int HiResPreviewGenerator::roundedEstimate(double seconds)
{
    if (seconds >= 120)
        return int(std::round(seconds / 60.0)) * 60;
    return int(std::round(seconds / 10.0)) * 10;
}

// Averages the time between completions, not the length of one render, so parallel renders are
// already accounted for. An average of 2 s followed by a 4 s gap becomes 2.2 s; with 50 remaining
// the estimate is 110 s.
void HiResPreviewGenerator::recordCompletion()
{
    ++completedThisRun;
    const QDateTime t = now();
    if (lastCompletionAt) {
        const double d = double(lastCompletionAt->msecsTo(t)) / 1000.0;
        // Completions within the same millisecond, or a clock set back, leave the average alone.
        if (d > 0)
            emaSecondsPerCompletion = emaSecondsPerCompletion ? 0.1 * d + 0.9 * *emaSecondsPerCompletion : d;
    }
    lastCompletionAt = t;
    // The first few intervals vary too much to show, hence five completions and ten seconds.
    const bool show = completedThisRun >= 5 && runStartedAt && double(runStartedAt->msecsTo(t)) / 1000.0 >= 10.0
        && emaSecondsPerCompletion && remaining() > 0;
    if (show) {
        const int estimate = roundedEstimate(*emaSecondsPerCompletion * remaining());
        if (!etaSeconds() || *etaSeconds() != estimate)
            setEtaSeconds(estimate);
    } else if (etaSeconds()) {
        setEtaSeconds(std::nullopt);
    }
}

HiResPreviewGenerator::Environment HiResPreviewGenerator::defaultEnvironment()
{
    Environment env;
    env.isLowPowerMode = [] { return PowerMonitor::shared().isLowPowerModeEnabled(); };
    env.activeProcessorCount = [] { return QThread::idealThreadCount(); };
    env.needsWork = [](const PreviewCache::Scope& scope, const ItemRef& ref) {
        // Face crops count only where a detector can make them.
        return !PreviewCache::containsHQ(scope, ref.cacheKey, ref.url, ref.rotation)
            || (FaceAnalyzer::shared().canDetect() && !FaceCropCache::contains(scope, ref.cacheKey, ref.url));
    };
    // Also called for images that lack only face crops, since the crops are made from the image it
    // returns.
    env.render = [](const PreviewCache::Scope& scope, const ItemRef& ref) {
        const ThumbnailLoader::CacheRequest cache { scope, ref.cacheKey, ref.rotation };
        return HighResRender::decode(ref.url, cache, 0.4, /*preferFullNative=*/true);
    };
    env.makeFaceCrops = [](const QImage& image, const PreviewCache::Scope& scope, const ItemRef& ref) {
        // The image may be here only for its missing preview; existing crops are not made again.
        if (!FaceCropCache::contains(scope, ref.cacheKey, ref.url))
            FaceAnalyzer::shared().analyzeAndCache(image, ref.url, scope, ref.cacheKey);
    };
    env.markComplete = [](const PreviewCache::Scope& scope) { PreviewCache::markHQComplete(scope); };
    env.recordFailures = [](const PreviewCache::Scope& scope, const QSet<QString>& failed,
                            const QSet<QString>& rendered) { PreviewCache::updateHQFailures(scope, failed, rendered); };
    env.beginActivity = []() -> std::shared_ptr<void> {
        return SleepInhibitor::begin(QStringLiteral("Generating high-resolution previews"));
    };
    return env;
}
