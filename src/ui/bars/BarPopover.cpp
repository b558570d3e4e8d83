/*
 * Places a popup frame under its anchor and lets Qt delete it on close; closed() comes from
 * hideEvent, so it is emitted for any way of hiding.
 */
#include "ui/bars/BarPopover.h"

#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

BarPopover::BarPopover(QWidget* content, QWidget* anchor)
    : QFrame(anchor, Qt::Popup)
    , m_content(content)
    , m_anchor(anchor)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    content->setParent(this);
    column->addWidget(content);
}

void BarPopover::showBelowAnchor()
{
    adjustSize();
    QPoint topLeft(0, 0);
    if (m_anchor) {
        const QPoint bottomCentre = m_anchor->mapToGlobal(QPoint(m_anchor->width() / 2, m_anchor->height()));
        topLeft = bottomCentre - QPoint(width() / 2, 0);
        if (QScreen* screen = m_anchor->screen()) {
            const QRect area = screen->availableGeometry();
            // The upper bound never drops below the left edge, since std::clamp needs low <= high
            // even for a popover wider than the screen. On an area from 0 to 1919, a 300 wide
            // popover at 1750 moves to 1619.
            topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
        }
    }
    move(topLeft);
    show();
}

void BarPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}
