#pragma once
// The menu bar of the one window: every command with its fixed key, its title and enabled
// state following the state objects, and its action. Keys go to the window's own key handling
// first; a menu key fires only when that handling leaves the key. Main thread only.
#include "app/ClearAllFlow.h"
#include "app/MenuRules.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class AppSettings;
class ImageStore;
class ProjectStore;
class QAction;
class QKeyEvent;
class QMainWindow;
class QMenu;
class SettingsPresenter;
class UpdateController;
class UserDefaults;

class MenuCommands : public QObject {
    Q_OBJECT
public:
    struct Services {
        ImageStore& store;
        AppSettings& settings;
        ProjectStore& projects;
        SettingsPresenter& presenter;
        UpdateController& updates;
        UserDefaults& defaults;
    };
    // Features that live elsewhere, reached through these; empty ones take the defaults.
    struct Hooks {
        std::function<bool()> isCardImportShowing; // the card-import sheet is shown
        std::function<void()> openFolderFromLauncher; // "Open Folder…" with no active project
        std::function<void()> openSettings;            // default: the presenter, no tab
        std::function<void()> closeProject;
        std::function<bool(const QString& filePath)> openFile; // default: the desktop's handler
        std::function<void()> quit;
        ClearAllFlow::Ui clearAllUi = ClearAllFlow::defaultUi();
    };

    // User default that shows the Developer menu (read when the menus are built).
    static constexpr const char* kShowDeveloperMenuKey = "showDeveloperMenu";

    MenuCommands(QMainWindow& window, Services services, Hooks hooks, QObject* parent = nullptr);
    ~MenuCommands() override;

    QAction* action(MenuCommand command) const { return m_actions.value(command); }
    QList<QAction*> presetActions() const { return m_presetActions; }
    QMenu* menu(const QString& title) const;
    QList<QMenu*> menus() const { return m_menus; }
    MenuState state() const;

    // Re-reads every title and enabled state.
    void refresh();
    // Called by the window with a key press its key handling left: fires the enabled command
    // with that key. Answers whether one fired.
    bool triggerForKey(QKeyEvent* event);
    // Opens the help page; false when the resource is not there.
    bool openHelp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(QMenu* menu, MenuCommand command, std::function<void()> run);
    void run(MenuCommand command);
    void about();
    void openFolder();
    void clearAll();

    // Quit's key pressed in a window other than the main one that does not bind it itself.
    bool isQuitKeyOverOtherWindow(QWidget* target, const QKeyEvent* key) const;
    void quitFromOtherWindow();

    QMainWindow& m_window;
    QAction* m_quit = nullptr;
    Services m_services;
    Hooks m_hooks;
    QHash<MenuCommand, QAction*> m_actions;
    QList<QAction*> m_presetActions;
    QList<QMenu*> m_menus;
};
