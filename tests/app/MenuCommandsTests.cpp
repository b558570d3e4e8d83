// The menu bar in the running application: items against a real folder, menu keys against the
// window's own key handling, the clear-all flow end to end, and the mouse overlays.
#include "app/ClearAllFlow.h"
#include "app/MenuCommands.h"
#include "app/MouseOverlays.h"
#include "app/VantelleApp.h"
#include "library/ImageStore.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/SettingsPresenter.h"

#include "../library/MarksTestSupport.h"

#include "focus/ZenModeState.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"
#include "ui/main/EventCapture.h"
#include "ui/kit/Alert.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace {

// One fixed screen keeps window sizes independent of the machine that runs the tests. The second
// rectangle starts 30 lower and is 30 shorter, so both end at 1000.
struct FakeScreens : ScreenSource {
    QList<ScreenInfo> screens() const override { return { { QRect(0, 0, 1600, 1000), QRect(0, 30, 1600, 970), true } }; }
};

// Runs the whole application on temporary settings, with the agreement accepted and housekeeping
// left empty. The app is declared last because it holds a pointer to defaults: it is then
// destroyed first, and the temporary folders go after it.
struct AppHarness {
    QTemporaryDir dir;
    QTemporaryDir folder;
    UserDefaults defaults { dir.filePath("defaults.json") };
    std::unique_ptr<VantelleApp> app;

    explicit AppHarness(bool developerMenu = false)
    {
        // Set before the app is built, so the value is in place whenever the app reads it.
        defaults.set("showDeveloperMenu", developerMenu);
        VantelleApp::Options options;
        options.defaults = &defaults;
        options.askAgreement = [](const QString&) { return true; };
        options.housekeeping = [] {};
        options.screens = std::make_shared<FakeScreens>();
        app = std::make_unique<VantelleApp>(options);
        // A quit during a test must not end the test process.
        app->quitController().setTerminate([] {});
        int exitCode = -1;
        EXPECT_TRUE(app->launch({ "vantelle" }, &exitCode));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    }
    // The destructor's body runs before the members are destroyed, so the settling happens while
    // the app and its folders still exist.
    ~AppHarness() { vtest::MarksFolder::settle(); }

    MenuCommands& menus() { return *app->menus(); }
    QAction* item(MenuCommand c) { return app->menus()->action(c); }

    // Opens a folder of `count` JPEG files as the active project and waits for the load.
    void openImages(int count)
    {
        // The files are written before the folder is opened, so the load finds the full count. A
        // failed ASSERT in here leaves only this helper; the calling test carries on.
        for (int i = 0; i < count; ++i) {
            QImage image(32, 24, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(folder.filePath(QString("img%1.jpg").arg(i)), "JPEG"));
        }
        app->projectStore().openFolder(folder.path());
        // The two flags alone could be false before the load has begun, so the number of items is
        // checked as well.
        ASSERT_TRUE(vtest::waitUntil([&] {
            return !app->store().isLoading() && !app->store().isIndexing() && int(app->store().items().size()) == count;
        }));
        // Menu shortcuts and typed keys depend on the window being active, so a test that sends
        // keys needs this to have happened.
        app->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    }
};

} // namespace

