/*
 * Paints one icon through Icons::paint, asking the colour function again at each paint instead of
 * storing a colour.
 */
#include "ui/kit/SymbolView.h"

#include "ui/kit/Icons.h"

#include <QPainter>

SymbolView::SymbolView(QString name, qreal size, std::function<QColor()> color, QSize box,
                       std::optional<qreal> centreY, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
    , m_centreY(centreY)
{
    setFixedSize(box);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPointF centre(width() / 2.0, m_centreY.value_or(height() / 2.0));
    // The function must not be empty, as it is called without a check.
    Icons::paint(&p, m_name, centre, m_size, m_color());
}
