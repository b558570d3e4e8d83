// Quit's key quits from every window over the main one as it does from the window itself: any
// dialog (window-modal, application-modal or a window of its own, the sheets, the choosers and
// prompts), through the same quit, which still waits for the writes pending in the gate. A
// window that gives the key a meaning of its own keeps it.
#include "SceneHarness.h"

#include "app/MenuCommands.h"
#include "app/QuitController.h"
#include "app/VantelleApp.h"
#include "files/PersistenceGate.h"
#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "projects/ui/NewProjectNamePrompt.h"
#include "ui/kit/Alert.h"

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using scene::SceneHarness;

QSet<QWidget*> shownWindows()
{
    QSet<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            shown.insert(top);
    return shown;
}

// The window that came up since `before` (the newest when several did), waited for.
QWidget* waitForNewWindow(const QSet<QWidget*>& before, const QString& what)
{
    QWidget* found = nullptr;
    vtest::waitUntil(what, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !before.contains(top) && !qobject_cast<QMenu*>(top))
                found = top;
        return found != nullptr;
    });
    return found;
}

// Ctrl+Q where the window's keyboard focus is, as a user types it there.
void pressQuit(QWidget* window)
{
    window->activateWindow();
    vtest::waitUntil(QStringLiteral("the window to be active"), [&] { return QApplication::activeWindow() == window; });
    QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
}

// A dialog with a text field that holds the keyboard focus.
QDialog* dialogWithField(QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* field = new QLineEdit(dialog);
    (new QVBoxLayout(dialog))->addWidget(field);
    field->setFocus();
    return dialog;
}

// A folder of small JPEG files opened as the active project, loaded and all selected.
void openImages(SceneHarness& h, const QTemporaryDir& folder)
{
    for (int i = 0; i < 2; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(folder.filePath(QString("img%1.jpg").arg(i)), "JPEG"));
    }
    h.app->projectStore().openFolder(folder.path());
    ImageStore& store = h.app->store();
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && !store.isIndexing() && store.items().size() == 2; }));
    store.selectAll();
}

LauncherView* launcher(SceneHarness& h) { return qobject_cast<LauncherView*>(h.app->window()->branch()); }

} // namespace

