// The cull timer, its pace estimate and its per-folder files.
#include "files/FolderIdentity.h"
#include "files/MetadataCache.h"
#include "library/CullTimer.h"
#include "library/ImageStore.h"
#include "platform/FolderCheck.h"
#include "platform/PropertyList.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// An estimator that has seen 300 seconds at one image a second, last at position 1.
CullPaceEstimator steadyEstimator()
{
    // The fields are filled by hand, so they have to agree with each other: 300 window slots of 1
    // give 300 steps over 300 filled seconds, and the session counters say the same. Both limits
    // for showing an estimate, 120 seconds and 30 steps, are already passed, so the very next tick
    // can produce one.
    CullPaceEstimator e;
    e.window.fill(1);
    e.windowFilled = 300;
    e.windowSteps = 300;
    e.sessionSeconds = 300;
    e.sessionSteps = 300;
    // Without a last position the next tick would count as a first one, and stepWithRemaining
    // would dereference an empty optional.
    e.lastPosition = 1;
    return e;
}

// One second with one step forward and `remaining` images left.
void stepWithRemaining(CullPaceEstimator& e, int remaining)
{
    // The total is derived from the wanted remainder: with the last position at 1 and 600 images
    // left, the tick becomes (2, 602). At one image a second the estimate in seconds then equals
    // the remainder, so tests can write the time they expect as an image count.
    const int position = *e.lastPosition + 1;
    e.recordTick(position, position + remaining);
}

// A timer on a clock moved by hand, with two empty folders to switch between. The scheduler is
// declared before the timer because members are initialised in declaration order and the timer's
// initialiser uses it.
struct TimerFixture {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    CullTimer timer { nullptr, scheduler };
    QTemporaryDir folderA;
    QTemporaryDir folderB;
    QString a() const { return folderA.path(); }
    QString b() const { return folderB.path(); }
};

// Starts the timer on a folder and waits until its saved total was read (its file is named
// off the main thread).
void started(CullTimer& timer, const QString& folder)
{
    timer.start(folder);
    // start() returns before the saved total is known, so a test that compared elapsedSeconds()
    // straight away could miss the seconds still to be added. For a folder whose total was read
    // earlier the condition already holds.
    EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the folder's saved total"), [&] { return timer.hasReadSavedTotal(); }));
}

// The folder's identity, read for its timer file, waits while the drive is held, as on a drive
// that stopped answering; one read made on the main thread gives up after 20 s and says so.
class HeldIdentity {
public:
    // Installs a hook that is global to FolderIdentity, so only one of these objects can be in
    // effect at a time.
    explicit HeldIdentity(const QString& folder)
        : m_state(std::make_shared<State>())
    {
        // The hook keeps its own shared reference to the state, not to this object: a reading
        // thread that is still inside the wait when the object is destroyed keeps a valid mutex
        // and condition variable.
        FolderIdentity::setDriveReadForTesting([state = m_state, folder](const QString& path) {
            // Reads of other folders pass through at once, so one folder can be stuck while
            // another is opened.
            if (path != folder)
                return;
            std::unique_lock lock(state->mutex);
            // The main thread is the one that calls release(). If start() read the identity on
            // that thread, nothing could open the hold; the wait would run its full 20 s and set
            // heldTooLong, and the test fails with a message instead of hanging.
            if (!state->released.wait_for(lock, std::chrono::seconds(20), [&] { return state->open; }))
                state->heldTooLong = true;
        });
    }
    ~HeldIdentity()
    {
        // Waiting readers are let go before the hook is removed, so a test that ends early does
        // not leave a thread waiting for its timeout.
        release();
        FolderIdentity::setDriveReadForTesting({});
    }
    void release()
    {
        {
            // The flag changes under the mutex, since a reader that had just checked it and was
            // about to sleep could otherwise miss the notification.
            std::lock_guard lock(m_state->mutex);
            m_state->open = true;
        }
        m_state->released.notify_all();
    }
    bool heldTooLong() const { return m_state->heldTooLong; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        // Atomic because the test reads it without taking the mutex, while a reading thread may
        // set it.
        std::atomic<bool> heldTooLong { false };
    };
    std::shared_ptr<State> m_state;
};

