/*
 * Works out how large a sheet may be and where it goes. The overloads and contentArea that take a
 * widget read its window and screen; the arithmetic itself works on plain rectangles. contentArea
 * yields the global rectangle that placement expects as its content.
 */
#include "ui/kit/SheetGeometry.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace SheetGeometry {

int availableHeight(const QRect& window, const QRect& screen)
{
    const int inWindow = window.isEmpty() ? 0 : window.height();
    const int onScreen = screen.isEmpty() ? 0 : screen.height();
    // At most one of the two is known here, so the larger is the known one, or 0.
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

QRect placement(const QRect& content, const QRect& screen, QSize wanted, const QMargins& frame)
{
    QRect room = content;
    if (!screen.isEmpty())
        room = room.isEmpty() ? screen : room.intersected(screen);
    // Also reached when the window's content lies wholly off the given screen; the sheet then
    // keeps its wanted size at the origin.
    if (room.isEmpty())
        return QRect(QPoint(0, 0), wanted);
    // The margin shrinks where the room is too small for it.
    const int marginX = std::clamp((room.width() - wanted.width() - frame.left() - frame.right()) / 2, 0, kSheetMargin);
    // A tenth of the height, capped: a room 100 high gives 10, one 600 high gives 20.
    const int marginY = std::clamp(room.height() / 10, 0, kSheetMargin);
    const QRect inner = room.adjusted(marginX, marginY, -marginX, -marginY);
    // At least one pixel, even where the frame alone fills the room.
    const int width = std::max(1, std::min(wanted.width(), inner.width() - frame.left() - frame.right()));
    const int height = std::max(1, std::min(wanted.height(), inner.height() - frame.top() - frame.bottom()));
    const int frameWidth = width + frame.left() + frame.right();
    // Without a frame, a sheet 500 wide in a room 800 wide from 0 has margins of 20, so left is 20
    // + (760 - 500) / 2 = 150.
    const int left = inner.left() + (inner.width() - frameWidth) / 2 + frame.left();
    const int top = inner.top() + frame.top();
    return QRect(left, top, width, height);
}

QRect contentArea(const QWidget* parent)
{
    const QWidget* window = parent ? parent->window() : nullptr;
    if (!window)
        return {};
    QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    // A menu bar drawn inside the window (not the desktop's global one) is not content.
    if (const auto* main = qobject_cast<const QMainWindow*>(window)) {
        const QWidget* menu = main->menuWidget();
        const auto* bar = qobject_cast<const QMenuBar*>(menu);
        // Moves only the top edge, so the area loses height. bottom() is the last row inside the
        // bar, hence the 1: a bar 24 high at 0 has bottom 23.
        if (menu && menu->isVisible() && !(bar && bar->isNativeMenuBar()))
            area.setTop(area.top() + menu->geometry().bottom() + 1);
    }
    return area;
}

} // namespace SheetGeometry
