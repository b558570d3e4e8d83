#pragma once
// The application: owns the long-lived state objects for the whole run, the delegate and the
// one window, which shows the launcher while no project is active and the main window while
// one is. The window's handlers keep the open folder, the project list and the close button in
// step with the active project; settings open as a sheet over the window; the colours follow
// the dark-mode setting. Main thread only.
#include "app/AppDelegate.h"
#include "app/bus/AppBus.h"
#include "app/QuitController.h"
#include "app/SettingsSheetHost.h"
#include "app/UpdateController.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class FocusTimerManager;
class InactivityNudgeManager;
class ImageStore;
class KeyBindings;
class ProjectStore;
class SettingsPresenter;
class UserDefaults;
class MenuCommands;
class QDialog;
class QMessageBox;
class QKeyEvent;

// The one window of the scene.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize { 1280, 820 };
    explicit AppWindow(QWidget* parent = nullptr);
    // Replaces the shown branch (the old one is deleted).
    void setBranch(QWidget* branch);
    QWidget* branch() const { return centralWidget(); }
    // Gets the key presses that the shown branch's key handling left (the menu keys).
    std::function<bool(QKeyEvent*)> onUnhandledKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class VantelleApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        UserDefaults* defaults = nullptr; // null: UserDefaults::standard()
        PersistenceGate* gate = nullptr;  // null: PersistenceGate::shared()
        EULAGate::Ask askAgreement = &EULAGate::askWithWindow;
        EyeCropTools* eyeTools = nullptr;
        std::function<void()> housekeeping; // empty: the cache housekeeping
        QThreadPool* housekeepingPool = nullptr;
        std::shared_ptr<ScreenSource> screens = ScreenSource::system();
        std::shared_ptr<Scheduler> scheduler = Scheduler::shared();
    };

    // The settings sheet; tests may put another dialog in its place.
    using SettingsSheetFactory = std::function<QDialog*(QWidget* parent, SettingsTab tab)>;

    explicit VantelleApp(Options options);
    VantelleApp();
    ~VantelleApp() override;

    // Launches: a batch mode, or the agreement gate, then the window. Answers whether the event
    // loop should run; otherwise *exitCode holds the process's exit status.
    bool launch(const QStringList& arguments, int* exitCode);

    ImageStore& store() { return *m_store; }
    AppSettings& settings() { return *m_settings; }
    KeyBindings& keyBindings() { return *m_keyBindings; }
    ProjectStore& projectStore() { return *m_projectStore; }
    FocusTimerManager& focusTimer() { return *m_focusTimer; }
    InactivityNudgeManager& inactivityNudge() { return *m_inactivityNudge; }
    SettingsPresenter& settingsPresenter();
    AppDelegate& appDelegate() { return *m_delegate; }
    QuitController& quitController() { return *m_quit; }
    UpdateController& updates() { return *m_updates; }
    AppWindow* window() const { return m_window; }
    QDialog* settingsSheet() const { return m_sheet; }
    MenuCommands* menus() const { return m_menus; }

    // Runs each time the launcher comes on screen (the search for the photo editor).
    std::function<void()> onLauncherShown;

    // Creates and shows the window (the launcher while no project is active).
    void showWindow();
    // The open-settings handler: drops the request while a modal window runs.
    void openSettingsRequested(const QString& tab);

private:
    // Opens the folder named at launch (`named` as given, `folderPath` absolute) once its drive
    // answered, unless another folder opened meanwhile; one that cannot be opened is told.
    void openLaunchFolder(const QString& named, const QString& folderPath);
    bool m_launchFolderPending = false; // the folder named at launch is waited for on the launcher
    void applyColourScheme();
    void activeProjectChanged();
    void showLauncherBranch();
    void showMainBranch();
    void mainShown();
    bool closeProject();
    void settingsShowingChanged();
    void settingsSheetGone();
    void disconnectMainHandlers();
    void buildMenus();
    bool waitForLoad(QMetaObject::Connection& wait, void (VantelleApp::*show)());
    void showLoadProblem();
    // The alert over a capture-time shift that was cut off (the store publishes them one at a
    // time, at launch and when a folder opens), over the window in either branch.
    void showInterruptedTimeShift();
    // What became of a project list that could not be read, when a project's window shows
    // instead of the launcher (a folder given at launch): told there, after the folder's load.
    void showListNotice();
    void openFolderFromLauncher();
    QString lastFolderParent() const;

    Options m_options;
    UserDefaults& m_defaults;
    std::unique_ptr<ImageStore> m_store;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<KeyBindings> m_keyBindings;
    std::unique_ptr<ProjectStore> m_projectStore;
    std::unique_ptr<FocusTimerManager> m_focusTimer;
    std::unique_ptr<InactivityNudgeManager> m_inactivityNudge;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<QuitController> m_quit;
    std::unique_ptr<AppDelegate> m_delegate;
    QPointer<AppWindow> m_window;
    QPointer<QDialog> m_sheet;
    QPointer<QDialog> m_interruptedShiftAlert;
    QMetaObject::Connection m_interruptedShiftWait;
    QPointer<QMessageBox> m_listNoticeAlert;
    QMetaObject::Connection m_listNoticeWait;
    MenuCommands* m_menus = nullptr; // owned by the window
    SettingsSheetFactory m_sheetFactory;
    AttachedSheets m_attachedSheets { [this] { return static_cast<QWidget*>(m_window.data()); } };
    bool m_mainShown = false;
    bool m_loadProblemShown = false;
    QMetaObject::Connection m_loadProblemWait;
    QList<QMetaObject::Connection> m_mainHandlers;
    // Last values seen by the change handlers (they run only on a real change).
    std::optional<QString> m_lastFolderURL;
    QPointer<QDialog> m_openFolderPanel; // File ▸ Open Folder… over the launcher
    bool m_lastBurstGroups = false;
    bool m_lastLoading = false;
    int m_lastTaggedCount = 0;
    int m_lastItemCount = 0;
};
