/*
 * Plays whole user flows against the launched application: opening and closing projects, settings,
 * alerts, card import, backup and the remote session. Most tests build a SceneHarness, act through
 * the stores, the shared bus or synthetic mouse and key events, and read the outcome from the
 * window's current branch, the stores and the presenters. Loads, saves and sheet closings may
 * finish only after further passes of the event loop, so tests wait with vtest::waitUntil before
 * checking what depends on them. The branch changes whenever a project opens or closes, so view
 * pointers are fetched again after each change. The shared singletons outlive a single test; what
 * resetSharedState does not cover, a test that changes it puts back itself.
 */
#include "SceneHarness.h"

#include "app/MenuCommands.h"
#include "app/VantelleApp.h"
#include "cardimport/CardImportSheetState.h"
#include "cardimport/ui/CardImportView.h"
#include "files/CacheStore.h"
#include "library/ImageStore.h"
#include "platform/AppPaths.h"
#include "platform/ThreadPools.h"
#include "projects/BackupMonitor.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "projects/BackupSession.h"
#include "projects/ui/BackupScreenView.h"
#include "projects/ui/LauncherView.h"
#include "projects/ui/ProjectCard.h"
#include "remote/RemoteCullServer.h"
#include "remote/ui/RemoteCullQRSheet.h"
#include "settings/AppSettings.h"
#include "settings/SettingsPresenter.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/Theme.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/main/ContentView.h"
#include "ui/main/OverlayHost.h"
#include "ui/main/PromptPresenter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <TestSupport.h>
#include <gtest/gtest.h>

using scene::FakeScreens;
using scene::SceneHarness;

namespace {

// The same close() call has two meanings, told apart by its result: false while a project is open,
// because the window stays and goes back to the launcher, and true on the launcher, where it
// starts the quit.
TEST(Scene, LauncherThenProjectThenBackOnClose)
{
    SceneHarness h;
    AppWindow* window = h.app->window();
    EXPECT_NE(qobject_cast<LauncherView*>(window->branch()), nullptr);
    EXPECT_TRUE(h.app->appDelegate().didAttach());

    QTemporaryDir folder;
    h.app->projectStore().openFolder(folder.path());
    EXPECT_NE(qobject_cast<ContentView*>(window->branch()), nullptr);
    EXPECT_EQ(h.app->store().currentFolderURL(), QDir::cleanPath(folder.path()));
    // The first load has to end before the spy below is attached, or the change of isLoading at
    // its end would be counted as a second load.
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->store().isLoading(); }));

    // Activating the project whose folder is open does not load it again.
    QSignalSpy loads(&h.app->store(), &ImageStore::isLoadingChanged);
    h.app->projectStore().openFolder(folder.path());
    EXPECT_EQ(loads.count(), 0);

    // The close button closes the project and keeps the window.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(qobject_cast<LauncherView*>(window->branch()), nullptr);
    EXPECT_FALSE(h.app->store().currentFolderURL().has_value());
    EXPECT_FALSE(h.app->projectStore().activeProject().has_value());
    EXPECT_EQ(h.terminated, 0);

    // Closing the launcher quits.
    EXPECT_TRUE(window->close());
    // The quit passes through the quit controller, which can hold it back for pending writes, so
    // the count is awaited instead of being read straight after close().
    EXPECT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; }));
}

