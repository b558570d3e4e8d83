#pragma once
// The thumbnail of one image as a filmstrip row shows it, painted: a 3:2 box as wide as the row
// allows (6 in from each side) holding the picture fitted whole, or while there is none the
// broken-file sign or a small turning spinner on a faint box; the picture dimmed to 40 % while
// only the filter's hold keeps the image listed, black at 50 % over the box while rejected,
// corners rounded to 4, the marks badge 4 in from the bottom-leading corner (never dimmed), and
// the outline: 3 wide in the accent colour when selected, else 1 wide in the text colour at 12 %.
// The rules are pure functions; paint() draws one thumbnail with a painter. Main thread only.
#include "library/ImageItem.h"
#include "ui/kit/ExternalMetadataBadge.h"

#include <QRect>
#include <QRectF>

class QPainter;

namespace thumbnailview {

inline constexpr int kInset = 6;            // each side of the box in its row
inline constexpr double kAspect = 1.5;      // the box: 3 wide for 2 high
inline constexpr double kCornerRadius = 4;
inline constexpr double kBadgeInset = 4;
inline constexpr double kHeldOpacity = 0.4;
inline constexpr double kVeilOpacity = 0.5;
inline constexpr int kRequestPixels = 400;  // thumbnails are asked for at this size

// The box of a thumbnail whose row spans [left, left + width) from `top`: 6 in from each side,
// 3:2, at least 1 × 1.
QRect box(int left, int width, int top);

// What the box shows.
enum class Look { picture, unavailable, spinner };
Look look(const ImageItem& item);

struct Inputs {
    bool isSelected = false;
    bool isHeldByFilter = false;
    double spinnerPhase = 0; // 0...1, the spinner's turn
};

// The marks badge of an image (a rating only from one star).
ExternalMetadataBadge::Marks badgeMarks(const ImageItem& item);

// Where the marks badge of that size goes in a box: its top-left corner.
QPointF badgeOrigin(const QRectF& box, QSizeF badge);

// Paints the thumbnail in `box` (the item's own picture, fitted whole and centred).
void paint(QPainter& painter, const QRectF& box, const ImageItem& item, const Inputs& inputs);

// The marks a thumbnail's badge and veil show. A view keeps what each thumbnail was painted
// with, so that a mark change repaints only the thumbnails it changed.
struct Marks {
    bool tagged = false;
    bool rejected = false;
    qint64 stars = 0;
    OptionalString colour;
    bool operator==(const Marks&) const = default;
    static Marks of(const ImageItem& item)
    {
        return { item.isTagged(), item.isRejected(), item.starRating(), item.colourLabel() };
    }
};

// The small indeterminate spinner of a picture still loading, centred on a point; `phase`
// (0...1) is how far it has turned. The grid's placeholder draws the same one.
void paintSpinner(QPainter& painter, const QPointF& centre, double phase);

} // namespace thumbnailview
