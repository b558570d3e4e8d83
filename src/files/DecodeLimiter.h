#pragma once
// Caps the number of thumbnail decodes that run at once across the application, and serves
// the callers that wait for a slot strictly in the order in which they asked.
//
// Actor: all state is guarded by one mutex. Callbacks run outside the lock.
#include <QMutex>
#include <deque>
#include <functional>

class DecodeLimiter {
public:
    explicit DecodeLimiter(int limit);
    DecodeLimiter(const DecodeLimiter&) = delete;
    DecodeLimiter& operator=(const DecodeLimiter&) = delete;

    // The application's limiter, with defaultLimit() slots.
    static DecodeLimiter& shared();
    // max(2, processor count - 2).
    static int defaultLimit();
    static int limitFor(int processorCount);

    int limit() const { return m_limit; }
    int running() const;
    int waitingCount() const;

    // Calls granted once a slot is held for the caller: at once, on the calling thread, when
    // a slot is free; otherwise later, on the thread whose release() hands the slot over.
    // A waiter keeps its place; whoever is granted a slot must release() it exactly once.
    void acquire(std::function<void()> granted);
    // Blocks the calling thread until a slot is held.
    void acquireBlocking();
    // Hands the slot to the oldest waiter, or frees it.
    void release();

private:
    const int m_limit;
    mutable QMutex m_mutex;
    int m_running = 0;
    std::deque<std::function<void()>> m_waiting;
};
