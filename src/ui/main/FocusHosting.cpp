/*
 * Registers the views of the focus timer, the nudge and zen mode with the overlay host as
 * candidates: a name, a condition, a function that builds the view and for some one that updates
 * it. The conditions read the state objects directly, so no view is shown or hidden by hand here.
 * The signals followed in the constructor all end in scheduleRefresh, which queues the window's
 * refresh. pressDefaultButton relies on the layer numbers that addOverlayLayers stores.
 */
#include "ui/main/FocusHosting.h"

#include "focus/FocusTimerManager.h"
#include "focus/NudgePresenter.h"
#include "focus/ZenModeState.h"
#include "focus/ui/FocusTimerAlertOverlay.h"
#include "focus/ui/FocusTimerOverlay.h"
#include "focus/ui/InactivityNudgeDialog.h"
#include "focus/ui/ZenModeBanner.h"
#include "focus/ui/ZenRevealArrows.h"
#include "platform/KeyCodes.h"
#include "settings/AppSettings.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/main/KeyPress.h"
#include "ui/main/MainWindowState.h"
#include "ui/main/OverlayHost.h"

using Area = OverlayHost::Area;

FocusHosting::FocusHosting(Environment env, OverlayHost& host, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env))
    , m_host(host)
{
    ZenModeState* zen = &m_env.zen;
    // One loop serves these signals because they share a signature; a signal with other arguments
    // would not fit the list and needs its own connect.
    for (auto signal : { &ZenModeState::zenModeActiveChanged, &ZenModeState::showZenBannerChanged,
                         &ZenModeState::zenTopRevealedChanged, &ZenModeState::zenBottomRevealedChanged,
                         &ZenModeState::zenFilmstripRevealedChanged })
        connect(zen, signal, this, &FocusHosting::scheduleRefresh);
    connect(&m_env.window, &MainWindowState::viewModeChanged, this, &FocusHosting::scheduleRefresh);
    // No overlay's condition depends on the face strip flag, but one of the zen arrows reads it.
    connect(&m_env.window, &MainWindowState::developFaceStripVisibleChanged, this, &FocusHosting::scheduleRefresh);
    connect(&m_env.focusTimer, &FocusTimerManager::isOverlayVisibleChanged, this, &FocusHosting::scheduleRefresh);
    connect(&m_env.focusTimer, &FocusTimerManager::postFocusCardChanged, this, &FocusHosting::scheduleRefresh);
    connect(&m_env.nudge, &NudgePresenter::dialogVisibleChanged, this, &FocusHosting::scheduleRefresh);
    connect(&m_env.settings, &AppSettings::inactivityNudgeMessageChanged, this, &FocusHosting::scheduleRefresh);
}

void FocusHosting::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // Three signals in one turn queue one call: the first sets the flag, the other two return
    // above. Qt drops the call if this object is destroyed before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a change made during it queues another one
            // instead of being lost.
            m_refreshPending = false;
            if (m_env.refresh)
                m_env.refresh();
        },
        Qt::QueuedConnection);
}

void FocusHosting::addArrowLayer(QWidget& image)
{
    ZenModeState& zen = m_env.zen;
    MainWindowState& window = m_env.window;
    m_arrowLayer = m_host.addLayer(image,
        { { QStringLiteral("zen edge arrows"),
            [&zen, &window] { return zen.zenModeActive() && window.viewMode() == ViewMode::develop; },
            [&zen, &window](QWidget* parent) -> QWidget* {
                // Each arrow gets a function that reads its flag and one that sets it. The first
                // three flags belong to zen mode, the fourth to the window state.
                return new ZenRevealArrows(
                    { [&zen] { return zen.zenTopRevealed(); }, [&zen](bool on) { zen.setZenTopRevealed(on); } },
                    { [&zen] { return zen.zenBottomRevealed(); }, [&zen](bool on) { zen.setZenBottomRevealed(on); } },
                    { [&zen] { return zen.zenFilmstripRevealed(); },
                      [&zen](bool on) { zen.setZenFilmstripRevealed(on); } },
                    { [&window] { return window.developFaceStripVisible(); },
                      [&window](bool on) { window.setDevelopFaceStripVisible(on); } },
                    parent);
            },
            [](QWidget* overlay) { static_cast<ZenRevealArrows*>(overlay)->refresh(); } } });
}

void FocusHosting::addOverlayLayers()
{
    // The panel and the card share one layer, and their order in the list matters: the panel comes
    // first and wins when both conditions hold.
    FocusTimerManager& timer = m_env.focusTimer;
    // Like the nudge, the panel and the card veil the whole content, header included, and take
    // every click there.
    m_focusLayer = m_host.addLayer(Area::wholeContent,
        { { QStringLiteral("focus timer panel"), [&timer] { return timer.isOverlayVisible(); },
            [&timer](QWidget* parent) -> QWidget* { return new FocusTimerOverlay(timer, parent); } },
          { QStringLiteral("focus timer card"),
            [&timer] { return timer.postFocusCard() != FocusTimerManager::PostFocusCard::hidden; },
            [&timer](QWidget* parent) -> QWidget* { return new FocusTimerAlertOverlay(timer, parent); } } });

    NudgePresenter& nudge = m_env.nudge;
    m_nudgeLayer = m_host.addLayer(Area::wholeContent,
        { { QStringLiteral("inactivity nudge"), [&nudge] { return nudge.isDialogVisible(); },
            [&nudge](QWidget* parent) -> QWidget* {
                return new InactivityNudgeDialog(nudge.message(), [&nudge] { nudge.dismiss(); }, parent);
            },
            [&nudge](QWidget* overlay) { static_cast<InactivityNudgeDialog*>(overlay)->setMessage(nudge.message()); } } });

    ZenModeState& zen = m_env.zen;
    AppSettings& settings = m_env.settings;
    OverlayHost::Candidate banner { QStringLiteral("zen mode banner"), [&zen] { return zen.showZenBanner(); },
                                    [&zen, &settings](QWidget* parent) -> QWidget* {
                                        return new ZenModeBanner(settings, zen, [&zen] { zen.dismissZenBanner(); },
                                                                 parent);
                                    } };
    // Must be set before the call below, whose braces copy the candidate.
    banner.centred = true;
    m_bannerLayer = m_host.addLayer(Area::wholeContent, { banner });
}

bool FocusHosting::pressDefaultButton(const KeyPress& key)
{
    const bool isReturn = key.code == KeyCodes::Return || key.code == KeyCodes::KeypadEnter;
    if (!isReturn || key.command || key.option || key.control || key.shift)
        return false;
    // The banner's layer is added last and lies on top, so it is asked first: with both up, Return
    // clicks the banner's button and leaves the dialog alone. A null from the host fails the cast
    // and the search goes on.
    if (auto* banner = qobject_cast<ZenModeBanner*>(m_host.shown(m_bannerLayer))) {
        banner->letsGoButton()->click();
        return true;
    }
    if (auto* dialog = qobject_cast<InactivityNudgeDialog*>(m_host.shown(m_nudgeLayer))) {
        dialog->okButton()->click();
        return true;
    }
    return false;
}