// Walks one app through its states in order: no project, an open folder, a selection, a remote
// session, the settings sheet, and a closed project. Each block relies on the state the one before
// it left.
TEST(MenuCommands, ItemsFollowARealFolderAndTheSettingsSheet)
{
    AppHarness h;
    EXPECT_TRUE(h.item(MenuCommand::openFolder)->isEnabled());
    EXPECT_FALSE(h.item(MenuCommand::closeProject)->isEnabled());
    EXPECT_FALSE(h.item(MenuCommand::rescanFolder)->isEnabled());
    EXPECT_EQ(h.app->menus()->menu("Developer"), nullptr);

    h.openImages(3);
    ImageStore& store = h.app->store();
    EXPECT_TRUE(h.item(MenuCommand::closeProject)->isEnabled());
    EXPECT_TRUE(h.item(MenuCommand::rescanFolder)->isEnabled());
    EXPECT_TRUE(h.item(MenuCommand::selectAll)->isEnabled());
    // The loaded folder has a current image, which toggleTag marks further down, but its multiple
    // selection is empty, so there is nothing to deselect.
    EXPECT_FALSE(h.item(MenuCommand::deselectAll)->isEnabled());
    EXPECT_FALSE(h.item(MenuCommand::clearAllMarks)->isEnabled());
    // iconText() gives the title without mnemonic marks, so it can be compared with the single "&"
    // that a user reads.
    EXPECT_EQ(h.item(MenuCommand::clearAllMarks)->iconText(), "Clear All Tags, Colours & Ratings…");

    h.item(MenuCommand::selectAll)->trigger();
    EXPECT_EQ(store.selectedIDs().size(), 3);
    EXPECT_TRUE(h.item(MenuCommand::deselectAll)->isEnabled());
    EXPECT_TRUE(h.item(MenuCommand::batchTimeShift)->isEnabled());
    h.item(MenuCommand::batchTimeShift)->trigger();
    EXPECT_TRUE(store.showBatchTimeShiftSheet());
    h.item(MenuCommand::deselectAll)->trigger();
    EXPECT_TRUE(store.selectedIDs().isEmpty());
    // The anchor has to go along with the ids; one left behind would still point at an image that
    // is no longer selected.
    EXPECT_FALSE(store.selectionAnchorID.has_value());
    EXPECT_FALSE(h.item(MenuCommand::deselectAll)->isEnabled());

    // The remote-culling item shows the sheet, then stops the session with its other title.
    h.item(MenuCommand::remoteCulling)->trigger();
    EXPECT_TRUE(store.showRemoteCullSheet());
    // Setting the flag stands in for a connected session: the item changes its title, and its next
    // trigger stops the session.
    store.setIsRemoteCullActive(true);
    EXPECT_EQ(h.item(MenuCommand::remoteCulling)->text(), "Stop Remote Culling Session");
    h.item(MenuCommand::remoteCulling)->trigger();
    EXPECT_FALSE(store.isRemoteCullActive());
    EXPECT_FALSE(store.showRemoteCullSheet());

    h.item(MenuCommand::exportImages)->trigger();
    EXPECT_TRUE(store.showExportSheet());

    h.item(MenuCommand::toggleTag)->trigger();
    // The same item was disabled above while no image had a mark; one tag is enough to enable it.
    EXPECT_TRUE(h.item(MenuCommand::clearAllMarks)->isEnabled());

    // The menu item announces zen mode on the shared bus, so the spy listens there and not on a
    // view.
    QSignalSpy zen(&AppBus::shared(), &AppBus::toggleZenMode);
    h.item(MenuCommand::toggleZenMode)->trigger();
    EXPECT_EQ(zen.count(), 1);

    // While the settings are showing, commands that act on the folder, the marks or the view are
    // off, and so is the settings item itself. About, help and the update check stay available.
    h.app->settingsPresenter().open();
    for (MenuCommand c : { MenuCommand::openFolder, MenuCommand::selectAll, MenuCommand::settings,
                           MenuCommand::toggleZenMode, MenuCommand::quickTagMode, MenuCommand::toggleTag })
        EXPECT_FALSE(h.item(c)->isEnabled()) << h.item(c)->text().toStdString();
    for (MenuCommand c : { MenuCommand::about, MenuCommand::help, MenuCommand::checkForUpdates })
        EXPECT_TRUE(h.item(c)->isEnabled()) << h.item(c)->text().toStdString();
    ASSERT_NE(h.app->settingsSheet(), nullptr);
    h.app->settingsSheet()->reject();
    // The end of the sheet is waited for and not assumed right after reject(); only then are the
    // items expected back.
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->settingsPresenter().isShowing(); }));
    EXPECT_TRUE(h.item(MenuCommand::toggleTag)->isEnabled());

    h.item(MenuCommand::closeProject)->trigger();
    // Closing has to clear both the active project and the store's folder, since the item's
    // enabled state is checked right after.
    EXPECT_FALSE(h.app->projectStore().activeProject().has_value());
    EXPECT_FALSE(store.currentFolderURL().has_value());
    EXPECT_FALSE(h.item(MenuCommand::closeProject)->isEnabled());
}

