/*
 * Shows a title in capitals while keeping it as given, since upper-casing cannot be undone for
 * title().
 */
#include "ui/kit/SectionLabel.h"

#include "ui/kit/Theme.h"

namespace {

QFont headingFont()
{
    QFont font = Theme::Typography::sectionLabel();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

} // namespace

SectionLabel::SectionLabel(const QString& title, QWidget* parent)
    : ThemedLabel(QString(), headingFont(), Ink::secondary, parent)
{
    // The base starts empty so that the upper-casing stays in setTitle alone.
    setTitle(title);
}

void SectionLabel::setTitle(const QString& title)
{
    m_title = title;
    setText(title.toUpper());
}
