#pragma once
// Visual zen mode as the main window holds it, without the views: whether it is on, the
// intro banner and an entry waiting for it, the three parts brought back by the edge arrows,
// and the face strip's visibility from before zen mode. Entering starts the ambient sound
// when the setting asks for it and leaving stops it; the banner's sound controls go through
// the operations at the end. Main thread only.
#include "platform/Observable.h"

#include <QObject>
#include <functional>

class ADHDAudioPlayer;
class AppSettings;
enum class AmbientSound;

// The main window's two views.
enum class ViewMode { develop, grid };

class ZenModeState : public QObject {
    Q_OBJECT
    VT_PUBLISHED_DISTINCT(bool, zenModeActive, setZenModeActive, false)
    VT_PUBLISHED_DISTINCT(bool, showZenBanner, setShowZenBanner, false)
    VT_PUBLISHED_DISTINCT(bool, zenBannerPendingEntry, setZenBannerPendingEntry, false)
    // Set by the edge arrows: the header and filter bar, the bottom bar, the filmstrip.
    VT_PUBLISHED_DISTINCT(bool, zenTopRevealed, setZenTopRevealed, false)
    VT_PUBLISHED_DISTINCT(bool, zenBottomRevealed, setZenBottomRevealed, false)
    VT_PUBLISHED_DISTINCT(bool, zenFilmstripRevealed, setZenFilmstripRevealed, false)
    VT_PUBLISHED_DISTINCT(bool, zenPriorFaceStripVisible, setZenPriorFaceStripVisible, true)

public:
    // The window's own state that zen mode reads and changes.
    struct Window {
        std::function<bool()> developFaceStripVisible;
        std::function<void(bool)> setDevelopFaceStripVisible;
        std::function<void()> switchToDevelop;
    };

    ZenModeState(AppSettings& settings, ADHDAudioPlayer& player, Window window, QObject* parent = nullptr);

    // On: remembers and hides the face strip, hides the three parts, shows the banner when
    // asked, and starts the ambient sound when zenAmbientAudioEnabled is set.
    void enterZenMode(bool showBanner);
    // Off: restores the face strip, clears the banner and a pending entry, stops the ambient sound.
    void exitZenMode();
    // The banner's "Let's go!": hides it; a pending entry switches to the develop view and
    // enters zen mode without the banner.
    void dismissZenBanner();
    // The menu command: leaves zen mode when on; in the grid shows the banner with the entry
    // pending; in the develop view enters with the banner.
    void toggle(ViewMode viewMode);
    // A switch to the grid leaves zen mode.
    void viewModeChanged(ViewMode viewMode);

    // The banner's controls: each stores its setting. The checkbox starts or stops the ambient
    // sound at once; another sound restarts it with that sound at the current volume; the
    // volume re-levels a playing sound without restarting it.
    void setAmbientAudioEnabled(bool enabled);
    void selectAmbientSound(AmbientSound sound);
    void setAmbientVolume(double volume);

private:
    void startAmbient();

    AppSettings& m_settings;
    ADHDAudioPlayer& m_player;
    Window m_window;
};
