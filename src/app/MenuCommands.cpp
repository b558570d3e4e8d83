/*
 * Builds the window's menu bar and carries out its commands. MenuRules supplies a command's title,
 * shortcut and enabled rule, judged on a MenuState snapshot of the store, settings and projects;
 * signals from these trigger refresh, which applies the rules to the items. Many items go through
 * run, which tests the rule again before acting. Keys take a second path: the application-wide
 * event filter keeps menu keys away from Qt's shortcut handling, and triggerForKey fires the
 * matching item when the window hands the key back.
 */
#include "app/MenuCommands.h"

#include "app/DeveloperMenu.h"
#include "app/MouseOverlays.h"
#include "app/bus/AppBus.h"
#include "app/UpdateController.h"
#include "library/HiResPreviewGenerator.h"
#include "library/ImageStore.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/SettingsPresenter.h"
#include "ui/kit/Alert.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QUrl>
#include <memory>

MenuCommands::MenuCommands(QMainWindow& window, Services services, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
    QMenuBar* bar = window.menuBar();
    const auto newMenu = [&](const QString& title) {
        QMenu* menu = bar->addMenu(title);
        // Only menus made here are listed; the key lookups and the refresh on opening go through
        // this list, which does not hold the screen-size submenu.
        m_menus << menu;
        return menu;
    };

    QMenu* file = newMenu(QStringLiteral("File"));
    for (MenuCommand c : { MenuCommand::openFolder, MenuCommand::rescanFolder, MenuCommand::hiResPreviews,
                           MenuCommand::remoteCulling, MenuCommand::exportImages })
        add(file, c, [this, c] { run(c); });
    file->addSeparator();
    add(file, MenuCommand::closeProject, [this] { run(MenuCommand::closeProject); });
    file->addSeparator();
    // Quit is kept outside m_actions, so refresh neither retitles nor disables it.
    QAction* quit = m_quit = file->addAction(QStringLiteral("Quit Vantelle"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit)
            m_hooks.quit();
    });

    QMenu* edit = newMenu(QStringLiteral("Edit"));
    add(edit, MenuCommand::selectAll, [this] { run(MenuCommand::selectAll); });
    add(edit, MenuCommand::deselectAll, [this] { run(MenuCommand::deselectAll); });
    edit->addSeparator();
    add(edit, MenuCommand::batchTimeShift, [this] { run(MenuCommand::batchTimeShift); });
    edit->addSeparator();
    add(edit, MenuCommand::settings, [this] { run(MenuCommand::settings); });

    QMenu* view = newMenu(QStringLiteral("View"));
    add(view, MenuCommand::toggleZenMode, [this] { run(MenuCommand::toggleZenMode); });

    QMenu* tag = newMenu(QStringLiteral("Tag"));
    add(tag, MenuCommand::quickTagMode, [this] { run(MenuCommand::quickTagMode); });
    tag->addSeparator();
    add(tag, MenuCommand::toggleTag, [this] { run(MenuCommand::toggleTag); });
    tag->addSeparator();
    add(tag, MenuCommand::clearAllMarks, [this] { run(MenuCommand::clearAllMarks); });

    // Read once, while the bar is built: a later change of the key has no effect on this object.
    // An absent value means no menu.
    if (m_services.defaults.boolValue(QString::fromLatin1(kShowDeveloperMenuKey)).value_or(false)) {
        QMenu* developer = newMenu(QStringLiteral("Developer"));
        QMenu* sizes = developer->addMenu(MenuRules::title(MenuCommand::screenPreset, {}));
        const auto addPreset = [&](const DeveloperMenu::ScreenPreset& preset) {
            // The preset is copied into the item. These items are not in m_actions, so refresh
            // leaves them alone.
            auto* item = new MenuAction(preset.title(), [this, preset] { DeveloperMenu::apply(preset, &m_window); },
                                        sizes);
            sizes->addAction(item);
            m_presetActions << item;
        };
        for (const DeveloperMenu::ScreenPreset& preset : DeveloperMenu::presets())
            addPreset(preset);
        sizes->addSeparator();
        addPreset(DeveloperMenu::largerTextPreset());
        sizes->addSeparator();
        add(sizes, MenuCommand::restoreSize, [this] { DeveloperMenu::restorePreviousSize(&m_window); });
    }

    QMenu* help = newMenu(QStringLiteral("Help"));
    // Help, updates and about call their own code; run has no case for them and would only
    // refresh.
    add(help, MenuCommand::help, [this] { openHelp(); });
    help->addSeparator();
    add(help, MenuCommand::checkForUpdates, [this] { m_services.updates.checkForUpdates(&m_window); });
    help->addSeparator();
    add(help, MenuCommand::about, [this] { about(); });

    // Every value an item reads.
    ImageStore& store = m_services.store;
    // Despite its name it refreshes at once, inside the signal.
    const auto refreshLater = [this] { refresh(); };
    // A value added to MenuState needs its signal here, or its items stay stale until a menu is
    // opened.
    for (auto signal : { &ImageStore::itemsChanged, &ImageStore::currentFolderURLChanged, &ImageStore::isLoadingChanged,
                         &ImageStore::isIndexingChanged, &ImageStore::selectedIDsChanged,
                         &ImageStore::isGeneratingHiResPreviewsChanged, &ImageStore::isRemoteCullActiveChanged,
                         &ImageStore::taggedCountChanged, &ImageStore::tagSignalChanged })
        connect(&store, signal, this, refreshLater);
    connect(&m_services.settings, &AppSettings::isQuickTagModeChanged, this, refreshLater);
    connect(&m_services.projects, &ProjectStore::activeProjectChanged, this, refreshLater);
    connect(&m_services.presenter, &SettingsPresenter::isShowingChanged, this, refreshLater);
    // Ratings and labels change without a store-level signal: re-read when a menu opens.
    for (QMenu* menu : std::as_const(m_menus))
        connect(menu, &QMenu::aboutToShow, this, refreshLater);

    // Installed on the application, because keys typed in dialogs and other windows do not pass
    // through the main window.
    qApp->installEventFilter(this);
    // Replaces the titles that add made from an empty state.
    refresh();
}