// Plain dialogs of every kind: whatever opened them, Quit's key in them quits.
TEST(QuitKey, QuitsFromAnyDialogOverTheWindow)
{
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget* window)> open;
    };
    const Case cases[] = {
        { "a window-modal dialog, typing in its field",
          [](QWidget* window) {
              QDialog* dialog = dialogWithField(window);
              dialog->setWindowModality(Qt::WindowModal);
              dialog->open();
              return dialog;
          } },
        { "an application-modal dialog with no parent",
          [](QWidget*) {
              QDialog* dialog = dialogWithField(nullptr);
              dialog->setWindowModality(Qt::ApplicationModal);
              dialog->show();
              return dialog;
          } },
        { "a window of its own over the window",
          [](QWidget* window) {
              QDialog* dialog = dialogWithField(window);
              dialog->setWindowFlag(Qt::Window);
              dialog->show();
              return dialog;
          } },
        { "an alert with a question",
          [](QWidget* window) {
              QMessageBox* box = Alert::make("question", "Move Files?", "Move 3 files?", window);
              Alert::addCancel(box);
              box->setAttribute(Qt::WA_DeleteOnClose);
              box->setWindowModality(Qt::WindowModal);
              box->open();
              return box;
          } },
        { "a dialog over a sheet",
          [](QWidget* window) {
              QDialog* sheet = dialogWithField(window);
              sheet->setWindowModality(Qt::WindowModal);
              sheet->open();
              QDialog* over = dialogWithField(sheet);
              over->setWindowModality(Qt::WindowModal);
              over->open();
              return over;
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneHarness h;
        QPointer<QWidget> dialog = c.open(h.app->window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        pressQuit(dialog);
        EXPECT_EQ(h.terminated, 1);
        EXPECT_TRUE(h.app->quitController().hasTerminated());
        if (dialog)
            dialog->close(); // it outlives the app when it has no parent
    }
}

// A window that binds the key itself keeps it: its own action runs, and nothing quits.
TEST(QuitKey, AWindowThatBindsTheKeyKeepsIt)
{
    SceneHarness h;
    QDialog* dialog = dialogWithField(h.app->window());
    auto* own = new QAction(dialog);
    own->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    dialog->addAction(own);
    int ownTriggered = 0;
    QObject::connect(own, &QAction::triggered, [&] { ++ownTriggered; });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    pressQuit(dialog);
    EXPECT_EQ(ownTriggered, 1);
    EXPECT_EQ(h.terminated, 0);
    dialog->close();
}

// Every sheet, chooser and prompt of the program, opened as a user opens it.
TEST(QuitKey, QuitsFromEverySheetOfTheProgram)
{
    struct Case {
        const char* name;
        // Opens the window; answers it (null when it did not come).
        std::function<QWidget*(SceneHarness& h, QTemporaryDir& folder)> open;
    };
    const auto afterTrigger = [](SceneHarness& h, MenuCommand command, const char* what) {
        const QSet<QWidget*> before = shownWindows();
        h.app->menus()->action(command)->trigger();
        return waitForNewWindow(before, QString::fromLatin1(what));
    };
    const auto afterFlag = [](SceneHarness& h, QTemporaryDir& folder, std::function<void(ImageStore&)> ask, const char* what) {
        openImages(h, folder);
        const QSet<QWidget*> before = shownWindows();
        ask(h.app->store());
        return waitForNewWindow(before, QString::fromLatin1(what));
    };
    const Case cases[] = {
        { "Settings",
          [&](SceneHarness& h, QTemporaryDir&) { return afterTrigger(h, MenuCommand::settings, "the settings sheet"); } },
        { "the folder chooser",
          [&](SceneHarness& h, QTemporaryDir&) { return afterTrigger(h, MenuCommand::openFolder, "the folder chooser"); } },
        { "Import from Card",
          [](SceneHarness& h, QTemporaryDir&) -> QWidget* {
              QWidget* button = scene::launcherPart(h, "Import from Card");
              if (!button)
                  return nullptr;
              QTest::mouseClick(button, Qt::LeftButton);
              return launcher(h) ? launcher(h)->cardImportSheet() : nullptr;
          } },
        { "the backup notice",
          [](SceneHarness& h, QTemporaryDir& folder) -> QWidget* {
              h.app->projectStore().openFolder(folder.path());
              h.app->window()->close(); // back to the launcher
              LauncherView* view = launcher(h);
              if (!view)
                  return nullptr;
              view->backup().setDestination(folder.filePath("no backup drive"));
              view->startBackup(h.app->projectStore().projects());
              return view->backupSheet();
          } },
        { "Export",
          [&](SceneHarness& h, QTemporaryDir& folder) {
              return afterFlag(h, folder, [](ImageStore& s) { s.setShowExportSheet(true); }, "the export sheet");
          } },
        { "Edit Capture Time",
          [&](SceneHarness& h, QTemporaryDir& folder) {
              return afterFlag(h, folder, [](ImageStore& s) { s.setShowBatchTimeShiftSheet(true); }, "the capture-time sheet");
          } },
        { "Remote Culling",
          [&](SceneHarness& h, QTemporaryDir& folder) {
              return afterFlag(h, folder, [](ImageStore& s) { s.setShowRemoteCullSheet(true); }, "the remote-culling sheet");
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneHarness h;
        QTemporaryDir folder;
        QWidget* sheet = c.open(h, folder);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        pressQuit(sheet);
        EXPECT_EQ(h.terminated, 1) << sheet->objectName().toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(sheet))
            dialog->done(QDialog::Rejected);
        if (h.app->store().isRemoteCullActive())
            h.app->store().stopRemoteCullSession();
    }
}

// The name prompt of a new project runs in a loop of its own: Quit's key there quits, and the
// folder is not opened.
TEST(QuitKey, QuitsFromTheNewProjectNamePrompt)
{
    SceneHarness h;
    QTemporaryDir folder;
    ProjectStore::setNamePrompt(&NewProjectNamePrompt::ask);
    const auto restore = qScopeGuard([] { ProjectStore::setNamePrompt({}); });
    int terminatedInPrompt = -1;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* prompt = qobject_cast<QDialog*>(top);
            if (!prompt || !prompt->isVisible() || prompt->objectName() != "newProjectNamePrompt")
                continue;
            probe.stop();
            pressQuit(prompt);
            terminatedInPrompt = h.terminated;
            prompt->reject(); // the program ends here; the test goes on
        }
    });
    probe.start(10);
    EXPECT_FALSE(h.app->projectStore().beginOpeningFolder(folder.path()));
    EXPECT_EQ(terminatedInPrompt, 1);
}

// Quit from a sheet is the window's quit: a mark write still pending holds it until it ends.
TEST(QuitKey, QuitFromASheetWaitsForPendingWrites)
{
    SceneHarness h;
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    };
    const auto releaseAtLast = qScopeGuard(release);
    PersistenceGate::shared().write(QStringLiteral("/shoot/held.xmp"), [&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    });
    QDialog* sheet = dialogWithField(h.app->window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    pressQuit(sheet);
    EXPECT_TRUE(h.app->quitController().isWaiting());
    EXPECT_EQ(h.terminated, 0) << "quit while a mark was still being written";
    release();
    EXPECT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; }));
    sheet->close();
}
