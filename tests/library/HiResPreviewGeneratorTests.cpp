/*
 * Drives HiResPreviewGenerator through whole passes on an injected system, so that the tests set
 * the power state, the processor count, the pending work and the render results, and count what
 * comes back. A Harness joins an ImageStore, a FakeSystem whose lambdas become the generator's
 * environment, and a PassWatcher that records the passEnded signals. Typically a test closes the
 * gate, starts a pass, checks the counters while renders are held, then opens the gate and waits
 * for the end. Renders can overlap, so the lists they append to share a mutex and the counters are
 * atomic, while the key sets are filled before the start of the pass they are meant for.
 */
#include "library/HiResPreviewGenerator.h"
#include "library/ImageStore.h"

#include "TestSupport.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QWaitCondition>
#include <atomic>

namespace {

// A gate that renders wait at until the test opens it.
class Gate {
public:
    // Opens on destruction so that a render still held is not left waiting when a failed ASSERT
    // leaves the test early.
    ~Gate() { open(); }
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        // Wakes all waiters, since several renders can be held here at the same time.
        m_cond.wakeAll();
    }
    void close()
    {
        QMutexLocker lock(&m_mutex);
        // Holds only renders that reach pass() from now on; those already through it run to their
        // end.
        m_open = false;
    }
    void pass()
    {
        QMutexLocker lock(&m_mutex);
        // The state is checked again after every wake, because a wait can return without a signal
        // and the gate may have been closed again meanwhile. The wait releases the mutex while it
        // sleeps, so open() can take it.
        while (!m_open)
            m_cond.wait(&m_mutex);
    }

private:
    QMutex m_mutex;
    QWaitCondition m_cond;
    // Starts open, so a test that does not hold renders need not touch the gate.
    bool m_open = true;
};

// The injected system: which images need work, what renders, the probes, and counters.
struct FakeSystem {
    QSet<QString> prepared;   // keys that need no work
    QSet<QString> unreadable; // keys whose render fails
    std::atomic<bool> lowPower { false };
    std::atomic<int> processors { 2 };
    Gate gate;
    // Guards started and faceCrops, which the render and crop lambdas append to.
    QMutex mutex;
    QStringList started;   // keys in the order their renders began
    QStringList faceCrops; // keys whose crops were made
    std::atomic<int> markers { 0 };
    std::atomic<int> activitiesBegun { 0 };
    std::atomic<int> activitiesEnded { 0 };
    // Renders that have begun and not yet left the gate, so a test can wait for one to be held
    // there.
    std::atomic<int> running { 0 };
    std::atomic<int> maxRunning { 0 };

    // The lambdas capture this, so the FakeSystem must outlive every pass that uses the
    // environment. The short default interval lets a waiting pass check again many times within a
    // test.
    HiResPreviewGenerator::Environment environment(int backOffMs = 20)
    {
        HiResPreviewGenerator::Environment env;
        env.isLowPowerMode = [this] { return lowPower.load(); };
        env.activeProcessorCount = [this] { return processors.load(); };
        env.needsWork = [this](const PreviewCache::Scope&, const HiResPreviewGenerator::ItemRef& ref) {
            return !prepared.contains(ref.cacheKey);
        };
        env.render = [this](const PreviewCache::Scope&, const HiResPreviewGenerator::ItemRef& ref) {
            {
                // The key is logged before the gate, so a test can see which renders have begun
                // while they are still held. The lock ends with this block; keeping it through the
                // gate would block startedKeys() and the other renders.
                QMutexLocker lock(&mutex);
                started.append(ref.cacheKey);
            }
            const int now = ++running;
            int seen = maxRunning.load();
            // Raises the maximum without a lock. With a maximum of 1 and now at 2, the exchange
            // stores 2; if another render stored 2 first, the exchange fails, reloads seen as 2
            // and the loop ends.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            gate.pass();
            --running;
            // A null image stands for a failed render. It is returned after the gate and the
            // counters, so a failure is held and counted like any other render.
            if (unreadable.contains(ref.cacheKey))
                return QImage();
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::gray);
            return image;
        };
        env.makeFaceCrops = [this](const QImage&, const PreviewCache::Scope&, const HiResPreviewGenerator::ItemRef& ref) {
            QMutexLocker lock(&mutex);
            faceCrops.append(ref.cacheKey);
        };
        env.markComplete = [this](const PreviewCache::Scope&) { ++markers; };
        env.beginActivity = [this] {
            ++activitiesBegun;
            // The token's deleter counts the end, so activitiesEnded rises when the last copy is
            // released, however the pass ends. The int is only something to own, and the deleter
            // casts back to int because a void pointer cannot be deleted.
            return std::shared_ptr<void>(new int(0), [this](void* p) {
                ++activitiesEnded;
                delete static_cast<int*>(p);
            });
        };
        env.backOffIntervalMs = backOffMs;
        return env;
    }
    QStringList startedKeys()
    {
        // Returns a copy taken under the lock, so the caller can inspect it while renders go on
        // appending.
        QMutexLocker lock(&mutex);
        return started;
    }
};

