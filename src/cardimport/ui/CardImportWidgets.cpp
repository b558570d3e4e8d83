/*
 * Builds its widgets in two ways: the badge and the path line measure and paint their own text,
 * while the symbol title and the result row lay out ready-made symbol and label views. The two
 * painted widgets take their size and their drawing from one font, so what the layout reserves is
 * what the paint fills. The composed ones get a colour function rather than a colour and hand it
 * on to their children.
 */
#include "cardimport/ui/CardImportWidgets.h"

#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace CardImportWidgets {

QFont monospaced(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

// ---- CapsuleBadge ----

CapsuleBadge::CapsuleBadge(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Used by both sizeHint and paintEvent, so the measured width includes the 0.8 px of letter
// spacing that is drawn; a change made in only one of them would clip the text.
QFont CapsuleBadge::font12() const
{
    QFont f = Theme::Typography::system(12, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return f;
}

QSize CapsuleBadge::sizeHint() const
{
    const QFontMetrics fm(font12());
    return { fm.horizontalAdvance(m_text) + 16, fm.height() + 6 };
}

void CapsuleBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::Colors::systemOrange());
    // A radius of half the height turns both ends into half circles: a badge 21 px high gets 10.5.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::white);
    p.setFont(font12());
    p.drawText(r, Qt::AlignCenter, m_text);
}

// ---- SymbolTitle ----

SymbolTitle::SymbolTitle(const QString& symbol, const QString& title, std::function<QColor()> colour, QWidget* parent,
                         std::optional<QFont> font)
    : QWidget(parent)
{
    const QFont f = font.value_or(Theme::Typography::system(14, QFont::DemiBold));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // A square as high as one text line keeps the symbol level with the first line when the title
    // wraps.
    const int side = QFontMetrics(f).height();
    // pixelSize() is -1 for a font set in points, hence the fallback to 14. The colour function is
    // copied here, not moved, because the label below needs it too.
    row->addWidget(new SymbolView(symbol, f.pixelSize() > 0 ? f.pixelSize() : 14, colour, QSize(side, side), std::nullopt, this), 0,
                   Qt::AlignTop);
    m_label = new TintedLabel(title, f, colour, this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_label, 1);
}

QString SymbolTitle::text() const { return m_label->text(); }

// ---- ResultRow ----

ResultRow::ResultRow(const QString& symbol, qreal symbolSize, std::function<QColor()> colour, const QString& title,
                     const QString& summary, QWidget* parent, QFont::Weight)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_title(title)
    , m_summary(summary)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The box has one width whatever the symbol, so titles of stacked rows start at the same x.
    row->addWidget(new SymbolView(symbol, symbolSize, std::move(colour), QSize(18, 20), std::nullopt, this), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(new ThemedLabel(title, Theme::Typography::system(14, QFont::DemiBold), ThemedLabel::Ink::primary, this));
    auto* text = new ThemedLabel(summary, Theme::Typography::system(13), ThemedLabel::Ink::secondary, this);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(text);
    row->addLayout(lines, 1);
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(QString text, const QFont& font, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    // The widget's own font is what the size hints and the paint read back.
    setFont(font);
    // The full text stays reachable here when the painted line is shortened.
    setToolTip(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ElidedLabel::sizeHint() const { return { QFontMetrics(font()).horizontalAdvance(m_text), QFontMetrics(font()).height() }; }

// Lets a layout squeeze the line far below its full text width, down to 40 px; the paint then
// elides it.
QSize ElidedLabel::minimumSizeHint() const { return { 40, QFontMetrics(font()).height() }; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(Theme::Colors::secondaryText());
    const QFontMetrics fm(font());
    // Elided anew at each paint from the current width, so resizing needs no extra state; text
    // that fits comes back unchanged.
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_text, Qt::ElideMiddle, width()));
}

} // namespace CardImportWidgets
