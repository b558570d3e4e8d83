/*
 * Paints a thin rounded frame and hairline dividers that share one translucent colour, so both
 * match.
 */
#include "ui/bars/OutlinedBox.h"

#include "ui/kit/Theme.h"

#include <QPainter>

namespace {

class Rule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), OutlinedBox::ruleColor()); }
};

} // namespace

OutlinedBox::OutlinedBox(qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
}

QColor OutlinedBox::ruleColor()
{
    QColor colour = Theme::Colors::secondaryText();
    // Scales the theme colour's own alpha instead of replacing it: 0.6 would become 0.21.
    colour.setAlphaF(colour.alphaF() * 0.35);
    return colour;
}

QWidget* OutlinedBox::rule(int length, Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new Rule(parent);
    if (orientation == Qt::Vertical)
        line->setFixedSize(1, length);
    else
        line->setFixedSize(length, 1);
    return line;
}

void OutlinedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ruleColor(), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1-px pen inside the widget; centred on the bare edge, half of
    // it would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}
