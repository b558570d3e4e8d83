/*
 * Moves the window in and out of zen mode and keeps the ambient sound in step with the settings.
 * From the grid, entry takes two steps: toggle only raises the banner and marks the entry pending,
 * and dismissZenBanner then switches the view and enters.
 */
#include "focus/ZenModeState.h"

#include "focus/ADHDAudioPlayer.h"
#include "settings/AppSettings.h"

ZenModeState::ZenModeState(AppSettings& settings, ADHDAudioPlayer& player, Window window, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_player(player)
    , m_window(std::move(window))
{
}

void ZenModeState::enterZenMode(bool showBanner)
{
    setZenModeActive(true);
    // Must be read before the strip is hidden on the next line. For the same reason zen mode must
    // not be entered while it is on: the strip would be remembered as hidden.
    setZenPriorFaceStripVisible(m_window.developFaceStripVisible());
    m_window.setDevelopFaceStripVisible(false);
    setZenTopRevealed(false);
    setZenBottomRevealed(false);
    setZenFilmstripRevealed(false);
    setShowZenBanner(showBanner);
    if (m_settings.zenAmbientAudioEnabled())
        startAmbient();
}

void ZenModeState::exitZenMode()
{
    setZenModeActive(false);
    m_window.setDevelopFaceStripVisible(m_zenPriorFaceStripVisible);
    setShowZenBanner(false);
    setZenBannerPendingEntry(false);
    m_player.stopAmbient();
}

void ZenModeState::dismissZenBanner()
{
    setShowZenBanner(false);
    if (!m_zenBannerPendingEntry)
        return;
    setZenBannerPendingEntry(false);
    m_window.switchToDevelop();
    enterZenMode(false);
}

void ZenModeState::toggle(ViewMode viewMode)
{
    if (m_zenModeActive) {
        exitZenMode();
    } else if (viewMode == ViewMode::grid) {
        setZenBannerPendingEntry(true);
        setShowZenBanner(true);
    } else {
        enterZenMode(true);
    }
}

void ZenModeState::viewModeChanged(ViewMode viewMode)
{
    // A pending entry is not yet active, so its banner survives this call.
    if (viewMode == ViewMode::grid && m_zenModeActive)
        exitZenMode();
}

void ZenModeState::setAmbientAudioEnabled(bool enabled)
{
    // Compared before the store, which would make both values equal. Setting the same value again
    // leaves a playing sound alone.
    const bool changed = enabled != m_settings.zenAmbientAudioEnabled();
    m_settings.setZenAmbientAudioEnabled(enabled);
    if (!changed)
        return;
    if (enabled)
        startAmbient(); // also while the banner waits over the grid
    else
        m_player.stopAmbient();
}

void ZenModeState::selectAmbientSound(AmbientSound sound)
{
    const bool changed = sound != m_settings.zenAmbientSound();
    m_settings.setZenAmbientSound(sound);
    if (changed)
        startAmbient();
}

void ZenModeState::setAmbientVolume(double volume)
{
    m_settings.setZenAmbientVolume(volume);
    m_player.setAmbientVolume(float(volume));
}

void ZenModeState::startAmbient()
{
    // Sound and volume are read back from the settings, so callers store a new value first.
    m_player.startAmbient(m_settings.zenAmbientSound(), float(m_settings.zenAmbientVolume()));
}
