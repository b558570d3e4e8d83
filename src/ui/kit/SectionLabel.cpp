#include "ui/kit/SectionLabel.h"

#include "ui/kit/Theme.h"

#include <QEvent>

SectionLabel::SectionLabel(const QString& title, QWidget* parent)
    : QLabel(parent)
{
    QFont font = Theme::Typography::sectionLabel();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setFont(font);
    setTitle(title);
    restyle();
}

void SectionLabel::setTitle(const QString& title)
{
    m_title = title;
    setText(title.toUpper());
}

void SectionLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
}

void SectionLabel::restyle()
{
    QPalette pal = palette();
    const QColor secondary = Theme::Colors::secondaryText();
    if (pal.color(QPalette::WindowText) != secondary) {
        pal.setColor(QPalette::WindowText, secondary);
        setPalette(pal); // sends PaletteChange once more; the colour then matches
    }
}