// File ▸ Open Folder… inside a project: Ctrl+O shows the real folder panel on the window, and
// the folder chosen in it becomes the open project and is loaded.
TEST(Scene, OpenFolderInsideAProjectShowsThePanelAndLoadsTheChosenFolder)
{
    SceneHarness h;
    QTemporaryDir first;
    QTemporaryDir second;
    // The first folder stays empty and the second gets two images, so an item count of 2 further
    // down can only come from the folder chosen in the panel.
    for (const char* name : { "a.jpg", "b.jpg" }) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        ASSERT_TRUE(image.save(second.filePath(name), "JPEG"));
    }
    h.app->projectStore().openFolder(first.path());
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->store().isLoading(); }));
    h.app->window()->activateWindow();
    // Qt triggers a window's shortcuts only while that window is active, so Ctrl+O sent earlier
    // could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.app->window()));

    // Searches afresh on each call, since the panel is opened twice. Hidden panels are skipped, so
    // one that was already closed is not taken for the new one. The cast on the null result gives
    // both returns the same type, which the lambda's deduced return type needs.
    const auto panel = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "folderPanel" && w->isVisible())
                return qobject_cast<FolderChooser*>(w);
        return static_cast<FolderChooser*>(nullptr);
    };
    // Keys go to the focused widget, as real typing would. With no focus widget the window takes
    // them, because keyClick needs a widget to send to.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : h.app->window(), Qt::Key_O,
                    Qt::ControlModifier);
    ASSERT_TRUE(vtest::waitUntil([&] { return panel() != nullptr; }));
    FolderChooser* dialog = panel();
    EXPECT_EQ(dialog->parentWidget(), h.app->window());
    EXPECT_EQ(dialog->acceptLabel(), "Open");

    // Typed into the panel's field and confirmed with Return.
    auto* name = dialog->findChild<QLineEdit*>("folderChooserField");
    ASSERT_NE(name, nullptr);
    name->setText(second.path());
    QTest::keyClick(name, Qt::Key_Return);
    // The temporary folder's path may itself lead through a symbolic link, so the canonical form
    // is what the store and the project are compared with.
    ASSERT_TRUE(vtest::waitUntil([&] { return h.app->store().currentFolderURL() == QDir(second.path()).canonicalPath(); }));
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->store().isLoading() && h.app->store().items().size() == 2; }));
    EXPECT_EQ(h.app->projectStore().activeProject()->folderPath, QDir(second.path()).canonicalPath());

    // A cancelled panel changes nothing.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : h.app->window(), Qt::Key_O,
                    Qt::ControlModifier);
    ASSERT_TRUE(vtest::waitUntil([&] { return panel() != nullptr; }));
    panel()->reject();
    // Gives anything the cancelled panel might have queued a chance to run, so that the unchanged
    // folder below means something.
    QApplication::processEvents();
    EXPECT_EQ(h.app->store().currentFolderURL(), QDir(second.path()).canonicalPath());
}

// What one scene leaves behind (a project, a remembered import folder, a backup drive) is not
// met by the next one in the same process.
TEST(Scene, EachSceneStartsFromACleanState)
{
    // Both folders outlive the first harness. The second scene must therefore come up clean
    // because the state was reset, not because the folders it pointed to had vanished.
    QTemporaryDir folder;
    QTemporaryDir drive;
    {
        // The inner scope matters: the first app ends and its HOME and XDG values are put back
        // before the second harness saves and replaces them.
        SceneHarness first;
        first.app->projectStore().openFolder(folder.path());
        EXPECT_FALSE(first.app->window()->close()); // back to the launcher, the project saved
        EXPECT_EQ(first.app->projectStore().projects().size(), 1);
        // This goes to the process-wide standard store, not to the harness's own defaults.json, so
        // it is up to resetSharedState in the next harness to remove it. The backup destination
        // set next is cleared there too.
        UserDefaults::standard().set("cardImport.lastSourceA", folder.path());
        BackupMonitor::shared().setDestination(drive.path());
    }
    SceneHarness second;
    EXPECT_TRUE(second.app->projectStore().projects().isEmpty());
    EXPECT_FALSE(UserDefaults::standard().contains("cardImport.lastSourceA"));
    EXPECT_FALSE(BackupMonitor::shared().destination());
}

// Stores the project directly instead of opening its folder, so its card exists before any load
// has counted the images. The card has no counts text at first; after opening and closing it shows
// the summary for 0 and 3, the 3 being the three images written here.
TEST(Scene, OpeningAProjectCardLoadsItsFolderAndClosingShowsItsCounts)
{
    SceneHarness h;
    QTemporaryDir folder;
    for (const char* name : { "a.jpg", "b.jpg", "c.jpg" }) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(folder.filePath(name), "JPEG"));
    }
    Project project;
    project.id = QUuid::createUuid();
    project.name = "Shoot";
    // Kept in canonical form because the store's current folder is compared with this very string
    // after the double-click.
    project.folderPath = QDir(folder.path()).canonicalPath();
    project.lastOpenedAt = QDateTime::currentDateTimeUtc();
    h.app->projectStore().upsert(project);

    auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    // No event loop pass lies between upsert and this check: the launcher has to show the new card
    // by the time the call returns.
    ASSERT_EQ(launcher->cards().size(), 1);
    EXPECT_FALSE(launcher->cards()[0]->countsText());
    QTest::mouseDClick(launcher->cards()[0], Qt::LeftButton);

    EXPECT_TRUE(vtest::waitUntil([&] { return qobject_cast<ContentView*>(h.app->window()->branch()) != nullptr; }));
    EXPECT_EQ(h.app->store().currentFolderURL(), project.folderPath);
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->store().isLoading() && h.app->store().items().size() == 3; }));

    EXPECT_FALSE(h.app->window()->close()); // closes the project
    // The launcher found earlier was replaced when the project opened, so its pointer must not be
    // used again.
    launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(launcher->cards().size(), 1);
    EXPECT_EQ(launcher->cards()[0]->countsText(), ProjectCounts::summary(0, 3));
}

