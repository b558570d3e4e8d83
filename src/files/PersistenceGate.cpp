#include "files/PersistenceGate.h"
#include "files/Log.h"

#include "platform/AtomicFile.h"
#include "platform/ThreadPools.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <exception>
#include <optional>
#include <set>

// A folder with finished writes whose flush is owed: one descriptor of it, the writes renamed
// into it since its last flush started, and whether a flush of it runs.
struct PersistenceGate::FolderFlush {
    std::unique_ptr<AtomicFile::DeferredFolderSyncs::Owed> owed;
    std::vector<WaiterPtr> open;
    bool flushing = false;
};

namespace {

template <typename Fn>
void guarded(Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        qCWarning(lcPersistenceGate, "[PersistenceGate] write failed: %s", e.what());
    } catch (...) {
        qCWarning(lcPersistenceGate, "[PersistenceGate] write failed");
    }
}

} // namespace

PersistenceGate& PersistenceGate::shared()
{
    // Lives for the process. The writes still running when the process ends are waited for a
    // moment with the shared pools' work (ProcessEnd), before the statics they use are destroyed;
    // a write held by a drive that stopped answering ends with the process instead.
    static PersistenceGate* const gate = [] {
        auto* made = new PersistenceGate();
        ThreadPools::adopt(*made->m_pool);
        return made;
    }();
    return *gate;
}

PersistenceGate::PersistenceGate(int maxThreads, std::chrono::milliseconds flushDelayBound)
    : m_flushDelayBound(flushDelayBound)
    , m_pool(std::make_unique<QThreadPool>())
{
    // Writes mostly wait on the disk: at least four threads, so that one slow image does not hold up others.
    ThreadPools::configure(*m_pool, "PersistenceGate",
                           maxThreads > 0 ? maxThreads : std::max(4, QThread::idealThreadCount()), QThread::LowPriority);
}

PersistenceGate::~PersistenceGate()
{
    waitForPendingWrites(std::chrono::milliseconds::max());
    m_pool->waitForDone();
    for (std::thread& t : m_quitWaiters)
        t.join();
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_timerWake.wakeAll();
    }
    if (m_timer.joinable())
        m_timer.join();
}

void PersistenceGate::write(const QString& imageKey, Work work)
{
    hand(imageKey, Item { std::move(work), {} });
}

void PersistenceGate::writeFlushed(const QString& imageKey, FlushedWork work)
{
    hand(imageKey, Item { {}, std::move(work) });
}

void PersistenceGate::hand(const QString& imageKey, Item item)
{
    QMutexLocker lock(&m_mutex);
    ++m_pending;
    ++m_workLeft;
    if (!imageKey.isEmpty()) {
        auto it = m_waiting.find(imageKey);
        if (it != m_waiting.end()) {
            it->second.push_back(std::move(item));
            return;
        }
        m_waiting.emplace(imageKey, std::deque<Item> {});
    }
    lock.unlock();
    startChain(imageKey, std::move(item));
}

void PersistenceGate::startChain(const QString& imageKey, Item item)
{
    m_pool->start([this, imageKey, item = std::move(item)]() { runItem(imageKey, item); });
}

void PersistenceGate::runWork(const Work& work)
{
    guarded([&] {
        if (work)
            work();
    });
}

void PersistenceGate::runItem(const QString& imageKey, const Item& item)
{
    if (!item.flushedWork) {
        runWork(item.work);
        {
            QMutexLocker lock(&m_mutex);
            --m_pending;
            --m_workLeft;
            m_cond.wakeAll();
            startDueFlushes();
        }
        releaseKey(imageKey);
        return;
    }

    // The folders written into are flushed by the gate, once the writes of the burst are in.
    auto waiter = std::make_shared<Waiter>();
    waiter->key = imageKey;
    std::vector<std::unique_ptr<AtomicFile::DeferredFolderSyncs::Owed>> owed;
    {
        AtomicFile::DeferredFolderSyncs syncs;
        guarded([&] { waiter->answer = item.flushedWork(); });
        owed = syncs.takeOwed();
    }
    std::vector<WaiterPtr> ready;
    {
        QMutexLocker lock(&m_mutex);
        --m_workLeft;
        waiter->since = std::chrono::steady_clock::now();
        waiter->foldersLeft = int(owed.size());
        if (!imageKey.isEmpty())
            m_answers[imageKey].waiting.push_back(waiter);
        for (std::unique_ptr<AtomicFile::DeferredFolderSyncs::Owed>& one : owed) {
            std::unique_ptr<FolderFlush>& folder = m_folders[{ one->device, one->inode }];
            if (!folder) {
                folder = std::make_unique<FolderFlush>();
                folder->owed = std::move(one);
            }
            folder->open.push_back(waiter);
        }
        if (waiter->foldersLeft == 0)
            workFlushed(waiter, ready);
        startDueFlushes();
        if (!m_folders.empty() && !m_timer.joinable())
            m_timer = std::thread([this] { timerLoop(); });
        m_timerWake.wakeAll();
    }
    // The key's next item may write while this one's folder waits for its flush.
    releaseKey(imageKey);
    answerReady(std::move(ready));
}

