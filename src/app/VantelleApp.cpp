#include "app/VantelleApp.h"

#include "app/FolderPanel.h"
#include "app/MenuCommands.h"
#include "app/ScreenFactories.h"
#include "app/SettingsSheetHost.h"
#include "cardimport/CardImportSheetState.h"
#include "cardimport/CardInsertMonitor.h"
#include "cardimport/ui/CardImportView.h"
#include "export/ui/ExportScreenFactories.h"
#include "faces/FaceDetection.h"
#include "files/CacheStore.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "library/ImageStore.h"
#include "platform/FolderCheck.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "projects/BackupMonitor.h"
#include "projects/BackupSession.h"
#include "projects/ProjectStore.h"
#include "projects/ui/BackupScreenView.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/DriveWaitLine.h"
#include "remote/RemoteCullServer.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "settings/SettingsPresenter.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/Theme.h"
#include "ui/main/ContentView.h"
#include "ui/settings/KeyPreferencesView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <cerrno>


// ---- AppWindow ------------------------------------------------------------------------------

AppWindow::AppWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainAppWindow"));
    setWindowTitle(QStringLiteral("Vantelle"));
    resize(kDefaultSize);
}

void AppWindow::setBranch(QWidget* branch)
{
    if (QWidget* old = takeCentralWidget())
        old->deleteLater();
    setCentralWidget(branch);
    branch->setFocus();
}