// The app is built by hand because SceneHarness constructs its UserDefaults as a member, before
// its beforeLaunch hook runs. The hook would come too late to damage the settings file.
TEST(Scene, DamagedSettingsAreReportedOnceOverTheFirstWindow)
{
    // Declared first so that it is destroyed last: its destructor delivers the deferred deletions
    // of views the app leaves behind, and only then do HOME and the XDG folders change back.
    scene::CleanState clean;
    QTemporaryDir dir;
    {
        // The scope closes the file, which writes out its buffer, before UserDefaults reads the
        // path.
        QFile file(dir.filePath("defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ \"isDarkMode\": tru");
    }
    UserDefaults defaults(dir.filePath("defaults.json"));
    ASSERT_FALSE(defaults.loadProblem().isEmpty());
    VantelleApp::Options options;
    // Options holds a plain pointer, so defaults has to outlive the app; declaring it earlier
    // ensures that.
    options.defaults = &defaults;
    options.askAgreement = [](const QString&) { return true; };
    options.housekeeping = [] {};
    options.screens = std::make_shared<FakeScreens>();
    VantelleApp app(options);
    app.quitController().setTerminate([] {});
    int exitCode = -1;
    ASSERT_TRUE(app.launch({ "vantelle" }, &exitCode));
    QApplication::processEvents();

    // findChildren also returns hidden boxes, so a count of 0 after accept() shows that the alert
    // is no longer a child of the window, not merely out of sight.
    const auto alerts = [&] { return app.window()->findChildren<QMessageBox*>(QStringLiteral("settingsLoadProblem")); };
    ASSERT_EQ(alerts().size(), 1);
    QMessageBox* alert = alerts().first();
    EXPECT_EQ(QApplication::activeModalWidget(), alert);
    EXPECT_TRUE(alert->windowModality() == Qt::WindowModal);
    // The displayed text may carry wrap marks, which have to come off before it can be compared
    // with the plain message.
    EXPECT_EQ(Alert::withoutWrapMarks(alert->informativeText()), defaults.loadProblem());
    alert->accept();
    QApplication::processEvents();
    EXPECT_EQ(alerts().size(), 0);

    // The main window that follows does not say it again.
    QTemporaryDir folder;
    app.projectStore().openFolder(folder.path());
    ASSERT_NE(qobject_cast<ContentView*>(app.window()->branch()), nullptr);
    // An alert may be held back until a load has ended, so checking for a second one any earlier
    // could pass too soon.
    ASSERT_TRUE(vtest::waitUntil([&] { return !app.store().isLoading(); }));
    QApplication::processEvents();
    EXPECT_EQ(alerts().size(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Launched with a folder, the alert waits for the folder's load: it is never opened over a loading
// overlay, and it is drawn as the window's other alerts are (its only button is a plain "OK").
TEST(Scene, TheDamagedSettingsAlertFollowsTheLoadOfAFolderGivenAtLaunch)
{
    scene::CleanState clean;
    QTemporaryDir dir;
    {
        QFile file(dir.filePath("defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An array that is never closed: a different kind of damage from the cut-off object in the
        // test above.
        file.write("[1, 2");
    }
    QTemporaryDir folder;
    for (const char* name : { "a.jpg", "b.jpg", "c.jpg" }) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(folder.filePath(name), "JPEG"));
    }
    UserDefaults defaults(dir.filePath("defaults.json"));
    ASSERT_FALSE(defaults.loadProblem().isEmpty());
    VantelleApp::Options options;
    options.defaults = &defaults;
    options.askAgreement = [](const QString&) { return true; };
    options.housekeeping = [] {};
    options.screens = std::make_shared<FakeScreens>();
    VantelleApp app(options);
    app.quitController().setTerminate([] {});
    int exitCode = -1;
    // The folder follows the program's name, as it would on a command line. The launch returns
    // before the folder is open, which is why the project view is awaited below.
    ASSERT_TRUE(app.launch({ "vantelle", folder.path() }, &exitCode));
    const auto alerts = [&] { return app.window()->findChildren<QMessageBox*>(QStringLiteral("settingsLoadProblem")); };
    // The folder is looked at off the main thread first: no alert before it opened.
    EXPECT_EQ(alerts().size(), 0);
    ASSERT_TRUE(vtest::waitUntil([&] { return qobject_cast<ContentView*>(app.window()->branch()) != nullptr; }));
    EXPECT_EQ(alerts().size(), 0);
    // The waits follow the order the alert has to keep: project view, end of the load, alert. The
    // alert gets a wait of its own because it may need further event loop passes after loading
    // ends.
    ASSERT_TRUE(vtest::waitUntil([&] { return !app.store().isLoading(); }));
    ASSERT_TRUE(vtest::waitUntil([&] { return alerts().size() == 1; }));
    QMessageBox* alert = alerts().first();
    EXPECT_EQ(QApplication::activeModalWidget(), alert);
    EXPECT_TRUE(alert->windowModality() == Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Settings Could Not Be Read"));
    EXPECT_EQ(Alert::withoutWrapMarks(alert->informativeText()), defaults.loadProblem());
    const QList<QAbstractButton*> buttons = alert->buttons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
    // Some styles put an icon on standard buttons, so the label alone would not show that this one
    // is plain.
    EXPECT_TRUE(buttons[0]->icon().isNull());
    auto* content = qobject_cast<ContentView*>(app.window()->branch());
    ASSERT_NE(content, nullptr);
    // With the alert already up, the progress layer must show nothing; otherwise the two would lie
    // over each other.
    EXPECT_EQ(content->overlays().shown(content->progressLayer()), nullptr);
    // Dismissed with reject(), the path Escape takes in a dialog, where the previous test used
    // accept(). Both have to remove the alert.
    alert->reject();
    QApplication::processEvents();
    EXPECT_EQ(alerts().size(), 0);
}

// How light the background of a shown widget is, as a user sees it (a corner pixel) at its
// next paint.
double backgroundLightness(QWidget* widget)
{
    // Lets pending style changes and repaints take effect first, or the grab could still show the
    // old colours.
    QCoreApplication::processEvents();
    const QImage shot = widget->grab().toImage();
    // Samples near the lower left corner, just inside the edge: in a shot 1000 pixels high this is
    // x 2, y 997. The result runs from 0 for black to 1 for white, so callers compare it with 0.5
    // to tell dark from light.
    return shot.pixelColor(2, shot.height() - 3).lightnessF();
}

// The setting is flipped in both directions, and each check takes a new picture of the widget, so
// a view that kept its old colours would fail on one side of 0.5.
TEST(Scene, TheDarkModeSettingRepaintsTheLauncherTheMainWindowAndAnOpenSheet)
{
    SceneHarness h;
    AppSettings& settings = h.app->settings();
    EXPECT_TRUE(settings.isDarkMode()); // the default
    QWidget* launcher = h.app->window()->branch();
    EXPECT_LT(backgroundLightness(launcher), 0.5);
    settings.setIsDarkMode(false);
    EXPECT_GT(backgroundLightness(launcher), 0.5);

    // An open sheet follows at once, and so does the main window behind it.
    QTemporaryDir folder;
    h.app->projectStore().openFolder(folder.path());
    // The request is handled before the call returns, so the sheet can be fetched right away
    // without a wait.
    AppBus::shared().postOpenSettings(SettingsTab::general);
    QDialog* sheet = h.app->settingsSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_GT(backgroundLightness(sheet), 0.5);
    EXPECT_GT(backgroundLightness(h.app->window()->branch()), 0.5);
    settings.setIsDarkMode(true);
    EXPECT_LT(backgroundLightness(sheet), 0.5);
    EXPECT_LT(backgroundLightness(h.app->window()->branch()), 0.5);
    sheet->reject();
}

TEST(Scene, SettingsOverAnotherSheetBeepAndHelpStaysReachableWhileTheyAreOpen)
{
    SceneHarness h;
    SettingsPresenter& presenter = h.app->settingsPresenter();
    QSignalSpy beeps(&presenter, &SettingsPresenter::beepRequested);

    // Another sheet on the window: the request is refused with a beep.
    auto* other = new QMessageBox(QMessageBox::NoIcon, "Another Sheet", "Another sheet", QMessageBox::Ok, h.app->window());
    // The box deletes itself once closed, so other must not be touched after accept(). open()
    // returns at once, where exec() would block the test here.
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
    AppBus::shared().postOpenSettings(SettingsTab::backup);
    EXPECT_FALSE(presenter.isShowing());
    EXPECT_EQ(beeps.count(), 1);
    other->accept();
    // As long as this box counts as the active modal widget, the next request for the settings
    // could be refused like the first.
    ASSERT_TRUE(vtest::waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));

    // Open settings leave the menu bar usable (About and Help stay enabled) but not the content.
    AppBus::shared().postOpenSettings(SettingsTab::general);
    ASSERT_TRUE(presenter.isShowing());
    QDialog* sheet = h.app->settingsSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    AppWindow* window = h.app->window();
    QMenuBar* bar = window->menuBar();
    QMenu* help = h.app->menus()->menu("Help");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(h.app->menus()->action(MenuCommand::about)->isEnabled());
    // Clicks as the window system delivers them, so that a blocked window drops them.
    const QPoint helpAt = bar->mapTo(window, bar->actionGeometry(help->menuAction()).center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, helpAt);
    ASSERT_TRUE(vtest::waitUntil([&] { return help->isVisible(); }));
    // An open popup menu takes the mouse input, so it has to be gone before the click on the
    // launcher can show anything.
    help->close();

    auto* launcher = qobject_cast<LauncherView*>(window->branch());
    ASSERT_NE(launcher, nullptr);
    QWidget* open = launcher->part("launcherOpenFolder");
    // The click is sent to the window, so the button's centre is converted from the button's
    // coordinates to the window's.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, open->mapTo(window, open->rect().center()));
    // The expected outcome is that nothing happens, so there is no condition to wait for. A few
    // passes give a wrongly opened folder panel the time to appear.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<FolderChooser*>(top), nullptr) << "the content took a click behind the settings";
    sheet->reject();
}

// One folder under two paths: base/Shoot and the link base/Shortcut. Tag memory, cache keys and
// the project must all be filed under the first, otherwise opening the folder through the link
// would split its records and removing the project would leave some behind.
TEST(Scene, AFolderReachedThroughALinkHasOnePathForItsMarksCachesAndProject)
{
    SceneHarness h;
    QTemporaryDir dir;
    // The temporary path can contain a link of its own; without resolving it, real would not be
    // the path the app arrives at.
    const QString base = QDir(dir.path()).canonicalPath();
    const QString real = base + "/Shoot";
    QDir().mkpath(real);
    for (const char* name : { "a.jpg", "b.jpg" }) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(real + "/" + name, "JPEG"));
    }
    const QString link = base + "/Shortcut";
    ASSERT_TRUE(QFile::link(real, link));
    QDir().mkpath(base + "/Empty");

    // The main window opens a folder dropped on it through the link.
    h.app->projectStore().openFolder(base + "/Empty");
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    // The trailing slash adds a second spelling, so both the link and the slash have to disappear
    // before the path is stored.
    content->dropFolder(link + "/");
    ImageStore& store = h.app->store();
    ASSERT_TRUE(vtest::waitUntil([&] { return store.currentFolderURL() == real; }));
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == 2; }));
    // Tagging acts on loaded items, hence the wait above. It leaves an entry in the standard store
    // whose key is "lastTagged:" followed by the folder's path.
    store.toggleTag();
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_TRUE(defaults.contains("lastTagged:" + real));
    EXPECT_FALSE(defaults.contains("lastTagged:" + link));
    // Cache keys may be registered some time after the load. Waiting for the real path first makes
    // the empty list for the link meaningful; checked too early, both would be empty.
    ASSERT_TRUE(vtest::waitUntil([&] { return !CacheStore::registeredKeys(real).isEmpty(); }));
    EXPECT_TRUE(CacheStore::registeredKeys(link).isEmpty());
    const auto project = h.app->projectStore().projectForFolder(real);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->folderPath, real);

    // Removing its project leaves nothing of the folder behind.
    EXPECT_FALSE(h.app->window()->close());
    h.app->projectStore().remove(*project);
    // The tag entry must be gone when remove() returns, while the cache keys may follow a little
    // later and are polled for.
    EXPECT_FALSE(defaults.contains("lastTagged:" + real));
    EXPECT_TRUE(vtest::waitUntil([&] { return CacheStore::registeredKeys(real).isEmpty(); }));
}

