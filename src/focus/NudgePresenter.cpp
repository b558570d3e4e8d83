/*
 * Turns the manager's flag into a visible dialog and a looping klaxon, and takes both down again.
 * The flag is the only switch: the OK button and the dismiss task just set it to false, and
 * handleShowingChanged does the work in either direction. Its falling branch also reports
 * activity, so a countdown follows each nudge, shown or skipped, while the setting is enabled.
 */
#include "focus/NudgePresenter.h"

#include "focus/ADHDAudioPlayer.h"
#include "focus/InactivityNudgeManager.h"
#include "settings/AppSettings.h"
#include "settings/SettingsPresenter.h"

#include <QGuiApplication>
#include <QWindow>

// Starts no countdown itself: the first one comes from a call of registerNudgeActivity. The
// manager, settings and player are kept as references and must outlive the presenter.
NudgePresenter::NudgePresenter(InactivityNudgeManager& manager, AppSettings& settings, ADHDAudioPlayer& player,
    Checks checks, std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_player(player)
    , m_checks(std::move(checks))
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
    , m_lastEnabled(settings.inactivityNudgeEnabled())
    , m_lastSeconds(settings.inactivityNudgeSeconds())
{
    if (!m_checks.hasModalWindow)
        m_checks.hasModalWindow = [] {
            // An application-modal window (an alert); sheets on the main window do not count.
            if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                return false;
            const QWindow* modal = QGuiApplication::modalWindow();
            return modal && modal->modality() == Qt::ApplicationModal;
        };
    if (!m_checks.isSettingsShowing)
        m_checks.isSettingsShowing = [] { return SettingsPresenter::shared().isShowing(); };

    connect(&m_manager, &InactivityNudgeManager::isShowingBannerChanged, this, &NudgePresenter::handleShowingChanged);
    // Assigning a setting its current value is not a change.
    connect(&m_settings, &AppSettings::inactivityNudgeEnabledChanged, this, [this] {
        if (m_settings.inactivityNudgeEnabled() != m_lastEnabled)
            registerNudgeActivity();
    });
    connect(&m_settings, &AppSettings::inactivityNudgeSecondsChanged, this, [this] {
        if (m_settings.inactivityNudgeSeconds() != m_lastSeconds)
            registerNudgeActivity();
    });
}

NudgePresenter::~NudgePresenter() = default;

void NudgePresenter::registerNudgeActivity()
{
    // Stored before the report, since hiding a showing nudge inside registerActivity can lead back
    // here through handleShowingChanged.
    m_lastEnabled = m_settings.inactivityNudgeEnabled();
    m_lastSeconds = m_settings.inactivityNudgeSeconds();
    m_manager.registerActivity(m_lastEnabled, m_lastSeconds);
}

QString NudgePresenter::message() const
{
    return m_settings.inactivityNudgeMessage();
}

void NudgePresenter::dismiss()
{
    m_manager.setIsShowingBanner(false);
}

bool NudgePresenter::isSuppressed() const
{
    // Stops at the first check that holds. An empty std::function throws when called, hence the
    // test before each call.
    for (const auto* check : { &m_checks.hasModalWindow, &m_checks.isSettingsShowing, &m_checks.isLoading,
             &m_checks.isCopying, &m_checks.isGeneratingHiResPreviews })
        if (*check && (*check)())
            return true;
    return false;
}

void NudgePresenter::handleShowingChanged()
{
    if (m_manager.isShowingBanner()) {
        if (isSuppressed()) {
            // Hiding runs the branch below, which stops nothing audible and restarts the countdown.
            m_manager.setIsShowingBanner(false);
            return;
        }
        m_player.startKlaxonLoop(m_settings.inactivityNudgeKlaxon());
        // Holding the task in m_autoDismiss lets the falling branch cancel it when the dialog is
        // closed before the 15 seconds are up.
        m_autoDismiss = m_scheduler->after(autoDismissMs, [this] { m_manager.setIsShowingBanner(false); });
        setDialogVisible(true);
        return;
    }
    // Cancelling here means a dismiss task of an earlier nudge can never close a later one.
    m_autoDismiss.reset();
    setDialogVisible(false);
    m_player.stopKlaxon();
    registerNudgeActivity();
}

void NudgePresenter::setDialogVisible(bool visible)
{
    // A suppressed nudge arrives here with false though no dialog was shown; it must not emit a
    // change.
    if (m_dialogVisible == visible)
        return;
    m_dialogVisible = visible;
    emit dialogVisibleChanged();
}
