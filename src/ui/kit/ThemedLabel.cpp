/*
 * Writes the scheme's text colour into the label's own palette, at construction and again whenever
 * a palette change arrives.
 */
#include "ui/kit/ThemedLabel.h"

#include "ui/kit/Theme.h"

#include <QEvent>

ThemedLabel::ThemedLabel(const QString& text, const QFont& font, Ink ink, QWidget* parent)
    : QLabel(text, parent)
    , m_ink(ink)
{
    setFont(font);
    // Text such as "<b>" is shown as typed, not read as markup.
    setTextFormat(Qt::PlainText);
    restyle();
}

void ThemedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
}

void ThemedLabel::restyle()
{
    const QColor colour = m_ink == Ink::primary ? Theme::Colors::primaryText() : Theme::Colors::secondaryText();
    QPalette pal = palette();
    // setPalette sends another PaletteChange, which leads back here; the comparison ends that
    // round.
    if (pal.color(QPalette::WindowText) != colour) {
        pal.setColor(QPalette::WindowText, colour);
        setPalette(pal);
    }
}