TEST(MenuCommands, QuickTagTitleFlipsWhenChosen)
{
    AppHarness h;
    QAction* quick = h.item(MenuCommand::quickTagMode);
    EXPECT_EQ(quick->text(), "Activate Quick-Tag Mode");
    // The title names what the next trigger will do, so it changes each time the mode does:
    // "Activate" while it is off, "Deactivate" while it is on.
    quick->trigger();
    EXPECT_TRUE(h.app->settings().isQuickTagMode());
    EXPECT_EQ(quick->text(), "Deactivate Quick-Tag Mode");
    quick->trigger();
    EXPECT_EQ(quick->text(), "Activate Quick-Tag Mode");
}

// A key that the window's key handling consumes does not also fire a menu shortcut; a key it
// leaves fires the menu once; text typed into a field stays in the field.
TEST(MenuCommands, WindowKeyHandlingComesBeforeMenuKeys)
{
    AppHarness h;
    h.openImages(2);
    ImageStore& store = h.app->store();
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : h.app->window();
    ASSERT_EQ(target->window(), h.app->window());
    // Held as a pointer to the item, so the later checks look at this same image even if the
    // selection moves.
    const ImageItemPtr first = store.selectedItem();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->isTagged());

    QSignalSpy tagItem(h.item(MenuCommand::toggleTag), &QAction::triggered);
    QTest::keyClick(target, Qt::Key_T);
    QCoreApplication::processEvents();
    // If both the window and the menu handled T, the tag would go on and off again and the image
    // would end untagged.
    EXPECT_TRUE(first->isTagged()) << "T toggles the tag exactly once";
    // Either route may do the work, by the window's handler or by the menu item, so zero and one
    // are both accepted.
    EXPECT_LE(tagItem.count(), 1);

    QSignalSpy quickItem(h.item(MenuCommand::quickTagMode), &QAction::triggered);
    const bool quickBefore = h.app->settings().isQuickTagMode();
    QTest::keyClick(target, Qt::Key_Q);
    QCoreApplication::processEvents();
    // The same reasoning as for T: two flips would bring the mode back to its old value and fail
    // this check.
    EXPECT_NE(h.app->settings().isQuickTagMode(), quickBefore) << "Q flips quick-tag mode exactly once";
    EXPECT_LE(quickItem.count(), 1);

    // A field in the window takes its text; the menu keys do not fire.
    auto* field = new QLineEdit(h.app->window());
    // A child added to a window that is already showing stays hidden until it is shown, and a
    // hidden field cannot take the focus.
    field->show();
    field->setFocus();
    ASSERT_TRUE(vtest::waitUntil([&] { return QApplication::focusWidget() == field; }));
    QSignalSpy tagAgain(h.item(MenuCommand::toggleTag), &QAction::triggered);
    // These are the two keys that just toggled the tag and quick-tag mode, so a leak to the menu
    // would show at once.
    QTest::keyClicks(field, "tq");
    EXPECT_EQ(field->text(), "tq");
    EXPECT_EQ(tagAgain.count(), 0);
    EXPECT_TRUE(first->isTagged());
    delete field;
}

