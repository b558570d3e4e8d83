#pragma once
// The gate through which every mark write (sidecar, then metadata cache) goes to the background.
// Work items run on a concurrent pool of low-priority threads; a counter of items handed over
// but not finished lets quitting wait for them.
//
// Order: items handed over with the same image key (the image's path, or its sidecar's) run one
// at a time in the order they were handed over, so an older mark can never land after a newer
// one; items of different keys run concurrently. An empty key imposes no order.
//
// Folder flushes: the work of writeFlushed() leaves the flush of the folders its files were
// renamed into to the gate (AtomicFile::DeferredFolderSyncs), and its answer runs only once
// those folders are flushed. The gate flushes a folder when no work is left to run (the writes of
// a burst are all renamed, so one flush covers them), unless a hold keeps the flushes for the end
// of a run of writes (a folder load's adopted ratings) and no quit waits, and at the latest
// kFlushDelayBound after a write. The answers of one key run in the order the key's
// items were handed over; an item counts as pending until its answer has run.
//
// Thread-safe: the counter, the per-key queues and the flushes are guarded by one mutex.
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
#include <utility>
#include <vector>

class QObject;
class QThreadPool;

class PersistenceGate {
public:
    using Work = std::function<void()>;
    // Runs on a gate thread once the folders of the work's writes are flushed: 0, or the errno
    // of a flush that failed (the files are in place, but may not outlive a power cut).
    using Answer = std::function<void(int flushError)>;
    // Work whose file writes leave their folders' flush to the gate; returns its answer.
    using FlushedWork = std::function<Answer()>;
    // How long quitting waits at most for pending writes.
    static constexpr std::chrono::milliseconds kQuitWaitBound { 10'000 };
    // The longest a renamed write waits for its folder's flush while more writes keep coming.
    static constexpr std::chrono::milliseconds kFlushDelayBound { 1'000 };

    static PersistenceGate& shared();

    // A gate of its own (tests); maxThreads <= 0 picks the default.
    explicit PersistenceGate(int maxThreads = 0, std::chrono::milliseconds flushDelayBound = kFlushDelayBound);
    ~PersistenceGate(); // waits for every item
    PersistenceGate(const PersistenceGate&) = delete;
    PersistenceGate& operator=(const PersistenceGate&) = delete;

    // Returns at once; the work runs later on the pool. The count is raised before this returns,
    // so a quit that starts right after sees the item as pending. An exception thrown by the work
    // is caught and logged.
    void write(const QString& imageKey, Work work);
    // The same for work that writes files through AtomicFile: its folders are flushed by the
    // gate, shared with the other writes into them, before its answer runs.
    void writeFlushed(const QString& imageKey, FlushedWork work);

    // While one lives, the gate keeps the flushes of finished writes for the hold's end (at
    // most kFlushDelayBound each) instead of flushing whenever its queue runs dry: a run of
    // writes that trickles in (a folder load's) shares its flushes. Ends before its gate.
    class FlushHold {
    public:
        ~FlushHold();
        FlushHold(const FlushHold&) = delete;
        FlushHold& operator=(const FlushHold&) = delete;

    private:
        friend class PersistenceGate;
        explicit FlushHold(PersistenceGate& gate) : m_gate(gate) {}
        PersistenceGate& m_gate;
    };
    std::unique_ptr<FlushHold> holdFlushes();

    // Items handed over whose work or answer has not returned yet; never negative.
    int pending() const;
    // The image keys of those items (items handed over without a key are counted, not named).
    QStringList pendingKeys() const;
    // Folder flushes the gate has run (tests).
    int flushesRun() const;

    // Blocks until nothing is pending or the bound has passed. Answers true when nothing is
    // pending. Holds keep no flush back meanwhile.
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
        FlushedWork flushedWork;
    };
    // A finished item of writeFlushed whose answer waits for its folders' flushes.
    struct Waiter {
        Answer answer;
        QString key;
        int foldersLeft = 0;
        int error = 0;
        std::chrono::steady_clock::time_point since;
    };
    using WaiterPtr = std::shared_ptr<Waiter>;
    struct FolderFlush;
    struct KeyAnswers {
        std::deque<WaiterPtr> waiting; // in the order the key's items were handed over
        bool answering = false;        // a thread runs this key's answers
    };

    void hand(const QString& imageKey, Item item);
    void startChain(const QString& imageKey, Item item);
    void releaseKey(const QString& imageKey);
    void runItem(const QString& imageKey, const Item& item);
    void workFlushed(const WaiterPtr& waiter, std::vector<WaiterPtr>& ready);
    void answerReady(std::vector<WaiterPtr> ready);
    void startDueFlushes(); // under m_mutex
    void flushFolder(std::pair<quint64, quint64> folder);
    void timerLoop();
    static void runWork(const Work& work);

    mutable QMutex m_mutex;
    QWaitCondition m_cond;
    int m_pending = 0;
    int m_workLeft = 0; // items whose work has not returned yet
    // Items waiting behind the running item of their key (the key is present while one runs).
    std::map<QString, std::deque<Item>> m_waiting;
    std::map<QString, KeyAnswers> m_answers;
    std::map<std::pair<quint64, quint64>, std::unique_ptr<FolderFlush>> m_folders;
    std::chrono::milliseconds m_flushDelayBound;
    int m_holds = 0;
    int m_urgent = 0; // waits for the pending writes under way
    int m_flushesRun = 0;
    QWaitCondition m_timerWake;
    std::thread m_timer; // started with the first write left to flush
    bool m_stopping = false;
    std::vector<std::thread> m_quitWaiters; // joined by the destructor
    std::unique_ptr<QThreadPool> m_pool;
};