// The total as it stands on disk, not in the timer. An empty result means that no state could be
// read, which differs from a saved 0. The folder's identity is needed to find the file, so this
// must not be called while that folder is held.
std::optional<double> savedTotal(const QString& folder)
{
    if (const auto state = CullTimerStore::read(folder))
        return state->totalElapsedSeconds;
    return std::nullopt;
}

} // namespace

TEST(CullPace, FormatTable)
{
    // The pairs sit on the edges of the rounding. Under half an hour the minutes round to the
    // nearest one: 89 s gives 1 and 90 s gives 2. Longer times go to the nearest five: 3'420 s is
    // 57 minutes and shows 55, 3'480 s is 58 and becomes a full hour, and 7'950 s is 132.5 and
    // becomes 135, or 2h 15m.
    const std::vector<std::pair<qint64, QString>> table {
        { -5, "Done" }, { 0, "Done" }, { 1, "<1m left" }, { 59, "<1m left" }, { 60, "~1m left" },
        { 89, "~1m left" }, { 90, "~2m left" }, { 1'769, "~29m left" }, { 1'790, "~30m left" },
        { 3'420, "~55m left" }, { 3'480, "~1h 00m left" }, { 7'950, "~2h 15m left" },
    };
    for (const auto& [seconds, text] : table)
        EXPECT_EQ(CullPaceEstimator::format(seconds), text) << seconds;
}

TEST(CullPace, NoEstimateBefore120SecondsAnd30StepsButDoneAtOnceAtTheEnd)
{
    CullPaceEstimator e;
    e.recordTick(1, 100); // the first tick records no second
    EXPECT_EQ(e.sessionSeconds, 0);
    EXPECT_FALSE(e.displayedEtaSeconds);
    int position = 1;
    // A step on each fourth second gives 29 steps by second 116, so after 119 s both limits are
    // missed by exactly one. The tick after the loop reaches both together.
    for (int s = 1; s < 120; ++s) {
        position += (s % 4 == 0) ? 1 : 0; // 29 steps in 119 s
        e.recordTick(position, 100);
    }
    EXPECT_EQ(e.sessionSeconds, 119);
    EXPECT_FALSE(e.displayedEtaSeconds);
    e.recordTick(++position, 100); // 120 s, 30 steps
    ASSERT_TRUE(e.displayedEtaSeconds);
    EXPECT_GT(*e.displayedEtaSeconds, 0);

    CullPaceEstimator fresh;
    fresh.recordTick(5, 9);
    // One second and four steps are far below both limits, yet nothing remains, so the estimate is
    // 0 at once and not empty.
    fresh.recordTick(9, 9); // remaining 0 after one second
    EXPECT_EQ(fresh.displayedEtaSeconds, 0);
    EXPECT_EQ(CullPaceEstimator::format(*fresh.displayedEtaSeconds), "Done");
}

TEST(CullPace, JumpsBackwardMovesAndStillSecondsCountAsSecondsWithoutSteps)
{
    struct Case {
        int delta;
        int steps;
    };
    // Ten images in one second is the largest move that counts as steps; 11 is taken as a jump and
    // adds none. The second itself counts in each case, so jumping about lowers the pace instead
    // of being left out of it.
    for (const Case& c : { Case { 0, 0 }, Case { -3, 0 }, Case { 1, 1 }, Case { 10, 10 }, Case { 11, 0 }, Case { 500, 0 } }) {
        CullPaceEstimator e;
        // The starting position of 600 leaves room for the move back by 3 and the jump by 500
        // within the 2000 images.
        e.recordTick(600, 2000);
        e.recordTick(600 + c.delta, 2000);
        EXPECT_EQ(e.sessionSeconds, 1) << c.delta;
        EXPECT_EQ(e.sessionSteps, c.steps) << c.delta;
        EXPECT_EQ(e.windowSteps, c.steps) << c.delta;
    }
}

TEST(CullPace, RingKeepsTheLast300Seconds)
{
    CullPaceEstimator e;
    int position = 1;
    e.recordTick(position, 10'000);
    // Two images a second for 300 seconds fill the ring exactly: 300 slots of 2 make 600 steps.
    for (int s = 0; s < 300; ++s)
        e.recordTick(position += 2, 10'000);
    EXPECT_EQ(e.windowSteps, 600);
    // The 100 still seconds overwrite the 100 oldest slots. What is left is 200 slots of 2, or 400
    // steps, while the session totals lose nothing and stay at 600 steps over 400 seconds.
    for (int s = 0; s < 100; ++s)
        e.recordTick(position, 10'000);
    EXPECT_EQ(e.windowFilled, 300);
    EXPECT_EQ(e.windowSteps, 400);
    EXPECT_EQ(e.sessionSteps, 600);
    EXPECT_EQ(e.sessionSeconds, 400);
}

TEST(CullPace, ShownEstimateMovesOnlyOnATenPercentChangeOrEvery30Ticks)
{
    CullPaceEstimator e = steadyEstimator();
    stepWithRemaining(e, 600);
    ASSERT_EQ(e.displayedEtaSeconds, 600);
    // None of these four ticks moves the shown 600: 540 and 660 are off by exactly ten percent,
    // which is not yet enough, and 545 by less. They still count towards the 30 ticks.
    for (int remaining : { 540, 660, 600, 545 })
        stepWithRemaining(e, remaining);
    EXPECT_EQ(e.displayedEtaSeconds, 600);
    // These 25 ticks and the four above make 29. At 570 the difference is five percent, so only
    // the tick count can replace the shown value.
    for (int tick = 5; tick < 30; ++tick)
        stepWithRemaining(e, 570);
    EXPECT_EQ(e.displayedEtaSeconds, 600); // 29 ticks since it was set
    stepWithRemaining(e, 570);
    EXPECT_EQ(e.displayedEtaSeconds, 570); // the 30th tick replaces it

    CullPaceEstimator jump = steadyEstimator();
    stepWithRemaining(jump, 600);
    // 661 is just over ten percent above 600, so it is shown on the next tick without waiting for
    // the 30th.
    stepWithRemaining(jump, 661);
    EXPECT_EQ(jump.displayedEtaSeconds, 661);
}

TEST(CullTimer, ThirtySecondsWithoutActivityPauseAndSaveTheTotal)
{
    TimerFixture f;
    started(f.timer, f.a());
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::notStarted);
    f.scheduler->advanceSeconds(60);
    EXPECT_EQ(f.timer.elapsedSeconds(), 0); // nothing runs before the first cull action

    f.timer.registerCullAction();
    EXPECT_TRUE(f.timer.isRunning());
    f.scheduler->advanceSeconds(20);
    f.timer.noteActivity(); // re-arms the idle pause
    // 20 seconds before the activity and 29 after it make 49. Had noteActivity() not restarted the
    // idle delay, the pause would have come at 30.
    f.scheduler->advanceSeconds(29);
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running);
    EXPECT_EQ(f.timer.elapsedSeconds(), 49);
    // The second on which the pause falls is still counted, and the idle time before it is not
    // taken back: the total is 50, not 20.
    f.scheduler->advanceSeconds(1);
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::pausedAuto);
    EXPECT_FALSE(f.timer.isRunning());
    EXPECT_TRUE(f.timer.isAutoPaused());
    EXPECT_FALSE(f.timer.isTicking());
    EXPECT_EQ(f.timer.elapsedSeconds(), 50);
    // The pause itself writes the file; the test has called neither stop() nor
    // applicationWillTerminate().
    EXPECT_EQ(savedTotal(f.a()), 50.0);
    f.scheduler->advanceSeconds(100);
    EXPECT_EQ(f.timer.elapsedSeconds(), 50);

    // The next activity resumes an automatic pause.
    f.timer.noteActivity();
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running);
    f.scheduler->advanceSeconds(3);
    EXPECT_EQ(f.timer.elapsedSeconds(), 53);
}

