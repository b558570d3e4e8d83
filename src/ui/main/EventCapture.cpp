#include "ui/main/EventCapture.h"

#include "settings/SettingsPresenter.h"
#include "ui/image/ZoomGeometry.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QWidget>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

EventCapture::EventCapture(QObject* parent)
    : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
}

EventCapture::~EventCapture()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool EventCapture::isMenuOpen()
{
    QWidget* popup = QApplication::activePopupWidget();
    // A combo box's list lies in a pop-up frame that is a child of the box.
    return popup && (qobject_cast<QMenu*>(popup) || qobject_cast<QComboBox*>(popup->parentWidget()));
}

bool EventCapture::passesThrough() const
{
    if (QApplication::activeModalWidget() || isMenuOpen())
        return true;
    if (SettingsPresenter::shared().isShowing())
        return true;
    return hasAttachedSheet && hasAttachedSheet();
}

bool EventCapture::isPropagation(QObject* watched, QEvent* event)
{
    auto* widget = static_cast<QWidget*>(watched);
    const bool travelling = event == m_lastEvent && m_lastWidget && widget != m_lastWidget && widget->isAncestorOf(m_lastWidget);
    m_lastEvent = event;
    m_lastWidget = widget;
    return travelling;
}

bool EventCapture::eventFilter(QObject* watched, QEvent* event)
{
    // Widgets receive each input event after their window did: decide once, at the widget.
    if (!watched->isWidgetType())
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Passed on by the widget (not accepted): already decided where it arrived.
        if (isPropagation(watched, event))
            return false;
        break;
    default:
        break;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        m_decided.reset();
        if (!onKeyDown)
            return false;
        if (passesThrough()) {
            // An open menu owns the plain keys: taking the override keeps the window's shortcuts
            // (a default button's Return) from firing under it. A list that chooses on Return
            // closes at once, and the press then lands in the window: it passes too. Chords
            // (Ctrl+Q) stay the window's.
            constexpr Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
            if (isMenuOpen() && !(key->modifiers() & chord))
                key->accept();
            m_decided = Decided { key->key(), key->nativeScanCode(), key->timestamp(), false };
            return false;
        }
        const auto press = KeyPress::from(*key);
        if (!press)
            return false;
        const bool swallow = onKeyDown(*press);
        m_decided = Decided { key->key(), key->nativeScanCode(), key->timestamp(), swallow };
        if (swallow) {
            key->accept(); // no shortcut fires; the press itself is dropped below
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_decided && m_decided->key == key->key() && m_decided->scanCode == key->nativeScanCode()
            && m_decided->timestamp == key->timestamp()) {
            const bool swallow = m_decided->swallow;
            m_decided.reset();
            return swallow;
        }
        m_decided.reset();
        if (passesThrough() || !onKeyDown)
            return false;
        const auto press = KeyPress::from(*key);
        return press && onKeyDown(*press);
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() || passesThrough() || !onKeyUp)
            return false;
        const auto release = KeyPress::from(*key);
        return release && onKeyUp(*release);
    }
    case QEvent::Wheel: {
        if (passesThrough())
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        // With Alt held some platforms turn the wheel into a horizontal one: take either axis.
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        const QPointF d = pixels.isNull() ? QPointF(angle) / 8.0 : QPointF(pixels);
        if (wheel->modifiers().testFlag(Qt::AltModifier)) {
            if (onOptScroll)
                onOptScroll(d.y() != 0 ? d.y() : d.x());
            return true;
        }
        const double delta = d.y();
        // Control+wheel stands in for the pinch where the pointing device sends none.
        if (wheel->modifiers().testFlag(Qt::ControlModifier)) {
            if (onMagnify)
                onMagnify(ZoomGeometry::wheelMagnification(delta));
            return true;
        }
        if (delta == 0)
            return false; // sideways only: never a step between images
        return onScroll && onScroll(delta);
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture || passesThrough())
            return false;
        if (onMagnify)
            onMagnify(gesture->value());
        return true;
    }
    default:
        return false;
    }
}
