/*
 * Sorts a left press into one kind, testing modifiers before the count, so a double click with
 * Shift held is still a shiftClick.
 */
#include "ui/kit/MouseClicks.h"

namespace MouseClicks {

ClickKind classifyLeftPress(Qt::KeyboardModifiers modifiers, int clickCount)
{
    if (modifiers & Qt::ControlModifier)
        return ClickKind::ctrlClick;
    if (modifiers & Qt::MetaModifier)
        return ClickKind::cmdClick;
    if (modifiers & Qt::ShiftModifier)
        return ClickKind::shiftClick;
    if (clickCount >= 2)
        return ClickKind::doubleClick;
    return ClickKind::single;
}

} // namespace MouseClicks