// The zen key typed in the single-image view reaches its menu item and opens the banner; the
// window's own handling does not take it for Undo.
TEST(MenuCommands, TheZenKeyOpensZenModeRatherThanUndoing)
{
    AppHarness h;
    h.openImages(2);
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    // The key is tested in the single-image view, which is where the folder opens.
    ASSERT_EQ(content->windowState().viewMode(), ViewMode::develop);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : h.app->window();
    const ImageItemPtr first = h.app->store().selectedItem();
    ASSERT_TRUE(first);
    h.app->store().toggleTag(); // a mark that Undo would take back
    ASSERT_TRUE(first->isTagged());

    QSignalSpy zenItem(h.item(MenuCommand::toggleZenMode), &QAction::triggered);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    QCoreApplication::processEvents();
    // Exactly one trigger is required here, unlike for T and Q: this key has to arrive by way of
    // the menu item.
    EXPECT_EQ(zenItem.count(), 1);
    EXPECT_TRUE(content->zen().zenModeActive());
    EXPECT_TRUE(content->zen().showZenBanner());
    // Ctrl+Alt+Z contains Ctrl+Z. Had the window ignored Alt, it would have undone the tag set
    // above.
    EXPECT_TRUE(first->isTagged()) << "nothing undone";
}

namespace {

// Key handling in the two forms a window uses: a focused widget's own handler and an
// application-wide filter. Each consumes T and Ctrl+D.
struct ConsumingWidget : QWidget {
    using QWidget::QWidget;
    // Counts what the widget took itself. The match goes by key alone, so T and D count with or
    // without Ctrl.
    int consumed = 0;
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_T || event->key() == Qt::Key_D) {
            ++consumed;
            // An accepted key press is not passed on to the parent widget.
            event->accept();
            return;
        }
        // QWidget's own handler ignores the key, which lets it travel up to the window.
        QWidget::keyPressEvent(event);
    }
};

struct ConsumingFilter : QObject {
    int consumed = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only key presses are held back; the shortcut query that Qt sends before a press, and the
        // release after it, pass through.
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_T && key != Qt::Key_D)
            return false;
        ++consumed;
        // Returning true ends the delivery, so the focused widget never sees this press.
        return true;
    }
};

} // namespace

