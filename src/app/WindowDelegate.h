#pragma once
// The main window's delegate: saves the window's frame 0.5 s after the last move or resize
// (never in full screen), puts back the frame stored for the display arrangement at attach,
// when the displays change and when the window leaves full screen, turns a close request into
// the scene's close handler, and tells its owner when the window really closes.
//
// A stored frame is used only where its title bar lies on a connected screen; otherwise the
// window is centred on the primary screen. Main thread only.
#include "app/WindowFrameMemory.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

class WindowDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSaveDebounceMs = 500;

    WindowDelegate(UserDefaults& defaults, std::shared_ptr<ScreenSource> screens = ScreenSource::system(),
                   std::shared_ptr<Scheduler> scheduler = Scheduler::shared(), QObject* parent = nullptr);
    ~WindowDelegate() override;

    // Set by the scene while a project is shown: answers true when it handled the close
    // (the window then stays open).
    std::function<bool()> onClose;
    // Called when the window really closes (the second-display preview closes with it).
    std::function<void()> onWindowWillClose;

    // Makes this the window's delegate (watches its moves, resizes, state changes and closes).
    void attach(QWidget* window);
    void applyStoredFrame(QWidget* window);
    void observeScreenChanges(QWidget* window);
    void scheduleFrameSave(QWidget* window);

    WindowFrameStore& frameStore() { return m_store; }
    // For tests: re-reads the screens as the system's screen-change notification does.
    void screensChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveNow(QWidget* window);

    WindowFrameStore m_store;
    std::shared_ptr<ScreenSource> m_screens;
    std::shared_ptr<Scheduler> m_scheduler;
    ScheduledTaskPtr m_saveDebounce;
    QPointer<QWidget> m_observed;
    QList<QMetaObject::Connection> m_screenObserver;
};
