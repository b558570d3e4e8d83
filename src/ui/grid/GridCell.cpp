/*
 * Holds the sizing and state rules of a grid cell and the routine that draws one. paint() works
 * from its arguments and layers from back to front: selection tint, letterbox, picture or
 * placeholder, rejection veil, caption, then the rings. The caller decides the flags and the
 * placeholder beforehand; paint() does not work them out. The rings are drawn outside the cell's
 * rectangle, so the painter's clip must leave room around it. The painter's state is restored at
 * the end.
 */
#include "ui/grid/GridCell.h"

#include "settings/SettingsEnums.h"
#include "ui/grid/ThumbnailView.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UnavailableThumbnail.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace gridcell {

int thumbRequestPixels(double cellWidth)
{
    const double twice = 2 * cellWidth;
    // Catches NaN as well as a width so large that doubling it overflows to infinity; neither
    // could be converted to an int.
    if (!std::isfinite(twice))
        return kMinRequestPixels;
    // Clamped before the cast, since converting a double beyond int's range is undefined. A width
    // of 400.7 gives 801, 250 gives 500 and is raised to 600, and 900 is cut to 1300.
    const double truncated = std::trunc(std::clamp(twice, 0.0, double(kMaxRequestPixels)));
    return std::clamp(int(truncated), kMinRequestPixels, kMaxRequestPixels);
}

bool keepsThumbnail(qint64 requestedPixels, int pixels)
{
    // Doubled in 64 bits so that a large value cannot overflow. A cell wanting 800 accepts 800 to
    // 1600.
    return requestedPixels >= pixels && requestedPixels <= 2 * qint64(pixels);
}

bool quickActionApplied(GridClickAction action, const ImageItem& item)
{
    const auto label = [&](const char* name) { return item.colourLabel() == QString::fromLatin1(name); };
    switch (action) {
    case GridClickAction::none:
    // Clearing the stars leaves no mark to recognise, so it does not count as applied even on an
    // unrated image.
    case GridClickAction::star0:
        return false;
    case GridClickAction::tag: return item.isTagged();
    case GridClickAction::reject: return item.isRejected();
    // Stars must match exactly: an image with four stars does not count as having the three-star
    // mark.
    case GridClickAction::star1: return item.starRating() == 1;
    case GridClickAction::star2: return item.starRating() == 2;
    case GridClickAction::star3: return item.starRating() == 3;
    case GridClickAction::star4: return item.starRating() == 4;
    case GridClickAction::star5: return item.starRating() == 5;
    case GridClickAction::red: return label("Red");
    case GridClickAction::yellow: return label("Yellow");
    case GridClickAction::green: return label("Green");
    case GridClickAction::blue: return label("Blue");
    case GridClickAction::purple: return label("Purple");
    }
    return false;
}

bool showsFilename(double cellWidth)
{
    return cellWidth >= 110;
}

bool showsUnavailableMessage(double cellWidth)
{
    return cellWidth >= 150;
}

QRectF pictureFrame(const QRectF& cell)
{
    // A cell lower than the caption gets an empty frame rather than one of negative height.
    return { cell.left(), cell.top(), cell.width(), std::max(cell.height() - kCaptionHeight, 0.0) };
}

