/*
 * Collects the outcomes of concurrent workers under one mutex; each record call counts its attempt
 * first and then lets publishIfDue decide whether the progress callback hears of it.
 */
#include "library/TimeShift.h"

TimeShiftCounter::TimeShiftCounter(int total, std::function<void(int)> onProgress, std::shared_ptr<Clock> clock)
    : m_total(total), m_onProgress(std::move(onProgress)), m_clock(clock ? std::move(clock) : Clock::shared())
{
}

void TimeShiftCounter::recordSuccess(const QString& cacheKey, const QDateTime& date)
{
    QMutexLocker lock(&m_mutex);
    ++m_totals.attempted;
    ++m_totals.succeeded;
    m_totals.cacheUpdates.insert(cacheKey, date);
    publishIfDue();
}

void TimeShiftCounter::recordFailure(const QString& line)
{
    QMutexLocker lock(&m_mutex);
    ++m_totals.attempted;
    m_totals.failures.append(line);
    publishIfDue();
}

void TimeShiftCounter::recordIncomplete(const QString& line)
{
    QMutexLocker lock(&m_mutex);
    ++m_totals.attempted;
    ++m_totals.succeeded;
    m_totals.incomplete.append(line);
    publishIfDue();
}

TimeShiftCounter::Totals TimeShiftCounter::totals() const
{
    QMutexLocker lock(&m_mutex);
    return m_totals;
}

void TimeShiftCounter::publishIfDue()
{
    const qint64 now = m_clock->monotonicMs();
    // The first call publishes, as no time is stored yet. After a publish at 1000 ms, one at 1099
    // is dropped and one at 1100 goes out.
    if (m_lastPublishMs && now - *m_lastPublishMs < progressIntervalMs && m_totals.attempted != m_total)
        return;
    m_lastPublishMs = now;
    // Runs with the mutex held: a callback that calls totals() would deadlock.
    if (m_onProgress)
        m_onProgress(m_totals.attempted);
}