// Numbers are padded to four digits, so 7 becomes IMG_0007.jpg and the names sort in index order,
// which the comparisons of sorted keys rely on. Two calls give the same names, so lists of
// different lengths overlap from the start.
ImageItemList makeItems(int count)
{
    ImageItemList items;
    for (int i = 0; i < count; ++i)
        items.append(ImageItem::create(QStringLiteral("/shoot/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')),
                                       QStringLiteral("/shoot")));
    return items;
}

const PreviewCache::Scope scope { QStringLiteral("0A1B-2C3D-42") };

// Keeps the id and the cancelled flag of each pass in the order they ended. The connection
// captures this, so a watcher must stay at its address for as long as the generator can emit.
struct PassWatcher {
    QList<std::pair<quint64, bool>> ended;
    explicit PassWatcher(HiResPreviewGenerator* generator)
    {
        QObject::connect(generator, &HiResPreviewGenerator::passEnded, generator,
                         [this](quint64 id, bool cancelled) { ended.append({ id, cancelled }); });
    }
    // Matches on the id alone, so a cancelled pass counts as ended too.
    bool hasEnded(quint64 id) const
    {
        return std::any_of(ended.begin(), ended.end(), [id](const auto& e) { return e.first == id; });
    }
};

// A store whose generator runs on the fake system.
struct Harness {
    ImageStore store;
    FakeSystem sys;
    // Taken from the store, and used in turn to build the watcher, so these members must stay
    // declared in this order.
    HiResPreviewGenerator* gen = store.hiResPreviewGenerator();
    PassWatcher watcher { gen };
    explicit Harness(int processors = 2, int backOffMs = 20)
    {
        sys.processors = processors;
        gen->setEnvironment(sys.environment(backOffMs));
    }
    // Asks for the latest id on each poll. Call it after start(), or it would look for whichever
    // pass was the latest before.
    bool latestEnded() { return vtest::waitUntil([&] { return watcher.hasEnded(gen->latestPassId()); }); }
};

} // namespace

TEST(HiResPreviewGenerator, PendingListCountsOnlyImagesThatNeedWork)
{
    Harness h;
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    const ImageItemList items = makeItems(10);
    // Images 0 to 5 become prepared, which leaves 6 to 9, four images, pending.
    for (int i = 0; i < 10; ++i)
        if (i % 10 < 6)
            sys.prepared.insert(items[i]->cacheKey);
    // Closed before the start, so no render can finish and lower remaining() before it is checked.
    sys.gate.close();

    gen->start(items, scope, &store);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.isGeneratingHiResPreviews(); }));
    EXPECT_EQ(gen->total(), 10);    // every image handed to the pass
    EXPECT_EQ(gen->remaining(), 4); // only the pending ones
    EXPECT_EQ(sys.activitiesBegun.load(), 1);

    sys.gate.open();
    ASSERT_TRUE(h.latestEnded());
    EXPECT_EQ(sys.startedKeys().size(), 4);
    // Each of the four renders gave an image, and each image went on to the crop step.
    EXPECT_EQ(sys.faceCrops.size(), 4);
    EXPECT_LE(sys.maxRunning.load(), 2); // at most min(processors, 8) at once
    EXPECT_EQ(sys.markers.load(), 1);
    EXPECT_FALSE(store.isGeneratingHiResPreviews());
    // The counters fall back to zero with the end of the pass, so a total above zero means a pass
    // is at work.
    EXPECT_EQ(gen->total(), 0);
    EXPECT_EQ(gen->remaining(), 0);
    EXPECT_FALSE(gen->isCancelling());
    EXPECT_EQ(sys.activitiesEnded.load(), 1);
}

