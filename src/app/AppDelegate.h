#pragma once
// The application's life: the launch (a batch mode instead of the normal launch, the agreement
// gate, the updater, the background housekeeping), the first activation (the main window gets
// its frame memory, once), the last window closed (quit) and the quit itself (QuitController).
// Main thread only.
#include "app/BatchFlags.h"
#include "app/EULA.h"
#include "app/WindowDelegate.h"

#include <QObject>
#include <functional>
#include <memory>

class QThreadPool;
class QuitController;
class UpdateController;
class UserDefaults;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Services {
        UserDefaults& defaults;
        QuitController& quit;
        UpdateController& updates;
        EULAGate::Ask askAgreement = &EULAGate::askWithWindow;
        // Null until the eye tools are part of the build.
        EyeCropTools* eyeTools = nullptr;
        // The cache housekeeping, run once on `housekeepingPool`.
        std::function<void()> housekeeping;
        QThreadPool* housekeepingPool = nullptr;
        std::shared_ptr<ScreenSource> screens = ScreenSource::system();
        std::shared_ptr<Scheduler> scheduler = Scheduler::shared();
    };

    struct Launch {
        bool proceed = false; // false: the process ends with exitCode
        int exitCode = 0;
    };

    explicit AppDelegate(Services services, QObject* parent = nullptr);

    WindowDelegate& windowDelegate() { return m_windowDelegate; }

    // The launch, in order: batch mode, agreement gate, updater, housekeeping.
    Launch applicationDidFinishLaunching(const QStringList& arguments, const QString& currentDirectory);
    // Schedules the attach of the window-frame memory (once per run).
    void applicationDidBecomeActive();
    // Attaches now when the main window exists; answers whether the frame memory is attached.
    bool attachIfNeeded();
    bool didAttach() const { return m_didAttach; }
    // Closing the last window quits.
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // The first top-level window that is not the agreement window, not a dialog, tool window or
    // popup, and has a title bar.
    static QWidget* mainAppWindow();

    // Whether the housekeeping was started (it runs at most once per run).
    bool housekeepingStarted() const { return m_housekeepingStarted; }

private:
    void startHousekeeping();

    Services m_services;
    WindowDelegate m_windowDelegate;
    bool m_didAttach = false;
    bool m_attachScheduled = false;
    bool m_housekeepingStarted = false;
};
