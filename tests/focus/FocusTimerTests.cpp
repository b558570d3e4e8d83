// The focus timer on a manual scheduler and clock: editing with its clamps, rounding from
// the end date, sleep, the full walk through focus, card and break, and stored durations.
#include "focus/FocusTimerManager.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using Phase = FocusTimerManager::Phase;
using Card = FocusTimerManager::PostFocusCard;

namespace {

// The scheduler fires ticks and the clock tells the time, and the two are separate so that a test
// can let them drift apart. Members are destroyed in reverse order: the timer goes first, while
// the defaults, scheduler and clock it was given still exist, and the temporary directory goes
// last.
struct TimerFixture {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("defaults.json")) };
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<FocusTimerManager> timer;

    TimerFixture() { restart(); }

    // A new manager on the same defaults, as after restarting the application.
    void restart() { timer = std::make_unique<FocusTimerManager>(defaults, scheduler, clock); }

    // Time passes on the wall clock and the timer source alike, in tenths of a second.
    void advance(double seconds)
    {
        // Adding 0.5 before the cut to an integer rounds to the nearest tenth. Without it, a
        // product such as 4.6 * 10 that came out just under 46 would lose a step.
        for (qint64 left = qint64(seconds * 10 + 0.5); left > 0; --left) {
            // The clock moves before the scheduler, so a tick fired in this step reads a time that
            // includes it. In the other order, a tick at 1.0 s would read 0.9 s, and a one-second
            // period would not complete on its first tick.
            clock->advanceMs(100);
            scheduler->advanceMs(100);
        }
    }

    // Reads the defaults directly, not through the manager, so a test can tell a stored value from
    // one held just in memory. Nullopt means that no integer is stored under the key.
    std::optional<qint64> stored(const char* key) const { return defaults.integerValue(QString::fromLatin1(key)); }
};

} // namespace

// The total is minutes * 60 + seconds, held between 1 and 10800. So 180:01 is 10801 and becomes
// 10800, -5:00 is -300 and becomes 1, and 2:05 stays 125.
TEST(FocusTimer, SetRemainingClampsAndStoresTheCurrentPhasesDuration)
{
    struct Row {
        Phase phase;
        int minutes;
        int seconds;
        int expected;
    };
    const std::vector<Row> rows {
        { Phase::focus, 0, 0, 1 },
        { Phase::focus, 180, 1, 10800 },
        { Phase::focus, -5, 0, 1 },
        { Phase::focus, 2, 5, 125 },
        { Phase::shortBreak, 0, 0, 1 },
        { Phase::shortBreak, 4, 30, 270 },
        { Phase::shortBreak, 1'000'000, 0, 10800 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "phase " << int(row.phase) << ", " << row.minutes << ":" << row.seconds);
        TimerFixture f;
        // The phase must be chosen before the edit, because setRemaining writes the duration of
        // the phase that is current at that moment.
        f.timer->selectPhase(row.phase);
        f.timer->setRemaining(row.minutes, row.seconds);
        EXPECT_EQ(f.timer->remainingSeconds(), row.expected);
        const bool inBreak = row.phase == Phase::shortBreak;
        const char* editedKey = inBreak ? FocusTimerManager::breakDurationKey : FocusTimerManager::focusDurationKey;
        const char* otherKey = inBreak ? FocusTimerManager::focusDurationKey : FocusTimerManager::breakDurationKey;
        EXPECT_EQ(inBreak ? f.timer->breakDurationSeconds() : f.timer->focusDurationSeconds(), row.expected);
        // The untouched phase keeps its built-in length: 1500 s for focus when the break was
        // edited, 300 s for the break when focus was edited.
        EXPECT_EQ(inBreak ? f.timer->focusDurationSeconds() : f.timer->breakDurationSeconds(), inBreak ? 1500 : 300);
        EXPECT_EQ(f.stored(editedKey), row.expected);
        EXPECT_FALSE(f.stored(otherKey).has_value()) << "the other duration is not written";
    }
}

