/*
 * Draws the box of a check box itself and leaves the label to the style. A paint event asks the
 * style where both go, paints the box with the colours look() picks, then has the style draw the
 * label. look() and paintBox() are static, so a box can be painted without a CheckBox.
 */
#include "ui/kit/CheckBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

constexpr double kRadius = 3;
constexpr double kSide = 14;

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

CheckBox::CheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
}

CheckBox::Look CheckBox::look(Theme::Scheme scheme, bool checked, const QColor& accent)
{
    if (checked)
        return { accent, accent.darker(115), Qt::white };
    if (scheme == Theme::Scheme::dark)
        return { withAlpha(Qt::white, 0.10), withAlpha(Qt::white, 0.45), Qt::transparent };
    return { Qt::white, withAlpha(Qt::black, 0.30), Qt::transparent };
}

void CheckBox::paintBox(QPainter& painter, const QRectF& area, bool checked, bool enabled)
{
    // The box shrinks to fit a small area but stays square and centred: in an area 20 wide and 10
    // high the side is 10 and the box starts 5 from the left.
    const double side = std::min({ kSide, area.width(), area.height() });
    const QRectF box(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    const Look l = look(Theme::scheme(), checked, Theme::Colors::accent());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter.setOpacity(0.4);
    // Half a pixel in on each side keeps the 1 wide outline wholly inside the box instead of
    // straddling its edge.
    const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(l.outline, 1));
    painter.setBrush(l.fill);
    painter.drawRoundedRect(inner, kRadius, kRadius);
    if (checked) {
        QPainterPath tick;
        tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
        tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.70);
        tick.lineTo(box.left() + side * 0.77, box.top() + side * 0.30);
        // 2 wide at the full side of 14; below a side of 10.5 the floor of 1.5 keeps the tick
        // legible.
        QPen pen(l.tick, std::max(1.5, side / 7));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    painter.restore();
}

void CheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    paintBox(painter, QRectF(indicator), isChecked(), isEnabled());
    // The label is drawn in option.rect, so it is narrowed only after the indicator was worked out
    // from the full rectangle.
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    painter.drawControl(QStyle::CE_CheckBoxLabel, option);
}
