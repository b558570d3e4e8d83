/*
 * Draws one image's thumbnail into a box the caller supplies, and holds the small rules behind
 * that drawing. look() decides what fills the box, while badgeMarks() and badgeOrigin() settle
 * what the corner badge shows and where it sits. paint() puts these together from back to front:
 * content, veil, badge, outline. Nothing is stored between calls, so selection, filter hold and
 * spinner phase come in with each one.
 */
#include "ui/grid/ThumbnailView.h"

#include "ui/grid/GridCell.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UnavailableThumbnail.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace thumbnailview {

namespace {

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}


} // namespace

QRect box(int left, int width, int top)
{
    // A row 120 wide gives a box 108 wide and 72 high. The lower bound keeps a very narrow row
    // from yielding an empty or negative rectangle: width 10 would come to -2, so 1 is used.
    const int boxWidth = std::max(1, width - 2 * kInset);
    const int boxHeight = std::max(1, int(std::lround(boxWidth / kAspect)));
    return { left + kInset, top, boxWidth, boxHeight };
}

// An existing picture wins even if the item is also marked unavailable.
Look look(const ImageItem& item)
{
    if (!item.thumbnail().isNull())
        return Look::picture;
    return item.thumbnailUnavailable() ? Look::unavailable : Look::spinner;
}

QPointF badgeOrigin(const QRectF& box, QSizeF badge)
{
    return { box.left() + kBadgeInset, box.bottom() - kBadgeInset - badge.height() };
}

void paintSpinner(QPainter& painter, const QPointF& centre, double phase)
{
    const double radius = 7;
    QPen pen(withAlpha(Theme::Colors::secondaryText(), 0.9), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign turns
    // the spinner clockwise: phase 0.25 gives -1440, a quarter turn.
    const int start = int(-phase * 360 * 16);
    painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start, 270 * 16);
}

ExternalMetadataBadge::Marks badgeMarks(const ImageItem& item)
{
    ExternalMetadataBadge::Marks marks;
    marks.isTagged = item.isTagged();
    marks.isRejected = item.isRejected();
    if (item.starRating() >= 1)
        marks.rating = int(item.starRating());
    marks.colorLabel = item.colourLabel();
    return marks;
}

void paint(QPainter& painter, const QRectF& box, const ImageItem& item, const Inputs& inputs)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Picture and veil, clipped to the rounded box.
    QPainterPath outline;
    outline.addRoundedRect(box, kCornerRadius, kCornerRadius);
    // This inner save holds the clip and the opacity, so the restore after the veil drops both
    // before the badge and the outline are drawn.
    painter.save();
    painter.setClipPath(outline);
    painter.setOpacity(inputs.isHeldByFilter ? kHeldOpacity : 1.0);
    const QImage thumbnail = item.thumbnail();
    switch (look(item)) {
    case Look::picture:
        painter.drawImage(gridcell::fittedRect(QSizeF(thumbnail.size()), box), thumbnail, QRectF(thumbnail.rect()));
        break;
    case Look::unavailable:
        painter.fillRect(box, withAlpha(Qt::white, 0.05));
        UnavailableThumbnail::paintIn(&painter, box, false, item.unsupportedRawFormat());
        break;
    case Look::spinner:
        painter.fillRect(box, withAlpha(Qt::white, 0.05));
        paintSpinner(painter, box.center(), inputs.spinnerPhase);
        break;
    }
    // Without this a rejected image held by the filter would get its veil at 0.4 of the intended
    // strength.
    painter.setOpacity(1.0);
    if (item.isRejected())
        painter.fillRect(box, withAlpha(Qt::black, kVeilOpacity));
    painter.restore();

    // The badge, undimmed, in the bottom-leading corner.
    const ExternalMetadataBadge::Marks marks = badgeMarks(item);
    const ExternalMetadataBadge::Layout badge = ExternalMetadataBadge::layout(marks);
    if (badge.form != ExternalMetadataBadge::Form::none)
        ExternalMetadataBadge::paint(&painter, badgeOrigin(box, badge.size), marks);

    // The outline, centred on the rounded edge.
    painter.setBrush(Qt::NoBrush);
    // Drawn after the clip is gone, because half the pen lies outside the box: 1.5 of the selected
    // outline's 3.
    if (inputs.isSelected)
        painter.setPen(QPen(Theme::Colors::accent(), 3));
    else
        painter.setPen(QPen(withAlpha(Theme::Colors::primaryText(), 0.12), 1));
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.restore();
}

} // namespace thumbnailview