// Left to itself, Qt tries the shortcuts before it delivers a key press. This test requires the
// reverse for keys that a widget or a filter consumes, and checks both kinds of consumer one after
// the other.
TEST(MenuCommands, AKeyTheWindowConsumesDoesNotAlsoFireTheMenu)
{
    AppHarness h;
    h.openImages(2);
    // With two images selected, a deselect that fired by mistake would leave a trace; the
    // selection is counted again after both rounds.
    h.item(MenuCommand::selectAll)->trigger(); // Ctrl+D would deselect
    ASSERT_TRUE(h.item(MenuCommand::deselectAll)->isEnabled());

    // The consumers below stand in for the window's own key handling, which is switched off.
    if (auto* content = qobject_cast<ContentView*>(h.app->window()->branch())) {
        content->eventCapture().onKeyDown = nullptr;
        content->eventCapture().onKeyUp = nullptr;
    }
    auto* widget = new ConsumingWidget(h.app->window());
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->show();
    widget->setFocus();
    // Keys are sent to the widget as the focused one, so the test waits until the focus has really
    // moved.
    ASSERT_TRUE(vtest::waitUntil([&] { return QApplication::focusWidget() == widget; }));
    QSignalSpy tagItem(h.item(MenuCommand::toggleTag), &QAction::triggered);
    QSignalSpy deselectItem(h.item(MenuCommand::deselectAll), &QAction::triggered);
    QTest::keyClick(widget, Qt::Key_T);
    QTest::keyClick(widget, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(widget->consumed, 2);
    EXPECT_EQ(tagItem.count(), 0);
    EXPECT_EQ(deselectItem.count(), 0);

    ConsumingFilter filter;
    // A filter on the application object sees events before the widget they are meant for, which
    // is why the widget's own count must stay at 0 in this round.
    qApp->installEventFilter(&filter);
    widget->consumed = 0;
    QTest::keyClick(widget, Qt::Key_T);
    QTest::keyClick(widget, Qt::Key_D, Qt::ControlModifier);
    qApp->removeEventFilter(&filter);
    EXPECT_EQ(filter.consumed, 2);
    EXPECT_EQ(widget->consumed, 0);
    EXPECT_EQ(tagItem.count(), 0);
    EXPECT_EQ(deselectItem.count(), 0);
    EXPECT_EQ(h.app->store().selectedIDs().size(), 2);

    // Keys the window leaves reach the menu once.
    QTest::keyClick(widget, Qt::Key_Q);
    // Q is neither T nor D, so the widget leaves it. Two firings would switch the mode on and off
    // again and fail here.
    EXPECT_TRUE(h.app->settings().isQuickTagMode());
    delete widget;
}

TEST(MenuCommands, DeveloperMenuWhenTheDefaultAsks)
{
    AppHarness h(true);
    QMenu* developer = h.app->menus()->menu("Developer");
    ASSERT_NE(developer, nullptr);
    const QList<QAction*> presets = h.app->menus()->presetActions();
    ASSERT_EQ(presets.size(), 7);
    EXPECT_EQ(presets.first()->text(), "13\" MacBook Air — 1470 × 956");
    EXPECT_EQ(presets.last()->text(), "13\" MacBook Air, Larger Text — 1024 × 665");
    // The whole rectangle is kept, so the restore below is checked for position as well as size.
    const QRect before = h.app->window()->geometry();
    presets.last()->trigger();
    // The width is the 1024 of the title, but the height is 37 less than its 665.
    EXPECT_EQ(h.app->window()->geometry().size(), QSize(1024, 628));
    h.item(MenuCommand::restoreSize)->trigger();
    EXPECT_EQ(h.app->window()->geometry(), before);
}

// Builds the menus on a plain window, without the whole application. The hook records the path in
// place of opening it, and answers true as if it had been opened.
TEST(MenuCommands, HelpOpensThePageOfTheResources)
{
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath("defaults.json") };
    ImageStore store;
    AppSettings settings(defaults);
    ProjectStore projects;
    SettingsPresenter presenter;
    UpdateController updates;
    QMainWindow window;
    QStringList opened;
    MenuCommands::Hooks hooks;
    hooks.openFile = [&](const QString& path) {
        opened << path;
        return true;
    };
    MenuCommands menus(window, { store, settings, projects, presenter, updates, defaults }, hooks);
    menus.action(MenuCommand::help)->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().endsWith("Help/index.html"));
    // Checks the file on disk too, so a page left out of the resources fails the test even when
    // the path has the right ending.
    EXPECT_TRUE(QFileInfo::exists(opened.first()));
}

namespace {

// Takes the place of the windows the flow would show. The closures capture this recorder, so it
// has to outlive the run. "told" is optional because being told "not cleared" differs from being
// told nothing.
struct FlowRecorder {
    QString typed;
    bool asked = false;
    std::optional<bool> told;
    int progressWindows = 0;
    ClearAllFlow::Ui ui()
    {
        ClearAllFlow::Ui u;
        u.ask = [this](QWidget*) -> std::optional<QString> {
            asked = true;
            // An empty text is still returned as an answer; it is not the same as std::nullopt, an
            // optional without a value.
            return typed;
        };
        u.tellDone = [this](QWidget*, bool cleared) { told = cleared; };
        u.progressShown = [this](QDialog* window) {
            ++progressWindows;
            EXPECT_EQ(window->windowTitle(), "Clearing Tags");
            EXPECT_NE(window->findChild<QProgressBar*>(), nullptr);
        };
        return u;
    }
};

// Reads one tag with an outside tool, so the sidecar is not judged by the program's own reader.
// "-s3" prints the bare value, and a tag that is absent gives an empty string.
QString exiftool(const QString& sidecar, const QString& tag)
{
    const vtest::ToolResult r = vtest::runTool("exiftool", { "-s3", "-" + tag, sidecar });
    return QString::fromUtf8(r.out).trimmed();
}

} // namespace