// Both operations work on the total in seconds. 119 is 1:59, and 125 more gives 244, or 4:04;
// adding a minute to 2:05 gives 3:05, or 185. The result is then clamped to 1…10800, so 10790 + 60
// ends at 10800.
TEST(FocusTimer, SecondsCarryAndMinutesAdjust)
{
    struct Row {
        int start;
        bool secondsComponent; // else adjustMinutes
        int delta;
        int expected;
    };
    const std::vector<Row> rows {
        { 125, true, -10, 115 }, // 2:05 → 1:55
        { 55, true, +10, 65 }, // 0:55 → 1:05
        { 3, true, -10, 1 }, // -7 s clamps to 1 s
        { 60, true, -1, 59 },
        { 59, true, +1, 60 },
        { 119, true, +125, 244 }, // carries more than one minute
        { 10800, true, +1, 10800 },
        { 125, false, +1, 185 }, // seconds kept
        { 30, false, -1, 1 }, // -0:30 clamps to 1 s
        { 10790, false, +1, 10800 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.start << (row.secondsComponent ? " s" : " min") << " by " << row.delta);
        TimerFixture f;
        // The whole start time is passed as seconds, with values far above 59. This works because
        // setRemaining adds up the total before it clamps.
        f.timer->setRemaining(0, row.start);
        if (row.secondsComponent)
            f.timer->adjustSecondsComponent(row.delta);
        else
            f.timer->adjustMinutes(row.delta);
        EXPECT_EQ(f.timer->remainingSeconds(), row.expected);
        // An edit changes the duration along with the remaining time, so both must agree after it.
        EXPECT_EQ(f.timer->focusDurationSeconds(), row.expected);
    }
}

// The time left at the first tick is remaining - lateStart - 1. For the first row, 4 - 0.5 - 1 =
// 2.5 is shown as 3. Completion depends on the end date and not on the rounded number: 2 - 0.7 - 1
// = 0.3 shows 0 and runs on.
TEST(FocusTimer, RemainingIsRoundedFromTheEndDate)
{
    struct Row {
        int remaining;
        double lateStart; // the wall clock runs ahead of the tick by this much
        int shownAfterFirstTick;
        bool stillRunning;
    };
    const std::vector<Row> rows {
        { 4, 0.5, 3, true }, // 2.5 s left: halves away from zero
        { 4, 0.4, 3, true }, // 2.6 s
        { 4, 0.6, 2, true }, // 2.4 s
        { 2, 0.7, 0, true }, // 0.3 s left shows 0 but has not completed
        { 1, 0.0, 0, false }, // exactly at the end: completes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.remaining << " s, " << row.lateStart << " s late");
        TimerFixture f;
        f.timer->setRemaining(0, row.remaining);
        f.timer->toggleStartPause();
        // Just the clock moves here. The end date was fixed by the start above, so this shortens
        // the time left without bringing the tick any nearer.
        f.clock->advanceSeconds(row.lateStart);
        f.advance(1.0);
        EXPECT_EQ(f.timer->remainingSeconds(), row.shownAfterFirstTick);
        EXPECT_EQ(f.timer->isRunning(), row.stillRunning);
    }
}

TEST(FocusTimer, PausingWithUnderHalfASecondLeftStoresZeroAndTheNextStartCompletes)
{
    TimerFixture f;
    f.timer->setRemaining(0, 5);
    f.timer->toggleStartPause();
    // The tick at 4 s left 1 on display. Pausing at 4.6 s works out the rest anew from the clock,
    // and the remaining 0.4 s rounds to 0.
    f.advance(4.6);
    f.timer->toggleStartPause();
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->remainingSeconds(), 0);
    EXPECT_EQ(f.scheduler->pendingCount(), 0) << "no timer while paused";

    f.timer->toggleStartPause();
    EXPECT_TRUE(f.timer->isRunning());
    // Starting with 0 left puts the end date at the present moment, but the end is noticed by a
    // tick, and the first one comes a full second after the start.
    f.advance(0.9);
    EXPECT_TRUE(f.timer->isRunning()) << "completion waits for the next tick";
    f.advance(0.1);
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->postFocusCard(), Card::awaitingBreak);
}

TEST(FocusTimer, AClockJumpPastTheEndCompletesOnTheFirstTick)
{
    TimerFixture f; // 25 minutes
    // The overlay is opened first so that its closing on completion can be observed below.
    f.timer->setIsOverlayVisible(true);
    f.timer->toggleStartPause();
    f.advance(2);
    EXPECT_EQ(f.timer->remainingSeconds(), 1498);

    f.clock->advanceSeconds(3600); // the computer sleeps; no tick fires
    EXPECT_TRUE(f.timer->isRunning());
    // The tick comes 3601 s after a moment with 1498 s left, so the end lies 2103 s in the past.
    // The timer must show 0, not a negative number, and finish the period once.
    f.advance(1);
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->remainingSeconds(), 0);
    EXPECT_EQ(f.timer->postFocusCard(), Card::awaitingBreak);
    EXPECT_FALSE(f.timer->isOverlayVisible()) << "the panel closes for the card";
}