void PersistenceGate::releaseKey(const QString& imageKey)
{
    if (imageKey.isEmpty())
        return;
    std::optional<Item> next;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_waiting.find(imageKey);
        if (it != m_waiting.end()) {
            if (it->second.empty()) {
                m_waiting.erase(it);
            } else {
                next.emplace(std::move(it->second.front()));
                it->second.pop_front();
            }
        }
    }
    // The next item of the same key goes back to the pool, behind items of other keys.
    if (next)
        startChain(imageKey, std::move(*next));
}

// Under m_mutex: the waiter's folders are flushed. Its answer may run once the answers of the
// items of its key handed over before it have run; `ready` receives what may run now.
void PersistenceGate::workFlushed(const WaiterPtr& waiter, std::vector<WaiterPtr>& ready)
{
    if (waiter->key.isEmpty()) {
        ready.push_back(waiter);
        return;
    }
    KeyAnswers& answers = m_answers[waiter->key];
    if (answers.answering)
        return; // the thread answering the key takes it in its turn
    if (answers.waiting.empty() || answers.waiting.front() != waiter || waiter->foldersLeft > 0)
        return;
    answers.answering = true;
    ready.push_back(waiter);
}

// Runs the answers, then those of the same keys that became due meanwhile, in order.
void PersistenceGate::answerReady(std::vector<WaiterPtr> ready)
{
    while (!ready.empty()) {
        std::vector<WaiterPtr> next;
        for (const WaiterPtr& waiter : ready) {
            if (waiter->answer)
                guarded([&] { waiter->answer(waiter->error); });
            QMutexLocker lock(&m_mutex);
            --m_pending;
            m_cond.wakeAll();
            if (waiter->key.isEmpty())
                continue;
            auto it = m_answers.find(waiter->key);
            KeyAnswers& answers = it->second;
            answers.waiting.pop_front();
            if (!answers.waiting.empty() && answers.waiting.front()->foldersLeft == 0) {
                next.push_back(answers.waiting.front()); // still answering: this thread goes on
            } else {
                answers.answering = false;
                if (answers.waiting.empty())
                    m_answers.erase(it);
            }
        }
        ready = std::move(next);
    }
}

// Under m_mutex. A folder is flushed once no work is left to run, unless a hold keeps the
// flushes for its end and no quit waits, and when its oldest write has waited the flush delay's
// bound.
void PersistenceGate::startDueFlushes()
{
    const auto now = std::chrono::steady_clock::now();
    const bool drained = m_workLeft == 0 && (m_holds == 0 || m_urgent > 0);
    for (auto& [identity, folder] : m_folders) {
        if (folder->flushing || folder->open.empty())
            continue;
        if (drained || now - folder->open.front()->since >= m_flushDelayBound) {
            folder->flushing = true;
            m_pool->start([this, identity = identity] { flushFolder(identity); });
        }
    }
}

void PersistenceGate::flushFolder(std::pair<quint64, quint64> identity)
{
    std::vector<WaiterPtr> batch;
    const AtomicFile::DeferredFolderSyncs::Owed* owed = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        FolderFlush& folder = *m_folders.at(identity);
        batch = std::exchange(folder.open, {});
        owed = folder.owed.get(); // kept while the flush runs
    }
    // A flush that starts after a write's rename covers that write.
    const int error = AtomicFile::syncOwed(*owed);
    std::vector<WaiterPtr> ready;
    {
        QMutexLocker lock(&m_mutex);
        ++m_flushesRun;
        for (const WaiterPtr& waiter : batch) {
            if (error != 0 && waiter->error == 0)
                waiter->error = error;
            if (--waiter->foldersLeft == 0)
                workFlushed(waiter, ready);
        }
        auto it = m_folders.find(identity);
        it->second->flushing = false;
        if (it->second->open.empty())
            m_folders.erase(it);
        startDueFlushes();
    }
    answerReady(std::move(ready));
}

