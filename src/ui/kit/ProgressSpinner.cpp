/*
 * Draws a faint full ring with a brighter arc over it. A timer that runs only between show and
 * hide advances the angle and asks for each repaint.
 */
#include "ui/kit/ProgressSpinner.h"

#include <QPainter>
#include <QTimerEvent>

ProgressSpinner::ProgressSpinner(QColor color, int diameter, QWidget* parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_diameter(diameter)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
}

void ProgressSpinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ProgressSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A zero id means no timer is running; the check prevents a second one whose id would be lost.
    if (!m_timer)
        m_timer = startTimer(16);
}

void ProgressSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void ProgressSpinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer)
        return QWidget::timerEvent(event);
    // 8 degrees per 16 ms tick makes a turn in 45 ticks, about 0.7 seconds.
    m_angle = (m_angle + 8) % 360;
    update();
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, m_diameter / 10.0);
    // Inset by a full pen width because the stroke straddles the ring's edge.
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = m_color;
    track.setAlphaF(track.alphaF() * 0.25);
    p.setPen(QPen(track, pen));
    p.drawEllipse(ring);
    p.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree anticlockwise from three o'clock, so 90 is the top and the
    // negative signs turn clockwise.
    p.drawArc(ring, (90 - m_angle) * 16, -100 * 16);
}