QRectF fittedRect(QSizeF image, const QRectF& frame)
{
    // An empty image would divide by zero below, so the frame itself is returned.
    if (image.width() <= 0 || image.height() <= 0 || frame.isEmpty())
        return frame;
    // The smaller ratio makes both sides fit. An image of 300 x 200 in a 200 x 200 frame becomes
    // 200 x 133.3, with 33.3 free above and below. Smaller images are enlarged by the same rule.
    const double scale = std::min(frame.width() / image.width(), frame.height() / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    return { frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
             size.height() };
}

QString unavailableMessage(bool unsupportedRawFormat)
{
    return UnavailableThumbnail::message(unsupportedRawFormat);
}

namespace {

// The caption's font and its metrics, made once (every paint draws dozens of names).
const QFont& captionFont()
{
    // A local static is made at the first call, not at program start when the application object
    // fonts depend on does not exist yet.
    static const QFont font = Theme::Typography::system(10);
    return font;
}

const QFontMetricsF& captionMetrics()
{
    static const QFontMetricsF metrics(captionFont());
    return metrics;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// A ring: the outline of `outer` (rounded by radius) with a border of `line` drawn inside it.
void strokeInside(QPainter& painter, const QRectF& outer, double radius, double line, const QColor& colour)
{
    // A pen is centred on its path, so moving the path in by half the line puts the stroke's outer
    // edge on the given rectangle. The radius shrinks by the same half to keep the corners
    // parallel.
    const QRectF path = outer.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setPen(QPen(colour, line));
    painter.setBrush(Qt::NoBrush);
    const double r = std::max(radius - line / 2, 0.0);
    painter.drawRoundedRect(path, r, r);
}

// A soft shadow under a ring: strokes widening by 1 up to twice the blur, each faint, so that
// they add up to about `alpha` at the ring and fade to nothing `blur` beyond it.
void ringShadow(QPainter& painter, const QRectF& outer, double radius, double line, double alpha, double blur)
{
    const int steps = std::max(1, int(std::ceil(2 * blur)));
    // Overlaid strokes of alpha e add up to 1 - (1 - e)^steps; this solves that for e. Alpha 0.6
    // with blur 4 gives 8 strokes of about 0.108. The cap at 0.99 keeps an alpha of 1 from making
    // every stroke solid.
    const double each = 1.0 - std::pow(1.0 - std::min(alpha, 0.99), 1.0 / steps);
    const QRectF path = outer.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    const double r = std::max(radius - line / 2, 0.0);
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= steps; ++i) {
        // Half of the added width falls outside, so stroke i reaches i / 2 beyond the ring: 4 for
        // the eighth.
        painter.setPen(QPen(withAlpha(Qt::black, each), line + i));
        painter.drawRoundedRect(path, r, r);
    }
}

void paintUnavailable(QPainter& painter, const QRectF& frame, const ImageItem& item)
{
    UnavailableThumbnail::paintIn(&painter, frame, showsUnavailableMessage(frame.width()), item.unsupportedRawFormat());
}

} // namespace

void paint(QPainter& painter, const QRectF& cell, const ImageItem& item, const Inputs& inputs,
           const QPixmap* picture, const QImage* image)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Background of a selected cell.
    if (inputs.isSelected)
        painter.fillRect(cell, withAlpha(Theme::Colors::selectionStroke(), 0.14));

    // Picture on its letterbox, dimmed while held by the filter, veiled while rejected.
    const QRectF frame = pictureFrame(cell);
    const QColor letterbox = withAlpha(Qt::black, 0.15);
    // A pointer to a null pixmap or image counts as no picture, so the placeholder is drawn.
    const bool hasPicture = (picture && !picture->isNull()) || (image && !image->isNull());
    const QRectF fitted = !hasPicture ? frame
        : picture && !picture->isNull() ? fittedRect(picture->deviceIndependentSize(), frame)
                                        : fittedRect(image->size(), frame);
    // The letterbox only where the picture leaves the frame uncovered (large translucent fills
    // are the costliest part of a frame).
    if (!hasPicture || inputs.isHeldByFilter) {
        // A held picture is drawn translucent, so it needs the letterbox behind it as well as
        // beside it.
        painter.fillRect(frame, letterbox);
    } else {
        // A fitted picture touches two opposite edges, so one pair of bars is enough: a square
        // picture in a 300 x 200 frame leaves 50 at either side. Slivers under half a unit are
        // skipped.
        if (fitted.left() - frame.left() >= 0.5) {
            painter.fillRect(QRectF(frame.left(), frame.top(), fitted.left() - frame.left(), frame.height()), letterbox);
            painter.fillRect(QRectF(fitted.right(), frame.top(), frame.right() - fitted.right(), frame.height()), letterbox);
        }
        if (fitted.top() - frame.top() >= 0.5) {
            painter.fillRect(QRectF(frame.left(), frame.top(), frame.width(), fitted.top() - frame.top()), letterbox);
            painter.fillRect(QRectF(frame.left(), fitted.bottom(), frame.width(), frame.bottom() - fitted.bottom()), letterbox);
        }
    }
    // The nested save confines the clip, the opacity and the scaling hint to the picture; the
    // caption and rings lie outside this clip.
    painter.save();
    painter.setClipRect(frame);
    painter.setOpacity(inputs.isHeldByFilter ? 0.4 : 1.0);
    if (picture && !picture->isNull()) {
        painter.drawPixmap(fitted, *picture, QRectF(picture->rect()));
    } else if (image && !image->isNull()) {
        // Smoothing is off because this image is rescaled on every paint, where plain sampling is
        // cheaper.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(fitted, *image);
    } else if (inputs.placeholder == Placeholder::unavailable) {
        painter.fillRect(frame, withAlpha(Qt::white, 0.05));
        paintUnavailable(painter, frame, item);
    } else {
        painter.fillRect(frame, withAlpha(Qt::white, 0.05));
        if (inputs.placeholder == Placeholder::spinner)
            thumbnailview::paintSpinner(painter, frame.center(), inputs.spinnerPhase);
    }
    // Reset before the veil, or a cell both held and rejected would get a veil of 0.4 * 0.5 = 0.2
    // instead of 0.5.
    painter.setOpacity(1.0);
    if (item.isRejected())
        painter.fillRect(frame, withAlpha(Qt::black, 0.5));
    painter.restore();

    // Caption strip: badge, then the file name from 110 wide.
    const QRectF caption(cell.left() + 6, frame.bottom(), std::max(cell.width() - 12, 0.0), kCaptionHeight);
    const ExternalMetadataBadge::Marks marks = thumbnailview::badgeMarks(item);
    const auto badge = ExternalMetadataBadge::layout(marks);
    double nameLeft = caption.left();
    if (badge.form != ExternalMetadataBadge::Form::none) {
        ExternalMetadataBadge::paint(&painter, QPointF(caption.left(), caption.center().y() - badge.size.height() / 2),
                                     marks);
        // The name moves right only when there is a badge; otherwise it starts at the caption's
        // edge.
        nameLeft += badge.size.width() + 6;
    }
    if (showsFilename(cell.width())) {
        const QRectF nameRect(nameLeft, caption.top(), std::max(caption.right() - nameLeft, 0.0), caption.height());
        if (nameRect.width() > 0) {
            painter.setFont(captionFont());
            painter.setPen(inputs.isSelected ? Theme::Colors::primaryText() : Theme::Colors::secondaryText());
            // Cutting the middle keeps the start of the name and its extension readable.
            const QString name = captionMetrics().elidedText(item.filename, Qt::ElideMiddle, nameRect.width());
            painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, name);
        }
    }

    // Quick-tag ring (never on a selected cell), then the selection ring.
    if (inputs.isQuickTagMode && !inputs.isSelected) {
        const QColor colour = inputs.quickActionApplied ? Theme::Colors::systemOrange()
            : inputs.darkScheme                         ? withAlpha(Qt::white, 0.55)
                                                        : withAlpha(Qt::black, 0.45);
        // Grown by 2 and stroked 2 wide on the inside, the ring borders the cell without covering
        // it.
        strokeInside(painter, cell.adjusted(-2, -2, 2, 2), 5, 2, colour);
    }
    if (inputs.isSelected) {
        const QRectF outer = cell.adjusted(-5, -5, 5, 5);
        ringShadow(painter, outer, 8, 5, 0.6, 4);
        strokeInside(painter, outer, 8, 5, Theme::Colors::selectionStroke());
    }
    // Key target ring: 9 beyond the cell, 3 wide, in the accent colour.
    if (inputs.isKeyTarget) {
        // The ring covers 6 to 9 beyond the cell and the selection ring 0 to 5, so both stay
        // visible on one cell. Its shadow adds 2, reaching 11, within kDecorationReach.
        const QRectF outer = cell.adjusted(-9, -9, 9, 9);
        ringShadow(painter, outer, 12, 3, 0.5, 2);
        strokeInside(painter, outer, 12, 3, Theme::Colors::accent());
    }
    painter.restore();
}

} // namespace gridcell