TEST(Scene, TheShippedLauncherOffersCardImportAndBackup)
{
    // The app installs the card-import sheet and the backup screen: the launcher offers the
    // import, and backups (buttons, menu entry, the screen itself).
    SceneHarness h;
    QTemporaryDir folder;
    h.app->projectStore().openFolder(folder.path());
    EXPECT_FALSE(h.app->window()->close());
    auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    ASSERT_TRUE(launcher->backup().isEnabled());
    const Project project = h.app->projectStore().projects().first();
    EXPECT_NE(launcher->backUpButtonFor(project.id), nullptr);
    // The caller owns the menu it is given, so it is held in a unique_ptr and freed when the test
    // ends.
    std::unique_ptr<QMenu> menu(launcher->contextMenu(project));
    bool offered = false;
    for (QAction* action : menu->actions())
        offered = offered || action->text() == QString("Back Up Project\u2026");
    EXPECT_TRUE(offered);

    // No drive chosen: the settings open at the Backup tab first.
    launcher->startBackup({ project });
    EXPECT_FALSE(launcher->backupSheet());
    EXPECT_TRUE(h.app->settingsPresenter().isShowing());
    EXPECT_EQ(h.app->settingsPresenter().tab(), SettingsTab::backup);
    // The settings opened by the refused attempt have to be closed first, so that the backup
    // screen does not have to come up over them.
    h.app->settingsPresenter().setIsShowing(false);
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->settingsPresenter().isShowing(); }));

    // With a drive, the backup screen comes up for a session over that project.
    QTemporaryDir drive;
    launcher->backup().setDestination(drive.path());
    launcher->startBackup({ project });
    auto* screen = qobject_cast<BackupScreenView*>(launcher->backupSheet());
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->session()->items().size(), 1);
    EXPECT_EQ(screen->session()->items().first().id, project.id);
    ASSERT_TRUE(vtest::waitUntil([&] { return screen->session()->phase() == BackupSession::Phase::succeeded; }, 30000));
    screen->button("OK")->click();
    EXPECT_TRUE(vtest::waitUntil([&] { return !launcher->backupSheet(); }));
    // The drive's folder is deleted at the end of the test, so the destination is dropped while
    // the path still exists.
    launcher->backup().clearDestination();

    // "Import from Card" shows the sheet, with no destination preset.
    QWidget* import = launcher->part("Import from Card");
    ASSERT_NE(import, nullptr);
    QTest::mouseClick(import, Qt::LeftButton);
    auto* sheet = qobject_cast<CardImportView*>(launcher->cardImportSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(CardImportSheetState::shared().isShowing());
    sheet->reject(); // Cancel
    ASSERT_TRUE(vtest::waitUntil([&] { return !launcher->cardImportSheet(); }));
    EXPECT_FALSE(CardImportSheetState::shared().isShowing());
}