TEST(CullTimer, AManualPauseEndsOnlyThroughTheControls)
{
    TimerFixture f;
    started(f.timer, f.a());
    f.timer.registerCullAction();
    f.scheduler->advanceSeconds(5);
    f.timer.togglePauseFromControls();
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::pausedManual);
    EXPECT_FALSE(f.timer.isAutoPaused());
    EXPECT_EQ(savedTotal(f.a()), 5.0);
    f.timer.registerCullAction();
    f.timer.noteActivity();
    f.timer.applicationStateChanged(Qt::ApplicationActive);
    // The change of application state is handled from the event loop, so without this call the
    // test would pass before the timer had looked at it.
    QCoreApplication::processEvents();
    f.scheduler->advanceSeconds(10);
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::pausedManual);
    EXPECT_EQ(f.timer.elapsedSeconds(), 5);
    f.timer.togglePauseFromControls();
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running);
    f.scheduler->advanceSeconds(2);
    // 5 seconds before the pause and 2 after it; the 10 in between are not counted.
    EXPECT_EQ(f.timer.elapsedSeconds(), 7);
}

TEST(CullTimer, LeavingTheApplicationPausesAndComingBackResumesAnyAutomaticPause)
{
    TimerFixture f;
    started(f.timer, f.a());
    f.timer.registerCullAction();
    // The slot is called directly, so the test does not depend on a real window gaining or losing
    // focus.
    f.timer.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running); // handled just after the event
    QCoreApplication::processEvents();
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::pausedAuto);
    f.timer.applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running);

    // After an idle pause, switching away and back resumes too.
    f.scheduler->advanceSeconds(30);
    ASSERT_EQ(f.timer.runState, CullTimer::RunState::pausedAuto);
    f.timer.applicationStateChanged(Qt::ApplicationInactive);
    f.timer.applicationStateChanged(Qt::ApplicationActive);
    // Both changes are queued before the events run, as in a quick switch away and back. The timer
    // must end up running, with both its tick and its idle pause scheduled again.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running);
    EXPECT_TRUE(f.timer.isTicking());
    EXPECT_TRUE(f.timer.isIdleTimerArmed());
}

