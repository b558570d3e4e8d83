/*
 * Computes the sidebar's width and the completion list's rectangle, which goes above the field
 * unless the wanted rows don't fit there and below is roomier.
 */
#include "ui/kit/FolderChooserGeometry.h"

#include <algorithm>

namespace FolderChooserGeometry {

int sidebarWidth(int width) { return std::clamp(width / 4, 150, 220); }

QRect completionRect(const QRect& field, const QRect& bounds, int rows, int rowHeight, int frame, int maxRows)
{
    if (rows <= 0 || rowHeight <= 0)
        return {};
    const int wanted = std::min(rows, maxRows);
    const int roomBelow = bounds.bottom() - field.bottom();
    const int roomAbove = field.top() - bounds.top();
    const bool below = roomAbove < wanted * rowHeight + 2 * frame && roomBelow > roomAbove;
    const int room = below ? roomBelow : roomAbove;
    // Whole rows only: 100 pixels of room, a frame of 1 and 24-pixel rows give 98 / 24 = 4.
    const int fitting = std::min(wanted, (room - 2 * frame) / rowHeight);
    if (fitting <= 0)
        return {};
    const int height = fitting * rowHeight + 2 * frame;
    // A field wider than the bounds would put clamp's upper limit under its lower one, which is
    // undefined; the max prevents that.
    const int left = std::clamp(field.left(), bounds.left(), std::max(bounds.left(), bounds.right() + 1 - field.width()));
    const int width = std::min(field.width(), bounds.width());
    return below ? QRect(left, field.bottom() + 1, width, height) : QRect(left, field.top() - height, width, height);
}

} // namespace FolderChooserGeometry