TEST(Scene, ImportMoreShowsTheSheetOverTheOpenFolderAndTaggingWaits)
{
    SceneHarness h;
    QTemporaryDir folder;
    // The content need not decode: the test only needs a listed item, so that the tag commands
    // start out enabled.
    vtest::writeFileMakingFolder(folder.filePath("a.jpg"), "not really a jpeg");
    h.app->projectStore().openFolder(folder.path());
    ImageStore& store = h.app->store();
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading(); }));
    QAction* tag = h.app->menus()->action(MenuCommand::toggleTag);
    QAction* quickTag = h.app->menus()->action(MenuCommand::quickTagMode);
    ASSERT_TRUE(tag && quickTag);
    ASSERT_TRUE(tag->isEnabled() && quickTag->isEnabled());

    store.setShowImportMoreSheet(true);
    CardImportView* sheet = nullptr;
    ASSERT_TRUE(vtest::waitUntil([&] {
        sheet = h.app->window()->findChild<CardImportView*>();
        return sheet && sheet->isVisible();
    }));
    // Started from an open project, the import is preset to that project's folder, unlike the
    // launcher's import, which has no destination.
    EXPECT_EQ(sheet->manager().destination(), store.currentFolderURL());
    EXPECT_TRUE(CardImportSheetState::shared().isShowing());
    EXPECT_FALSE(tag->isEnabled());
    EXPECT_FALSE(quickTag->isEnabled());

    // Escape has to release the shared sheet state and the tag commands before keyClick returns.
    // The store's own flag may be reset later, so it alone is awaited.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(CardImportSheetState::shared().isShowing());
    EXPECT_TRUE(tag->isEnabled());
    EXPECT_TRUE(quickTag->isEnabled());
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.showImportMoreSheet(); }));
    EXPECT_EQ(h.app->projectStore().projects().size(), 1);
}

