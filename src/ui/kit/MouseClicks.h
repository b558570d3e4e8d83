#pragma once
// How a left press on a grid cell is read: by its modifiers and click count, one kind each.
// Modifiers: Control plays the role of Command, Meta the role of Control.
#include <Qt>

enum class ClickKind { single, doubleClick, ctrlClick, cmdClick, shiftClick };

namespace MouseClicks {
// The first match wins: Control, Meta, Shift, a count of 2 or more, else a single click. Alt is
// not tested.
ClickKind classifyLeftPress(Qt::KeyboardModifiers modifiers, int clickCount);
} // namespace MouseClicks
