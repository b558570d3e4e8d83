#include "platform/LibRawDeadline.h"

#include <libraw/libraw.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace LibRawDeadline {

struct Guard::State {
    LibRaw* raw = nullptr;
    std::chrono::steady_clock::time_point due;
    std::atomic<bool> expired { false };
};

namespace {

// The one watcher thread. Entries are removed under the mutex before their guard ends, so
// the watcher never touches a decoder after its guarded call has returned. Never destroyed:
// a guard may end during the process's exit.
class Watcher {
public:
    static Watcher& shared()
    {
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    unsigned long long add(const std::shared_ptr<Guard::State>& state)
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        const unsigned long long id = ++m_next;
        m_entries.emplace(id, state);
        m_changed.notify_one();
        return id;
    }

    void remove(unsigned long long id)
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(id);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_entries.empty()) {
                m_changed.wait(lock);
                continue;
            }
            auto first = m_entries.begin();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->second->due < first->second->due)
                    first = it;
            // The time is copied: the entry, and the state with it, may be removed and freed
            // while the watcher sleeps, and the wait reads its deadline again on waking.
            const auto due = first->second->due;
            if (std::chrono::steady_clock::now() < due) {
                m_changed.wait_until(lock, due);
                continue;
            }
            first->second->expired.store(true);
            first->second->raw->setCancelFlag();
            m_entries.erase(first);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<unsigned long long, std::shared_ptr<Guard::State>> m_entries;
    unsigned long long m_next = 0;
    bool m_started = false;
};

int progress(void* data, enum LibRaw_progress, int, int)
{
    return static_cast<const Guard::State*>(data)->expired.load() ? 1 : 0;
}

} // namespace

Guard::Guard(LibRaw& raw, std::chrono::milliseconds limit)
    : m_state(std::make_shared<State>())
{
    m_state->raw = &raw;
    m_state->due = std::chrono::steady_clock::now() + limit;
    raw.clearCancelFlag();
    raw.set_progress_handler(&progress, m_state.get());
    m_id = Watcher::shared().add(m_state);
}

Guard::~Guard()
{
    Watcher::shared().remove(m_id);
    m_state->raw->set_progress_handler(nullptr, nullptr);
    m_state->raw->clearCancelFlag(); // a flag raised too late for this call must not end the next one
}

bool Guard::expired() const
{
    return m_state->expired.load();
}

} // namespace LibRawDeadline
