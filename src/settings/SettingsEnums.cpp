/*
 * Maps the grid's right-click and double-click choices onto the marks of GridClickAction, using a
 * case's distance from tag rather than a table.
 */
#include "settings/SettingsEnums.h"

namespace {

// The mark cases share their names and order across the three grid enumerations.
constexpr int kMarkCount = 13;
// Only the distance from tag to purple is checked, so the order in between must be kept alike by
// hand.
static_assert(int(GridClickAction::purple) - int(GridClickAction::tag) + 1 == kMarkCount);
static_assert(int(GridRightClickAction::purple) - int(GridRightClickAction::tag) + 1 == kMarkCount);
static_assert(int(GridDoubleClickAction::purple) - int(GridDoubleClickAction::tag) + 1 == kMarkCount);

// GridDoubleClickAction::star0 is 4 and its tag 2, so offset 2 lands on 1 + 2 = 3,
// GridClickAction::star0; develop (-2) and doNothing (13) fall outside.
template <typename E>
std::optional<GridClickAction> markOf(E action)
{
    const int offset = int(action) - int(E::tag);
    if (offset < 0 || offset >= kMarkCount)
        return std::nullopt;
    return GridClickAction(int(GridClickAction::tag) + offset);
}

} // namespace

GridRightClickResolved resolvedAction(GridRightClickAction action, GridClickAction leftClick)
{
    switch (action) {
    case GridRightClickAction::sameAsLeftClick:
        return leftClick == GridClickAction::none ? GridRightClickResolved::nothing()
                                                  : GridRightClickResolved::clear(leftClick);
    case GridRightClickAction::none:
        return GridRightClickResolved::nothing();
    default:
        if (const auto mark = markOf(action))
            return GridRightClickResolved::apply(*mark);
        return GridRightClickResolved::nothing();
    }
}

std::optional<GridClickAction> asGridClickAction(GridDoubleClickAction action)
{
    return markOf(action);
}
