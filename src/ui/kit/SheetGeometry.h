#pragma once
// The room a sheet has over its window: it stays inside the window and the screen, so its
// buttons are never cut off; what does not fit scrolls inside the sheet. Pure.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace SheetGeometry {

// The height a sheet may fill over a window of `window` (its client area) on a screen whose
// available area is `screen`: the lower of the two; an empty rect sets no bound. 0 when neither
// is known.
int availableHeight(const QRect& window, const QRect& screen);

// The same for a sheet whose parent is `parent` (its window and that window's screen).
int availableHeight(const QWidget* parent);

// The room between a sheet's frame and the window's content, on every side.
inline constexpr int kSheetMargin = 20;

// Where a sheet goes (its own rect, without the frame the window manager adds around it, given
// as `frame`) over a window whose content area, below its menu bar, is `content`, on a screen
// whose available area is `screen` (all in global coordinates; an empty screen sets no
// bound): its frame inside the content area and the screen, kSheetMargin from their edges
// where there is room, as tall as it wants up to that; centred across the content and hung
// from its top. What does not fit scrolls inside the sheet.
QRect placement(const QRect& content, const QRect& screen, QSize wanted, const QMargins& frame = {});

// The content area of the window `parent` belongs to, below its menu bar, in global
// coordinates.
QRect contentArea(const QWidget* parent);

} // namespace SheetGeometry
