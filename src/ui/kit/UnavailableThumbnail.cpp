/*
 * Draws a warning triangle, with or without a reason under it, in two separate ways. As a widget,
 * sizeHint and paintEvent use the stored flags and colour and put the reason on a single line. For
 * cells that have only a painter and a frame, the static paintIn draws a smaller form and uses
 * none of that state. Both take their wording from message, but each has its own fonts and
 * spacing, so a change to one does not carry over.
 */
#include "ui/kit/UnavailableThumbnail.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>

UnavailableThumbnail::UnavailableThumbnail(bool showsMessage, bool isUnsupportedRawFormat, QWidget* parent)
    : QWidget(parent)
    , m_showsMessage(showsMessage)
    , m_unsupported(isUnsupportedRawFormat)
{
    // Clicks and hovering pass through to what lies beneath the placeholder.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UnavailableThumbnail::setUnsupportedRawFormat(bool value)
{
    if (m_unsupported == value)
        return;
    m_unsupported = value;
    // The two messages differ in length, so the size hint may change along with the text.
    updateGeometry();
    update();
}

void UnavailableThumbnail::setColor(const QColor& color)
{
    // An invalid colour brings back the theme's, because paintEvent checks isValid.
    m_color = color;
    update();
}

QString UnavailableThumbnail::message(bool isUnsupportedRawFormat)
{
    return isUnsupportedRawFormat ? tr("Unsupported RAW format \u2014 update your system to view")
                                  : tr("This file appears to be broken");
}

void UnavailableThumbnail::paintIn(QPainter* painter, const QRectF& frame, bool showsMessage, bool isUnsupportedRawFormat)
{
    const QColor colour = Theme::Colors::secondaryText();
    const double symbol = showsMessage ? 26 : 17;
    QString text;
    double textHeight = 0;
    const QFont font = Theme::Typography::system(11);
    const double textWidth = std::max(frame.width() - 16, 1.0);
    if (showsMessage) {
        text = message(isUnsupportedRawFormat);
        // The height of 1000 only gives the wrapped text room to be measured; the next step cuts
        // the result to two lines.
        const QRectF bound = QFontMetricsF(font).boundingRect(QRectF(0, 0, textWidth, 1000),
                                                              Qt::AlignHCenter | Qt::TextWordWrap, text);
        textHeight = std::min(bound.height(), 2 * QFontMetricsF(font).lineSpacing());
    }
    // A 26 px symbol with two lines of 14 px makes 26 + 7 + 28 = 61 px, so in a frame 100 px high
    // the group starts 19.5 px from the top.
    const double total = symbol + (showsMessage ? 7 + textHeight : 0);
    const double top = frame.center().y() - total / 2;
    Icons::paint(painter, QStringLiteral("exclamationmark.triangle"), QPointF(frame.center().x(), top + symbol / 2), symbol,
                 colour);
    if (showsMessage) {
        // The painter belongs to the caller, so the font and pen set for the text are put back
        // afterwards.
        painter->save();
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(QRectF(frame.left() + 8, top + symbol + 7, textWidth, textHeight),
                          Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
        painter->restore();
    }
}

QSize UnavailableThumbnail::sizeHint() const
{
    const QFontMetrics metrics(Theme::Typography::system(13, QFont::Medium));
    const int textWidth = m_showsMessage ? metrics.horizontalAdvance(text()) : 0;
    return { std::max(64, textWidth + 16), m_showsMessage ? 64 + 12 + metrics.height() : 64 };
}

void UnavailableThumbnail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_color.isValid() ? m_color : Theme::Colors::secondaryText();
    // Holds back 32 px for the 12 px gap and the text: a height of 200 gives the full 40 px, a
    // height of 60 gives 28.
    const qreal side = std::min<qreal>(40, height() - (m_showsMessage ? 32 : 0));
    // Centres sign, gap and text as one group. At a height of 200 with 16 px of text, it starts at
    // (200 - 40 - 12 - 16) / 2 = 66 and the text at 118.
    const qreal top = m_showsMessage ? (height() - side - 12 - QFontMetrics(Theme::Typography::system(13)).height()) / 2
                                     : (height() - side) / 2;
    Icons::paint(&p, QStringLiteral("exclamationmark.triangle"), QPointF(width() / 2.0, top + side / 2), side, colour);
    if (!m_showsMessage)
        return;
    p.setPen(colour);
    p.setFont(Theme::Typography::system(13, QFont::Medium));
    p.drawText(QRectF(0, top + side + 12, width(), height() - top - side - 12), Qt::AlignHCenter | Qt::AlignTop, text());
}
