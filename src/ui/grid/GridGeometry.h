#pragma once

#include "ui/grid/MosaicLayout.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the mosaic rows sit in the grid's scroll content, and the questions the grid and its keys
// ask of that: which rows are in view, what was clicked, where to scroll, which cell is above or
// below. Pure; rows are inset 18 from the content's edges and 18 apart.
namespace gridgeo {

inline constexpr double kInset = 18;

// Top of each row in content coordinates; one more entry holds the content height.
QVector<double> rowTops(const MosaicRows& rows);

double contentHeight(const MosaicRows& rows);

// The cell's rectangle in content coordinates.
QRectF cellRect(const MosaicRows& rows, const QVector<double>& tops, int row, int column);

// Whether the row holding pairPos lies wholly in the viewport [top, top + height] (1-pt tolerance).
// An unknown viewport (height 0 or less) counts as visible; a position in no row does not.
bool isRowVisible(const MosaicRows& rows, int pairPos, double top, double height);

// The first cell of the first row whose bottom is below the viewport's top (else the last row).
std::optional<int> topmostVisiblePairPos(const MosaicRows& rows, double top, double height);

// The scroll offset that centres the row in a viewport of the given height, clamped to the range.
double scrollTopCentringRow(const MosaicRows& rows, int row, double viewportHeight);

// The scroll offset that puts the row at the top, clamped to the range.
double scrollTopForRowAtTop(const MosaicRows& rows, int row, double viewportHeight);

// The rows that overlap [top - margin, top + height + margin]: first and one past the last.
struct RowRange {
    int first = 0;
    int end = 0;
    bool contains(int row) const { return row >= first && row < end; }
};
RowRange rowsIn(const MosaicRows& rows, const QVector<double>& tops, double top, double height, double margin = 0);

// The pair position of the cell under a content point, if any.
std::optional<int> hitTest(const MosaicRows& rows, const QVector<double>& tops, QPointF point);

// Up or down from the cell at pairPos: the cell of the next row whose centre is nearest; a tie
// goes to the left cell. Absent at the first/last row or when the position is in no row.
enum class Direction { Up, Down };
std::optional<int> rowNeighbour(const MosaicRows& rows, int pairPos, Direction direction);

// The hover face panel: its size for n faces (at most 8 shown, tiles of 154 with 6 between, at
// most 4 per row, 8 of margin on every side), and its centre beside the pointer in a grid area of
// the given size: 24 right of the pointer, flipped to its left near the right edge, vertically on
// the pointer but kept 8 inside the area (the top limit wins in an area too short).
QSizeF hoverFacePanelSize(int faceCount);
QPointF hoverFacePanelPos(QSizeF panelSize, QSizeF areaSize, QPointF pointer);

} // namespace gridgeo
