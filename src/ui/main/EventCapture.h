#pragma once
// First sight of the application's key presses, key releases, wheel and pinch events, before
// menus and shortcuts: one event filter on the application object. A key press is decided when
// its shortcut-override event arrives (a swallowed key then reaches no shortcut and no widget);
// a press that comes without one is decided on arrival. A key event that a widget leaves
// unaccepted travels on to its parents, and the filter sees it again at each: it is decided
// once, at the first widget. Auto-repeated releases are ignored.
// Every event passes untouched while a modal window, the settings sheet or a sheet on the main
// window is up, and while a menu or a pop-up button's list is open (it takes the keys: arrows
// move in it, Return chooses, and no window shortcut fires under it); a press whose override
// passed goes on passing, though the list closed on the override. The filter is removed when
// the object goes. Main thread only.
#include "ui/main/KeyPress.h"

#include <QObject>
#include <QPointer>
#include <functional>

class EventCapture : public QObject {
    Q_OBJECT
public:
    std::function<bool(const KeyPress&)> onKeyDown;
    std::function<bool(const KeyPress&)> onKeyUp;
    // Wheel with Option (Alt) held: the delta in points, positive for the wheel turned up
    // (away from the user); the vertical one, or the horizontal one that some platforms make of
    // an Alt-wheel. Always swallowed.
    std::function<void(double)> onOptScroll;
    // Wheel without Option: the vertical delta, positive upwards; true swallows. A purely
    // horizontal scroll is not passed (it scrolls what lies under the pointer).
    std::function<bool(double)> onScroll;
    // A pinch, or the wheel with Control held standing in for one: the magnification delta;
    // always swallowed.
    std::function<void(double)> onMagnify;
    // Whether a sheet hangs on the main window (its window-modal dialogs); unset means none.
    std::function<bool()> hasAttachedSheet;

    explicit EventCapture(QObject* parent = nullptr);
    ~EventCapture() override;

    // The pass-through test: a modal window, the settings sheet or an attached sheet is up, or
    // a menu is open.
    bool passesThrough() const;
    // A menu or the list of a pop-up button (combo box) is open.
    static bool isMenuOpen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether this is the event last seen, travelling on to a parent of the widget it was at.
    bool isPropagation(QObject* watched, QEvent* event);

    QEvent* m_lastEvent = nullptr;
    QPointer<QWidget> m_lastWidget;

    struct Decided {
        int key = 0;
        quint32 scanCode = 0;
        quint64 timestamp = 0;
        bool swallow = false;
    };
    std::optional<Decided> m_decided;
};