MenuCommands::~MenuCommands() = default;

QAction* MenuCommands::add(QMenu* menu, MenuCommand command, std::function<void()> run)
{
    auto* item = new MenuAction(MenuRules::title(command, {}), std::move(run), menu);
    item->setShortcut(MenuRules::shortcut(command));
    item->setShortcutContext(Qt::WindowShortcut);
    menu->addAction(item);
    // One item per command: a second item for the same command would replace the first here, and
    // refresh would no longer reach the first.
    m_actions.insert(command, item);
    return item;
}

QMenu* MenuCommands::menu(const QString& title) const
{
    for (QMenu* m : m_menus)
        if (m->title() == title)
            return m;
    return nullptr;
}

MenuState MenuCommands::state() const
{
    // A missing card-import hook counts as not showing.
    return MenuState::of(m_services.store, m_services.settings, m_services.projects,
                         m_services.presenter.isShowing(),
                         m_hooks.isCardImportShowing && m_hooks.isCardImportShowing());
}

void MenuCommands::refresh()
{
    // One snapshot serves the whole pass, so titles and enabled states agree with each other.
    const MenuState s = state();
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        // "&" in a title is text, not a mnemonic marker.
        it.value()->setText(MenuRules::title(it.key(), s).replace(QLatin1Char('&'), QLatin1String("&&")));
        it.value()->setEnabled(MenuRules::isEnabled(it.key(), s));
    }
}

