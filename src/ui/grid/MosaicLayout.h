#pragma once

#include "library/ImageStore.h"

#include <QHash>
#include <QSizeF>
#include <QUuid>
#include <QVector>

#include <functional>

// Justified rows ("mosaic") for the thumbnail grid: every row but the last fills the width,
// every picture keeps its aspect ratio, all cells of a row share one height. Pure; main thread.
struct MosaicRow {
    struct Cell {
        int pairPos = 0;  // position in the pairs given to the layout, not the item index
        QSizeF size;      // height includes the caption strip
        double xMid = 0;  // horizontal centre from the left edge of the row content
    };

    int index = 0;
    QVector<Cell> cells;
    double rowHeight = 0;
};

using MosaicRows = QVector<MosaicRow>;

namespace mosaic {
// Height of the caption strip under every picture.
inline constexpr double kCaptionHeight = 30;
// The aspect used while an image's pixel size is unknown.
inline constexpr double kDefaultAspect = 1.5;

// The layout on bare aspect ratios (one per pair, in order); a ratio that is not a finite
// positive number counts as the default.
MosaicRows computeRows(const QVector<double>& aspects, double containerWidth, double targetRowHeight,
                       double spacing);

// Rounds half away from zero; a non-finite value becomes `fallback`, and the result is clamped
// into the int range.
int roundToInt(double value, int fallback = 0);

// Container width, target row height and spacing for a grid area of the given size.
struct GridNumbers {
    double containerWidth = 1;
    double targetRowHeight = 24;
    double spacing = 18;
};
GridNumbers gridNumbers(QSizeF gridArea, double bottomBarHeight, int numRows);

// Finds the row and position within the row of a pair position; {-1, -1} when absent.
struct CellLocation {
    int row = -1;
    int column = -1;
    bool valid() const { return row >= 0 && column >= 0; }
};
CellLocation locate(const MosaicRows& rows, int pairPos);
} // namespace mosaic

// Aspect hints learned from thumbnails, keyed by the item's identity. They stand in for the
// pixel size while that is unknown and are never written into the item.
using AspectHints = QHash<QUuid, double>;

// The layout of the displayed pairs: each item's aspect is its pixel width ÷ height when both are
// positive, else its hint when one is known, else 3:2.
MosaicRows computeMosaicRows(const ImageStore::DisplayPairs& pairs, double containerWidth,
                             double targetRowHeight, double spacing, const AspectHints* hints = nullptr);
