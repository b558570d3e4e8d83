/*
 * Keeps one process-wide clock behind a mutex and implements both the system clock and a manual
 * one, whose wall and monotonic times derive from the same elapsed count.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>

namespace {
QMutex sharedMutex;
// Returns the slot itself, so callers must hold sharedMutex while they use the reference.
std::shared_ptr<Clock>& sharedSlot()
{
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
} // namespace

std::shared_ptr<Clock> Clock::shared()
{
    QMutexLocker lock(&sharedMutex);
    return sharedSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock)
{
    QMutexLocker lock(&sharedMutex);
    // Code still holding the previous clock keeps it alive and goes on reading it.
    sharedSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::monotonicMs() const
{
    // Started once, by the first call from any instance, so readings count from about 0 then.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

ManualClock::ManualClock(QDateTime start) : m_start(std::move(start)) {}

QDateTime ManualClock::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_start.addMSecs(m_elapsedMs);
}

qint64 ManualClock::monotonicMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_elapsedMs;
}

void ManualClock::advanceMs(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_elapsedMs += ms;
}
