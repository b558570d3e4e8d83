#include "focus/InactivityNudgeManager.h"

#include <algorithm>

InactivityNudgeManager::InactivityNudgeManager(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
}

InactivityNudgeManager::~InactivityNudgeManager() = default;

void InactivityNudgeManager::registerActivity(bool enabled, qint64 seconds)
{
    // Hiding runs the main window's reaction, which may report activity again (and arm a
    // countdown) before this call goes on: this call's own arguments decide.
    setIsShowingBanner(false);
    m_timer.reset();
    if (!enabled || seconds <= 0)
        return;
    const qint64 delayMs = std::min(seconds, maximumSeconds) * 1000;
    // The task dies with the manager, so a late firing never reaches a discarded one.
    m_timer = m_scheduler->after(delayMs, [this] { setIsShowingBanner(true); });
}
