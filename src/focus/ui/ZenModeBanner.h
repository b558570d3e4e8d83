#pragma once
// The "Visual Zen Mode" card that introduces zen mode: its keys, the auto-advance and ambient
// sound checkboxes, the sound menu and volume slider (shown only while the sound is on), and
// "Let's go!", which Return presses too. The controls show and store the settings; the sound
// controls go through zen mode's operations, which start, restart, stop or re-level the ambient
// sound at once. It is laid centred over the window's content, with no backdrop.
// Main thread only.
#include "ui/kit/OverlayCard.h"

#include <functional>

class AppSettings;
class FilterToggleButton;
class QCheckBox;
class QComboBox;
class QSlider;
class ZenModeState;

class ZenModeBanner : public MaterialCard {
    Q_OBJECT
public:
    static constexpr int maxWidth = 480;
    // The slider's steps over the volume's 0…1.
    static constexpr int volumeSteps = 1000;

    ZenModeBanner(AppSettings& settings, ZenModeState& zen, std::function<void()> onDismiss,
                  QWidget* parent = nullptr);

    QCheckBox* autoAdvanceBox() const { return m_autoAdvance; }
    QCheckBox* ambientBox() const { return m_ambient; }
    QComboBox* soundMenu() const { return m_sound; }
    QSlider* volumeSlider() const { return m_volume; }
    QWidget* volumeRow() const { return m_volumeRow; }
    FilterToggleButton* letsGoButton() const { return m_letsGo; }

private:
    void sync();

    AppSettings& m_settings;
    ZenModeState& m_zen;
    QCheckBox* m_autoAdvance = nullptr;
    QCheckBox* m_ambient = nullptr;
    QComboBox* m_sound = nullptr;
    QWidget* m_volumeRow = nullptr;
    QSlider* m_volume = nullptr;
    FilterToggleButton* m_letsGo = nullptr;
    bool m_syncing = false;
};
