#pragma once
// Where the parts of a folder chooser go. Pure.
#include <QRect>
#include <QSize>

namespace FolderChooserGeometry {

// The chooser's size as it opens, and the least it may be made.
inline constexpr QSize kDefaultSize { 780, 500 };
inline constexpr QSize kMinimumSize { 560, 380 };

// The sidebar's width in a chooser `width` wide: a quarter, between 150 and 220.
int sidebarWidth(int width);

// The completion list over the field `field` (it lies on the folder list, never on the buttons
// under the field), or under it where the room over it is too small and the room under it
// larger; inside `bounds` (the chooser's own rect; both in the chooser's coordinates): as wide
// as the field, tall enough for `rows` rows of `rowHeight` plus `frame` above and below, at most
// `maxRows` rows, and never more than the room on its side. An empty rect when there are no
// rows, or no room for one.
inline constexpr int kMaxCompletionRows = 8;
QRect completionRect(const QRect& field, const QRect& bounds, int rows, int rowHeight, int frame = 1,
                     int maxRows = kMaxCompletionRows);

} // namespace FolderChooserGeometry
