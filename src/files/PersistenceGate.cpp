#include "files/PersistenceGate.h"
#include "files/Log.h"

#include "platform/ThreadPools.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <exception>
#include <optional>

PersistenceGate& PersistenceGate::shared()
{
    // Lives for the process. The writes still running when the process ends are waited for with
    // the shared pools' work (ThreadPools::waitForAll), before the statics they use are destroyed.
    static PersistenceGate* const gate = [] {
        auto* made = new PersistenceGate();
        ThreadPools::adopt(*made->m_pool);
        return made;
    }();
    return *gate;
}

PersistenceGate::PersistenceGate(int maxThreads) : m_pool(std::make_unique<QThreadPool>())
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
}

void PersistenceGate::write(const QString& imageKey, Work work)
{
    QMutexLocker lock(&m_mutex);
    ++m_pending;
    if (!imageKey.isEmpty()) {
        auto it = m_waiting.find(imageKey);
        if (it != m_waiting.end()) {
            it->second.push_back(Item { std::move(work) });
            return;
        }
        m_waiting.emplace(imageKey, std::deque<Item> {});
    }
    lock.unlock();
    startChain(imageKey, Item { std::move(work) });
}

void PersistenceGate::startChain(const QString& imageKey, Item item)
{
    m_pool->start([this, imageKey, item = std::move(item)]() {
        runWork(item.work);
        finished(imageKey);
    });
}

void PersistenceGate::runWork(const Work& work)
{
    try {
        if (work)
            work();
    } catch (const std::exception& e) {
        qCWarning(lcPersistenceGate, "[PersistenceGate] write failed: %s", e.what());
    } catch (...) {
        qCWarning(lcPersistenceGate, "[PersistenceGate] write failed");
    }
}

void PersistenceGate::finished(const QString& imageKey)
{
    std::optional<Item> next;
    {
        QMutexLocker lock(&m_mutex);
        --m_pending;
        m_cond.wakeAll();
        if (!imageKey.isEmpty()) {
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
    }
    // The next item of the same key goes back to the pool, behind items of other keys.
    if (next)
        startChain(imageKey, std::move(*next));
}

int PersistenceGate::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending;
}

QStringList PersistenceGate::pendingKeys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys;
    for (const auto& [key, waiting] : m_waiting)
        keys << key;
    return keys;
}

bool PersistenceGate::waitForPendingWrites(std::chrono::milliseconds bound)
{
    QDeadlineTimer deadline = bound == std::chrono::milliseconds::max() ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                         : QDeadlineTimer(bound);
    QMutexLocker lock(&m_mutex);
    while (m_pending > 0) {
        if (!m_cond.wait(&m_mutex, deadline))
            break;
    }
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
