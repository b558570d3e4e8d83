/*
 * Runs the countdown as a small state machine over phase, card and running flag. start() fixes the
 * end of the period and arms the tick, tick() derives the remaining seconds from that end, and
 * handlePhaseComplete() stops and moves a finished focus period on to the card. The end date and
 * the tick task are set in start() and dropped together in stopCountdown(). Edits of the time go
 * through setRemaining(), which clamps the total and stores it as the phase's duration.
 */
#include "focus/FocusTimerManager.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

// A stored duration: the default when absent or not an integer, else kept within the range
// the editor allows (a stored 0 or negative would complete a period at once).
int readDuration(const UserDefaults& defaults, const char* key, int fallback)
{
    const auto stored = defaults.integerValue(QString::fromLatin1(key));
    if (!stored)
        return fallback;
    // Clamped as 64 bits before narrowing, so a stored 5000000000 becomes 10800 instead of
    // wrapping to some other int.
    return int(std::clamp<qint64>(*stored, FocusTimerManager::minimumSeconds, FocusTimerManager::maximumSeconds));
}

} // namespace

FocusTimerManager::FocusTimerManager(UserDefaults& defaults, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
    , m_clock(clock ? std::move(clock) : Clock::shared())
    , m_focusDurationSeconds(readDuration(defaults, focusDurationKey, defaultFocusSeconds))
    , m_breakDurationSeconds(readDuration(defaults, breakDurationKey, defaultBreakSeconds))
{
    m_remainingSeconds = m_focusDurationSeconds;
}

FocusTimerManager::~FocusTimerManager() = default;

int FocusTimerManager::durationForCurrentPhase() const
{
    return m_phase == Phase::shortBreak ? m_breakDurationSeconds : m_focusDurationSeconds;
}

void FocusTimerManager::selectPhase(Phase phase)
{
    if (m_isRunning)
        return;
    setPhase(phase);
    setRemainingSeconds(durationForCurrentPhase());
}

void FocusTimerManager::adjustMinutes(int delta)
{
    if (m_isRunning)
        return;
    // The seconds are kept: 25:30 with delta -1 gives 24:30. From 0:40 the total would be -20,
    // which setRemaining() raises to 1.
    setRemaining(m_remainingSeconds / 60 + delta, m_remainingSeconds % 60);
}

void FocusTimerManager::setRemaining(int minutes, int seconds)
{
    if (m_isRunning)
        return;
    const qint64 total = std::clamp<qint64>(qint64(minutes) * 60 + seconds, minimumSeconds, maximumSeconds);
    setRemainingSeconds(int(total));
    if (m_phase == Phase::shortBreak)
        setBreakDurationSeconds(int(total));
    else
        setFocusDurationSeconds(int(total));
}

void FocusTimerManager::adjustSecondsComponent(int delta)
{
    if (m_isRunning)
        return;
    // Carry into and borrow from the minutes; setRemaining's clamp catches a negative total.
    const qint64 seconds = m_remainingSeconds % 60 + qint64(delta);
    // Integer division truncates toward zero, so -1 / 60 would borrow nothing. From 25:00 with
    // delta -61, seconds is -61 and carry -(120 / 60) = -2, which gives 23:59.
    const qint64 carry = seconds >= 0 ? seconds / 60 : -((59 - seconds) / 60); // floor(seconds / 60)
    setRemaining(int(m_remainingSeconds / 60 + carry), int(seconds - carry * 60));
}

void FocusTimerManager::toggleStartPause()
{
    if (m_isRunning)
        pause();
    else
        start();
}

void FocusTimerManager::beginBreakWithCardOpen()
{
    if (m_postFocusCard != PostFocusCard::awaitingBreak)
        return;
    setPhase(Phase::shortBreak);
    // Must precede start(), which computes the end of the period from the remaining seconds.
    setRemainingSeconds(m_breakDurationSeconds);
    setPostFocusCard(PostFocusCard::breakCountdown);
    start();
}

void FocusTimerManager::finishBreakCard()
{
    if (m_postFocusCard != PostFocusCard::breakCountdown)
        return;
    // The break may still be running, and start() does nothing while it is; without this stop the
    // focus period would keep the break's end date.
    stopCountdown();
    setPostFocusCard(PostFocusCard::hidden);
    setPhase(Phase::focus);
    setRemainingSeconds(m_focusDurationSeconds);
    start();
}

void FocusTimerManager::cancelSession()
{
    stopCountdown();
    setHasBegun(false);
    setIsOverlayVisible(false);
    setPostFocusCard(PostFocusCard::hidden);
    setPhase(Phase::focus);
    setRemainingSeconds(m_focusDurationSeconds);
}

void FocusTimerManager::start()
{
    if (m_isRunning)
        return;
    // Taken anew at each start, so time spent paused doesn't count against the period.
    m_phaseEndDate = m_clock->now().addMSecs(qint64(m_remainingSeconds) * 1000);
    startTicking();
    setHasBegun(true);
    setIsRunning(true);
}

void FocusTimerManager::pause()
{
    if (!m_isRunning)
        return;
    if (m_phaseEndDate) {
        // Read before stopCountdown() clears the end date. Rounds to whole seconds: 12.6 s left
        // resumes from 13, and an end already passed gives 0.
        const qint64 rounded = std::lround(secondsUntilEnd());
        setRemainingSeconds(rounded < 1 ? 0 : int(rounded));
    }
    stopCountdown();
}

void FocusTimerManager::startTicking()
{
    if (m_tickTask)
        return;
    // The task dies with the manager, so a tick never reaches a discarded one.
    m_tickTask = m_scheduler->every(tickIntervalMs, [this] { tick(); });
}

void FocusTimerManager::stopCountdown()
{
    m_tickTask.reset();
    m_phaseEndDate.reset();
    setIsRunning(false);
}

void FocusTimerManager::tick()
{
    if (!m_phaseEndDate)
        return;
    const double left = secondsUntilEnd();
    if (left <= 0) {
        setRemainingSeconds(0);
        handlePhaseComplete();
        return;
    }
    // Completion tests the unrounded time: with 0.3 s left this shows 0, but the period completes
    // at a later tick.
    setRemainingSeconds(int(std::lround(left)));
}

void FocusTimerManager::handlePhaseComplete()
{
    stopCountdown();
    // Phase and card stay as they are, so finishBreakCard() still finds the break countdown it
    // requires.
    if (m_phase == Phase::shortBreak)
        return; // a finished break waits at zero for the user
    setIsOverlayVisible(false);
    setPostFocusCard(PostFocusCard::awaitingBreak);
}

double FocusTimerManager::secondsUntilEnd() const
{
    // Dereferences the end date unchecked; pause() and tick() test it first.
    return double(m_clock->now().msecsTo(*m_phaseEndDate)) / 1000.0;
}

// Each assignment writes its default (a failed file write is reported by the defaults).
void FocusTimerManager::setFocusDurationSeconds(int value)
{
    m_focusDurationSeconds = value;
    m_defaults.set(QString::fromLatin1(focusDurationKey), qint64(value));
    emit focusDurationSecondsChanged();
}

void FocusTimerManager::setBreakDurationSeconds(int value)
{
    m_breakDurationSeconds = value;
    m_defaults.set(QString::fromLatin1(breakDurationKey), qint64(value));
    emit breakDurationSecondsChanged();
}
