/*
 * Draws the focus controls by hand and sizes them from their font metrics. Setters store a value
 * and ask for a repaint; the paint events then work out the geometry and fetch theme colours anew.
 * Sizes are mostly fixed in the constructors, so a later change of text does not resize a control,
 * except for labels passed through fitWrapped again.
 */
#include "focus/ui/FocusControls.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace FocusControls {

// The widest line between explicit line breaks decides the width. With a maxWidth of 688, a widest
// line of 300 gives 301 and stays on one line, while one of 900 gives 688 and wraps.
void fitWrapped(QLabel* label, int maxWidth)
{
    label->setWordWrap(true);
    const QFontMetrics metrics(label->font());
    int natural = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // A pixel to spare: a line measured at its exact advance may still wrap.
    const int width = std::clamp(natural + 1, 1, maxWidth);
    // The label's height for a width never falls below its minimum: drop the last fit first.
    label->setMinimumSize(0, 0);
    label->setFixedWidth(width);
    // Asked for only after word wrap and the width are set, as the number of wrapped lines depends
    // on both.
    label->setFixedHeight(label->heightForWidth(width));
}

} // namespace FocusControls

// ----- PhaseTab -----

PhaseTab::PhaseTab(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(Theme::Typography::system(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Comes after the text and font, which sizeHint measures.
    setFixedSize(sizeHint());
}

void PhaseTab::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void PhaseTab::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

QSize PhaseTab::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 14 pixels on the left and right of the title and 8 above and below.
    return { metrics.horizontalAdvance(text()) + 2 * 14, metrics.height() + 2 * 8 };
}

void PhaseTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    // The half-pixel inset keeps the antialiased edge inside the widget. A tab 32 high gives a
    // capsule 31 high with a radius of 15.5, so its ends are half circles.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::Colors::accent());
        p.drawRoundedRect(capsule, radius, radius);
    }
    p.setPen(m_selected ? QColor(Qt::white) : Theme::Colors::secondaryText());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ----- SymbolButton -----

SymbolButton::SymbolButton(const QString& symbol, qreal symbolSize, QSize frame, QFont::Weight weight,
                           QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
    , m_frame(frame)
    , m_weight(weight)
{
    setFixedSize(frame);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(symbol);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setOpacity(opacity());
    Icons::paint(&p, m_symbol, QRectF(rect()).center(), m_symbolSize, Theme::Colors::secondaryText(), m_weight);
}

// ----- FilledActionButton -----

FilledActionButton::FilledActionButton(const QString& title, std::optional<QString> symbol, QColor fill,
                                       int verticalPadding, QWidget* parent)
    : QAbstractButton(parent)
    , m_fill(std::move(fill))
    , m_padding(verticalPadding)
{
    setFont(Theme::Typography::system(18, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setContent(title, std::move(symbol));
    // Depends on the font and padding but not on the title, so setContent can swap titles without
    // touching the height.
    setFixedHeight(sizeHint().height());
}

void FilledActionButton::setContent(const QString& title, std::optional<QString> symbol)
{
    setText(title);
    m_symbol = std::move(symbol);
    setAccessibleName(title);
    update();
}

QSize FilledActionButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Reserves a full line height and the gap, a little more than paintEvent uses for the symbol,
    // which is 0.9 of the ascent.
    const int symbolWidth = m_symbol ? metrics.height() + 8 : 0;
    return { metrics.horizontalAdvance(text()) + symbolWidth + 32, metrics.height() + 2 * m_padding };
}

void FilledActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Resolved at each paint rather than stored, so a button without a fill of its own follows a
    // change of scheme.
    QColor fill = m_fill.isValid() ? m_fill : Theme::Colors::accent();
    if (isDown())
        fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 10, 10);

    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const qreal symbolSide = m_symbol ? metrics.ascent() * 0.9 : 0;
    const qreal gap = m_symbol ? 8 : 0;
    const qreal total = symbolSide + gap + textWidth;
    // Symbol, gap and title are centred as one group. In a width of 260, a symbol of 18, a gap of
    // 8 and a title of 134 make 160, so the symbol starts at 50 and the title at 76.
    qreal x = (width() - total) / 2;
    if (m_symbol) {
        Icons::paint(&p, *m_symbol, QPointF(x + symbolSide / 2, height() / 2.0), symbolSide, Qt::white);
        x += symbolSide + gap;
    }
    p.setPen(Qt::white);
    // The extra pixel keeps rounding of the measured advance from clipping the last glyph.
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ----- CapsuleCaption -----

CapsuleCaption::CapsuleCaption(const QFont& font, QWidget* parent)
    : QLabel(parent)
{
    setFont(font);
    // paintEvent draws the raw text, so QLabel must measure it as plain text too and not interpret
    // markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // The margins enlarge the label's size hint and shrink contentsRect, in which paintEvent
    // centres the text.
    setContentsMargins(12, 4, 12, 4);
}

void CapsuleCaption::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::Colors::surfaceElevated());
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(Theme::Colors::secondaryText());
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignCenter, text());
}

// ----- PictureView -----

PictureView::PictureView(QSize frame, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(frame);
}

void PictureView::setImage(const QImage& image)
{
    // Copies that share the same pixels have the same key, so passing the current picture again,
    // as the alert card does at each refresh, keeps the scaled copy and causes no repaint.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    // Has to be dropped here: paintEvent compares only sizes and would keep showing the old
    // picture if the new one scales to the same size.
    m_scaled = QImage();
    update();
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400 by 300 image in a 200 by 200 frame becomes 200 by 150, with 25 pixels free above and
    // below. At a device pixel ratio of 2 the cached copy is 400 by 300.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(QRectF(rect()).center());
    // Reduced once per size and scale with area averaging, sharper than a bilinear draw.
    const QSize pixels = (fitted * devicePixelRatioF()).toSize();
    // The aspect ratio is already in the target size. Applying it again after rounding could yield
    // a slightly different size, and the check above would then rescale at every paint.
    if (m_scaled.size() != pixels)
        m_scaled = m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(target, m_scaled);
}