TEST(CullTimer, ListensToTheApplicationsStateAndEnd)
{
    TimerFixture f;
    // disconnect() answers whether the connection was there.
    EXPECT_TRUE(QObject::disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, &f.timer,
                                    &CullTimer::applicationStateChanged));
    EXPECT_TRUE(QObject::disconnect(qApp, &QCoreApplication::aboutToQuit, &f.timer, &CullTimer::applicationWillTerminate));
    // Ending the application saves the running folder's total.
    started(f.timer, f.a());
    // The connections were removed above, so the slot is called by hand from here on.
    f.timer.registerCullAction();
    f.scheduler->advanceSeconds(7);
    f.timer.applicationWillTerminate();
    EXPECT_EQ(savedTotal(f.a()), 7.0);
}

TEST(CullTimer, FoldersKeepTheirOwnTotals)
{
    TimerFixture f;
    started(f.timer, f.a());
    f.timer.registerCullAction();
    f.scheduler->advanceSeconds(12);
    // The same folder again changes nothing.
    f.timer.paceEstimator.sessionSeconds = 42;
    started(f.timer, f.a());
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::running);
    // The planted 42 is a marker: a restart of the same folder would have replaced the estimator
    // and lost it.
    EXPECT_EQ(f.timer.paceEstimator.sessionSeconds, 42);
    // Another folder: the old one is saved; a folder without a file starts at 0.
    started(f.timer, f.b());
    // The switch saves the folder being left, 12 s, before the clock is cleared for the new one.
    EXPECT_EQ(savedTotal(f.a()), 12.0);
    EXPECT_EQ(f.timer.elapsedSeconds(), 0);
    EXPECT_EQ(f.timer.runState, CullTimer::RunState::notStarted);
    EXPECT_FALSE(f.timer.isTicking());
    EXPECT_FALSE(f.timer.isIdleTimerArmed());
    f.timer.registerCullAction();
    f.scheduler->advanceSeconds(4);
    // Reopening continues from the saved total.
    started(f.timer, f.a());
    EXPECT_EQ(savedTotal(f.b()), 4.0);
    // Exactly 12: the 4 seconds of the other folder have not leaked into this total.
    EXPECT_EQ(f.timer.elapsedSeconds(), 12);
    // stop() saves and forgets.
    f.timer.registerCullAction();
    f.scheduler->advanceSeconds(3);
    f.timer.stop();
    EXPECT_EQ(savedTotal(f.a()), 15.0);
    EXPECT_EQ(f.timer.elapsedSeconds(), 0);
    EXPECT_FALSE(f.timer.folderURL);
    // Neither a tick nor an idle pause may stay scheduled after stop(), or a later advance would
    // still call into the timer.
    EXPECT_EQ(f.scheduler->pendingCount(), 0);
    // Without a folder the clock counts in memory and saves nothing.
    f.timer.registerCullAction();
    f.scheduler->advanceSeconds(2);
    f.timer.applicationWillTerminate();
    EXPECT_EQ(f.timer.elapsedSeconds(), 2);
}

