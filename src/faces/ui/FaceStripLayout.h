#pragma once
// The geometry of the face strips and the hover face panel, as pure functions.
#include <QList>
#include <QSizeF>

namespace FaceStripLayout {

// Room taken beside the tiles: the always-visible scroller and the padding around the grid.
inline constexpr double scrollerWidth = 18;
inline constexpr double padding = 8;
inline constexpr double minimumTile = 40;
// Gaps between tiles: the strip beside the single image uses 8, the grid's strip 6.
inline constexpr double imageStripSpacing = 8;
inline constexpr double gridStripSpacing = 6;

struct Grid {
    int columns = 1;
    double tileSize = 0;      // side of a square tile
    double columnSpacing = 0; // between the two columns; 0 with one
};

// The grid under the strip's divider, for an area of `area` points: one column while the faces
// fit one below the other, else two; tiles as wide as the columns allow, at least 40 points.
Grid grid(const QSizeF& area, int faceCount, double spacing);

// The hover panel's rows: more than four faces make two rows, the first holding the larger half.
QList<int> hoverRows(int faceCount);
// The hover panel's natural size, its 8-point inset included.
QSizeF hoverPanelSize(int faceCount, double tileSize, double spacing);

} // namespace FaceStripLayout