// With nothing pending the pass never enters its rendering state: no activity is begun, the
// store's flag does not flip and the total is not announced, yet the folder is still marked
// complete.
TEST(HiResPreviewGenerator, PreparedFolderOnlyWritesTheMarker)
{
    Harness h;
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    const ImageItemList items = makeItems(5);
    for (const auto& item : items)
        sys.prepared.insert(item->cacheKey);
    int totalChanges = 0, flagChanges = 0;
    QObject::connect(gen, &HiResPreviewGenerator::totalChanged, [&] { ++totalChanges; });
    QObject::connect(&store, &ImageStore::isGeneratingHiResPreviewsChanged, [&] { ++flagChanges; });
    const int before = totalChanges;
    gen->start(items, scope, &store);
    // Taken right after start(), so the later comparison catches only changes made by the pass
    // itself and not those of the reset.
    const int afterStart = totalChanges; // start() cancels first, which resets the counters
    ASSERT_TRUE(h.latestEnded());
    EXPECT_EQ(sys.markers.load(), 1);
    EXPECT_EQ(sys.activitiesBegun.load(), 0);
    EXPECT_EQ(flagChanges, 0);
    EXPECT_EQ(totalChanges, afterStart);
    EXPECT_GE(afterStart, before);
    EXPECT_TRUE(sys.startedKeys().isEmpty());
}

// An empty list still cancels the running pass but begins none in its place. The closed gate keeps
// the old pass alive long enough to see the state in between.
TEST(HiResPreviewGenerator, StartWithNoItemsOnlyCancels)
{
    Harness h;
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    sys.gate.close();
    gen->start(makeItems(3), scope, &store);
    ASSERT_TRUE(vtest::waitUntil([&] { return store.isGeneratingHiResPreviews(); }));
    const quint64 id = gen->latestPassId();
    gen->start({}, scope, &store);
    EXPECT_EQ(gen->latestPassId(), id); // no new pass
    // The task is let go at once although its render is still held; isCancelling() covers the time
    // until that render returns.
    EXPECT_FALSE(gen->task.has_value());
    EXPECT_TRUE(gen->isCancelling());
    sys.gate.open();
    // The pass can end only after the held render has returned, so the gate has to be opened
    // first.
    ASSERT_TRUE(vtest::waitUntil([&] { return !gen->isPassRunning(); }));
    EXPECT_EQ(sys.markers.load(), 0);
    EXPECT_FALSE(store.isGeneratingHiResPreviews());
    EXPECT_FALSE(gen->isCancelling());
}

TEST(HiResPreviewGenerator, BacksOffInLowPowerAndResumesWithTheNextImage)
{
    Harness h;
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    const ImageItemList items = makeItems(6);
    sys.gate.close();
    gen->start(items, scope, &store);
    // With two processors and a closed gate, exactly two renders begin and a third has no place to
    // run.
    ASSERT_TRUE(vtest::waitUntil([&] { return sys.startedKeys().size() == 2; }));

    // Low power in the middle: the two running renders finish, no new one starts.
    sys.lowPower = true;
    // Opened only after low power is on, so the pass finds it on when the finished renders make
    // room for the next ones.
    sys.gate.open();
    ASSERT_TRUE(vtest::waitUntil([&] { return gen->isWaitingForBackgroundTasks(); }));
    EXPECT_EQ(sys.startedKeys().size(), 2);
    // Six images less the two that were rendering when low power came on.
    EXPECT_EQ(gen->remaining(), 4);
    EXPECT_FALSE(gen->etaSeconds().has_value());
    // At 20 ms an interval this is about five checks, each of which must find low power still on
    // and start nothing.
    QTest::qWait(100); // several back-off intervals
    EXPECT_EQ(sys.startedKeys().size(), 2);
    EXPECT_TRUE(store.isGeneratingHiResPreviews());

    QStringList expected;
    for (const auto& item : items)
        expected.append(item->cacheKey);
    // The resumed group goes on with the first pending images not yet started. Two run at
    // once and are held at the gate, so no later image can start before both have (their
    // own order may vary).
    sys.gate.close();
    // Cleared only after the gate is closed; the other way round, the resumed renders could run
    // through before the test looked.
    sys.lowPower = false;
    ASSERT_TRUE(vtest::waitUntil([&] { return sys.startedKeys().size() == 4; }));
    // Entries 0 and 1 were rendered before the back-off, so entries 2 and 3 are the first two of
    // the resumed group.
    QStringList resumed = sys.startedKeys().mid(2, 2);
    std::sort(resumed.begin(), resumed.end());
    EXPECT_EQ(resumed, expected.mid(2, 2));
    sys.gate.open();
    ASSERT_TRUE(h.latestEnded());
    QStringList started = sys.startedKeys();
    EXPECT_EQ(started.size(), 6); // nothing rendered twice, nothing skipped
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, expected);
    EXPECT_EQ(sys.markers.load(), 1);
    EXPECT_FALSE(gen->isWaitingForBackgroundTasks());
}