TEST(ClearAllFlow, ClearsSidecarsReadBackByExiftool)
{
    VT_REQUIRE_TOOL("exiftool");
    vtest::MarksFolder folder({ "a.jpg", "b.jpg", "c.jpg" });
    // The marks are spread so that the three images together carry a tag, ratings and a colour
    // label.
    folder.item(0)->setIsTagged(true);
    folder.item(0)->setStarRating(4);
    folder.item(1)->setColourLabel(QString("Green"));
    folder.item(2)->setStarRating(2);
    for (int i = 0; i < 3; ++i)
        folder.store.persistAllMarks(folder.item(i));
    // The sidecars are read only after settling, both here and after the clearing.
    folder.settle();
    ASSERT_EQ(exiftool(folder.sidecar(0), "XMP:Rating"), "4");
    ASSERT_EQ(exiftool(folder.sidecar(1), "XMP:Label"), "Green");

    // Refused confirmations change nothing and say nothing.
    for (const char* refused : { "y", "yes please", "" }) {
        // "yes please" shows that the whole text has to match, and "y" that a short form is not
        // enough.
        FlowRecorder r;
        r.typed = refused;
        EXPECT_FALSE(ClearAllFlow::run(folder.store, nullptr, r.ui()));
        EXPECT_TRUE(r.asked);
        EXPECT_FALSE(r.told.has_value()) << refused;
        EXPECT_EQ(r.progressWindows, 0);
        EXPECT_TRUE(folder.item(0)->isTagged());
    }

    FlowRecorder r;
    // Letter case and surrounding white space do not count, a line break included.
    r.typed = " YES \n";
    EXPECT_TRUE(ClearAllFlow::run(folder.store, nullptr, r.ui()));
    EXPECT_EQ(r.told, std::optional<bool>(true));
    EXPECT_EQ(r.progressWindows, 1);
    folder.settle();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(folder.item(i)->isTagged());
        EXPECT_EQ(folder.item(i)->starRating(), 0);
        EXPECT_FALSE(folder.item(i)->colourLabel().has_value());
        // A sidecar may be gone or still be there after the clearing. If it is there, a missing
        // rating and a rating of 0 both count as cleared.
        if (QFile::exists(folder.sidecar(i))) {
            const QString rating = exiftool(folder.sidecar(i), "XMP:Rating");
            EXPECT_TRUE(rating.isEmpty() || rating == "0") << i << rating.toStdString();
            EXPECT_TRUE(exiftool(folder.sidecar(i), "XMP:Label").isEmpty()) << i;
        }
    }
}

// During a remote-culling session the store completes at once, before the progress window's
// loop runs: the window still ends, and the user hears that nothing was cleared.
TEST(ClearAllFlow, RemoteCullingSessionClearsNothingAndSaysSo)
{
    vtest::MarksFolder folder({ "a.jpg" });
    folder.item(0)->setIsTagged(true);
    folder.store.setIsRemoteCullActive(true);
    FlowRecorder r;
    r.typed = "yes";
    EXPECT_FALSE(ClearAllFlow::run(folder.store, nullptr, r.ui()));
    // Unlike a refused confirmation, which says nothing, this run was confirmed, so the user is
    // told that it cleared nothing.
    EXPECT_EQ(r.told, std::optional<bool>(false));
    EXPECT_TRUE(folder.item(0)->isTagged());
}

