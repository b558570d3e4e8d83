/*
 * Turns an area, a face count and a spacing into tile sizes and rows, keeping no state.
 * hoverPanelSize() builds on hoverRows(), so the panel's size and its rows agree.
 */
#include "faces/ui/FaceStripLayout.h"

#include <algorithm>
#include <cmath>

namespace FaceStripLayout {

Grid grid(const QSizeF& area, int faceCount, double spacing)
{
    // With area 126 by 400, 4 faces and spacing 8: w is 92, rows is trunc(384 / 100) = 3, so two
    // columns are used with tiles of (92 - 8) / 2 = 42.
    const double w = area.width() - scrollerWidth - 2 * padding;
    // A row is as high as the one-column tile is wide; a strip whose width leaves no room for
    // tiles counts one row.
    const double rowHeight = w + spacing;
    const int rows = rowHeight > 0 ? std::max(1, int(std::trunc((area.height() - 2 * padding) / rowHeight))) : 1;
    Grid g;
    g.columns = faceCount > rows ? 2 : 1;
    g.columnSpacing = g.columns == 2 ? spacing : 0;
    g.tileSize = std::max((w - g.columnSpacing) / g.columns, minimumTile);
    return g;
}

QList<int> hoverRows(int faceCount)
{
    if (faceCount <= 0)
        return {};
    if (faceCount <= 4)
        return { faceCount };
    // Rounds up, so an odd face goes to the first row: 5 gives 3 and 2.
    const int first = (faceCount + 1) / 2;
    return { first, faceCount - first };
}

QSizeF hoverPanelSize(int faceCount, double tileSize, double spacing)
{
    const QList<int> rows = hoverRows(faceCount);
    if (rows.isEmpty())
        return QSizeF(2 * padding, 2 * padding);
    const int longest = *std::max_element(rows.begin(), rows.end());
    const double width = longest * tileSize + (longest - 1) * spacing + 2 * padding;
    const double height = rows.size() * tileSize + (rows.size() - 1) * spacing + 2 * padding;
    return QSizeF(width, height);
}

} // namespace FaceStripLayout