// Low power stays off, so the store's flag alone must cause the wait. Each case has a fresh
// Harness, which keeps one flag's effect from reaching the next case.
TEST(HiResPreviewGenerator, BacksOffWhileTheStoreIsBusy)
{
    struct Case {
        const char* name;
        std::function<void(ImageStore&, bool)> set;
    };
    const Case cases[] = {
        { "indexing", [](ImageStore& s, bool v) { s.setIsIndexing(v); } },
        { "copying", [](ImageStore& s, bool v) { s.setIsCopying(v); } },
        { "preparing previews", [](ImageStore& s, bool v) { s.setIsPreparingPreviews(v); } },
    };
    for (const Case& c : cases) {
        Harness h;
        // Set before the start, so the pass finds the store busy before its first render and no
        // key is logged.
        c.set(h.store, true);
        h.gen->start(makeItems(3), scope, &h.store);
        ASSERT_TRUE(vtest::waitUntil([&] { return h.gen->isWaitingForBackgroundTasks(); })) << c.name;
        EXPECT_TRUE(h.sys.startedKeys().isEmpty()) << c.name;
        // Nothing restarts the pass here; it has to notice by itself, at a later check, that the
        // store is free again.
        c.set(h.store, false);
        ASSERT_TRUE(h.latestEnded()) << c.name;
        EXPECT_EQ(h.sys.startedKeys().size(), 3) << c.name;
    }
}

// With no store there is no busy flag to ask about, and low power is off, so the pass must run
// straight through and still write its marker.
TEST(HiResPreviewGenerator, PassWithoutStoreBacksOffOnlyForLowPower)
{
    // Declared before the generator and so destroyed after it, because the generator's environment
    // points into it.
    FakeSystem sys;
    HiResPreviewGenerator gen;
    gen.setEnvironment(sys.environment());
    PassWatcher watcher(&gen);
    gen.start(makeItems(2), scope, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return watcher.hasEnded(gen.latestPassId()); }));
    EXPECT_EQ(sys.startedKeys().size(), 2);
    EXPECT_EQ(sys.markers.load(), 1);
}