// The real confirmation, driven as a user would: the button is active from the start and the
// typed word is checked after it is pressed. Return presses "Cancel", the default, even with
// the word typed: only a click on "Clear All" clears.
TEST(ClearAllFlow, TheRealConfirmationTakesTheTypedWordByAClickAndReturnCancels)
{
    // "byClick" presses "Clear All"; otherwise Return is pressed in the field. "Yes" with Return
    // therefore clears nothing, while " YES " with a click does.
    struct Case {
        const char* typed;
        bool byClick;
        bool clears;
    };
    const Case cases[] = {
        { "Yes", false, false },
        { "yes", true, true },
        { " YES ", true, true },
        { "no", false, false },
        { "", true, false },
    };
    for (const Case& c : cases) {
        vtest::MarksFolder folder({ "a.jpg" });
        folder.item(0)->setIsTagged(true);
        folder.item(0)->setStarRating(3);
        ClearAllFlow::Ui ui = ClearAllFlow::defaultUi();
        std::optional<bool> told;
        // Only the closing note is replaced: the real one would open a second modal box that
        // nothing here closes.
        ui.tellDone = [&](QWidget*, bool cleared) { told = cleared; };
        bool enabledWhenShown = false;
        // Queued before run(), which blocks in the dialog's own event loop; the timer fires inside
        // that loop, when the box is up. A failed ASSERT in here leaves the closure only, not the
        // test.
        QTimer::singleShot(0, [&] {
            QDialog* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "clearAllConfirmation" && w->isVisible())
                    box = qobject_cast<QDialog*>(w);
            ASSERT_NE(box, nullptr);
            QPushButton* confirm = nullptr;
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == "Clear All")
                    confirm = b;
            ASSERT_NE(confirm, nullptr);
            // Read before anything is typed, to show that the button does not wait for the right
            // word.
            enabledWhenShown = confirm->isEnabled();
            auto* message = qobject_cast<QMessageBox*>(box);
            EXPECT_NE(message, nullptr);
            if (message && message->defaultButton()) {
                EXPECT_EQ(message->defaultButton()->text(), "Cancel");
            }
            box->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(box));
            auto* field = box->findChild<QLineEdit*>("confirmField");
            QTest::keyClicks(field, c.typed);
            if (c.byClick)
                QTest::mouseClick(confirm, Qt::LeftButton);
            else
                QTest::keyClick(field, Qt::Key_Return);
            if (box->isVisible())
                box->reject(); // leaves the loop if the key did nothing
        });
        const bool cleared = ClearAllFlow::run(folder.store, nullptr, ui);
        // Also proves that the timer's closure got as far as the button, since the value starts as
        // false.
        EXPECT_TRUE(enabledWhenShown) << c.typed;
        EXPECT_EQ(cleared, c.clears) << c.typed;
        // The note is given only after a clearing; here neither a cancel nor a wrong word brings
        // one up.
        EXPECT_EQ(told.has_value(), c.clears) << c.typed;
        folder.settle();
        EXPECT_EQ(folder.item(0)->isTagged(), !c.clears) << c.typed;
        EXPECT_EQ(folder.item(0)->starRating(), c.clears ? 0 : 3) << c.typed;
    }
}

// The note at the end is the kit's alert: as wide as its message needs, a plain OK.
TEST(ClearAllFlow, TheClosingNoteIsAWideAlertWithAPlainOk)
{
    for (const bool cleared : { true, false }) {
        bool seen = false;
        // The alert blocks inside tellDone, so its checks are queued first and run from its event
        // loop.
        QTimer::singleShot(0, [&] {
            // Whatever fails, the box is closed, so that its loop ends.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            EXPECT_NE(box, nullptr);
            if (!box) {
                // A modal window of another kind would also keep the loop running, so it is closed
                // before giving up.
                if (QWidget* other = QApplication::activeModalWidget())
                    other->close();
                return;
            }
            seen = true;
            // This is the name Qt itself gives to the label with a message box's informative text.
            auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            EXPECT_NE(label, nullptr);
            if (label) {
                EXPECT_GE(label->width(), Alert::kMinMessageWidth);
            }
            EXPECT_EQ(box->text(), cleared ? "Done" : "Nothing was cleared");
            EXPECT_EQ(box->buttons().size(), 1);
            if (box->buttons().size() != 1) {
                box->reject();
                return;
            }
            EXPECT_EQ(box->buttons()[0]->text(), "OK");
            // Some platform styles put an icon on standard buttons; this one must have none.
            EXPECT_TRUE(box->buttons()[0]->icon().isNull());
            box->buttons()[0]->click();
        });
        ClearAllFlow::defaultUi().tellDone(nullptr, cleared);
        // Fails if the closure never met the box, in which case its checks would not have run at
        // all.
        EXPECT_TRUE(seen);
    }
}

