#pragma once
// The program's symbol set: one SVG file per name in the resources' "Icons" folder
// ("flag.fill" is "Icons/flag.fill.svg"), drawn in one colour. A symbol at a size fills a
// square of that many logical pixels, the way a symbol glyph fills a font's em square.
// Heavier weights thicken the drawing. Rendering follows the painter's device scale, so a
// symbol is as sharp at device pixel ratio 2 as at 1. Main thread only.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace Icons {

// Whether the set holds a symbol of that name.
bool exists(const QString& name);

// The symbol as a tinted image of side `size` logical pixels at the given device scale, with
// that device pixel ratio set. A null image when the set has no such symbol.
QImage image(const QString& name, qreal size, const QColor& color, QFont::Weight weight = QFont::Normal,
             qreal deviceScale = 1.0);

// Draws the symbol centred on `center`, `size` logical pixels square. Nothing is drawn for a
// name the set does not hold.
void paint(QPainter* painter, const QString& name, const QPointF& center, qreal size, const QColor& color,
           QFont::Weight weight = QFont::Normal);

} // namespace Icons
