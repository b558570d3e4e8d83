/*
 * Watches a window through an event filter. Moves and resizes of a visible window lead to a
 * delayed write of its geometry, while a change of screens or the end of full screen reads a
 * stored frame back and applies it. Both directions work out the display arrangement afresh from
 * the screen source, and that arrangement picks the store entry. Screen changes have an effect
 * only once observeScreenChanges() has named the window.
 */
#include "app/WindowDelegate.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

WindowDelegate::WindowDelegate(UserDefaults& defaults, std::shared_ptr<ScreenSource> screens,
                               std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_store(defaults)
    , m_screens(std::move(screens))
    , m_scheduler(std::move(scheduler))
{
}

WindowDelegate::~WindowDelegate()
{
    // Members are destroyed before the QObject base would drop these connections, so they are cut
    // while the state their slots use still exists.
    for (const auto& c : std::as_const(m_screenObserver))
        disconnect(c);
}

void WindowDelegate::attach(QWidget* window)
{
    if (window)
        window->installEventFilter(this);
}

void WindowDelegate::applyStoredFrame(QWidget* window)
{
    if (!window || window->isFullScreen())
        return;
    const QList<ScreenInfo> screens = m_screens->screens();
    const auto stored = m_store.frame(DisplayFingerprint::of(screens));
    if (!stored)
        return;
    // A frame the window cannot take (a zero width, a value out of range) is ignored.
    const auto usable = WindowPlacement::usableFrame(*stored, window->minimumSize().expandedTo(window->minimumSizeHint()));
    if (!usable)
        return;
    const QRect frame = *usable;
    // An unreachable frame loses its position but keeps its size as far as it fits. If the window
    // is visible, the resulting move or resize passes through the filter and schedules a save of
    // its own.
    if (WindowPlacement::isReachable(frame, screens))
        window->setGeometry(frame);
    else
        window->setGeometry(WindowPlacement::centredOnPrimary(frame.size(), screens));
}

void WindowDelegate::observeScreenChanges(QWidget* window)
{
    // A later call switches the window but adds no second set of connections, which would repeat
    // the restore on each change.
    m_observed = window;
    if (!m_screenObserver.isEmpty())
        return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    const auto watchScreen = [this](QScreen* screen) {
        m_screenObserver << connect(screen, &QScreen::geometryChanged, this, &WindowDelegate::screensChanged);
        m_screenObserver << connect(screen, &QScreen::availableGeometryChanged, this, &WindowDelegate::screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    // The lambda copies watchScreen, because the local is gone by the time a screen is added.
    m_screenObserver << connect(app, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        screensChanged();
    });
    m_screenObserver << connect(app, &QGuiApplication::screenRemoved, this, &WindowDelegate::screensChanged);
    m_screenObserver << connect(app, &QGuiApplication::primaryScreenChanged, this, &WindowDelegate::screensChanged);
}

void WindowDelegate::screensChanged()
{
    if (m_observed)
        applyStoredFrame(m_observed);
}

void WindowDelegate::scheduleFrameSave(QWidget* window)
{
    QPointer<QWidget> weak(window);
    m_saveDebounce = m_scheduler->after(kSaveDebounceMs, [this, weak] {
        if (weak)
            saveNow(weak);
    });
}

void WindowDelegate::saveNow(QWidget* window)
{
    // Tested when the delay ends, since the state may have changed meanwhile; a full-screen
    // geometry would overwrite the normal frame.
    if (window->isFullScreen() || window->isMinimized() || !window->isVisible())
        return;
    // The fingerprint of the displays when the save runs, not when it was scheduled.
    m_store.save(QRectF(window->geometry()), DisplayFingerprint::current(*m_screens));
}

bool WindowDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !window->isWindow())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (window->isVisible())
            scheduleFrameSave(window);
        break;
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only the step out of full screen counts, so maximising or minimising restores nothing.
        if ((change->oldState() & Qt::WindowFullScreen) && !window->isFullScreen())
            applyStoredFrame(window);
        break;
    }
    case QEvent::Close:
        // Asked before the window's own close handling; an answer of true ends the event here, and
        // onWindowWillClose is not called.
        if (onClose && onClose()) {
            event->ignore();
            return true; // the project closed; the window stays
        }
        if (onWindowWillClose)
            onWindowWillClose();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
