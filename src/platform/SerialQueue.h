#pragma once
// Jobs that must never overlap and must keep their order (appends to one file, writes of one
// cache) run here on a shared pool, one after another. At most one worker of the pool is busy
// with a queue at a time, and none waits for the queue's earlier jobs. Each job's future
// finishes after that job (and so every job queued before it) has run; a job that throws ends
// its own future as finished all the same and the next job runs. Callable from any thread.
// The jobs still queued keep running after the queue object is gone.
#include <QFuture>
#include <functional>
#include <memory>

class QThreadPool;

class SerialQueue {
public:
    explicit SerialQueue(QThreadPool* pool);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QFuture<void> enqueue(std::function<void()> job);
    // Finishes after every job queued so far: a ready future when nothing was queued.
    QFuture<void> drained() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
