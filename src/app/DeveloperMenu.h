#pragma once
// The Developer menu's screen-size presets: resize the main window to the usable area of
// common laptop and desktop displays, and put the previous frame back. Main thread only.
#include <QList>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

namespace DeveloperMenu {

struct ScreenPreset {
    QString name;
    int width = 0;
    int height = 0;
    int menuBarHeight = 0;
    // "name — width × height".
    QString title() const;
    bool operator==(const ScreenPreset&) const = default;
};

// The six presets, in menu order.
const QList<ScreenPreset>& presets();
// The larger-text preset, listed apart.
ScreenPreset largerTextPreset();

// The frame a preset gives: centred on the usable area, top edge on its top, not clamped.
QRect presetFrame(const ScreenPreset& preset, const QRect& available);

// Saves the frame before the first preset, leaves full screen, sets the preset frame.
// Nothing without a window.
void apply(const ScreenPreset& preset, QWidget* window);
// Puts the saved frame back and forgets it; nothing without a window or a saved frame.
void restorePreviousSize(QWidget* window);
std::optional<QRect> savedFrame();

} // namespace DeveloperMenu
