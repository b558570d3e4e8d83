/*
 * Works as ThemedLabel does, but takes its colour from a function given by the caller.
 */
#include "ui/kit/TintedLabel.h"

#include <QEvent>

TintedLabel::TintedLabel(const QString& text, const QFont& font, std::function<QColor()> colour, QWidget* parent)
    : QLabel(text, parent)
    , m_colour(std::move(colour))
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    restyle();
}

void TintedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
}

void TintedLabel::restyle()
{
    // Called during construction and at each palette change, so the function must be set and
    // whatever it refers to must outlive the label.
    const QColor colour = m_colour();
    QPalette pal = palette();
    // Stops the repeat that setPalette's own change event would start.
    if (pal.color(QPalette::WindowText) != colour) {
        pal.setColor(QPalette::WindowText, colour);
        setPalette(pal);
    }
}
