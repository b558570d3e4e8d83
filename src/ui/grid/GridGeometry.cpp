#include "ui/grid/GridGeometry.h"

#include <algorithm>
#include <cmath>

namespace gridgeo {

QVector<double> rowTops(const MosaicRows& rows)
{
    QVector<double> tops;
    tops.reserve(rows.size() + 1);
    double y = kInset;
    for (const MosaicRow& row : rows) {
        tops.push_back(y);
        y += row.rowHeight + kInset;
    }
    tops.push_back(rows.isEmpty() ? 2 * kInset : y);
    return tops;
}

double contentHeight(const MosaicRows& rows)
{
    return rowTops(rows).back();
}

QRectF cellRect(const MosaicRows& rows, const QVector<double>& tops, int row, int column)
{
    if (row < 0 || row >= rows.size() || column < 0 || column >= rows[row].cells.size())
        return {};
    const MosaicRow::Cell& cell = rows[row].cells[column];
    return QRectF(kInset + cell.xMid - cell.size.width() / 2, tops[row], cell.size.width(), cell.size.height());
}

bool isRowVisible(const MosaicRows& rows, int pairPos, double top, double height)
{
    if (!(height > 0))
        return true;
    const mosaic::CellLocation at = mosaic::locate(rows, pairPos);
    if (!at.valid())
        return false;
    const QVector<double> tops = rowTops(rows);
    const double y = tops[at.row];
    return y >= top - 1 && y + rows[at.row].rowHeight <= top + height + 1;
}

std::optional<int> topmostVisiblePairPos(const MosaicRows& rows, double top, double height)
{
    if (!(height > 0) || rows.isEmpty())
        return std::nullopt;
    const QVector<double> tops = rowTops(rows);
    int chosen = static_cast<int>(rows.size()) - 1;
    for (int r = 0; r < rows.size(); ++r) {
        if (top < tops[r] + rows[r].rowHeight) {
            chosen = r;
            break;
        }
    }
    if (rows[chosen].cells.isEmpty())
        return std::nullopt;
    return rows[chosen].cells.front().pairPos;
}

namespace {
double clampScroll(double value, double content, double viewport)
{
    const double maxTop = std::max(content - viewport, 0.0);
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, maxTop);
}
} // namespace

double scrollTopCentringRow(const MosaicRows& rows, int row, double viewportHeight)
{
    if (row < 0 || row >= rows.size())
        return 0;
    const QVector<double> tops = rowTops(rows);
    const double centre = tops[row] + rows[row].rowHeight / 2;
    return clampScroll(centre - viewportHeight / 2, tops.back(), viewportHeight);
}

double scrollTopForRowAtTop(const MosaicRows& rows, int row, double viewportHeight)
{
    if (row < 0 || row >= rows.size())
        return 0;
    const QVector<double> tops = rowTops(rows);
    return clampScroll(tops[row], tops.back(), viewportHeight);
}

RowRange rowsIn(const MosaicRows& rows, const QVector<double>& tops, double top, double height, double margin)
{
    const double from = top - margin;
    const double to = top + height + margin;
    const int n = static_cast<int>(rows.size());
    // First row whose bottom is below `from`.
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (tops[mid] + rows[mid].rowHeight <= from)
            lo = mid + 1;
        else
            hi = mid;
    }
    int end = lo;
    while (end < n && tops[end] < to)
        ++end;
    return { lo, end };
}

std::optional<int> hitTest(const MosaicRows& rows, const QVector<double>& tops, QPointF point)
{
    const RowRange range = rowsIn(rows, tops, point.y(), 0);
    for (int r = range.first; r < std::min(range.end + 1, static_cast<int>(rows.size())); ++r) {
        if (point.y() < tops[r] || point.y() >= tops[r] + rows[r].rowHeight)
            continue;
        for (int c = 0; c < rows[r].cells.size(); ++c) {
            if (cellRect(rows, tops, r, c).contains(point))
                return rows[r].cells[c].pairPos;
        }
    }
    return std::nullopt;
}

std::optional<int> rowNeighbour(const MosaicRows& rows, int pairPos, Direction direction)
{
    const mosaic::CellLocation at = mosaic::locate(rows, pairPos);
    if (!at.valid())
        return std::nullopt;
    const int target = direction == Direction::Down ? at.row + 1 : at.row - 1;
    if (target < 0 || target >= rows.size() || rows[target].cells.isEmpty())
        return std::nullopt;
    const double x = rows[at.row].cells[at.column].xMid;
    const MosaicRow::Cell* best = nullptr;
    for (const MosaicRow::Cell& cell : rows[target].cells) {
        if (!best || std::abs(cell.xMid - x) < std::abs(best->xMid - x))
            best = &cell;
    }
    return best->pairPos;
}

QSizeF hoverFacePanelSize(int faceCount)
{
    const int n = std::clamp(faceCount, 0, 8);
    if (n == 0)
        return {};
    const int columns = std::min(n, 4);
    const double tile = 154, gap = 6, margin = 16;
    return { columns * tile + (columns - 1) * gap + margin, n <= 4 ? tile + margin : 2 * tile + gap + margin };
}

QPointF hoverFacePanelPos(QSizeF panelSize, QSizeF areaSize, QPointF pointer)
{
    const double w = panelSize.width(), h = panelSize.height();
    double x = pointer.x() + 24 + w / 2;
    if (x + w / 2 > areaSize.width() - 8)
        x = pointer.x() - 24 - w / 2;
    double y = std::min(pointer.y(), areaSize.height() - h / 2 - 8);
    y = std::max(y, h / 2 + 8);
    return { x, y };
}

} // namespace gridgeo