// The timer file is named from the folder's identity, read from its drive: while that drive
// does not answer, the clock starts and counts at once; the saved total is added once it answers,
// and the seconds of a folder left before then reach its file all the same.
TEST(CullTimer, AFolderWhoseDriveDoesNotAnswerIsTimedAtOnceAndItsTotalAddedLater)
{
    TimerFixture f;
    CullTimerStore::write({ 100 }, f.a());
    // Named here, before the drives are held: the test reads the files without asking them.
    const std::optional<QString> fileA = CullTimerStore::url(f.a()), fileB = CullTimerStore::url(f.b());
    ASSERT_TRUE(fileA && fileB);
    const auto total = [](const QString& file) -> std::optional<double> {
        const auto state = CullTimerStore::readFile(file);
        return state ? std::optional<double>(state->totalElapsedSeconds) : std::nullopt;
    };
    {
        HeldIdentity held(f.a());
        // Called without started(), since waiting for the saved total would never succeed while
        // the folder is held.
        f.timer.start(f.a());
        EXPECT_FALSE(held.heldTooLong()) << "the folder's identity was read on the main thread";
        EXPECT_FALSE(f.timer.hasReadSavedTotal());
        f.timer.registerCullAction();
        f.scheduler->advanceSeconds(5);
        EXPECT_EQ(f.timer.elapsedSeconds(), 5);
        f.timer.togglePauseFromControls(); // saves: nothing to write to yet
        // The 5 seconds must not be written over the 100 that the timer has not read yet, or the
        // earlier total would be lost.
        EXPECT_EQ(total(*fileA), 100.0);
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return f.timer.hasReadSavedTotal(); }));
        // The late total is added to what was counted meanwhile, 100 + 5, and does not replace it.
        EXPECT_EQ(f.timer.elapsedSeconds(), 105);
        // This resumes the clock and the next toggle pauses it again. That second pause now has a
        // file to write to and saves 105 + 1.
        f.timer.togglePauseFromControls();
        f.scheduler->advanceSeconds(1);
        f.timer.togglePauseFromControls();
        EXPECT_EQ(total(*fileA), 106.0);
    }
    {
        // Left for another folder (on another drive) before its drive answered.
        const QString b = f.b();
        // The fake reports "/held" as the root for the second folder and "/" for the others, so
        // the two count as lying on different drives and the first can be read while the second is
        // stuck.
        FolderCheck::setForTesting({ {}, [b](const QString& path) { return path.startsWith(b) ? QString("/held") : QString("/"); }, {} });
        HeldIdentity held(b);
        f.timer.start(f.b());
        EXPECT_FALSE(held.heldTooLong()) << "the folder's identity was read on the main thread";
        f.timer.registerCullAction();
        f.scheduler->advanceSeconds(3);
        started(f.timer, f.a());
        EXPECT_EQ(f.timer.elapsedSeconds(), 106);
        // The 3 seconds have left the running clock but have no file yet; they must neither be
        // dropped nor end up in the total of the folder now open.
        EXPECT_FALSE(total(*fileB));
        held.release();
        EXPECT_TRUE(vtest::waitUntil([&] { return total(*fileB) == 3.0; }));
        EXPECT_EQ(f.timer.elapsedSeconds(), 106);
        // The override is global and would otherwise change how later tests see their folders.
        FolderCheck::setForTesting({});
    }
}

TEST(CullTimer, TimerFileFormatAndDamagedFiles)
{
    TimerFixture f;
    const auto path = CullTimerStore::url(f.a());
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(*MetadataCache::cacheDirectory() + "/"));
    EXPECT_TRUE(path->endsWith("-timer.plist"));
    CullTimerStore::write({ 61.5 }, f.a());
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The header of a binary property list; an XML one would start differently.
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    const auto root = PropertyList::read(bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->toMap(), (QVariantMap { { "totalElapsedSeconds", 61.5 } }));
    file.close();

    // Each case is raw file content and the total a fresh timer must show for it. The data is
    // optional because PropertyList::write can fail, which the loop checks before using it.
    struct Case {
        const char* what;
        std::optional<QByteArray> data;
        double expected;
    };
    // An integer is accepted as a number, but text is not converted: "12" gives 0. Unreadable,
    // negative or wrongly shaped content also counts as 0, and the folder still opens.
    const std::vector<Case> cases {
        { "integer total", PropertyList::write(QVariantMap { { "totalElapsedSeconds", qlonglong(90) } }), 90 },
        { "garbage", QByteArray("not a plist"), 0 },
        { "empty", QByteArray(), 0 },
        { "wrong type", PropertyList::write(QVariantMap { { "totalElapsedSeconds", QString("12") } }), 0 },
        { "negative", PropertyList::write(QVariantMap { { "totalElapsedSeconds", -40.0 } }), 0 },
        { "not a dictionary", PropertyList::write(QVariantList { 5.0 }), 0 },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.data) << c.what;
        QFile out(*path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(*c.data);
        out.close();
        // A new timer for each case, so no total is carried over. No cull action follows, so what
        // it shows comes from the file alone.
        CullTimer timer(nullptr, f.scheduler);
        started(timer, f.a());
        EXPECT_EQ(timer.elapsedSeconds(), c.expected) << c.what;
    }
}