TEST(Scene, TheRemoteMenuFlagShowsTheSheetThenTheBannerEndsTheSession)
{
    SceneHarness h;
    QTemporaryDir folder;
    for (int i = 0; i < 3; ++i) {
        QImage image(40, 30, QImage::Format_RGB32);
        // The hues are 0, 90 and 180, so the three images differ from one another in colour.
        image.fill(QColor::fromHsv(i * 90, 200, 200));
        image.save(folder.filePath(QString("img-%1.jpg").arg(i)), "JPEG");
    }
    RemoteCullServer& server = RemoteCullServer::shared();
    // The server is one object for the whole process and resetSharedState leaves it alone, so its
    // address provider and port are kept here and put back at the end.
    const auto address = server.addressProvider;
    const int port = server.port;
    server.addressProvider = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
    // Port 0 lets the system pick any free port, so the test does not collide with another
    // listener on the machine.
    server.port = 0;
    h.app->projectStore().openFolder(folder.path());
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    ImageStore& store = h.app->store();
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == 3; }));
    EXPECT_EQ(content->remoteCullBanner(), nullptr);

    // The menu's flag brings up the sheet, which starts the session.
    store.setShowRemoteCullSheet(true);
    RemoteCullQRSheet* sheet = nullptr;
    // The single equals sign is intended: each poll stores the current prompt, cast to the sheet's
    // type, and the wait ends once the cast succeeds, leaving the pointer in sheet.
    ASSERT_TRUE(vtest::waitUntil([&] { return (sheet = qobject_cast<RemoteCullQRSheet*>(content->prompts().current())); }));
    ASSERT_TRUE(vtest::waitUntil([&] { return sheet->state() == RemoteCullQRSheet::State::waiting; }));
    EXPECT_TRUE(store.isRemoteCullActive());
    ASSERT_NE(content->remoteCullBanner(), nullptr);

    // Done closes the sheet; the session goes on under the banner, below the header.
    sheet->doneButton()->click();
    ASSERT_TRUE(vtest::waitUntil([&] { return !content->prompts().current(); }));
    EXPECT_TRUE(store.isRemoteCullActive());
    QWidget* banner = content->remoteCullBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    // Both points are mapped into the content view before comparing: the banner's top must not lie
    // above the header's lower edge. With a header 50 pixels high at the top, the banner may start
    // at y 50 or below.
    EXPECT_GE(banner->mapTo(content, QPoint(0, 0)).y(), content->header().mapTo(content, QPoint(0, content->header().height())).y());

    auto* stop = banner->findChild<FilterToggleButton*>("Stop Remote Session");
    ASSERT_NE(stop, nullptr);
    stop->click();
    // Stopping ends the session and clears its URL within the click itself, while the banner may
    // take further event loop passes to go.
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_FALSE(server.sessionURL());
    EXPECT_TRUE(vtest::waitUntil([&] { return content->remoteCullBanner() == nullptr; }));
    server.addressProvider = address;
    server.port = port;
}

