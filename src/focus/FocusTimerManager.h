#pragma once
// The focus timer: alternating work periods ("focus") and short breaks, counted down once a
// second. The remaining time is always taken from the wall-clock end of the period, so a
// late or skipped tick (a busy main thread, a sleeping computer) never makes it drift, and
// the first tick after the end completes the period. No sound marks any transition.
// Main thread only.
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/Scheduler.h"

#include <QDateTime>
#include <QObject>
#include <memory>
#include <optional>

class UserDefaults;

class FocusTimerManager : public QObject {
    Q_OBJECT
public:
    enum class Phase { focus, shortBreak };
    // The card that follows a completed focus period.
    enum class PostFocusCard { hidden, awaitingBreak, breakCountdown };
    Q_ENUM(Phase)
    Q_ENUM(PostFocusCard)

private:
    // Views write isOverlayVisible and isEditingTime; every other field changes only here.
    VT_PUBLISHED_DISTINCT(bool, isOverlayVisible, setIsOverlayVisible, false)
    VT_PUBLISHED_DISTINCT(bool, isEditingTime, setIsEditingTime, false)
    VT_PUBLISHED_DISTINCT(Phase, phase, setPhase, Phase::focus)
    VT_PUBLISHED_DISTINCT(bool, isRunning, setIsRunning, false)
    VT_PUBLISHED_DISTINCT(bool, hasBegun, setHasBegun, false)
    VT_PUBLISHED_DISTINCT(int, remainingSeconds, setRemainingSeconds, 0)
    VT_PUBLISHED_DISTINCT(PostFocusCard, postFocusCard, setPostFocusCard, PostFocusCard::hidden)
    Q_PROPERTY(int focusDurationSeconds READ focusDurationSeconds NOTIFY focusDurationSecondsChanged)
    Q_PROPERTY(int breakDurationSeconds READ breakDurationSeconds NOTIFY breakDurationSecondsChanged)

public:
    static constexpr const char* focusDurationKey = "focusDurationSeconds";
    static constexpr const char* breakDurationKey = "breakDurationSeconds";
    static constexpr int defaultFocusSeconds = 1500;
    static constexpr int defaultBreakSeconds = 300;
    static constexpr int minimumSeconds = 1;
    static constexpr int maximumSeconds = 10800;
    static constexpr qint64 tickIntervalMs = 1000;

    // Reads both durations from `defaults` (the application passes UserDefaults::standard()).
    // The scheduler runs the one-second tick and the clock gives the time (the shared ones
    // by default).
    explicit FocusTimerManager(UserDefaults& defaults, std::shared_ptr<Scheduler> scheduler = nullptr,
        std::shared_ptr<Clock> clock = nullptr, QObject* parent = nullptr);
    ~FocusTimerManager() override;

    int focusDurationSeconds() const { return m_focusDurationSeconds; }
    int breakDurationSeconds() const { return m_breakDurationSeconds; }
    Q_SIGNAL void focusDurationSecondsChanged();
    Q_SIGNAL void breakDurationSecondsChanged();

    // The break duration in a short break, else the focus duration.
    int durationForCurrentPhase() const;

    // Editing: each does nothing while the countdown runs.
    void selectPhase(Phase phase);
    void adjustMinutes(int delta);
    // Sets the remaining time to minutes × 60 + seconds, kept within 1 s … 3 h, and stores it
    // as the current phase's duration.
    void setRemaining(int minutes, int seconds);
    // Adds delta to the seconds with carry into and borrow from the minutes.
    void adjustSecondsComponent(int delta);

    // Pauses when running, else starts.
    void toggleStartPause();
    // Only while the card awaits the break: shows the break countdown and starts the break.
    void beginBreakWithCardOpen();
    // Only while the card shows the break: hides it and starts a full focus period at once.
    void finishBreakCard();
    // Back to idle: stopped, focus phase at its full duration, panel and card hidden.
    void cancelSession();

private:
    void start();
    void pause();
    void startTicking();
    void stopCountdown();
    void tick();
    void handlePhaseComplete();
    double secondsUntilEnd() const;
    void setFocusDurationSeconds(int value);
    void setBreakDurationSeconds(int value);

    UserDefaults& m_defaults;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Clock> m_clock;
    int m_focusDurationSeconds = defaultFocusSeconds;
    int m_breakDurationSeconds = defaultBreakSeconds;
    std::optional<QDateTime> m_phaseEndDate;
    ScheduledTaskPtr m_tickTask;
};
