/*
 * Turns aspect ratios into justified rows in one greedy pass: pictures are added at the target
 * height until the next one would overflow, then the row is closed and scaled to the width. The
 * overload for pairs only picks an aspect for each pair and hands the bare numbers on. Pair
 * positions run on without gaps from row to row, which the lookup by position relies on.
 */
#include "ui/grid/MosaicLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mosaic {

int roundToInt(double value, int fallback)
{
    // The range is checked before the cast because converting a double outside the int range is
    // undefined in C++.
    if (!std::isfinite(value))
        return fallback;
    const double r = std::round(value);
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

namespace {

double usableAspect(double aspect)
{
    return std::isfinite(aspect) && aspect > 0 ? aspect : kDefaultAspect;
}

struct Entry {
    int pos;
    double aspect;
};

// Lays out one row: `shrink` scales the row to the available width with rounded sizes; otherwise
// the row keeps the target height with unrounded widths.
MosaicRow makeRow(const QVector<Entry>& entries, int index, double width, double e, double spacing,
                  bool shrink)
{
    const int n = static_cast<int>(entries.size());
    double sum = 0;
    for (const Entry& entry : entries)
        sum += entry.aspect * e;

    double k = 1;
    double h = e;
    bool rounded = shrink;
    if (shrink) {
        if (sum > 0) {
            // A row closed by overflow fitted before, so this usually enlarges it; only a single
            // picture wider than the container shrinks. With width 1000, e 200, spacing 18 and
            // three 1.5 pictures, sum is 900, k is 964 / 900 = 1.071, the height 214 and each
            // width 321. The row then measures 999, as rounding can miss the edge slightly.
            k = (width - (n - 1) * spacing) / sum;
            h = roundToInt(e * k, 1);
        } else {
            h = roundToInt(e, 1);
        }
    }
    const double cellHeight = std::max(h + kCaptionHeight, 1.0);

    MosaicRow row;
    row.index = index;
    row.rowHeight = cellHeight;
    row.cells.reserve(n);
    double left = 0;
    for (const Entry& entry : entries) {
        const double raw = entry.aspect * e;
        double w = rounded ? roundToInt(raw * k, 1) : raw;
        // A huge aspect can overflow to infinity, and one such width would spoil the centres of
        // all cells after it.
        if (!std::isfinite(w))
            w = 1;
        w = std::max(w, 1.0);
        row.cells.push_back({ entry.pos, QSizeF(w, cellHeight), left + w / 2 });
        left += w + spacing;
    }
    return row;
}

} // namespace

MosaicRows computeRows(const QVector<double>& aspects, double containerWidth, double targetRowHeight,
                       double spacing)
{
    MosaicRows rows;
    // The negated comparisons also reject NaN, which a plain "less or equal" test would let
    // through.
    if (!(containerWidth > 1) || !(targetRowHeight > 1) || aspects.isEmpty())
        return rows;
    if (!std::isfinite(containerWidth) || !std::isfinite(targetRowHeight))
        return rows;
    if (!std::isfinite(spacing))
        spacing = 0;
    const double W = containerWidth;
    const double e = std::max(targetRowHeight - kCaptionHeight, 1.0);

    QVector<Entry> current;
    double currentSum = 0;
    for (int pos = 0; pos < aspects.size(); ++pos) {
        const double aspect = usableAspect(aspects[pos]);
        // The first picture of a row is taken untested, so one wider than the container gets a row
        // of its own and no empty row is made.
        if (!current.isEmpty()) {
            const double test = current.size() * spacing + currentSum + aspect * e;
            if (test > W) {
                rows.push_back(makeRow(current, static_cast<int>(rows.size()), W, e, spacing, true));
                current.clear();
                currentSum = 0;
            }
        }
        current.push_back({ pos, aspect });
        currentSum += aspect * e;
    }
    if (!current.isEmpty()) {
        const double available = W - (current.size() - 1) * spacing;
        // The last row keeps the target height, since its pictures passed the overflow test; only
        // a lone picture that is too wide is scaled here.
        rows.push_back(makeRow(current, static_cast<int>(rows.size()), W, e, spacing, currentSum > available));
    }
    return rows;
}

GridNumbers gridNumbers(QSizeF gridArea, double bottomBarHeight, int numRows)
{
    GridNumbers numbers;
    const double gw = std::isfinite(gridArea.width()) ? gridArea.width() : 0;
    const double gh = std::isfinite(gridArea.height()) ? gridArea.height() : 0;
    numbers.containerWidth = std::max(gw - 36 - 18, 1.0);
    // A row count of zero counts as one, which avoids dividing by zero. An area of 1054 by 644
    // with a bar of 44 and three rows gives a width of 1000 and a row height of 200.
    numbers.targetRowHeight = std::max((gh - bottomBarHeight) / std::max(numRows, 1), 24.0);
    numbers.spacing = 18;
    return numbers;
}

CellLocation locate(const MosaicRows& rows, int pairPos)
{
    if (pairPos < 0)
        return {};
    // Rows hold consecutive pair positions: binary search on each row's first cell.
    auto it = std::upper_bound(rows.begin(), rows.end(), pairPos, [](int pos, const MosaicRow& row) {
        return !row.cells.isEmpty() && pos < row.cells.front().pairPos;
    });
    // The search gives the first row that starts after the position, so the row before it is the
    // candidate. With rows starting at 0, 3 and 6, position 4 finds the third row, steps back to
    // the second and gets column 1.
    if (it == rows.begin())
        return {};
    --it;
    const int column = pairPos - (it->cells.isEmpty() ? 0 : it->cells.front().pairPos);
    if (column < 0 || column >= it->cells.size())
        return {};
    return { static_cast<int>(it - rows.begin()), column };
}

} // namespace mosaic

MosaicRows computeMosaicRows(const ImageStore::DisplayPairs& pairs, double containerWidth,
                             double targetRowHeight, double spacing, const AspectHints* hints)
{
    QVector<double> aspects;
    aspects.reserve(pairs.size());
    for (const ImageStore::DisplayPair& pair : pairs) {
        double aspect = mosaic::kDefaultAspect;
        // A null item keeps the default aspect and still gets a cell, so cell positions match the
        // pairs.
        if (pair.item) {
            const QSizeF px = pair.item->pixelSize;
            if (px.width() > 0 && px.height() > 0) {
                aspect = px.width() / px.height();
            } else if (hints) {
                const auto it = hints->constFind(pair.item->id);
                if (it != hints->constEnd() && std::isfinite(*it) && *it > 0)
                    aspect = *it;
            }
        }
        aspects.push_back(aspect);
    }
    return mosaic::computeRows(aspects, containerWidth, targetRowHeight, spacing);
}
