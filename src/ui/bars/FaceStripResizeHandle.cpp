/*
 * Draws a thin line with a three-dot grip, in the accent colour while hovered or dragged, and
 * turns a left-button drag into width changes. A press only records where it began; the first move
 * of at least 1 px starts the drag and reads the current width through the host's getter. From
 * then on each move passes a new width to the host's setter, until a release ends the drag.
 */
#include "ui/bars/FaceStripResizeHandle.h"

#include "ui/bars/BarRules.h"
#include "ui/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

FaceStripResizeHandle::FaceStripResizeHandle(std::function<double()> width, std::function<void(double)> setWidth,
                                             int hitWidth, QWidget* parent)
    : QWidget(parent)
    , m_width(std::move(width))
    , m_setWidth(std::move(setWidth))
{
    setObjectName(QStringLiteral("faceStripResizeHandle"));
    setFixedWidth(hitWidth);
    setMouseTracking(true);
    setCursor(Qt::SizeHorCursor);
}

void FaceStripResizeHandle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool lit = m_isHovering || m_isDragging;
    const qreal cx = width() / 2.0;
    const qreal lineWidth = lit ? 2 : 1;
    p.fillRect(QRectF(cx - lineWidth / 2, 0, lineWidth, height()), lit ? Theme::Colors::accent() : Theme::Colors::separator());
    // The grip: three 3-px dots 3 apart, inset 5 above and below and 2 at the sides.
    const QSizeF grip(3 + 2 * 2, 3 * 3 + 2 * 3 + 2 * 5);
    const QRectF box(cx - grip.width() / 2, height() / 2.0 - grip.height() / 2, grip.width(), grip.height());
    QPainterPath back;
    back.addRoundedRect(box, 3, 3);
    p.fillPath(back, Theme::Colors::surfaceElevated());
    QColor dot = lit ? Theme::Colors::accent() : Theme::Colors::secondaryText();
    if (!lit)
        dot.setAlphaF(0.55);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    // The step of 6 is a 3-px dot plus a 3-px gap: the dots start 5, 11 and 17 below the box's
    // top, and the last ends at 20, leaving 5 of the 25.
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QRectF(cx - 1.5, box.top() + 5 + i * 6, 3, 3));
}

void FaceStripResizeHandle::enterEvent(QEnterEvent*)
{
    m_isHovering = true;
    setCursor(Qt::SizeHorCursor);
    update();
}

void FaceStripResizeHandle::leaveEvent(QEvent*)
{
    m_isHovering = false;
    setCursor(m_isDragging ? Qt::SizeHorCursor : Qt::ArrowCursor);
    update();
}

void FaceStripResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_pressX = event->globalPosition().x();
}

void FaceStripResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    // Measured in global coordinates, because the handle itself may move as the strip's width
    // changes. A press at 500 and a pointer now at 470 give -30.
    const double translation = event->globalPosition().x() - m_pressX;
    if (!m_isDragging) {
        // A click that hardly moves never becomes a drag, so it writes no width.
        if (std::abs(translation) < 1)
            return;
        m_isDragging = true;
        m_startWidth = m_width();
        update();
    }
    m_setWidth(FaceStripResize::width(m_startWidth, translation));
}

void FaceStripResizeHandle::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = false;
    if (m_isDragging) {
        m_isDragging = false;
        update();
    }
}