void MenuCommands::run(MenuCommand command)
{
    // An item chosen just as its state changed still obeys its rule.
    const MenuState s = state();
    if (!MenuRules::isEnabled(command, s))
        return;
    ImageStore& store = m_services.store;
    switch (command) {
    case MenuCommand::settings:
        if (QApplication::activeModalWidget())
            return;
        if (m_hooks.openSettings)
            m_hooks.openSettings();
        else
            m_services.presenter.open(std::nullopt);
        break;
    case MenuCommand::openFolder:
        openFolder();
        break;
    case MenuCommand::rescanFolder:
        store.rescanCurrentFolder();
        break;
    case MenuCommand::hiResPreviews:
        if (s.generatingHiRes)
            store.hiResPreviewGenerator()->cancel();
        else
            store.startHiResPreviewGeneration();
        break;
    case MenuCommand::remoteCulling:
        if (s.remoteCullActive) {
            store.stopRemoteCullSession();
        } else {
            store.setShowRemoteCullSheet(true);
        }
        break;
    case MenuCommand::exportImages:
        store.setShowExportSheet(true);
        break;
    case MenuCommand::closeProject:
        // With a hook set, neither the folder nor the active project is touched here.
        if (m_hooks.closeProject) {
            m_hooks.closeProject();
        } else {
            store.closeFolder();
            m_services.projects.setActiveProject(std::nullopt);
        }
        break;
    case MenuCommand::selectAll:
        store.selectAll();
        break;
    case MenuCommand::deselectAll:
        store.setSelectedIDs({});
        store.selectionAnchorID = std::nullopt;
        break;
    case MenuCommand::batchTimeShift:
        store.setShowBatchTimeShiftSheet(true);
        break;
    case MenuCommand::toggleZenMode:
        AppBus::shared().postToggleZenMode();
        break;
    case MenuCommand::quickTagMode:
        m_services.settings.setIsQuickTagMode(!m_services.settings.isQuickTagMode());
        break;
    case MenuCommand::toggleTag:
        store.toggleTag();
        break;
    case MenuCommand::clearAllMarks:
        clearAll();
        break;
    default:
        break;
    }
    // Catches changes that none of the connected signals report.
    refresh();
}

