#pragma once
// One cell of the grid, painted: the picture (or its loading or broken-file placeholder) over
// a 30-high caption strip with the marks badge and the file name, and the looks that tell the
// cell's state (selected, quick-tag ring, held by the filter, rejected, key target). The rules
// are pure functions; paint() draws one cell with a painter. Main thread only.
#include "library/ImageItem.h"

#include <QPixmap>
#include <QRectF>

enum class GridClickAction;
class QPainter;

namespace gridcell {

inline constexpr double kCaptionHeight = 30;
inline constexpr int kMinRequestPixels = 600;
inline constexpr int kMaxRequestPixels = 1300;

// Pixels to request for a cell of that width: twice the width, truncated, within 600...1300
// (600 for a width that is not a finite number).
int thumbRequestPixels(double cellWidth);
// Whether a thumbnail requested at `requestedPixels` serves a cell that wants `pixels`: at least
// that, and at most twice that.
bool keepsThumbnail(qint64 requestedPixels, int pixels);
// Whether the image already carries the mark a left click applies in quick-tag mode.
bool quickActionApplied(GridClickAction action, const ImageItem& item);
// The file name is shown from 110 wide, the broken-file text from 150 wide.
bool showsFilename(double cellWidth);
bool showsUnavailableMessage(double cellWidth);

// The picture's frame in a cell (the cell without its caption strip), and an image of the given
// size fitted whole and centred in a frame.
QRectF pictureFrame(const QRectF& cell);
QRectF fittedRect(QSizeF image, const QRectF& frame);

// The message of a thumbnail that could not be made.
QString unavailableMessage(bool unsupportedRawFormat);

enum class Placeholder { none, loading, spinner, unavailable };

struct Inputs {
    bool isSelected = false;
    bool isQuickTagMode = false;
    bool isHeldByFilter = false;
    bool isKeyTarget = false;
    bool darkScheme = false;
    bool quickActionApplied = false;
    Placeholder placeholder = Placeholder::none; // when there is no picture to draw
    double spinnerPhase = 0;                     // 0...1, the spinner's turn
};

// Paints a cell in content coordinates. `picture` is drawn fitted into the picture frame when
// given (a pixmap already scaled to the frame draws fastest); else `image` is scaled while
// drawing; else the placeholder.
void paint(QPainter& painter, const QRectF& cell, const ImageItem& item, const Inputs& inputs,
           const QPixmap* picture, const QImage* image);

// How far the rings reach beyond a cell (the key target ring's 9 plus its shadow).
inline constexpr double kDecorationReach = 12;

} // namespace gridcell