// One manager goes through the whole sequence, and each section starts from the state the previous
// one left. The durations of 10 s and 4 s differ, so a mix-up of the phases shows in the remaining
// time.
TEST(FocusTimer, FullWalkThroughFocusCardAndBreak)
{
    TimerFixture f;
    f.timer->setRemaining(0, 10); // focus 10 s
    f.timer->selectPhase(Phase::shortBreak);
    f.timer->setRemaining(0, 4); // break 4 s
    f.timer->selectPhase(Phase::focus);
    EXPECT_EQ(f.timer->remainingSeconds(), 10) << "selecting focus restores its duration";

    // Idle: neither card operation does anything.
    f.timer->beginBreakWithCardOpen();
    // Both calls are guarded by the card's state. Without the guard, this one would start a focus
    // period from idle, as it does at the end of a break.
    f.timer->finishBreakCard();
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->phase(), Phase::focus);
    EXPECT_FALSE(f.timer->hasBegun());

    // Running focus; editing and phase changes do nothing.
    f.timer->toggleStartPause();
    EXPECT_TRUE(f.timer->isRunning());
    EXPECT_TRUE(f.timer->hasBegun());
    f.advance(3);
    f.timer->selectPhase(Phase::shortBreak);
    f.timer->setRemaining(1, 0);
    f.timer->adjustMinutes(1);
    f.timer->adjustSecondsComponent(5);
    EXPECT_EQ(f.timer->phase(), Phase::focus);
    // 10 s less the 3 s run gives 7. Had an edit got through, the time would be off, for example
    // 60 after setRemaining(1, 0).
    EXPECT_EQ(f.timer->remainingSeconds(), 7);
    EXPECT_EQ(f.timer->focusDurationSeconds(), 10);

    // Paused and resumed.
    f.timer->toggleStartPause();
    // These 5 s must not count. Resuming sets a new end date 7 s ahead, which is why the focus
    // period below ends after exactly 7 more seconds.
    f.advance(5);
    EXPECT_EQ(f.timer->remainingSeconds(), 7);
    EXPECT_TRUE(f.timer->hasBegun());
    f.timer->toggleStartPause();

    // The focus period ends: the card awaits the break.
    f.timer->setIsOverlayVisible(true);
    f.advance(7);
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->postFocusCard(), Card::awaitingBreak);
    EXPECT_FALSE(f.timer->isOverlayVisible());
    EXPECT_EQ(f.scheduler->pendingCount(), 0);
    f.timer->finishBreakCard(); // guarded: the card is not at the break yet
    EXPECT_EQ(f.timer->postFocusCard(), Card::awaitingBreak);
    EXPECT_FALSE(f.timer->isRunning());

    // The break counts down on the card, then waits at zero.
    f.timer->beginBreakWithCardOpen();
    EXPECT_EQ(f.timer->phase(), Phase::shortBreak);
    EXPECT_EQ(f.timer->remainingSeconds(), 4);
    EXPECT_EQ(f.timer->postFocusCard(), Card::breakCountdown);
    EXPECT_TRUE(f.timer->isRunning());
    // The end of the focus period closed the overlay, so it is opened again to show that the end
    // of the break, unlike that one, leaves it open.
    f.timer->setIsOverlayVisible(true);
    f.advance(4);
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->remainingSeconds(), 0);
    EXPECT_EQ(f.timer->phase(), Phase::shortBreak);
    EXPECT_EQ(f.timer->postFocusCard(), Card::breakCountdown) << "a finished break changes no card";
    EXPECT_TRUE(f.timer->isOverlayVisible()) << "and closes nothing";
    f.advance(60);
    EXPECT_FALSE(f.timer->isRunning()) << "nothing starts by itself";

    // Finishing the break starts a full focus period at once.
    f.timer->finishBreakCard();
    EXPECT_TRUE(f.timer->isRunning());
    EXPECT_EQ(f.timer->phase(), Phase::focus);
    EXPECT_EQ(f.timer->remainingSeconds(), 10);
    EXPECT_EQ(f.timer->postFocusCard(), Card::hidden);

    // Finishing works while the break still counts down too.
    f.advance(10);
    f.timer->beginBreakWithCardOpen();
    // Two of the four break seconds pass, so the break's tick is still pending when the focus
    // period starts.
    f.advance(2);
    f.timer->finishBreakCard();
    EXPECT_EQ(f.timer->phase(), Phase::focus);
    EXPECT_EQ(f.timer->remainingSeconds(), 10);
    // Starting the focus period has to replace the break's pending tick. If both stayed, the
    // manager would be ticked twice a second.
    EXPECT_EQ(f.scheduler->pendingCount(), 1) << "one tick, not two";

    // Cancel returns to idle.
    f.advance(3);
    f.timer->cancelSession();
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_FALSE(f.timer->hasBegun());
    EXPECT_FALSE(f.timer->isOverlayVisible());
    EXPECT_EQ(f.timer->postFocusCard(), Card::hidden);
    EXPECT_EQ(f.timer->phase(), Phase::focus);
    // Cancelling restores the full focus duration: 10 s, not the 7 s that were left.
    EXPECT_EQ(f.timer->remainingSeconds(), 10);
    EXPECT_EQ(f.scheduler->pendingCount(), 0);

    // A break started without a card ends at zero and shows nothing.
    f.timer->selectPhase(Phase::shortBreak);
    // Without a card, toggleStartPause runs whichever phase is selected. The break still lasts the
    // 4 s set at the top, since cancelling kept the edited durations.
    f.timer->toggleStartPause();
    f.advance(4);
    EXPECT_FALSE(f.timer->isRunning());
    EXPECT_EQ(f.timer->phase(), Phase::shortBreak);
    EXPECT_EQ(f.timer->postFocusCard(), Card::hidden);
}

