#pragma once
// The main window's side of the inactivity nudge, without the view: it reports activity with
// the current settings, and when the countdown ends it either skips the nudge (a modal
// window, the settings sheet or a long store task is in the foreground) or loops the alarm
// and closes the dialog by itself after 15 seconds. When the nudge is hidden, by any means,
// the alarm stops and the countdown starts again. Main thread only.
#include "platform/Scheduler.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ADHDAudioPlayer;
class AppSettings;
class InactivityNudgeManager;

class NudgePresenter : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 autoDismissMs = 15'000;

    // What keeps a nudge from showing, tested in this order. An unset check counts as false,
    // except the first two, which default to an application-modal window being up and
    // SettingsPresenter::shared().isShowing().
    struct Checks {
        std::function<bool()> hasModalWindow;
        std::function<bool()> isSettingsShowing;
        std::function<bool()> isLoading;
        std::function<bool()> isCopying;
        std::function<bool()> isGeneratingHiResPreviews;
    };

    NudgePresenter(InactivityNudgeManager& manager, AppSettings& settings, ADHDAudioPlayer& player, Checks checks,
        std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~NudgePresenter() override;

    // Reports activity with the current inactivityNudgeEnabled and inactivityNudgeSeconds. The
    // window calls it when it first appears, for each key it treats as a command, and for each
    // scroll or zoom it handles; a change of either setting calls it too.
    void registerNudgeActivity();

    // Whether the dialog is up, and its text.
    bool isDialogVisible() const { return m_dialogVisible; }
    QString message() const;
    // The dialog's "OK".
    void dismiss();

    Q_SIGNAL void dialogVisibleChanged();

private:
    void handleShowingChanged();
    bool isSuppressed() const;
    void setDialogVisible(bool visible);

    InactivityNudgeManager& m_manager;
    AppSettings& m_settings;
    ADHDAudioPlayer& m_player;
    Checks m_checks;
    std::shared_ptr<Scheduler> m_scheduler;
    ScheduledTaskPtr m_autoDismiss;
    bool m_dialogVisible = false;
    bool m_lastEnabled = false;
    qint64 m_lastSeconds = 0;
};
