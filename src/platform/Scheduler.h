#pragma once
// Timers through one injectable source, so that rules measured in seconds are tested without
// waiting. Scheduler::shared() runs callbacks on the main thread's event loop unless a test
// installs a ManualScheduler, whose time moves only when told to.
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// A scheduled callback. Destroying the handle cancels it, so an owner that keeps its handles
// as members never receives a callback after it is gone.
class ScheduledTask {
public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
using ScheduledTaskPtr = std::unique_ptr<ScheduledTask>;

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Calls fn once after delayMs.
    virtual ScheduledTaskPtr after(qint64 delayMs, std::function<void()> fn) = 0;
    // Calls fn every intervalMs until cancelled.
    virtual ScheduledTaskPtr every(qint64 intervalMs, std::function<void()> fn) = 0;

    static std::shared_ptr<Scheduler> shared();
    static void setShared(std::shared_ptr<Scheduler> scheduler); // nullptr restores the event-loop one
};

// QTimer-based: callbacks run on the thread that schedules them (the main thread for state
// objects), also during modal loops and event tracking.
class EventLoopScheduler final : public Scheduler {
public:
    ScheduledTaskPtr after(qint64 delayMs, std::function<void()> fn) override;
    ScheduledTaskPtr every(qint64 intervalMs, std::function<void()> fn) override;
};

// Time moves only through advanceMs; due callbacks then run in time order on the calling
// thread. Single-threaded use (tests).
class ManualScheduler final : public Scheduler {
public:
    ScheduledTaskPtr after(qint64 delayMs, std::function<void()> fn) override;
    ScheduledTaskPtr every(qint64 intervalMs, std::function<void()> fn) override;
    void advanceMs(qint64 ms);
    void advanceSeconds(double seconds) { advanceMs(qint64(seconds * 1000.0)); }
    qint64 nowMs() const { return m_now; }
    // Number of callbacks still scheduled.
    int pendingCount() const;

    struct Entry {
        qint64 due = 0;
        qint64 interval = 0; // 0 = one-shot
        std::function<void()> fn;
        bool cancelled = false;
        quint64 order = 0;
    };

private:
    ScheduledTaskPtr add(qint64 delayMs, qint64 interval, std::function<void()> fn);
    qint64 m_now = 0;
    quint64 m_nextOrder = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};