// The same value is stored under both keys. Integers are clamped to 1…10800, so 0 and -5 become 1
// and 99999 becomes 10800. A text or a fraction such as 2.5 counts as absent and gives the
// built-in 1500 and 300.
TEST(FocusTimer, StoredDurationsOnRestart)
{
    struct Row {
        QVariant stored; // invalid: absent
        int focus;
        int shortBreak;
    };
    const std::vector<Row> rows {
        { QVariant(), 1500, 300 },
        { QVariant(qint64(900)), 900, 900 },
        { QVariant(qint64(0)), 1, 1 },
        { QVariant(qint64(-5)), 1, 1 },
        { QVariant(qint64(99999)), 10800, 10800 },
        { QVariant(QStringLiteral("abc")), 1500, 300 },
        { QVariant(2.5), 1500, 300 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        TimerFixture f;
        f.defaults.set(QString::fromLatin1(FocusTimerManager::focusDurationKey), row.stored);
        f.defaults.set(QString::fromLatin1(FocusTimerManager::breakDurationKey), row.stored);
        // The fixture's first manager was built before these values were written, so a new one is
        // needed to load them.
        f.restart();
        EXPECT_EQ(f.timer->focusDurationSeconds(), row.focus);
        EXPECT_EQ(f.timer->breakDurationSeconds(), row.shortBreak);
        EXPECT_EQ(f.timer->remainingSeconds(), row.focus);
        EXPECT_EQ(f.timer->phase(), Phase::focus);
        EXPECT_FALSE(f.timer->isRunning());

        // The first tick never shows a negative time or completes at once.
        f.timer->toggleStartPause();
        // Even the shortest duration, 1 s from a stored 0 or -5, still has half a second left
        // here.
        f.advance(0.5);
        EXPECT_TRUE(f.timer->isRunning());
        EXPECT_GE(f.timer->remainingSeconds(), 0);
    }
}

TEST(FocusTimer, RestartRestoresTheLastEditedDurations)
{
    TimerFixture f;
    f.timer->setRemaining(50, 0);
    f.timer->selectPhase(Phase::shortBreak);
    f.timer->setRemaining(7, 30);
    f.timer->toggleStartPause();
    // The new manager is built before the old one is destroyed, and the old one is still running a
    // break. The durations survive, 50:00 as 3000 and 7:30 as 450, but the phase and the running
    // state do not: the new manager is idle in focus.
    f.restart();
    EXPECT_EQ(f.timer->focusDurationSeconds(), 3000);
    EXPECT_EQ(f.timer->breakDurationSeconds(), 450);
    EXPECT_EQ(f.timer->phase(), Phase::focus);
    EXPECT_EQ(f.timer->remainingSeconds(), 3000);
    EXPECT_FALSE(f.timer->hasBegun());
}
