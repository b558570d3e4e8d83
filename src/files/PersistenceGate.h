#pragma once
// The gate through which every mark write (sidecar, then metadata cache) goes to the background.
// Work items run on a concurrent pool of low-priority threads; a counter of items handed over
// but not finished lets quitting wait for them.
//
// Order: items handed over with the same image key (the image's path, or its sidecar's) run one
// at a time in the order they were handed over, so an older mark can never land after a newer
// one; items of different keys run concurrently. An empty key imposes no order.
//
// Thread-safe: the counter and the per-key queues are guarded by one mutex.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <thread>
#include <vector>

class QObject;
class QThreadPool;

class PersistenceGate {
public:
    using Work = std::function<void()>;
    // How long quitting waits at most for pending writes.
    static constexpr std::chrono::milliseconds kQuitWaitBound { 10'000 };

    static PersistenceGate& shared();

    // A gate of its own (tests); maxThreads <= 0 picks the default.
    explicit PersistenceGate(int maxThreads = 0);
    ~PersistenceGate(); // waits for every item
    PersistenceGate(const PersistenceGate&) = delete;
    PersistenceGate& operator=(const PersistenceGate&) = delete;

    // Returns at once; the work runs later on the pool. The count is raised before this returns,
    // so a quit that starts right after sees the item as pending. An exception thrown by the work
    // is caught and logged.
    void write(const QString& imageKey, Work work);

    // Items handed over whose work has not returned yet; never negative.
    int pending() const;
    // The image keys of those items (items handed over without a key are counted, not named).
    QStringList pendingKeys() const;

    // Blocks until nothing is pending or the bound has passed. Answers true when nothing is pending.
    bool waitForPendingWrites(std::chrono::milliseconds bound = kQuitWaitBound);

    // Blocks until every item handed over with imageKey before this call has run, or the bound
    // has passed (then false). Answers at once when none is pending. Never on the gate's pool.
    bool waitForKey(const QString& imageKey, std::chrono::milliseconds bound = kQuitWaitBound);

    // The quit check of the application delegate: answers true ("terminate now") when nothing is
    // pending. Otherwise answers false ("terminate later"), waits on a thread of its own for the
    // pending writes (at most the bound) and then calls reply on the thread of context.
    bool shouldTerminateNow(QObject* context, std::function<void()> reply,
                            std::chrono::milliseconds bound = kQuitWaitBound);

private:
    struct Item {
        Work work;
    };
    void startChain(const QString& imageKey, Item item);
    void finished(const QString& imageKey);
    static void runWork(const Work& work);

    mutable QMutex m_mutex;
    QWaitCondition m_cond;
    int m_pending = 0;
    // Items waiting behind the running item of their key (the key is present while one runs).
    std::map<QString, std::deque<Item>> m_waiting;
    std::vector<std::thread> m_quitWaiters; // joined by the destructor
    std::unique_ptr<QThreadPool> m_pool;
};
