#include "platform/Scheduler.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace {

QMutex sharedMutex;
std::shared_ptr<Scheduler>& sharedSlot()
{
    static std::shared_ptr<Scheduler> scheduler = std::make_shared<EventLoopScheduler>();
    return scheduler;
}

class TimerTask final : public ScheduledTask {
public:
    TimerTask(qint64 ms, bool repeating, std::function<void()> fn)
        : m_timer(new QTimer), m_firing(std::make_shared<bool>(false))
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeating);
        // A QTimer holds an int of milliseconds: a longer delay waits as long as it can
        // instead of wrapping into a short one.
        m_timer->setInterval(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [firing = m_firing, fn = std::move(fn)] {
            *firing = true;
            fn(); // may cancel or destroy this task
            *firing = false;
        });
        m_timer->start();
    }
    ~TimerTask() override { cancel(); }
    // The timer is freed here, so that none outlives its task (a deferred deletion posted
    // when no event loop runs again would never happen). Only from inside its own callback,
    // or from another thread than its own, is it left to the event loop.
    void cancel() override
    {
        QTimer* timer = m_timer.data();
        m_timer.clear();
        if (!timer)
            return;
        if (timer->thread() != QThread::currentThread()) {
            timer->deleteLater();
        } else if (*m_firing) {
            timer->stop();
            timer->deleteLater();
        } else {
            delete timer;
        }
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
    std::shared_ptr<bool> m_firing; // set while the callback runs; the timer's thread only
};

class ManualTask final : public ScheduledTask {
public:
    explicit ManualTask(std::weak_ptr<ManualScheduler::Entry> entry) : m_entry(std::move(entry)) {}
    ~ManualTask() override { cancel(); }
    void cancel() override
    {
        if (auto e = m_entry.lock())
            e->cancelled = true;
    }
    bool isActive() const override
    {
        auto e = m_entry.lock();
        return e && !e->cancelled;
    }

private:
    std::weak_ptr<ManualScheduler::Entry> m_entry;
};

} // namespace

std::shared_ptr<Scheduler> Scheduler::shared()
{
    QMutexLocker lock(&sharedMutex);
    return sharedSlot();
}

void Scheduler::setShared(std::shared_ptr<Scheduler> scheduler)
{
    QMutexLocker lock(&sharedMutex);
    sharedSlot() = scheduler ? std::move(scheduler) : std::make_shared<EventLoopScheduler>();
}

ScheduledTaskPtr EventLoopScheduler::after(qint64 delayMs, std::function<void()> fn)
{
    return std::make_unique<TimerTask>(delayMs, false, std::move(fn));
}

ScheduledTaskPtr EventLoopScheduler::every(qint64 intervalMs, std::function<void()> fn)
{
    return std::make_unique<TimerTask>(intervalMs, true, std::move(fn));
}

ScheduledTaskPtr ManualScheduler::add(qint64 delayMs, qint64 interval, std::function<void()> fn)
{
    auto entry = std::make_shared<Entry>();
    entry->due = m_now + std::max<qint64>(0, delayMs);
    entry->interval = interval;
    entry->fn = std::move(fn);
    entry->order = m_nextOrder++;
    m_entries.push_back(entry);
    return std::make_unique<ManualTask>(entry);
}

ScheduledTaskPtr ManualScheduler::after(qint64 delayMs, std::function<void()> fn)
{
    return add(delayMs, 0, std::move(fn));
}

ScheduledTaskPtr ManualScheduler::every(qint64 intervalMs, std::function<void()> fn)
{
    return add(intervalMs, std::max<qint64>(1, intervalMs), std::move(fn));
}

int ManualScheduler::pendingCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return !e->cancelled; }));
}

void ManualScheduler::advanceMs(qint64 ms)
{
    const qint64 end = m_now + std::max<qint64>(0, ms);
    for (;;) {
        std::erase_if(m_entries, [](const auto& e) { return e->cancelled; });
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
            return a->due != b->due ? a->due < b->due : a->order < b->order;
        });
        if (next == m_entries.end() || (*next)->due > end)
            break;
        std::shared_ptr<Entry> entry = *next;
        m_now = entry->due;
        if (entry->interval > 0) {
            entry->due += entry->interval;
        } else {
            entry->cancelled = true; // fired
        }
        auto fn = entry->fn; // the callback may cancel or add entries
        fn();
    }
    m_now = end;
}