TEST(HiResPreviewGenerator, CancellingWhileWaitingEndsAtOnceWithoutMarker)
{
    // An interval of a minute makes the difference plain: a pass that slept through its back-off
    // would miss the two-second limit below.
    Harness h(2, 60'000);
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    PassWatcher& watcher = h.watcher;
    sys.lowPower = true;
    gen->start(makeItems(3), scope, &store);
    ASSERT_TRUE(vtest::waitUntil([&] { return gen->isWaitingForBackgroundTasks(); }));
    const quint64 id = gen->latestPassId();
    gen->cancel();
    EXPECT_TRUE(gen->isCancelling());
    EXPECT_FALSE(gen->isWaitingForBackgroundTasks());
    ASSERT_TRUE(vtest::waitUntil([&] { return watcher.hasEnded(id); }, 2000)); // not after 60 s
    EXPECT_EQ(sys.markers.load(), 0);
    EXPECT_FALSE(store.isGeneratingHiResPreviews());
    EXPECT_FALSE(gen->isCancelling());
    // The activity was begun although no render ever started, and the cancelled pass must release
    // it all the same.
    EXPECT_EQ(sys.activitiesEnded.load(), 1);
}

TEST(HiResPreviewGenerator, FailedRenderCountsAsFinishedAndTheMarkerIsWritten)
{
    Harness h;
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    const ImageItemList items = makeItems(3);
    // Only the middle image fails, which shows that the pass goes on to the image after it.
    sys.unreadable.insert(items[1]->cacheKey);
    gen->start(items, scope, &store);
    ASSERT_TRUE(h.latestEnded());
    EXPECT_EQ(sys.markers.load(), 1);
    EXPECT_EQ(sys.faceCrops.size(), 2);
    EXPECT_FALSE(sys.faceCrops.contains(items[1]->cacheKey));
}

TEST(HiResPreviewGenerator, CancelledPassLeavesTheNewPassAlone)
{
    // One processor, so the first pass has a single render held at the gate while the second one
    // starts.
    Harness h(1);
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    PassWatcher& watcher = h.watcher;
    sys.gate.close();

    gen->start(makeItems(4), scope, &store);
    ASSERT_TRUE(vtest::waitUntil([&] { return sys.running.load() == 1; }));
    const quint64 first = gen->latestPassId();

    // A second pass starts while the first one's render is still running.
    const ImageItemList second = makeItems(7);
    // Three of the seven are prepared, so the second pass counts 7 in total but has four images to
    // render.
    for (int i = 0; i < 3; ++i)
        sys.prepared.insert(second[i]->cacheKey);
    // Keys of both passes overlap (same names); keep the second pass's pending ones apart.
    gen->start(second, scope, &store);
    EXPECT_TRUE(gen->isCancelling());
    // A total of 7 can only come from the second pass, so from here on the counters are known to
    // be its own.
    ASSERT_TRUE(vtest::waitUntil([&] { return gen->total() == 7; }));
    const quint64 secondId = gen->latestPassId();
    EXPECT_NE(first, secondId);
    EXPECT_FALSE(gen->isCancelling()); // the new pass reset it when it began

    sys.gate.open(); // both passes' renders go on; either pass may end first

    ASSERT_TRUE(vtest::waitUntil([&] { return watcher.hasEnded(first); }));
    for (const auto& [id, cancelled] : watcher.ended) {
        if (id == first) {
            EXPECT_TRUE(cancelled); // the first pass ended as cancelled
        }
    }
    ASSERT_TRUE(vtest::waitUntil([&] { return watcher.hasEnded(secondId); }));
    EXPECT_EQ(sys.markers.load(), 1); // only the pass that finished
    EXPECT_FALSE(store.isGeneratingHiResPreviews());
    // Each pass holds an activity of its own, and the cancelled one must release its token too.
    EXPECT_EQ(sys.activitiesBegun.load(), 2);
    EXPECT_EQ(sys.activitiesEnded.load(), 2);
}

TEST(HiResPreviewGenerator, CancelledPassNeverClearsTheRunningPassFlagOrCounters)
{
    Harness h(1);
    ImageStore& store = h.store;
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    PassWatcher& watcher = h.watcher;

    // First pass: one render blocked in a gate of its own.
    Gate firstGate;
    // This gate holds the first pass alone. With a single shared gate the test could not let the
    // first pass end while the second is still rendering.
    firstGate.close();
    auto env = sys.environment();
    // Copied before env.render is replaced, so the wrapper calls the fake render and not itself.
    const auto normalRender = env.render;
    std::atomic<bool> firstBlocked { false };
    env.render = [&](const PreviewCache::Scope& s, const HiResPreviewGenerator::ItemRef& ref) {
        // Keys of the first pass begin with the subfolder's name. They skip the fake render, so
        // sys.running and sys.started count only the second pass.
        if (!ref.cacheKey.startsWith(QLatin1String("old/")))
            return normalRender(s, ref);
        firstBlocked = true;
        firstGate.pass();
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    };
    gen->setEnvironment(env);
    ImageItemList old;
    for (int i = 0; i < 3; ++i)
        old.append(ImageItem::create(QStringLiteral("/shoot/old/%1.jpg").arg(i), QStringLiteral("/shoot")));
    gen->start(old, scope, &store);
    // The first pass must be inside its own render before the second starts, or it might be
    // cancelled with nothing left to hold it.
    ASSERT_TRUE(vtest::waitUntil([&] { return firstBlocked.load(); }));
    const quint64 first = gen->latestPassId();

    // Second pass, held in its own render by the shared gate.
    sys.gate.close();
    gen->start(makeItems(5), scope, &store);
    ASSERT_TRUE(vtest::waitUntil([&] { return sys.running.load() == 1; })); // the new pass renders
    EXPECT_TRUE(store.isGeneratingHiResPreviews());
    EXPECT_EQ(gen->total(), 5);
    EXPECT_EQ(gen->remaining(), 5);

    // The first pass's render finishes; the first pass ends as cancelled.
    firstGate.open();
    // Only the first gate has been opened, so the second pass is still held and the checks below
    // see its state undisturbed.
    ASSERT_TRUE(vtest::waitUntil([&] { return watcher.hasEnded(first); }));
    EXPECT_TRUE(store.isGeneratingHiResPreviews()); // the new pass's flag stays
    EXPECT_EQ(gen->total(), 5);
    EXPECT_EQ(gen->remaining(), 5);
    EXPECT_FALSE(gen->isCancelling());
    EXPECT_EQ(sys.markers.load(), 0);

    // A cancel of the new pass while it renders shows "cancelling" until it ends.
    gen->cancel();
    EXPECT_TRUE(gen->isCancelling());
    // The cancel does not cut a running render short, so the pass ends only once the gate lets it
    // return.
    sys.gate.open();
    ASSERT_TRUE(vtest::waitUntil([&] { return !gen->isPassRunning(); }));
    EXPECT_FALSE(store.isGeneratingHiResPreviews());
    EXPECT_FALSE(gen->isCancelling());
    EXPECT_EQ(sys.markers.load(), 0);
}

// Small values go to the nearest ten and larger ones to the nearest minute, with halves rounded
// up: 65 gives 70, 5 gives 10, and 150 is 2.5 minutes and gives 180. For 200, 3.33 minutes become
// 3, again 180. Both rules give 120 for 115 and 119.9, so these cases do not show where the switch
// lies.
TEST(HiResPreviewGenerator, EstimateRoundsToTensOrMinutes)
{
    struct Case {
        double seconds;
        int shown;
    };
    const Case cases[] = { { 1.3 * 50, 70 }, { 11.5, 10 }, { 115, 120 }, { 2.0 * 100, 180 },
                           { 150, 180 }, { 119.9, 120 }, { 4, 0 }, { 5, 10 } };
    for (const Case& c : cases)
        EXPECT_EQ(HiResPreviewGenerator::roundedEstimate(c.seconds), c.shown) << c.seconds;
}

TEST(HiResPreviewGenerator, EstimateAppearsAfterFiveImagesAndTenSeconds)
{
    // One processor makes the renders follow each other, so the manual clock moves by exactly 3 s
    // for each image.
    Harness h(1);
    FakeSystem& sys = h.sys;
    HiResPreviewGenerator* gen = h.gen;
    auto clock = std::make_shared<ManualClock>();
    auto env = sys.environment();
    env.clock = clock;
    // Each render takes 3 s of the manual clock.
    const auto render = env.render;
    env.render = [&, render, clock](const PreviewCache::Scope& s, const HiResPreviewGenerator::ItemRef& ref) {
        clock->advanceSeconds(3);
        return render(s, ref);
    };
    gen->setEnvironment(env);
    QList<OptionalInt> etaAfterEach;
    QObject::connect(gen, &HiResPreviewGenerator::remainingChanged, gen, [&] {
        // Leaves out the signals of a reset, where the total is 0, and of the start, where nothing
        // is finished yet. The first entry therefore belongs to the first finished image.
        if (gen->total() > 0 && gen->remaining() < gen->total())
            etaAfterEach.append(gen->etaSeconds());
    });
    gen->start(makeItems(30), scope, &h.store);
    ASSERT_TRUE(h.latestEnded());
    // remainingChanged fires before the estimate of that image is recorded, so entry k holds
    // the estimate after k images. Images 1-4 never show one; image 5 is at 15 s >= 10 s.
    ASSERT_GE(etaAfterEach.size(), 8);
    for (int k = 0; k <= 4; ++k)
        EXPECT_FALSE(etaAfterEach[k].has_value()) << k;
    // After 5 images: 3 s each, 25 left: 75 s -> 80.
    EXPECT_EQ(etaAfterEach[5], OptionalInt(80));
    EXPECT_FALSE(gen->etaSeconds().has_value()); // reset at the end
}