TEST(Scene, ADamagedProjectListIsToldOnTheLauncherAndAFailedSaveToo)
{
    QString list;
    // The path is asked for inside the hook because the list lives under the HOME and XDG folders,
    // which the harness has redirected by then but the app has not yet read. Asked for before the
    // harness exists, it would name a different place.
    SceneHarness h([&] {
        list = ProjectStore::defaultSaveURL();
        vtest::writeFileMakingFolder(list, "bplist00 damaged");
    });
    auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return launcher->listNoticeAlert() != nullptr; }));
    EXPECT_TRUE(Alert::withoutWrapMarks(launcher->listNoticeAlert()->informativeText()).contains(list + ".damaged"));
    launcher->listNoticeAlert()->accept();

    // A list that cannot be written is told too, not only logged.
    QTemporaryDir folder;
    h.app->projectStore().openFolder(folder.path());
    // The folder's load and the project's cover work end first: they write under the same folder.
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->store().isLoading(); }));
    // Two rounds, because a finished job may post a result to the main thread, and handling that
    // can start another job. The second wait catches work begun in between.
    ThreadPools::waitForAll(30000);
    QCoreApplication::processEvents();
    ThreadPools::waitForAll(30000);
    QFile::remove(list);
    QDir(QFileInfo(list).absolutePath()).removeRecursively();
    // With a regular file where the folder was, the list cannot be created below it whatever the
    // user's permissions, so the failure does not depend on who runs the test.
    vtest::writeFileMakingFolder(QFileInfo(list).absolutePath(), "a file in the folder's place");
    EXPECT_FALSE(h.app->projectStore().flush());
    QMessageBox* told = nullptr;
    ASSERT_TRUE(vtest::waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->windowTitle() == "Projects Not Saved")
                told = box;
        return told != nullptr;
    }));
    EXPECT_TRUE(Alert::withoutWrapMarks(told->informativeText()).contains(list));
    told->accept();
    // Takes the blocking file away before the harness shuts the app down, so that the path can
    // become a folder again.
    QFile::remove(QFileInfo(list).absolutePath());
}

