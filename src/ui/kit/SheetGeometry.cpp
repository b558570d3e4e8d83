#include "ui/kit/SheetGeometry.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace SheetGeometry {

int availableHeight(const QRect& window, const QRect& screen)
{
    const int inWindow = window.isEmpty() ? 0 : window.height();
    const int onScreen = screen.isEmpty() ? 0 : screen.height();
    if (inWindow == 0 || onScreen == 0)
        return std::max(inWindow, onScreen);
    return std::min(inWindow, onScreen);
}

int availableHeight(const QWidget* parent)
{
    const QWidget* window = parent ? parent->window() : nullptr;
    const QScreen* screen = window ? window->screen() : nullptr;
    return availableHeight(window ? window->geometry() : QRect(), screen ? screen->availableGeometry() : QRect());
}

} // namespace SheetGeometry
