#pragma once
// The per-folder culling clock and its pace estimate. CullTimer is confined to the main
// thread; CullTimerStore may be called from any thread (writes are serialised by its lock).
#include "platform/Observable.h"
#include "platform/Scheduler.h"

#include <QMutex>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using OptionalInt = std::optional<int>;

// Turns the movement of the cull position, sampled once a second, into an estimate of the
// seconds left, shown with hysteresis so that it does not flicker.
struct CullPaceEstimator {
    static constexpr int windowSize = 300;

    std::array<int, windowSize> window {};
    int windowNext = 0;
    int windowFilled = 0;
    qint64 windowSteps = 0;
    qint64 sessionSeconds = 0;
    qint64 sessionSteps = 0;
    std::optional<int> lastPosition;
    int remaining = 0;
    std::optional<int> displayedEtaSeconds;
    int ticksSinceDisplayChange = 0;

    // One sample: the 1-based position in the displayed list and that list's length.
    void recordTick(int position, int total);
    // Display text: "Done", "<1m left", "~Nm left" or "~Hh MMm left".
    static QString format(qint64 seconds);

private:
    void pushSecond(int steps);
    void updateDisplayed();
};

// The saved state of one folder's clock.
struct CullTimerState {
    double totalElapsedSeconds = 0;
};

// The per-folder timer files: "<folder key>-timer.plist" in the metadata-cache directory, a
// binary property list holding "totalElapsedSeconds". Written whole and atomically. The
// metadata cache deletes and moves them with a folder's other files.
namespace CullTimerStore {
std::optional<QString> url(const QString& folderURL);
// Errors are ignored: the timer never reports one.
void write(const CullTimerState& state, const QString& folderURL);
// The same, to a timer file named by url().
void writeFile(const CullTimerState& state, const QString& file);
// The saved state; nothing when the file is missing, unreadable or not a timer file.
std::optional<CullTimerState> read(const QString& folderURL);
std::optional<CullTimerState> readFile(const QString& file);
QMutex& writeLock();
} // namespace CullTimerStore

class CullTimer : public QObject {
    Q_OBJECT
    VT_PUBLISHED(double, elapsedSeconds, setElapsedSeconds, 0.0)
    VT_PUBLISHED(bool, isRunning, setIsRunning, false)
    VT_PUBLISHED(bool, isAutoPaused, setIsAutoPaused, false)
    VT_PUBLISHED(OptionalInt, etaSeconds, setEtaSeconds)

public:
    enum class RunState { notStarted, running, pausedManual, pausedAuto };

    static constexpr qint64 idleTimeoutMs = 30'000;
    static constexpr qint64 tickIntervalMs = 1'000;

    // Listens to the application's active state and its end (when an application object
    // exists). The scheduler runs the tick and the idle timer (Scheduler::shared() by default).
    explicit CullTimer(QObject* parent = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr);
    ~CullTimer() override;

    // 1-based position in the displayed list and that list's length, or nothing.
    using ProgressProvider = std::function<std::optional<std::pair<int, int>>()>;
    ProgressProvider progressProvider;
    CullPaceEstimator paceEstimator;
    std::optional<QString> folderURL;
    RunState runState = RunState::notStarted;

    // Switches the timer to a folder (saving the previous one); the same folder changes nothing.
    // The folder's timer file is named from the folder's identity, read from its drive: on that
    // drive's lane (DriveQueue), never the main thread. The clock counts from 0 meanwhile; the
    // saved total is added once it is read, and seconds counted in a folder left before then are
    // added to its file when it is named.
    void start(const QString& folder);
    // Whether the current folder's saved total was read (its timer file named).
    bool hasReadSavedTotal() const { return m_named; }
    // Saves and forgets the current folder.
    void stop();
    // Starts a fresh estimate (after a re-sort or filter change positions mean nothing).
    void resetPace();
    // The user did something that counts as culling.
    void registerCullAction();
    // Re-arms the idle pause.
    void scheduleIdleTimeout();
    // Pauses a running timer; an automatic pause ends with the next activity.
    void pause(bool automatic);
    void startTicking();
    // Activity step (key presses, scrolling, zoom): re-arms the idle pause while running,
    // resumes from an automatic pause.
    void noteActivity();
    // Resume step: running, ticking, idle pause armed.
    void resume();
    // The controls' pause/resume button.
    void togglePauseFromControls();

    bool isTicking() const { return m_tick && m_tick->isActive(); }
    bool isIdleTimerArmed() const { return m_idleTimer && m_idleTimer->isActive(); }

    // Application state reactions (connected to the application object; public for tests).
    void applicationStateChanged(Qt::ApplicationState state);
    void applicationWillTerminate();

private:
    void tick();
    void cancelTimers();
    void saveCurrentFolder();

    std::shared_ptr<Scheduler> m_scheduler;
    // The current folder's timer file, named once when the folder starts: naming it looks at the
    // folder's drive, which may have stopped answering by the time the folder is saved or closed.
    std::optional<QString> m_timerFile;
    bool m_named = false;
    quint64 m_opening = 0; // the newest start(); answers for older ones are not the current folder's
    // The seconds counted in the current folder before its file was named (last saved value).
    std::shared_ptr<double> m_unnamedSeconds;
    ScheduledTaskPtr m_tick;
    ScheduledTaskPtr m_idleTimer;
};
