/*
 * Routes mouse input on the grid to callbacks in two ways. MouseEventOverlay receives events as a
 * widget and stays silent while its window is inactive, with m_hovered pairing its enter and leave
 * reports. RightClickCatcher instead filters the application's events and swallows the presses it
 * wants before a widget sees them. MenuAction simply ties a closure to a menu item.
 */
#include "app/MouseOverlays.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTimer>

namespace MouseClicks {

bool catcherTakesPress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // Other modifiers held along with Meta make no difference, as only the Meta bit is tested.
    return button == Qt::RightButton || (button == Qt::LeftButton && (modifiers & Qt::MetaModifier));
}

} // namespace MouseClicks

// ---- MouseEventOverlay ----------------------------------------------------------------------

MouseEventOverlay::MouseEventOverlay(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
}

void MouseEventOverlay::fire(const std::function<void()>& callback)
{
    if (callback)
        callback();
}

bool MouseEventOverlay::windowIsActive() const
{
    return window() && window()->isActiveWindow();
}

void MouseEventOverlay::press(QMouseEvent* event, int clickCount)
{
    // Accepted before any check, so a press that fires nothing, such as a middle click, still does
    // not travel on to the parent widget.
    event->accept();
    // A click into an inactive window only activates it.
    if (!windowIsActive())
        return;
    if (event->button() == Qt::RightButton) {
        fire(onRightClick);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    switch (MouseClicks::classifyLeftPress(event->modifiers(), clickCount)) {
    case ClickKind::ctrlClick:
        fire(onCtrlClick);
        break;
    case ClickKind::cmdClick:
        fire(onCmdClick);
        break;
    case ClickKind::shiftClick:
        fire(onShiftClick);
        break;
    case ClickKind::doubleClick:
        fire(onDoubleClick);
        break;
    case ClickKind::single:
        fire(onSingleClick);
        break;
    }
}

void MouseEventOverlay::mousePressEvent(QMouseEvent* event)
{
    press(event, 1);
}

// Qt delivers the second press of a double click as this event, in place of a press.
void MouseEventOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press has already gone through with a count of 1, so its callback runs before this
    // one.
    press(event, 2);
}

void MouseEventOverlay::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // An enter into an inactive window leaves m_hovered false, so the matching leave is dropped
    // too.
    if (m_hovered || !windowIsActive())
        return;
    m_hovered = true;
    fire(onMouseEnter);
}

void MouseEventOverlay::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!m_hovered)
        return;
    // Cleared before the window is checked, so the next enter can report even when this exit goes
    // unreported.
    m_hovered = false;
    if (windowIsActive())
        fire(onMouseExit);
}

// An overlay that comes into view under a resting pointer reports one enter.
void MouseEventOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QPointer<MouseEventOverlay> self(this);
    // Waits for the next turn of the event loop, then checks everything again: by then the overlay
    // may be hidden, or a real enter event may have been reported already.
    QTimer::singleShot(0, this, [self] {
        if (!self || self->m_hovered || !self->isVisible() || !self->windowIsActive())
            return;
        if (!self->rect().contains(self->mapFromGlobal(QCursor::pos())))
            return;
        self->m_hovered = true;
        fire(self->onMouseEnter);
    });
}

// ---- RightClickCatcher ----------------------------------------------------------------------

RightClickCatcher::RightClickCatcher(QWidget* area)
    : QObject(area)
    , m_area(area)
{
    // Installed on the application because a filter on the area alone would not see presses
    // delivered to its children. The area is also the parent, so the catcher goes away with it.
    qApp->installEventFilter(this);
}

bool RightClickCatcher::eventFilter(QObject* watched, QEvent* event)
{
    // Double clicks are included because Qt sends the second quick press as that type, and it
    // would otherwise slip through.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_area || !(widget == m_area || m_area->isAncestorOf(widget)))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!MouseClicks::catcherTakesPress(mouse->button(), mouse->modifiers()))
        return false;
    if (onRightClick)
        onRightClick();
    // The press is swallowed even with no callback set.
    return true;
}

// ---- MenuAction -----------------------------------------------------------------------------

MenuAction::MenuAction(const QString& title, std::function<void()> closure, QObject* parent)
    : QAction(title, parent)
    , m_closure(std::move(closure))
{
    connect(this, &QAction::triggered, this, [this] {
        if (m_closure)
            m_closure();
    });
}