TEST(CullTimer, TicksFeedTheEstimateAndAResetClearsIt)
{
    TimerFixture f;
    int position = 1;
    // The provider captures the position by reference, so each tick sees the value that the loop
    // has just set.
    f.timer.progressProvider = [&]() -> std::optional<std::pair<int, int>> { return std::pair { position, 1000 }; };
    started(f.timer, f.a());
    f.timer.registerCullAction();
    for (int s = 0; s < 130; ++s) {
        position += 1;
        // Without this the idle pause would stop the clock after 30 seconds, long before the 120
        // an estimate needs.
        f.timer.noteActivity();
        f.scheduler->advanceSeconds(1);
    }
    ASSERT_TRUE(f.timer.etaSeconds());
    // The position ends at 131, so 869 images remain, at one a second. The shown value may lag by
    // up to ten percent, hence a tolerance of 86.9 + 1.
    EXPECT_NEAR(*f.timer.etaSeconds(), 1000 - position, 0.1 * (1000 - position) + 1); // shown with hysteresis
    f.timer.resetPace();
    EXPECT_FALSE(f.timer.etaSeconds());
    // The last position goes too, so the next one is not compared with a position from before the
    // reset.
    EXPECT_FALSE(f.timer.paceEstimator.lastPosition);
    // The ticks without a provider still count time.
    f.timer.progressProvider = nullptr;
    const double before = f.timer.elapsedSeconds();
    // Five seconds stay within the 30 since the last activity, so the clock is still running.
    f.scheduler->advanceSeconds(5);
    EXPECT_EQ(f.timer.elapsedSeconds(), before + 5);
}

TEST(CullTimer, TheStoreResetsThePaceOnSortAndFilterChanges)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    // The store takes the shared scheduler when it is constructed. The override is needed just
    // around that line and is lifted at once, while the store's timer keeps the manual one.
    Scheduler::setShared(scheduler);
    ImageStore store;
    Scheduler::setShared(nullptr);
    ImageItemList items;
    for (int i = 0; i < 400; ++i)
        items.append(ImageItem::create(QString("/shoot/%1.jpg").arg(i), "/shoot"));
    store.setItems(items);
    QTemporaryDir folder;
    // There is no wait for the saved total: the folder is new and has none, so the elapsed time is
    // the same whenever the read finishes.
    store.cullTimer()->start(folder.path());
    for (int s = 0; s < 130; ++s) {
        store.selectNext(); // user moves: count as cull actions
        scheduler->advanceSeconds(1);
    }
    EXPECT_EQ(store.cullTimer()->runState, CullTimer::RunState::running);
    EXPECT_EQ(store.cullTimer()->elapsedSeconds(), 130);
    // One less than the 130 moves, because the first tick only notes where the selection is.
    EXPECT_EQ(store.cullTimer()->paceEstimator.sessionSteps, 129);
    EXPECT_EQ(store.selectedIndex(), 130);
    ASSERT_TRUE(store.cullTimer()->etaSeconds());
    // The value was false already; assigning a filter resets the pace even when nothing changes.
    store.setFilterRejected(false);
    EXPECT_FALSE(store.cullTimer()->etaSeconds());
    scheduler->advanceSeconds(130); // no moves: no estimate
    EXPECT_FALSE(store.cullTimer()->etaSeconds());
    store.setSelectedIndex(200);
    store.cullTimer()->paceEstimator = {};
    store.applySort();
    EXPECT_FALSE(store.cullTimer()->etaSeconds());
}
