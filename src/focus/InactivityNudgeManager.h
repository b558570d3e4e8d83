#pragma once
// The countdown of the inactivity nudge: every reported activity hides a showing nudge and
// restarts the countdown, after which isShowingBanner turns true once per quiet spell.
// The main window shows the dialog (NudgePresenter) and sets the flag back to false.
// Main thread only.
#include "platform/Observable.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <memory>

class InactivityNudgeManager : public QObject {
    Q_OBJECT
    // Turned true only by the countdown; the main window sets it false to dismiss or skip.
    VT_PUBLISHED_DISTINCT(bool, isShowingBanner, setIsShowingBanner, false)

public:
    // The longest countdown a timer can hold (about 24.8 days); longer ones are clamped to it.
    static constexpr qint64 maximumSeconds = 2'147'483;

    // The scheduler runs the countdown (the shared one by default).
    explicit InactivityNudgeManager(std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~InactivityNudgeManager() override;

    // Reports activity: drops the pending countdown, hides a showing nudge and, when enabled
    // with a positive number of seconds, starts a new countdown of that length.
    void registerActivity(bool enabled, qint64 seconds);

    // Whether a countdown is pending.
    bool isArmed() const { return m_timer && m_timer->isActive(); }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    ScheduledTaskPtr m_timer;
};