TEST(ClearAllFlow, ConfirmationDialogAndProgressText)
{
    // Made without a parent and never run, so the test owns the dialog and can look at its parts
    // without an event loop.
    std::unique_ptr<QDialog> box(ClearAllFlow::makeConfirmation(nullptr));
    auto* field = box->findChild<QLineEdit*>("confirmField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "Type Yes to confirm");
    EXPECT_EQ(field->size(), QSize(260, 24));
    QStringList buttons;
    for (QPushButton* b : box->findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains("Cancel"));
    EXPECT_TRUE(buttons.contains("Clear All"));
    EXPECT_EQ(ClearAllProgressView::text(3, 12), "Clearing 3 of 12 images…");
}

TEST(MouseOverlays, EachPressReachesExactlyOneCallback)
{
    QWidget window;
    window.resize(200, 200);
    // The overlay covers only the upper left 100 by 100 of the window; the point used below, (50,
    // 50), lies inside it.
    auto* overlay = new MouseEventOverlay(&window);
    overlay->setGeometry(0, 0, 100, 100);
    QStringList fired;
    overlay->onSingleClick = [&] { fired << "single"; };
    overlay->onDoubleClick = [&] { fired << "double"; };
    overlay->onRightClick = [&] { fired << "right"; };
    overlay->onCtrlClick = [&] { fired << "ctrl"; };
    overlay->onCmdClick = [&] { fired << "cmd"; };
    overlay->onShiftClick = [&] { fired << "shift"; };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // An overlay that took the focus on a click would draw the keys away from the view beneath it.
    EXPECT_EQ(overlay->focusPolicy(), Qt::NoFocus);

    const QPoint p(50, 50);
    // Shift gives way to Ctrl and to Meta, and the right button goes before Meta. The four clicks
    // therefore give "ctrl", "cmd", "cmd", "right", one callback each.
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, p);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::MetaModifier | Qt::ShiftModifier, p);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::MetaModifier, p);
    QTest::mouseClick(overlay, Qt::RightButton, Qt::MetaModifier, p);
    EXPECT_EQ(fired, QStringList({ "ctrl", "cmd", "cmd", "right" }));
    fired.clear();
    QTest::mouseDClick(overlay, Qt::LeftButton, Qt::NoModifier, p);
    EXPECT_EQ(fired, QStringList({ "double" })); // the press before it is sent as a single click
    fired.clear();
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, p);
    // With Shift held, a double click counts as one shift click and does not reach onDoubleClick.
    QTest::mouseDClick(overlay, Qt::LeftButton, Qt::ShiftModifier, p);
    EXPECT_EQ(fired, QStringList({ "single", "shift" }));
}

TEST(MouseOverlays, CatcherTakesRightAndMetaClicksOnly)
{
    QWidget window;
    window.resize(200, 200);
    auto* button = new QPushButton("Beneath", &window);
    button->setGeometry(10, 10, 100, 40);
    // Declared after the window, so it is destroyed first, while the window it was given still
    // exists.
    RightClickCatcher catcher(&window);
    int caught = 0;
    catcher.onRightClick = [&] { ++caught; };
    int clicked = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(caught, 0);
    // The clicks are sent to the button itself, yet the catcher gets them. The button's own count
    // stays at 1, so a caught click does not press it as well.
    QTest::mouseClick(button, Qt::RightButton);
    QTest::mouseClick(button, Qt::LeftButton, Qt::MetaModifier);
    EXPECT_EQ(caught, 2);
    EXPECT_EQ(clicked, 1);
}

TEST(MouseOverlays, MenuActionRunsItsClosureOnce)
{
    int runs = 0;
    MenuAction item("Reveal", [&] { ++runs; });
    item.trigger();
    EXPECT_EQ(runs, 1);
    // No shortcut is set unless asked for, so such an item cannot compete with the keys of the
    // menu bar.
    EXPECT_TRUE(item.shortcut().isEmpty());
}