void PersistenceGate::timerLoop()
{
    QMutexLocker lock(&m_mutex);
    while (!m_stopping) {
        std::optional<std::chrono::steady_clock::time_point> due;
        for (const auto& [identity, folder] : m_folders)
            if (!folder->flushing && !folder->open.empty())
                due = std::min(due.value_or(folder->open.front()->since), folder->open.front()->since);
        if (!due) {
            m_timerWake.wait(&m_mutex);
        } else {
            const auto left = *due + m_flushDelayBound - std::chrono::steady_clock::now();
            if (left > std::chrono::steady_clock::duration::zero())
                m_timerWake.wait(&m_mutex, QDeadlineTimer(std::chrono::duration_cast<std::chrono::nanoseconds>(left)));
        }
        if (!m_stopping)
            startDueFlushes();
    }
}

PersistenceGate::FlushHold::~FlushHold()
{
    QMutexLocker lock(&m_gate.m_mutex);
    --m_gate.m_holds;
    m_gate.startDueFlushes();
}

std::unique_ptr<PersistenceGate::FlushHold> PersistenceGate::holdFlushes()
{
    QMutexLocker lock(&m_mutex);
    ++m_holds;
    return std::unique_ptr<FlushHold>(new FlushHold(*this));
}

int PersistenceGate::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending;
}

QStringList PersistenceGate::pendingKeys() const
{
    QMutexLocker lock(&m_mutex);
    std::set<QString> keys;
    for (const auto& [key, waiting] : m_waiting)
        keys.insert(key);
    for (const auto& [key, answers] : m_answers)
        keys.insert(key);
    return QStringList(keys.begin(), keys.end());
}

int PersistenceGate::flushesRun() const
{
    QMutexLocker lock(&m_mutex);
    return m_flushesRun;
}

bool PersistenceGate::waitForPendingWrites(std::chrono::milliseconds bound)
{
    QDeadlineTimer deadline = bound == std::chrono::milliseconds::max() ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                         : QDeadlineTimer(bound);
    QMutexLocker lock(&m_mutex);
    // Whoever waits for the writes has no more to hand over: a hold keeps nothing back now.
    ++m_urgent;
    startDueFlushes();
    while (m_pending > 0) {
        if (!m_cond.wait(&m_mutex, deadline))
            break;
        startDueFlushes();
    }
    --m_urgent;
    return m_pending == 0;
}

bool PersistenceGate::waitForKey(const QString& imageKey, std::chrono::milliseconds bound)
{
    {
        QMutexLocker lock(&m_mutex);
        if (imageKey.isEmpty() || m_waiting.find(imageKey) == m_waiting.end())
            return true;
    }
    // A barrier behind the key's items: it runs once they all have.
    struct Barrier {
        QMutex mutex;
        QWaitCondition cond;
        bool reached = false;
    };
    auto barrier = std::make_shared<Barrier>();
    write(imageKey, [barrier] {
        QMutexLocker lock(&barrier->mutex);
        barrier->reached = true;
        barrier->cond.wakeAll();
    });
    QDeadlineTimer deadline(bound);
    QMutexLocker lock(&barrier->mutex);
    while (!barrier->reached) {
        if (!barrier->cond.wait(&barrier->mutex, deadline))
            break;
    }
    return barrier->reached;
}

bool PersistenceGate::shouldTerminateNow(QObject* context, std::function<void()> reply, std::chrono::milliseconds bound)
{
    if (pending() < 1)
        return true;
    QPointer<QObject> target(context);
    QMutexLocker lock(&m_mutex);
    m_quitWaiters.emplace_back([this, target, reply = std::move(reply), bound]() mutable {
        waitForPendingWrites(bound);
        if (target && reply)
            QMetaObject::invokeMethod(target.data(), std::move(reply), Qt::QueuedConnection);
    });
    return false;
}
