/*
 * Enqueuing callers append jobs under one mutex, and the caller that finds no worker draining
 * starts one on the pool. That worker takes jobs from the front, runs each with the mutex released
 * and returns once it finds the queue empty. The worker's lambda holds the shared state, which
 * keeps jobs running after the queue object is gone.
 */
#include "platform/SerialQueue.h"

#include <QMutex>
#include <QPromise>
#include <QThreadPool>
#include <deque>

struct SerialQueue::State {
    QThreadPool* pool = nullptr;
    QMutex mutex;
    struct Job {
        std::function<void()> fn;
        QPromise<void> promise;
    };
    std::deque<Job> jobs;  // guarded by mutex
    bool draining = false; // a worker runs the jobs; guarded by mutex
    QFuture<void> last;    // the future of the job queued last; guarded by mutex

    static void drain(const std::shared_ptr<State>& state)
    {
        for (;;) {
            Job job;
            {
                QMutexLocker lock(&state->mutex);
                // Clearing draining under the lock that saw the empty queue matters: a job pushed
                // later finds it false and starts a worker. Split into two locks, a job could slip
                // in between and stay without one.
                if (state->jobs.empty()) {
                    state->draining = false;
                    return;
                }
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            try {
                job.fn();
            } catch (...) {
            }
            job.fn = nullptr; // what the job holds is released on the worker, before its future ends
            job.promise.finish();
        }
    }
};

SerialQueue::SerialQueue(QThreadPool* pool) : m_state(std::make_shared<State>())
{
    m_state->pool = pool;
    m_state->last = QtFuture::makeReadyFuture();
}

SerialQueue::~SerialQueue() = default;

QFuture<void> SerialQueue::enqueue(std::function<void()> job)
{
    State::Job entry;
    entry.fn = std::move(job);
    entry.promise.start();
    QFuture<void> future = entry.promise.future();
    bool start = false;
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->jobs.push_back(std::move(entry));
        m_state->last = future;
        start = !std::exchange(m_state->draining, true);
    }
    if (start)
        m_state->pool->start([state = m_state] { State::drain(state); });
    return future;
}

QFuture<void> SerialQueue::drained() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->last;
}
