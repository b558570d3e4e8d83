/*
 * Turns one options struct into a small painted tile button, and adds two helpers that work with
 * it. Replacing the options resizes the tile, rebuilds its shortcut and repaints it, while the
 * narrower setters change one field and skip work when nothing differs. Mouse and shortcut meet in
 * the clicked signal, which runs the stored action. Painting goes through paintTile in both
 * states: directly while enabled, through an off-screen layer while disabled. The rejected glyph's
 * static paint serves both the tile and its own widget.
 */
#include "ui/kit/FilterToggleButton.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Each successful step moves the finder to the end of one grapheme, so the steps are the count. An
// "e" followed by a combining accent counts as 1, and empty text gives 0.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

FilterToggleButton::FilterToggleButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus); // a plain button: keys go to the window's own handling
    setCursor(Qt::ArrowCursor);
    // The action is looked up at the moment of the click, so setAction can swap it without
    // reconnecting. A tile without an action just ignores the click.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_options.action)
            m_options.action();
    });
    setOptions(std::move(options));
}

void FilterToggleButton::setOptions(Options options)
{
    m_options = std::move(options);
    const QSizeF frame = frameSize();
    // A fractional frame is rounded up so that the widget is not smaller than it: 35.5 gives 36.
    setFixedSize(qCeil(frame.width()), qCeil(frame.height()));
    applyShortcut();
    setAccessibleName(m_options.valueText.value_or(m_options.systemImage.value_or(QString())));
    update();
}

void FilterToggleButton::setActive(bool active)
{
    if (m_options.isActive == active)
        return;
    m_options.isActive = active;
    update();
}

// The tile's size depends on width and height alone, so a new text needs no resize; its font is
// worked out in the next paint.
void FilterToggleButton::setValueText(std::optional<QString> text)
{
    if (m_options.valueText == text)
        return;
    m_options.valueText = std::move(text);
    setAccessibleName(m_options.valueText.value_or(m_options.systemImage.value_or(QString())));
    update();
}

void FilterToggleButton::setAction(std::function<void()> action) { m_options.action = std::move(action); }

void FilterToggleButton::applyShortcut()
{
    // The old shortcut goes first: two live ones with the same keys in one window are ambiguous to
    // Qt, and neither would send activated.
    delete m_shortcut;
    m_shortcut = nullptr;
    if (m_options.keyboardShortcut && !m_options.keyboardShortcut->isEmpty()) {
        m_shortcut = new QShortcut(*m_options.keyboardShortcut, this);
        m_shortcut->setContext(Qt::WindowShortcut);
        connect(m_shortcut, &QShortcut::activated, this, [this] {
            if (isEnabled())
                animateClick();
        });
    }
}

// The order matters where several options are set: a swatch hides a value text, and a value text
// hides a symbol.
FilterToggleButton::Content FilterToggleButton::content() const
{
    if (m_options.swatchColor)
        return Content::none;
    if (m_options.useRejectedGlyph)
        return Content::rejectedGlyph;
    if (m_options.valueText)
        return Content::valueText;
    if (m_options.systemImage)
        return Content::systemImage;
    return Content::none;
}

QSizeF FilterToggleButton::frameSize() const
{
    return { m_options.width.value_or(defaultSide), m_options.height.value_or(defaultSide) };
}

int FilterToggleButton::valueTextSize(const QString& text) { return graphemeCount(text) <= 3 ? 15 : 11; }

QFont FilterToggleButton::valueTextFont() const
{
    const QString text = m_options.valueText.value_or(QString());
    const int full = valueTextSize(text);
    QFont font = Theme::Typography::system(full, m_options.valueTextWeight);
    const qreal room = frameSize().width() - 4;
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    if (natural > room && natural > 0) {
        // On a 35 px tile the room is 31 px. A text 40 px wide at size 15 gets floor(15 x 31 / 40)
        // = 11; one 62 px wide would get 7 and is held at 9, where paintTile may have to elide it.
        const int shrunk = qMax(qCeil(full * 0.6), int(std::floor(full * room / natural)));
        font.setPixelSize(qMin(full, shrunk));
    }
    return font;
}

QSize FilterToggleButton::sizeHint() const
{
    const QSizeF frame = frameSize();
    return { qCeil(frame.width()), qCeil(frame.height()) };
}

void FilterToggleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (isEnabled()) {
        paintTile(&p);
        return;
    }
    // Dimmed as a whole while disabled (itself or through a disabled container), like every
    // kit control.
    paintDimmed(p, *this, m_options.disabledOpacity.value_or(kDisabledOpacity),
                [this](QPainter* layer) { paintTile(layer); });
}

// The layer is made in device pixels, 70 x 70 for a 35 px tile at ratio 2, so the drawing stays
// sharp while `paint` works in logical coordinates. The painter keeps the opacity on return.
void FilterToggleButton::paintDimmed(QPainter& painter, const QWidget& widget, qreal opacity,
                                     const std::function<void(QPainter*)>& paint)
{
    const qreal ratio = widget.devicePixelRatioF();
    QImage layer((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // This painter must end before the layer is drawn, hence its own scope.
        QPainter lp(&layer);
        paint(&lp);
    }
    painter.setOpacity(opacity);
    painter.drawImage(QPointF(0, 0), layer);
}

void FilterToggleButton::paintTile(QPainter* painter)
{
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = m_options.isActive;
    const QColor secondary = Theme::Colors::secondaryText();

    // The outline is centred on the tile's edge; the tile is inset so that all of it shows.
    const qreal lineWidth = on ? 3.0 : 1.0;
    const QRectF tile = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(tile, 5, 5);
    // A swatch keeps its colour while on, so only the thicker outline in the active colour tells
    // its state.
    if (m_options.swatchColor)
        p.fillPath(shape, *m_options.swatchColor);
    else if (on)
        p.fillPath(shape, m_options.activeColor);
    QColor outline = on ? m_options.activeColor : secondary;
    if (!on)
        outline.setAlphaF(outline.alphaF() * 0.35f);
    p.strokePath(shape, QPen(outline, lineWidth));

    const QColor ink = m_options.iconColor.value_or(on ? QColor(Qt::white) : secondary);
    const QPointF centre = QRectF(rect()).center();
    switch (content()) {
    case Content::none:
        break;
    case Content::rejectedGlyph:
        RejectedFlagIcon::paint(&p, centre, 16, ink);
        break;
    case Content::valueText: {
        const QString text = *m_options.valueText;
        const QFont font = valueTextFont();
        p.setFont(font);
        p.setPen(ink);
        // The limit is 2 px wider than the room the font was fitted to, which leaves slack for
        // rounding.
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width() - 2);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
        break;
    }
    case Content::systemImage:
        Icons::paint(&p, *m_options.systemImage, centre, 16, ink);
        break;
    }
}

// The layout makes this widget the button's parent, so the button is deleted with it.
FilterButtonWithCount::FilterButtonWithCount(QWidget* button, qint64 count, QWidget* parent)
    : QWidget(parent)
    , m_button(button)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(button, 0, Qt::AlignHCenter);
    m_label = new ThemedLabel(QString(), Theme::Typography::system(9, QFont::Medium), ThemedLabel::Ink::secondary, this);
    m_label->setAlignment(Qt::AlignHCenter);
    m_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    m_count = count + 1; // force the first setCount to write
    setCount(count);
}

// Zero and negative counts both give the space.
QString FilterButtonWithCount::countText(qint64 count)
{
    return count >= 1 ? QString::number(count) : QStringLiteral(" ");
}

void FilterButtonWithCount::setCount(qint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    m_label->setText(countText(count));
    m_label->adjustSize();
}

RejectedFlagIcon::RejectedFlagIcon(qreal size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(sizeHint());
}

QSize RejectedFlagIcon::sizeHint() const { return { qCeil(m_size), qCeil(m_size) }; }

// The flag is painted first so that the cross lies on top; at size 16 the cross is 10.4.
void RejectedFlagIcon::paint(QPainter* painter, const QPointF& center, qreal size, const QColor& flagColor)
{
    Icons::paint(painter, QStringLiteral("flag.fill"), center, size, flagColor);
    Icons::paint(painter, QStringLiteral("xmark"), center, crossSize(size), Theme::Colors::systemRed(),
                 QFont::ExtraBold);
}

void RejectedFlagIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(&p, QRectF(rect()).center(), m_size, palette().color(QPalette::WindowText));
}