void AppWindow::keyPressEvent(QKeyEvent* event)
{
    if (onUnhandledKey && onUnhandledKey(event)) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---- VantelleApp ----------------------------------------------------------------------------

VantelleApp::VantelleApp()
    : VantelleApp(Options {})
{
}

VantelleApp::VantelleApp(Options options)
    : m_options(std::move(options))
    , m_defaults(m_options.defaults ? *m_options.defaults : UserDefaults::standard())
{
    m_settings = std::make_unique<AppSettings>(m_defaults);
    m_keyBindings = std::make_unique<KeyBindings>(m_defaults);
    m_store = std::make_unique<ImageStore>();
    // The store starts remote-culling sessions through the one service.
    RemoteCullServer::installIntoLibrary(RemoteCullServer::shared());
    m_projectStore = std::make_unique<ProjectStore>();
    m_focusTimer = std::make_unique<FocusTimerManager>(m_defaults, m_options.scheduler);
    m_inactivityNudge = std::make_unique<InactivityNudgeManager>(m_options.scheduler);
    m_updates = std::make_unique<UpdateController>();
    m_quit = std::make_unique<QuitController>(m_options.gate ? *m_options.gate : PersistenceGate::shared(),
                                              PersistenceGate::kQuitWaitBound, m_options.scheduler);

    // A quick-tag click still waiting for its write is written before the quit waits on the gate.
    connect(m_quit.get(), &QuitController::quitRequested, m_store.get(), &ImageStore::commitPendingMarks);
    // Settings changed just before the quit reach the disk before the process ends.
    m_quit->addBeforeTerminate([this] { m_defaults.flush(); });
    // What a quit waits for shows on the window.
    m_quit->setWindow([this] { return static_cast<QWidget*>(m_window.data()); });

    CacheStore::setProjectPathsProvider(&ProjectStore::savedFolderPaths);
    std::function<void()> housekeeping = m_options.housekeeping;
    if (!housekeeping)
        housekeeping = [] { CacheStore::runLaunchHousekeeping(); };

    m_delegate = std::make_unique<AppDelegate>(AppDelegate::Services {
        m_defaults, *m_quit, *m_updates, m_options.askAgreement, m_options.eyeTools, std::move(housekeeping),
        m_options.housekeepingPool ? m_options.housekeepingPool : ThreadPools::background(), m_options.screens,
        m_options.scheduler });
    m_sheetFactory = [this](QWidget* parent, SettingsTab tab) -> QDialog* {
        return new KeyPreferencesView({ *m_keyBindings, *m_settings, CardInsertMonitor::shared(), BackupMonitor::shared(),
                                        KeyPreferencesView::previewCacheServices(*m_store), m_options.scheduler },
                                      tab, parent);
    };

    // A setting that cannot be written keeps its value for this run; the user hears of it once.
    const auto writeFailed = [this](const QString& key) {
        qWarning("[Vantelle] Could not save the setting \"%s\"", qPrintable(key));
        static bool told = false;
        if (told || !m_window)
            return;
        told = true;
        QMessageBox* box = Alert::make(QStringLiteral("settingsNotSaved"), QStringLiteral("Vantelle could not save your settings."),
                                       QStringLiteral("The changed settings keep their values until you quit. "
                                                      "Check that your home folder is writable and not full."),
                                       m_window, QMessageBox::Warning);
        box->setWindowTitle(QStringLiteral("Settings Not Saved"));
        Alert::addOk(box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    connect(m_settings.get(), &AppSettings::writeFailed, this, writeFailed);
    connect(m_keyBindings.get(), &KeyBindings::writeFailed, this, writeFailed);

    // A project list that cannot be written: told at the first failure (and again after a write that worked).
    connect(m_projectStore.get(), &ProjectStore::saveFailed, this, [this](const QString& path, const QString& reason) {
        if (!m_window)
            return;
        QMessageBox* box = Alert::make(
            QStringLiteral("projectsNotSaved"), QStringLiteral("Vantelle could not save its list of projects."),
            QStringLiteral("\u201C%1\u201D could not be written: %2. Your projects stay as they are until you quit, and "
                           "Vantelle tries again at the next change.")
                .arg(path, reason),
            m_window, QMessageBox::Warning);
        box->setWindowTitle(QStringLiteral("Projects Not Saved"));
        Alert::addOk(box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    connect(m_store.get(), &ImageStore::interruptedTimeShiftChanged, this, &VantelleApp::showInterruptedTimeShift,
            Qt::QueuedConnection);
    connect(m_projectStore.get(), &ProjectStore::listNoticeChanged, this, &VantelleApp::showListNotice,
            Qt::QueuedConnection);
    connect(m_settings.get(), &AppSettings::isDarkModeChanged, this, &VantelleApp::applyColourScheme);
    connect(m_projectStore.get(), &ProjectStore::activeProjectChanged, this, &VantelleApp::activeProjectChanged);
    connect(&AppBus::shared(), &AppBus::openSettings, this, &VantelleApp::openSettingsRequested);
    connect(&settingsPresenter(), &SettingsPresenter::isShowingChanged, this, &VantelleApp::settingsShowingChanged);
    connect(&settingsPresenter(), &SettingsPresenter::beepRequested, this, [] { QApplication::beep(); });
    settingsPresenter().setMainWindowSheets(&m_attachedSheets);
}

VantelleApp::~VantelleApp()
{
    settingsPresenter().setMainWindowSheets(nullptr);
    FolderPanel::uninstall();
    disconnectMainHandlers();
    if (m_sheet)
        delete m_sheet.data();
    if (m_window)
        delete m_window.data();
}

SettingsPresenter& VantelleApp::settingsPresenter()
{
    return SettingsPresenter::shared();
}

bool VantelleApp::launch(const QStringList& arguments, int* exitCode)
{
    // Before the window exists the agreement follows the desktop's own scheme.
    Theme::apply(Theme::desktopScheme());
    const AppDelegate::Launch result = m_delegate->applicationDidFinishLaunching(arguments, QDir::currentPath());
    if (!result.proceed) {
        if (exitCode)
            *exitCode = result.exitCode;
        // A quit still waiting for writes keeps the event loop running until it ends.
        return m_quit->isWaiting();
    }

    const QString folder = BatchFlags::folderToOpen(arguments);

    // The face detector: its model loads in the background while the window comes up.
    FaceAnalyzer::shared().setBackend(std::make_shared<FaceDetectionBackend>());

    QGuiApplication::setQuitOnLastWindowClosed(false);
    showWindow();
    // The library's folder panels (Open Folder, the export destination) over the window.
    FolderPanel::install([window = QPointer<QWidget>(m_window)] { return window.data(); },
                         [this] { return lastFolderParent(); });

    // A folder named at launch is looked at off the main thread once the window shows, as long
    // as its drive takes to answer; the launcher says which drive it waits for meanwhile.
    if (!folder.isEmpty())
        openLaunchFolder(folder, QDir::cleanPath(QDir::current().absoluteFilePath(folder)));
    showLoadProblem();
    showListNotice();
    // Capture-time shifts that a crash, a kill or a power cut cut off.
    m_store->checkInterruptedTimeShifts();
    if (exitCode)
        *exitCode = 0;
    return true;
}

void VantelleApp::openLaunchFolder(const QString& named, const QString& folderPath)
{
    const auto answered = [this, named, folderPath](const FolderCheck::Answer& answer) {
        if (!m_window)
            return;
        if (answer.error == 0) {
            m_projectStore->openFolder(folderPath);
            return;
        }
        QMessageBox* box = nullptr;
        if (answer.error == ENOENT || answer.error == ENOTDIR) {
            box = Alert::make(QStringLiteral("folderNotFound"), QStringLiteral("Vantelle cannot open “%1”.").arg(named),
                              QStringLiteral("It does not exist or is not a folder."), m_window, QMessageBox::Warning);
            box->setWindowTitle(QStringLiteral("Folder Not Found"));
        } else {
            const FolderChooser::Problem said = FolderChooser::problem(FolderChooser::refusalFor(answer.error), folderPath);
            box = Alert::make(QStringLiteral("folderUnreadable"), said.title, said.message, m_window, QMessageBox::Warning);
            box->setWindowTitle(said.title);
        }
        Alert::addOk(box);
        Alert::letQuitClose(box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    auto* launcher = qobject_cast<LauncherView*>(m_window->branch());
    if (!launcher) {
        FolderCheck::check(m_window, folderPath, -1, answered);
        return;
    }
    // The alerts of the launch follow the folder: over its window once it loaded, over the
    // launcher when it does not open.
    m_launchFolderPending = true;
    const auto over = [this] {
        if (!std::exchange(m_launchFolderPending, false))
            return;
        QMetaObject::invokeMethod(this, [this] {
            showLoadProblem();
            showListNotice();
            showInterruptedTimeShift();
        }, Qt::QueuedConnection);
    };
    connect(launcher->waitLine(), &DriveWaitLine::finished, this, over);
    connect(launcher, &QObject::destroyed, this, over);
    launcher->waitForFolder(folderPath, answered);
}

void VantelleApp::showWindow()
{
    if (m_window)
        return;
    applyColourScheme();
    m_window = new AppWindow();
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    const QList<ScreenInfo> screens = m_options.screens->screens();
    m_window->setGeometry(WindowPlacement::centredOnPrimary(AppWindow::kDefaultSize, screens));

    WindowDelegate& windowDelegate = m_delegate->windowDelegate();
    windowDelegate.onWindowWillClose = [this] {
        DualDisplayManager::shared().close(); // the preview never outlives the window it follows
        // The window really closes: the application quits (through the quit wait).
        if (AppDelegate::applicationShouldTerminateAfterLastWindowClosed())
            QMetaObject::invokeMethod(this, [this] { m_quit->requestQuit(); }, Qt::QueuedConnection);
    };
    buildMenus();
    activeProjectChanged();
    // The application activates itself at launch; the frame memory attaches before the first
    // show, so the window appears where it was left.
    m_delegate->attachIfNeeded();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_delegate->applicationDidBecomeActive();
    });
}

// While a folder loads: `show` runs again once the load is over and the window has drawn what
// it left (one wait at a time, kept in `wait`). Answers whether it waits.
bool VantelleApp::waitForLoad(QMetaObject::Connection& wait, void (VantelleApp::*show)())
{
    if (!m_store->isLoading())
        return false;
    if (!wait)
        wait = connect(m_store.get(), &ImageStore::isLoadingChanged, this, [this, &wait, show] {
            if (m_store->isLoading())
                return;
            disconnect(std::exchange(wait, {}));
            QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
        });
    return true;
}

// Settings that could not be read at start are reported once, over the first window. A folder
// that this launch opens loads first: the alert follows its loading overlay instead of lying
// over one that is still being drawn.
void VantelleApp::showLoadProblem()
{
    const QString problem = m_defaults.loadProblem();
    if (problem.isEmpty() || !m_window || m_loadProblemShown || m_launchFolderPending)
        return;
    if (waitForLoad(m_loadProblemWait, &VantelleApp::showLoadProblem))
        return;
    m_loadProblemShown = true;
    QMessageBox* box = Alert::make(QStringLiteral("settingsLoadProblem"), QStringLiteral("Settings Could Not Be Read"),
                                   problem, m_window, QMessageBox::Warning);
    Alert::addOk(box);
    Alert::letQuitClose(box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void VantelleApp::showInterruptedTimeShift()
{
    // A quit under way (waiting for writes) opens no new alert.
    if (!m_window || m_interruptedShiftAlert || !m_store->interruptedTimeShift() || m_quit->isWaiting()
        || m_quit->hasTerminated() || m_launchFolderPending)
        return;
    // As the other alerts at launch: after a folder's load, not over its loading overlay.
    if (waitForLoad(m_interruptedShiftWait, &VantelleApp::showInterruptedTimeShift))
        return;
    // Finished from the launcher, its folder opens: the progress and the summary show there.
    const std::optional<QString> folder = m_store->interruptedTimeShift()->folder;
    QMessageBox* box = ExportScreenFactories::interruptedTimeShiftAlert(
        *m_store, m_window, [this, folder](ImageStore::InterruptedTimeShiftChoice choice) {
            if (choice != ImageStore::InterruptedTimeShiftChoice::finish || m_mainShown || !folder)
                return;
            // Looked at off the main thread, as long as its drive takes to answer; the launcher
            // says which drive it waits for meanwhile.
            auto* launcher = qobject_cast<LauncherView*>(m_window->branch());
            if (!launcher)
                return;
            launcher->waitForFolder(*folder, [this, path = *folder](const FolderCheck::Answer& answer) {
                if (answer.error == 0 && !m_mainShown)
                    m_projectStore->openFolder(path);
            });
        });
    if (!box)
        return;
    m_interruptedShiftAlert = box;
    Alert::letQuitClose(box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The next one, if the answer published another.
    connect(box, &QObject::destroyed, this, &VantelleApp::showInterruptedTimeShift, Qt::QueuedConnection);
    box->open();
}

void VantelleApp::showListNotice()
{
    if (!m_window || !m_mainShown || m_listNoticeAlert || !m_projectStore->hasListNotice())
        return;
    if (waitForLoad(m_listNoticeWait, &VantelleApp::showListNotice))
        return;
    m_listNoticeAlert = LauncherView::openListNotice(*m_projectStore, m_window);
}

void VantelleApp::buildMenus()
{
    MenuCommands::Hooks hooks;
    hooks.openFolderFromLauncher = [this] { openFolderFromLauncher(); };
    hooks.closeProject = [this] { closeProject(); };
    hooks.openSettings = [this] { openSettingsRequested(QString()); };
    hooks.quit = [this] { m_quit->requestQuit(); };
    hooks.isCardImportShowing = [] { return CardImportSheetState::shared().isShowing(); };
    m_menus = new MenuCommands(*m_window,
                               { *m_store, *m_settings, *m_projectStore, settingsPresenter(), *m_updates, m_defaults },
                               std::move(hooks), m_window);
    connect(&CardImportSheetState::shared(), &CardImportSheetState::isShowingChanged, m_menus, &MenuCommands::refresh);
    m_window->onUnhandledKey = [menus = m_menus](QKeyEvent* event) { return menus->triggerForKey(event); };
}

// The folder panel while the launcher shows; the scene loads the folder once its project is active.
// Where the photographer last opened a folder: the folder holding it; empty without one.
QString VantelleApp::lastFolderParent() const
{
    const std::optional<QString> last = m_projectStore->lastOpenedFolder();
    return last ? QFileInfo(*last).path() : QString();
}

void VantelleApp::openFolderFromLauncher()
{
    if (m_openFolderPanel && m_openFolderPanel->isVisible())
        return;
    auto* panel = new FolderChooser(m_window, QStringLiteral("Open Folder"));
    panel->setAcceptLabel(QStringLiteral("Open"));
    panel->setStartFolders(FolderChooser::folderAndAbove(lastFolderParent()));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_openFolderPanel = panel;
    connect(panel, &QDialog::accepted, this, [this, panel] {
        if (!panel->chosenFolder().isEmpty())
            m_projectStore->beginOpeningFolder(panel->chosenFolder());
    });
    panel->open();
}

void VantelleApp::applyColourScheme()
{
    Theme::apply(m_settings->isDarkMode() ? Theme::Scheme::dark : Theme::Scheme::light);
}

void VantelleApp::openSettingsRequested(const QString& tab)
{
    // Not queued: a request during an application-modal window is lost. A sheet on the window
    // (a window-modal dialog) is the presenter's to refuse, with a beep.
    if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal->windowModality() == Qt::ApplicationModal)
        return;
    settingsPresenter().open(AppBus::settingsTab(tab));
}

void VantelleApp::settingsShowingChanged()
{
    SettingsPresenter& presenter = settingsPresenter();
    if (!presenter.isShowing()) {
        if (m_sheet)
            m_sheet->close();
        return;
    }
    if (m_sheet || !m_window || !m_sheetFactory)
        return;
    QDialog* sheet = m_sheetFactory(m_window, presenter.tab());
    if (!sheet) {
        presenter.setIsShowing(false);
        return;
    }
    m_sheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [] { SettingsPresenter::shared().setIsShowing(false); });
    connect(sheet, &QObject::destroyed, this, &VantelleApp::settingsSheetGone);
    SettingsSheetHost::present(m_window, sheet);
}

void VantelleApp::settingsSheetGone()
{
    settingsPresenter().setIsShowing(false);
    AppBus::shared().postSettingsClosed();
}

void VantelleApp::activeProjectChanged()
{
    if (!m_window)
        return;
    const bool wantMain = m_projectStore->activeProject().has_value();
    if (wantMain && !m_mainShown)
        showMainBranch();
    else if (!wantMain && (m_mainShown || !m_window->branch()))
        showLauncherBranch();
}

void VantelleApp::showLauncherBranch()
{
    // main-gone
    disconnectMainHandlers();
    m_delegate->windowDelegate().onClose = nullptr;
    m_mainShown = false;
    LauncherView::Environment launcher { *m_projectStore };
    // A successful import opens its destination as a project.
    launcher.cardImportSheet = [projects = m_projectStore.get()](QWidget* parent) -> QDialog* {
        return new CardImportView(*projects, std::nullopt, {}, {}, parent);
    };
    launcher.backupSheet = [](QWidget* parent, const QList<Project>& projects) -> QDialog* {
        BackupMonitor& monitor = BackupMonitor::shared();
        return new BackupScreenView(BackupSession::create(projects, monitor), monitor, {}, false, {}, parent);
    };
    m_window->setBranch(new LauncherView(std::move(launcher)));
    // launcher-shown
    m_delegate->windowDelegate().onClose = nullptr;
    if (onLauncherShown)
        onLauncherShown();
}

void VantelleApp::showMainBranch()
{
    m_mainShown = true;
    MainWindowScreens screens;
    const ScreenContext context { *m_store, *m_settings, *m_projectStore };
    installExportScreens(screens, context);
    installCardImportScreens(screens, context);
    installRemoteScreens(screens, context);
    m_window->setBranch(new ContentView(ContentView::Environment {
        *m_store, *m_settings, *m_keyBindings, *m_projectStore, *m_focusTimer, *m_inactivityNudge, nullptr,
        m_options.scheduler, std::move(screens) }));
    mainShown();
}

void VantelleApp::mainShown()
{
    if (const auto& project = m_projectStore->activeProject()) {
        const QString folder = QDir::cleanPath(project->folderPath);
        if (m_store->currentFolderURL() != folder)
            m_store->loadFolder(folder);
    }
    m_delegate->windowDelegate().onClose = [this] { return closeProject(); };

    // The change handlers see values after this point only.
    m_lastFolderURL = m_store->currentFolderURL();
    m_lastBurstGroups = m_settings->burstGroupsEnabled();
    m_lastLoading = m_store->isLoading();
    m_lastTaggedCount = m_store->taggedCount();
    m_lastItemCount = int(m_store->items().size());

    disconnectMainHandlers();
    m_mainHandlers << connect(m_store.get(), &ImageStore::currentFolderURLChanged, this, [this] {
        const auto url = m_store->currentFolderURL();
        if (url == m_lastFolderURL)
            return;
        m_lastFolderURL = url;
        if (url)
            m_projectStore->openFolder(*url);
    });
    m_mainHandlers << connect(m_settings.get(), &AppSettings::burstGroupsEnabledChanged, this, [this] {
        const bool on = m_settings->burstGroupsEnabled();
        if (on == m_lastBurstGroups)
            return;
        m_lastBurstGroups = on;
        if (on && !m_store->items().isEmpty())
            m_store->startBackgroundGrouping();
    });
    m_mainHandlers << connect(m_store.get(), &ImageStore::isLoadingChanged, this, [this] {
        const bool loading = m_store->isLoading();
        if (loading == m_lastLoading)
            return;
        m_lastLoading = loading;
        if (!loading && m_projectStore->activeProject())
            m_projectStore->upsert(*m_projectStore->activeProject());
    });
    const auto countsChanged = [this] {
        // Only tags that reached their files: reopening the folder shows those.
        const int tagged = m_store->savedTaggedCount();
        const int total = int(m_store->items().size());
        if (tagged == m_lastTaggedCount && total == m_lastItemCount)
            return;
        m_lastTaggedCount = tagged;
        m_lastItemCount = total;
        m_projectStore->updateCounts(tagged, 0, total);
    };
    m_mainHandlers << connect(m_store.get(), &ImageStore::taggedCountChanged, this, countsChanged);
    m_mainHandlers << connect(m_store.get(), &ImageStore::itemsChanged, this, countsChanged);
    m_mainHandlers << connect(m_store.get(), &ImageStore::savedMarksChanged, this, countsChanged);
}

bool VantelleApp::closeProject()
{
    // The emptied item list is no count of the project's: its handlers go before the folder closes.
    disconnectMainHandlers();
    DualDisplayManager::shared().close();
    m_store->closeFolder();
    m_projectStore->setActiveProject(std::nullopt);
    return true;
}

void VantelleApp::disconnectMainHandlers()
{
    for (const auto& c : std::as_const(m_mainHandlers))
        disconnect(c);
    m_mainHandlers.clear();
}