void MenuCommands::about()
{
    std::unique_ptr<QMessageBox> box(Alert::make(
        QStringLiteral("aboutPanel"), QStringLiteral("Vantelle"),
        QStringLiteral("Version %1\nFast photo culling for Linux.").arg(Resources::appVersionString()), &m_window));
    box->setWindowTitle(QStringLiteral("About Vantelle"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    Alert::addOk(box.get());
    box->exec();
}

void MenuCommands::openFolder()
{
    ImageStore& store = m_services.store;
    ProjectStore& projects = m_services.projects;
    // Without an active project the launcher hook takes over and no panel is opened.
    if (!projects.activeProject()) {
        if (m_hooks.openFolderFromLauncher)
            m_hooks.openFolderFromLauncher();
        return;
    }
    // The panel answers later, when this object may be gone; the guarded pointer is tested before
    // the store or the projects are touched.
    QPointer<MenuCommands> self(this);
    store.openFolderPanel([self, &store, &projects](const QString& folder) {
        if (!self)
            return;
        if (projects.beginOpeningFolder(folder))
            store.loadFolder(folder);
    });
}

bool MenuCommands::openHelp()
{
    const std::optional<QString> page = Resources::path(QStringLiteral("Help/index.html"));
    // False tells the caller that no help page was found; otherwise the answer is that of the
    // opener.
    if (!page)
        return false;
    if (m_hooks.openFile)
        return m_hooks.openFile(*page);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(*page));
}

void MenuCommands::clearAll()
{
    // Blocks until the whole flow has ended; run then refreshes the items. A Ui without an ask
    // function ends it at once with nothing cleared.
    ClearAllFlow::run(m_services.store, &m_window, m_hooks.clearAllUi);
}

bool MenuCommands::triggerForKey(QKeyEvent* event)
{
    const QKeySequence key(event->keyCombination());
    const auto fire = [&](QAction* item) {
        if (!item->shortcut().isEmpty() && item->shortcut().matches(key) == QKeySequence::ExactMatch) {
            // A disabled item still claims its key: nothing fires, but true tells the caller that
            // the key belongs to a menu.
            if (item->isEnabled())
                item->trigger();
            return true;
        }
        return false;
    };
    for (QMenu* menu : std::as_const(m_menus))
        if (menu->isEnabled())
            for (QAction* item : menu->actions())
                if (fire(item))
                    return true;
    return false;
}

// Menu keys typed into the window are held back from the shortcut map so that the window's
// key handling sees them first; AppWindow hands back the ones it leaves (triggerForKey).
// Quit's key typed in any other window of the program (a sheet, an alert, a chooser, a prompt,
// a pop-up) is taken here as well, since the window's shortcut cannot reach past them.
bool MenuCommands::eventFilter(QObject* watched, QEvent* event)
{
    // Qt first sends ShortcutOverride; accepting it turns the shortcut into an ordinary KeyPress.
    // Ctrl+Q in an alert is accepted here and its press then starts the quit. In the main window a
    // menu key is accepted too, but its press passes through to the window, which may give it to
    // triggerForKey.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    // Key events also pass through window objects that are not widgets; the cast gives null for
    // them and both paths below let them go by.
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (isQuitKeyOverOtherWindow(widget, key)) {
        if (event->type() == QEvent::ShortcutOverride)
            event->accept(); // the press comes next, to this filter, and no shortcut takes it
        else
            quitFromOtherWindow();
        return true;
    }
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    // Other windows keep their own handling of the remaining menu keys.
    if (!widget || widget->window() != &m_window)
        return false;
    const QKeySequence sequence(key->keyCombination());
    for (QMenu* menu : std::as_const(m_menus))
        for (QAction* item : menu->actions())
            if (!item->shortcut().isEmpty() && item->shortcut().matches(sequence) == QKeySequence::ExactMatch) {
                // Both are needed: accepting stops the shortcut, returning true keeps the focused
                // widget from handling the override itself.
                event->accept();
                return true;
            }
    return false;
}

// Answers true only when Quit is enabled, the key is exactly its shortcut, the target lies outside
// the main window, and nothing enabled there binds the same key.
bool MenuCommands::isQuitKeyOverOtherWindow(QWidget* target, const QKeyEvent* key) const
{
    if (!target || !m_quit || !m_quit->isEnabled() || m_quit->shortcut().isEmpty())
        return false;
    const QKeySequence quitKey = m_quit->shortcut();
    if (quitKey.matches(QKeySequence(key->keyCombination())) != QKeySequence::ExactMatch)
        return false;
    QWidget* window = target->window();
    if (window == &m_window)
        return false; // the menu item's own shortcut
    // A window that gives the key a meaning of its own keeps it (the agreement window declines).
    const auto binds = [&](const QList<QKeySequence>& keys) {
        for (const QKeySequence& k : keys)
            if (k.matches(quitKey) == QKeySequence::ExactMatch)
                return true;
        return false;
    };
    // Actions added to the window may belong to another object, and actions owned by its children
    // may not be added to it, so both lists are searched.
    QList<QAction*> actions = window->actions();
    actions += window->findChildren<QAction*>();
    for (QAction* action : std::as_const(actions))
        if (action != m_quit && action->isEnabled() && binds(action->shortcuts()))
            return false;
    // QShortcut objects are not actions and need a search of their own.
    for (QShortcut* shortcut : window->findChildren<QShortcut*>())
        if (shortcut->isEnabled() && binds(shortcut->keys()))
            return false;
    return true;
}

// Quit from a window over the main one goes the window's way: the alerts Quit passes through
// (Alert::letQuitClose) first close with their cancel answer; every other window stays as it
// is while the quit waits for pending writes, and ends with the program.
void MenuCommands::quitFromOtherWindow()
{
    // topLevelWidgets() returns a copy, so closing an alert does not disturb the loop. Hidden
    // alerts and those not marked for it are passed over.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<QMessageBox*>(top); open && open->isVisible() && Alert::quitCloses(open))
            Alert::closeWithCancel(open);
    // Goes through the menu item, so the same quit hook runs as for a click.
    m_quit->trigger();
}
