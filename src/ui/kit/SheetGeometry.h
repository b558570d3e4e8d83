#pragma once
// The room a sheet has over its window: it stays inside the window and the screen, so its
// buttons are never cut off; what does not fit scrolls inside the sheet. Pure.
#include <QRect>

class QWidget;

namespace SheetGeometry {

// The height a sheet may fill over a window of `window` (its client area) on a screen whose
// available area is `screen`: the lower of the two; an empty rect sets no bound. 0 when neither
// is known.
int availableHeight(const QRect& window, const QRect& screen);

// The same for a sheet whose parent is `parent` (its window and that window's screen).
int availableHeight(const QWidget* parent);

} // namespace SheetGeometry
