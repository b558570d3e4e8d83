#pragma once
// Mouse events for the grid: an overlay laid over a cell that turns each press into exactly
// one callback, a catcher that takes only right clicks and Meta-clicks and lets other presses
// reach the widgets beneath, and a menu item that runs a closure. Main thread only.
//
// Modifiers: Control plays the role of Command, Meta the role of Control.
#include "ui/kit/MouseClicks.h"

#include <QAction>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace MouseClicks {
// Whether the catcher takes a press: right presses, and left presses with Meta.
bool catcherTakesPress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
} // namespace MouseClicks

class MouseEventOverlay : public QWidget {
    Q_OBJECT
public:
    explicit MouseEventOverlay(QWidget* parent = nullptr);

    std::function<void()> onSingleClick;
    std::function<void()> onDoubleClick;
    std::function<void()> onRightClick;
    std::function<void()> onCmdClick;
    std::function<void()> onCtrlClick;
    std::function<void()> onShiftClick;
    std::function<void()> onMouseEnter;
    std::function<void()> onMouseExit;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    bool windowIsActive() const;
    static void fire(const std::function<void()>& callback);
    bool m_hovered = false;
};

// Watches a widget and everything inside it: right presses and Meta-left presses there fire
// onRightClick and go no further; every other event reaches the widgets as usual.
class RightClickCatcher : public QObject {
    Q_OBJECT
public:
    explicit RightClickCatcher(QWidget* area);
    std::function<void()> onRightClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_area;
};

// A menu item that runs its closure when chosen.
class MenuAction : public QAction {
    Q_OBJECT
public:
    MenuAction(const QString& title, std::function<void()> closure, QObject* parent = nullptr);

private:
    std::function<void()> m_closure;
};
