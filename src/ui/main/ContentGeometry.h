#pragma once
// The pure geometry of the window's content column: the chrome block (header, divider and, while
// a remote-culling session runs, its banner) over the mode area. No state, no widgets: table-tested.
#include <QSize>

namespace ContentGeometry {

// The mode area's smallest size when nothing is shown under the header's divider; with the
// header above it, it bounds the window's smallest size.
constexpr QSize modeAreaMinimum { 900, 600 };

// The mode area's smallest height while strips of the given height lie under the divider (the
// remote-culling banner): the area gives way by their height, so that a strip appearing never
// raises the window's smallest size, which would push a window at that size past the bottom of
// its screen. Never below zero.
int modeAreaMinimumHeight(int stripsHeight);

} // namespace ContentGeometry
