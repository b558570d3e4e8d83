/*
 * Resizes a window to the usable area of a chosen display and can undo it. One saved frame, shared
 * by the whole process, links apply and restorePreviousSize: the first apply fills it, restoring
 * empties it.
 */
#include "app/DeveloperMenu.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace DeveloperMenu {

namespace {
std::optional<QRect> s_savedFrame;
} // namespace

QString ScreenPreset::title() const
{
    return QStringLiteral("%1 — %2 × %3").arg(name).arg(width).arg(height);
}

const QList<ScreenPreset>& presets()
{
    static const QList<ScreenPreset> table {
        { QStringLiteral("13\" MacBook Air"), 1470, 956, 37 },
        { QStringLiteral("15\" MacBook Air"), 1710, 1112, 37 },
        { QStringLiteral("14\" MacBook Pro"), 1512, 982, 37 },
        { QStringLiteral("16\" MacBook Pro"), 1728, 1117, 37 },
        { QStringLiteral("24\" iMac"), 2240, 1260, 24 },
        { QStringLiteral("Studio Display"), 2560, 1440, 24 },
    };
    return table;
}

ScreenPreset largerTextPreset()
{
    return { presets().first().name + QStringLiteral(", Larger Text"), 1024, 665, 37 };
}

QRect presetFrame(const ScreenPreset& preset, const QRect& available)
{
    // For 1470 × 956 with a bar of 37 on an area at (0, 25) of width 1920: height 919, x = 960 -
    // 735 = 225, frame (225, 25, 1470, 919). A preset wider than the area gives an x left of it.
    const int h = preset.height - preset.menuBarHeight;
    // Qt's y grows downwards: the top of the usable area is its top edge.
    const int x = available.x() + available.width() / 2 - preset.width / 2;
    return QRect(x, available.y(), preset.width, h);
}

void apply(const ScreenPreset& preset, QWidget* window)
{
    if (!window)
        return;
    // A second preset in a row keeps the frame from before the first one.
    if (!s_savedFrame)
        s_savedFrame = window->geometry();
    if (window->isFullScreen())
        window->showNormal();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    window->setGeometry(presetFrame(preset, available));
}

void restorePreviousSize(QWidget* window)
{
    if (!window || !s_savedFrame)
        return;
    window->setGeometry(*s_savedFrame);
    s_savedFrame.reset();
}

std::optional<QRect> savedFrame()
{
    return s_savedFrame;
}

} // namespace DeveloperMenu
