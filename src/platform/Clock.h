#pragma once
// Time through one injectable source, so that rules measured in seconds are tested
// without waiting. Clock::shared() is the system clock unless a test installs another.
#include <QDateTime>
#include <QMutex>
#include <memory>

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time.
    virtual QDateTime now() const = 0;
    // Monotonic time in milliseconds since an arbitrary start.
    virtual qint64 monotonicMs() const = 0;

    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock); // nullptr restores the system clock
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 monotonicMs() const override;
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    void advanceMs(qint64 ms);
    void advanceSeconds(double seconds) { advanceMs(qint64(seconds * 1000.0)); }

private:
    mutable QMutex m_mutex;
    QDateTime m_start;
    qint64 m_elapsedMs = 0;
};
