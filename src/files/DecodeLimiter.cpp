/*
 * Counts the held slots against a fixed limit and queues the callbacks of callers that find none
 * free. A release with waiters leaves the count as it is and runs the oldest callback, so the slot
 * never looks free between two holders and a newcomer cannot overtake the queue.
 */
#include "files/DecodeLimiter.h"

#include "platform/DecoderPool.h"

#include <QSemaphore>
#include <QThread>
#include <algorithm>

DecodeLimiter::DecodeLimiter(int limit) : m_limit(std::max(1, limit)) {}

DecodeLimiter& DecodeLimiter::shared()
{
    static DecodeLimiter instance(defaultLimit());
    return instance;
}

int DecodeLimiter::limitFor(int processorCount) { return DecoderPool::sizeFor(processorCount); }

int DecodeLimiter::defaultLimit() { return limitFor(QThread::idealThreadCount()); }

int DecodeLimiter::running() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

int DecodeLimiter::waitingCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_waiting.size());
}

void DecodeLimiter::acquire(std::function<void()> granted)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_running >= m_limit) {
            m_waiting.push_back(std::move(granted));
            return;
        }
        ++m_running;
    }
    // Called after the lock is dropped: the mutex is not recursive, and granted may itself call
    // release().
    granted();
}

void DecodeLimiter::acquireBlocking()
{
    QSemaphore held;
    acquire([&held] { held.release(); });
    held.acquire();
}

void DecodeLimiter::release()
{
    std::function<void()> next;
    {
        QMutexLocker lock(&m_mutex);
        if (m_waiting.empty()) {
            m_running = std::max(0, m_running - 1);
            return;
        }
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    next(); // the slot passes straight to the oldest waiter
}