TEST(Scene, OpenSettingsRequestsFromTheBus)
{
    SceneHarness h;
    SettingsPresenter& presenter = h.app->settingsPresenter();
    QSignalSpy closed(&AppBus::shared(), &AppBus::settingsClosed);

    AppBus::shared().postOpenSettings(SettingsTab::backup);
    EXPECT_TRUE(presenter.isShowing());
    EXPECT_EQ(presenter.tab(), SettingsTab::backup);
    ASSERT_NE(h.app->settingsSheet(), nullptr);
    h.app->settingsSheet()->reject();
    ASSERT_TRUE(vtest::waitUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(presenter.isShowing());

    // Emitted directly because postOpenSettings takes a SettingsTab and could not carry a misspelt
    // name. The presenter last stood on Backup, so finding General shows a real fallback and not a
    // leftover tab.
    emit AppBus::shared().openSettings("Backup"); // wrong case: General
    EXPECT_EQ(presenter.tab(), SettingsTab::general);
    h.app->settingsSheet()->accept();
    ASSERT_TRUE(vtest::waitUntil([&] { return closed.count() == 2; }));
    QApplication::processEvents(); // a second closing would be posted by the first
    EXPECT_EQ(closed.count(), 2); // once per closing

    // While a modal window runs, the request is dropped.
    QDialog modal;
    // setModal with show() makes the dialog modal without the nested event loop of exec(), so the
    // test can go on and post its request.
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(vtest::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    AppBus::shared().postOpenSettings(SettingsTab::keyBindings);
    EXPECT_FALSE(presenter.isShowing());
}

// Names match exactly, including case, and an unknown or empty one gives no tab instead of a
// default. Falling back to General is left to whoever handles the request.
TEST(Scene, SettingsTabFromTheRequest)
{
    EXPECT_EQ(AppBus::settingsTab("backup"), SettingsTab::backup);
    EXPECT_EQ(AppBus::settingsTab("keyBindings"), SettingsTab::keyBindings);
    EXPECT_EQ(AppBus::settingsTab("Backup"), std::nullopt);
    EXPECT_EQ(AppBus::settingsTab(""), std::nullopt);
}

} // namespace
