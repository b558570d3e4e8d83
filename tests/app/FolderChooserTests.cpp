// The folder chooser at every place that asks for a folder: the folder named in its field is the
// answer (a row selected in the list puts its name there), each place names its action, a folder
// that cannot be used is told, and the field completes from what the list read.
#include "FolderChooserDriver.h"
#include "SceneHarness.h"

#include "app/MenuCommands.h"
#include "app/MenuRules.h"
#include "cardimport/ui/FolderPicker.h"
#include "library/ImageStore.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/FolderChooserPlaces.h"
#include "ui/settings/BackupTab.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <unistd.h>

using scene::SceneHarness;
using scene::clickPart;
using scene::launcherPart;

namespace {

// root/shown (the folder the chooser shows) with shown/inner and shown/second, root/dest,
// root/Wedding Day, a file in shown, and a folder in the home folder.
struct Tree {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath();
    QString shown = root + "/shown";
    QString inner = shown + "/inner";
    QString second = shown + "/second";
    QString dest = root + "/dest";
    QString spaced = root + "/Wedding Day";
    QString file = shown + "/notes.txt";
    QString home = QDir::homePath() + "/picked";

    Tree()
    {
        for (const QString& folder : { inner, second, dest, spaced, home })
            QDir().mkpath(folder);
        vtest::writeFileMakingFolder(file, "not a folder");
    }
};

// The chooser's message about a folder it cannot use, waited for.
QMessageBox* problemAlert(const QPointer<FolderChooser>& dialog)
{
    QPointer<QMessageBox> box;
    vtest::waitUntil(QStringLiteral("the chooser's message about a folder it cannot use"), [&] {
        box = dialog ? dialog->findChild<QMessageBox*>(QStringLiteral("folderChooserProblem")) : nullptr;
        return box && box->isVisible();
    });
    return box && box->isVisible() ? box.data() : nullptr;
}

void closeAllDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    QApplication::processEvents();
}

} // namespace

// Open Folder with a project (the library's folder panel on the window): each way of naming a
// folder, a row of the list selected first where the way types over it.
TEST(FolderChooser, AnswersTheFolderNamedInTheField)
{
    SceneHarness h; // first: it gives the scene its own home folder
    Tree t;
    enum class Way {
        typedOverRow, // the row "second" clicked, then the text typed over its name in the field
        typed,        // typed into the empty field
        clicked,      // the row named by the text clicked
        entered,      // the row named by the text double-clicked (entered), the field left empty
        rowAfterText, // the text typed, then the row "inner" clicked
    };
    struct Form {
        const char* name;
        Way way;
        QString text;
        bool byButton;  // confirmed with the accept button, else with Return
        QString folder; // the answer; for a refused form, what its message names
        bool refused = false;
    };
    const Form forms[] = {
        { "absolute path of a sibling", Way::typedOverRow, t.dest, false, t.dest },
        { "absolute path with a trailing slash", Way::typedOverRow, t.dest + "/", true, t.dest },
        { "absolute path of a child", Way::typedOverRow, t.inner, false, t.inner },
        { "name relative to the shown folder", Way::typedOverRow, "inner", false, t.inner },
        { "relative name with a trailing slash", Way::typedOverRow, "inner/", true, t.inner },
        { "relative path through the parent", Way::typedOverRow, "../dest", false, t.dest },
        { "pasted path with a space", Way::typedOverRow, t.spaced, false, t.spaced },
        { "path from the home folder", Way::typedOverRow, "~/picked", false, t.home },
        { "the shown folder's own path", Way::typedOverRow, t.shown, false, t.shown },
        { "empty field: the shown folder", Way::typed, "", false, t.shown },
        { "row clicked", Way::clicked, "inner", true, t.inner },
        { "row entered, nothing typed", Way::entered, "inner", false, t.inner },
        { "a name typed, then a row clicked: the row", Way::rowAfterText, "dest", false, t.inner },
        { "absolute path that does not exist", Way::typedOverRow, t.root + "/nope", false, t.root + "/nope", true },
        { "relative name that does not exist", Way::typed, "nope", true, t.shown + "/nope", true },
        { "a file", Way::typedOverRow, t.file, false, t.file, true },
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::optional<QString> answer;
        h.app->store().openFolderPanel([&](const QString& folder) { answer = folder; });
        QPointer<FolderChooser> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        switch (form.way) {
        case Way::typedOverRow:
            ASSERT_TRUE(chooser::typeOverSelectedRow(dialog, t.shown, "second", form.text)) << "the row's selection stayed";
            break;
        case Way::typed:
            ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
            ASSERT_TRUE(chooser::focusField(dialog));
            chooser::type(dialog, form.text);
            break;
        case Way::clicked:
            ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
            ASSERT_TRUE(chooser::clickRow(dialog, form.text));
            EXPECT_EQ(chooser::field(dialog)->text(), form.text) << "the row's name is not in the field";
            break;
        case Way::entered:
            ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
            ASSERT_TRUE(chooser::clickRow(dialog, form.text, true));
            ASSERT_TRUE(chooser::waitListed(dialog, form.folder));
            EXPECT_EQ(chooser::field(dialog)->text(), "");
            ASSERT_TRUE(chooser::focusField(dialog));
            break;
        case Way::rowAfterText:
            ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
            ASSERT_TRUE(chooser::focusField(dialog));
            chooser::type(dialog, form.text);
            ASSERT_TRUE(chooser::clickRow(dialog, "inner"));
            break;
        }
        chooser::confirm(dialog, form.byButton);

        if (!form.refused) {
            EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the chooser's answer"), [&] { return answer.has_value(); }));
            EXPECT_EQ(answer.value_or("(none)").toStdString(), form.folder.toStdString());
            EXPECT_TRUE(!dialog || !dialog->isVisible());
            continue;
        }
        // Refused: a message names the folder, the chooser stays open, nothing is answered; the
        // photographer corrects the name and confirms again.
        QMessageBox* alert = problemAlert(dialog);
        EXPECT_NE(alert, nullptr) << "no message for a folder that cannot be used";
        EXPECT_EQ(answer.value_or("(none)").toStdString(), "(none)");
        if (!alert || !dialog || !dialog->isVisible()) {
            closeAllDialogs();
            continue;
        }
        const QString message = Alert::withoutWrapMarks(alert->informativeText());
        EXPECT_TRUE(message.contains(form.folder)) << message.toStdString();
        alert->close();
        ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the message to close"), [&] { return !alert->isVisible(); }));
        ASSERT_TRUE(dialog && dialog->isVisible());
        ASSERT_TRUE(chooser::focusField(dialog));
        chooser::retype(dialog, t.dest);
        chooser::confirm(dialog);
        EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the chooser's answer after the correction"),
                                     [&] { return answer.has_value(); }));
        EXPECT_EQ(answer.value_or("(none)").toStdString(), t.dest.toStdString());
    }
}

// Every other place that asks for a folder: the launcher's Open Folder button and File ▸ Open
// Folder… without a project, the backup tab's Choose…, the card-import folder picker. Each
// answers the folder typed over a row selected in the list.
TEST(FolderChooser, EveryPlaceAnswersTheTypedFolderOverTheSelectedRow)
{
    struct Place {
        const char* name;
        // Opens the chooser; answers what the place made of the chosen folder, once it has.
        std::function<std::function<std::optional<QString>()>(SceneHarness&)> open;
    };
    const auto activeProjectFolder = [](SceneHarness& h) {
        return [&h]() -> std::optional<QString> {
            if (const auto project = h.app->projectStore().activeProject())
                return project->folderPath;
            return std::nullopt;
        };
    };
    auto backup = std::make_shared<std::unique_ptr<BackupTab>>();
    QTemporaryDir backupState;
    VolumeWatcher volumes;
    UserDefaults backupDefaults(backupState.filePath("defaults.json"));
    BackupMonitor::Options backupOptions;
    backupOptions.defaults = &backupDefaults;
    backupOptions.volumes = &volumes;
    BackupMonitor monitor(backupOptions);
    QWidget importSheet;
    auto picked = std::make_shared<std::optional<QString>>();

    const Place places[] = {
        { "launcher's Open Folder button",
          [&](SceneHarness& h) {
              auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
              EXPECT_NE(launcher, nullptr);
              if (launcher)
                  launcher->openFolder();
              return activeProjectFolder(h);
          } },
        { "File > Open Folder... without a project",
          [&](SceneHarness& h) {
              h.app->menus()->action(MenuCommand::openFolder)->trigger();
              return activeProjectFolder(h);
          } },
        { "backup tab's Choose...",
          [&](SceneHarness&) {
              *backup = std::make_unique<BackupTab>(monitor);
              (*backup)->choose();
              return std::function<std::optional<QString>()>([&monitor]() -> std::optional<QString> {
                  if (const auto& destination = monitor.destination())
                      return destination->path;
                  return std::nullopt;
              });
          } },
        { "card-import folder picker",
          [&](SceneHarness&) {
              FolderPicker::fileDialog()->pick(&importSheet, { "Choose Destination", "Use as Destination" },
                                               [picked](const QString& folder) { *picked = folder; });
              return std::function<std::optional<QString>()>([picked] { return *picked; });
          } },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        SceneHarness h;
        Tree t;
        const auto answer = place.open(h);
        QPointer<FolderChooser> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(chooser::typeOverSelectedRow(dialog, t.shown, "second", t.dest));
        chooser::confirm(dialog);
        EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the place's answer"), [&] { return answer().has_value(); }));
        EXPECT_EQ(answer().value_or("(none)").toStdString(), t.dest.toStdString());
        closeAllDialogs();
        backup->reset();
    }
}

// Each place's chooser names its action in its title (in the window's title and atop the
// chooser) and its accept button; the places that may make a folder offer New Folder.
TEST(FolderChooser, EachPlaceNamesItsAction)
{
    struct Place {
        const char* name;
        std::function<void(SceneHarness&)> open;
        QString title;
        QString accept;
        bool makesFolders;
    };
    auto backup = std::make_shared<std::unique_ptr<BackupTab>>();
    const auto importBrowse = [](const char* button) {
        return [button](SceneHarness& h) {
            clickPart(launcherPart(h, "Import from Card"));
            QWidget* browse = nullptr;
            vtest::waitUntil(QStringLiteral("the card-import sheet's Browse button"), [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("cardImportSheet") && w->isVisible())
                        browse = w->findChild<QWidget*>(QString::fromLatin1(button));
                return browse && browse->isVisible();
            });
            clickPart(browse);
        };
    };
    const Place places[] = {
        { "launcher's Open Folder button", [](SceneHarness& h) { clickPart(launcherPart(h, "launcherOpenFolder")); },
          "Open Folder", "Open", false },
        { "File > Open Folder... without a project",
          [](SceneHarness& h) { h.app->menus()->action(MenuCommand::openFolder)->trigger(); }, "Open Folder", "Open", false },
        { "File > Open Folder... with a project", [](SceneHarness& h) { h.app->store().openFolderPanel([](const QString&) {}); },
          "Choose a folder of images to cull", "Open", false },
        { "backup tab's Choose...",
          [backup](SceneHarness&) {
              *backup = std::make_unique<BackupTab>(BackupMonitor::shared());
              (*backup)->choose();
          },
          "Choose the folder (usually on an external drive) where Vantelle should back up your projects.",
          "Use as Backup", true },
        { "card import's Source A", importBrowse("sourceABrowse"), "Choose Source A", "Use as Source A", true },
        { "card import's Source B", importBrowse("sourceBBrowse"), "Choose Source B", "Use as Source B", true },
        { "card import's destination", importBrowse("destinationBrowse"), "Choose Destination", "Use as Destination", true },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        SceneHarness h;
        place.open(h);
        QPointer<FolderChooser> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle().toStdString(), place.title.toStdString());
        auto* heading = dialog->findChild<QLabel*>(QStringLiteral("folderChooserTitle"));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text().toStdString(), place.title.toStdString());
        EXPECT_EQ(dialog->acceptLabel().toStdString(), place.accept.toStdString());
        EXPECT_EQ(chooser::acceptButton(dialog)->text().toStdString(), place.accept.toStdString());
        EXPECT_EQ(!chooser::button(dialog, "folderChooserNewFolder")->isHidden(), place.makesFolders);
        closeAllDialogs();
        backup->reset();
    }
}

// The launcher's chooser blocks the launcher while it shows: a second click on Open Folder
// opens no second chooser.
TEST(FolderChooser, TheLaunchersChooserBlocksTheLauncher)
{
    SceneHarness h;
    QWidget* open = launcherPart(h, "launcherOpenFolder");
    clickPart(open);
    QPointer<FolderChooser> first = chooser::waitForOpen();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parentWidget(), nullptr) << "shown on its own, not attached to the window";
    EXPECT_EQ(QApplication::activeModalWidget(), first.data());
    clickPart(open);
    QApplication::processEvents(); // the click's answer, were it to open a chooser, is synchronous
    EXPECT_EQ(chooser::openCount(), 1);
    closeAllDialogs();
}

// A folder that cannot be used says why and keeps the chooser open, in an alert no wider than
// the chooser; nothing is opened and the project list stays empty.
TEST(FolderChooser, SaysWhyAFolderCannotBeUsed)
{
    SceneHarness h;
    Tree t;
    const QString longName = QString(300, QLatin1Char('n'));
    QString deep = t.root;
    while (QFile::encodeName(deep).size() <= PATH_MAX)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    const QString locked = t.root + "/locked";
    QDir().mkpath(locked);
    struct Case {
        const char* name;
        QString typed;
        FileOps::Step step; // the call made to fail (as root nothing is unreadable)
        int error;          // 0: the real file system answers
        QString title;
        QString says;       // a piece of the message
    };
    std::vector<Case> cases = {
        { "folder that cannot be opened", t.dest, FileOps::Step::OpenFolder, EACCES, "Folder Can't Be Read",
          "can't read the folder \"" + t.dest + "\"" },
        { "folder inside one that cannot be entered", t.inner, FileOps::Step::Stat, EACCES, "Folder Can't Be Read",
          t.inner },
        { "a failing drive", t.dest, FileOps::Step::OpenFolder, EIO, "Folder Can't Be Read", t.dest },
        { "300-byte name", longName, FileOps::Step::Stat, 0, "Name Too Long",
          "The name \"" + QString(19, 'n') + QChar(0x2026) + QString(20, 'n') + "\" is too long" },
        { "path over the system's limit", deep, FileOps::Step::Stat, 0, "Name Too Long", "The path \"" },
    };
    if (::geteuid() != 0) {
        QFile::setPermissions(locked, QFileDevice::Permissions());
        cases.push_back({ "folder without permissions", locked, FileOps::Step::Stat, 0, "Folder Can't Be Read", locked });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileOps::ScopedFault fault([&](FileOps::Step step, const QString& path) {
            return c.error && step == c.step && path == c.typed ? c.error : 0;
        });
        clickPart(launcherPart(h, "launcherOpenFolder"));
        QPointer<FolderChooser> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
        ASSERT_TRUE(chooser::focusField(dialog));
        chooser::type(dialog, c.typed);
        chooser::confirm(dialog);
        QMessageBox* alert = problemAlert(dialog);
        ASSERT_NE(alert, nullptr) << "no message for a folder that cannot be used";
        EXPECT_EQ(alert->text().toStdString(), c.title.toStdString());
        const QString message = Alert::withoutWrapMarks(alert->informativeText());
        EXPECT_TRUE(message.contains(c.says)) << message.toStdString();
        EXPECT_LE(alert->width(), dialog->width()) << "the alert is wider than the chooser";
        alert->close();
        QApplication::processEvents();
        EXPECT_TRUE(dialog && dialog->isVisible()) << "the chooser stays open";
        EXPECT_TRUE(h.app->projectStore().projects().isEmpty()) << "the folder entered the project list";
        EXPECT_FALSE(h.app->projectStore().activeProject().has_value());
        if (dialog)
            dialog->reject();
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A folder that cannot be listed says why in the list; an empty one says so.
TEST(FolderChooser, TheListSaysWhyItHasNoRows)
{
    SceneHarness h;
    Tree t;
    const QString empty = t.root + "/empty";
    QDir().mkpath(empty);
    FileOps::ScopedFault fault([&](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::OpenFolder && path == t.dest ? EACCES : 0;
    });
    FolderChooser dialog(nullptr, "Choose");
    dialog.show();
    const struct {
        QString folder;
        QString says;
    } cases[] = {
        { empty, "No folders" },
        { t.dest, "Vantelle may not read this folder." },
        { t.root + "/gone", "This folder is not there." },
        { t.file, "This is a file, not a folder." },
    };
    for (const auto& c : cases) {
        dialog.goTo(c.folder);
        EXPECT_TRUE(vtest::waitUntil([&] { return dialog.model()->state() != FolderChooserModel::State::waiting; }));
        EXPECT_EQ(FolderChooser::listStatus(dialog.model()->state(), dialog.model()->error(), dialog.model()->rowCount())
                      .toStdString(),
                  c.says.toStdString())
            << c.folder.toStdString();
    }
    dialog.goTo(t.shown);
    EXPECT_TRUE(chooser::waitListed(&dialog, t.shown));
    EXPECT_EQ(chooser::rows(&dialog), (QStringList { "inner", "second" }));
}

// Where each chooser opens: the first start folder that lists (a project's folder that went
// missing gives way to the nearest folder above it), else the home folder.
TEST(FolderChooser, OpensAtTheFirstStartFolderThatLists)
{
    SceneHarness h;
    Tree t;
    const struct {
        const char* name;
        QStringList wanted;
        QString opens;
    } cases[] = {
        { "the folder itself", FolderChooser::folderAndAbove(t.inner), t.inner },
        { "the nearest folder above a missing one", FolderChooser::folderAndAbove(t.shown + "/gone/deeper"), t.shown },
        { "past a file", FolderChooser::folderAndAbove(t.file + "/x"), t.shown },
        { "none given: home", {}, QDir::homePath() },
        { "none there: home", { t.root + "/gone", t.root + "/also gone" }, QDir::homePath() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FolderChooser dialog(nullptr, "Choose");
        dialog.setStartFolders(c.wanted);
        dialog.show();
        EXPECT_TRUE(chooser::waitListed(&dialog, c.opens)) << "shows " << dialog.shownFolder().toStdString();
        EXPECT_FALSE(dialog.findChild<QAbstractButton*>("folderChooserBack")->isEnabled())
            << "a start folder that gave way is no step back";
    }
}

// The field completes from the list's listings, read on each folder's drive: the candidates
// show in the chooser's own list under the field; Tab takes the part they share, Down and
// Return take one, Escape hides them without closing the chooser. The list is the chooser's
// and goes with it.
TEST(FolderChooser, TheFieldCompletesFromTheListings)
{
    SceneHarness h;
    Tree t;
    for (const char* name : { "2024-05 Wedding", "2024-06 Portraits", "2024-06 Portraits/Selects", ".thumbs" })
        QDir().mkpath(t.root + "/" + name);
    FolderChooser dialog(nullptr, "Choose");
    std::optional<QString> accepted;
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = dialog.chosenFolder(); });
    dialog.show();
    ASSERT_TRUE(chooser::showLoaded(&dialog, t.shown));
    ASSERT_TRUE(chooser::focusField(&dialog));
    QWidget* completion = dialog.findChild<QWidget*>("folderChooserCompletion");
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(completion->parentWidget(), &dialog) << "the completion list is the chooser's own";
    EXPECT_FALSE(completion->isWindow());

    chooser::type(&dialog, "in");
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog.completionShown() == QStringList { "inner" }; }))
        << dialog.completionShown().join(", ").toStdString();

    // Another folder: its listing is read on its drive, then offered.
    chooser::retype(&dialog, t.root + "/20");
    EXPECT_TRUE(vtest::waitUntil([&] {
        return dialog.completionShown() == QStringList { "2024-05 Wedding", "2024-06 Portraits" };
    })) << dialog.completionShown().join(", ").toStdString();
    EXPECT_TRUE(completion->geometry().top() >= chooser::field(&dialog)->mapTo(&dialog, QPoint(0, 0)).y()
                || completion->geometry().bottom() <= chooser::field(&dialog)->mapTo(&dialog, QPoint(0, 0)).y())
        << "the completion list covers the field";
    QTest::keyClick(chooser::field(&dialog), Qt::Key_Tab);
    EXPECT_EQ(chooser::field(&dialog)->text(), t.root + "/2024-0");
    EXPECT_TRUE(chooser::field(&dialog)->hasFocus()) << "Tab left the field while it completed";
    chooser::type(&dialog, "6");
    QTest::keyClick(chooser::field(&dialog), Qt::Key_Tab);
    EXPECT_EQ(chooser::field(&dialog)->text(), t.root + "/2024-06 Portraits/");
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog.completionShown() == QStringList { "Selects" }; }));
    QTest::keyClick(chooser::field(&dialog), Qt::Key_Down);
    QTest::keyClick(chooser::field(&dialog), Qt::Key_Return);
    EXPECT_EQ(chooser::field(&dialog)->text(), t.root + "/2024-06 Portraits/Selects/");
    EXPECT_FALSE(accepted.has_value()) << "Return took the completion, not the folder";

    // Hidden folders complete only when asked for; Escape hides the list, a second one closes.
    chooser::retype(&dialog, t.root + "/.t");
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog.completionShown() == QStringList { ".thumbs" }; }));
    QTest::keyClick(chooser::field(&dialog), Qt::Key_Escape);
    EXPECT_TRUE(dialog.completionShown().isEmpty());
    EXPECT_TRUE(dialog.isVisible()) << "Escape over the completion closed the chooser";

    // Confirmed with the completion showing and none of its rows taken: the typed folder is the
    // answer, and the list goes with the chooser.
    chooser::retype(&dialog, t.root + "/2024-05 W");
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog.completionShown() == QStringList { "2024-05 Wedding" }; }));
    chooser::type(&dialog, "edding");
    chooser::confirm(&dialog);
    EXPECT_TRUE(vtest::waitUntil([&] { return accepted.has_value(); }));
    EXPECT_EQ(accepted.value_or("(none)").toStdString(), (t.root + "/2024-05 Wedding").toStdString());
    EXPECT_FALSE(completion->isVisible());
    EXPECT_FALSE(dialog.isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup) << "a pop-up outlived the chooser";
}

// The list's keys: Return enters the selected folder (it does not confirm), Backspace and Alt+Up
// go up, Alt+Left and Alt+Right go back and forward.
TEST(FolderChooser, KeysMoveAboutTheList)
{
    SceneHarness h;
    Tree t;
    FolderChooser dialog(nullptr, "Choose");
    bool accepted = false;
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = true; });
    dialog.show();
    ASSERT_TRUE(chooser::showLoaded(&dialog, t.shown));
    ASSERT_TRUE(chooser::clickRow(&dialog, "inner"));
    QListView* list = chooser::list(&dialog);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(chooser::waitListed(&dialog, t.inner));
    EXPECT_FALSE(accepted) << "Return in the list confirmed instead of entering the folder";
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_TRUE(chooser::waitListed(&dialog, t.shown));
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(chooser::waitListed(&dialog, t.inner));
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    EXPECT_TRUE(chooser::waitListed(&dialog, t.shown));
    QTest::keyClick(chooser::field(&dialog), Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(chooser::waitListed(&dialog, t.root));
    EXPECT_FALSE(accepted);
    // ".." confirmed goes up one folder, as in a shell.
    ASSERT_TRUE(chooser::focusField(&dialog));
    chooser::type(&dialog, "..");
    chooser::confirm(&dialog);
    EXPECT_TRUE(chooser::waitListed(&dialog, QFileInfo(t.root).path()));
    EXPECT_FALSE(accepted);
}

// New Folder makes the folder in the shown one, on its drive's lane, and selects it: confirmed,
// it is the answer. A name that is taken or cannot be a folder's is refused.
TEST(FolderChooser, NewFolderMakesTheFolderAndSelectsIt)
{
    SceneHarness h;
    Tree t;
    FolderChooser dialog(nullptr, "Choose");
    dialog.setCanCreateFolders(true);
    std::optional<QString> accepted;
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = dialog.chosenFolder(); });
    dialog.show();
    ASSERT_TRUE(chooser::showLoaded(&dialog, t.shown));
    const auto makeNamed = [&](const QString& name) {
        chooser::button(&dialog, "folderChooserNewFolder")->click();
        QLineEdit* field = nullptr;
        vtest::waitUntil([&] {
            field = dialog.findChild<QLineEdit*>("folderChooserNewFolderName");
            return field && field->isVisible();
        });
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(vtest::waitUntil([&] { return field->window()->isActiveWindow() && field->hasFocus(); }));
        EXPECT_EQ(field->text(), "untitled folder");
        field->setText(name);
        QTest::keyClick(field, Qt::Key_Return);
    };
    makeNamed("inner");
    QMessageBox* refused = problemAlert(&dialog);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->informativeText().contains("already a folder named")) << refused->informativeText().toStdString();
    refused->close();
    EXPECT_TRUE(vtest::waitUntil([&] { return !refused->isVisible(); }));

    makeNamed("2024-07 Holiday");
    EXPECT_TRUE(vtest::waitUntil([&] { return chooser::field(&dialog)->text() == "2024-07 Holiday"; }))
        << "the new folder is not selected: " << chooser::field(&dialog)->text().toStdString();
    EXPECT_TRUE(QFileInfo(t.shown + "/2024-07 Holiday").isDir());
    chooser::confirm(&dialog, true);
    EXPECT_TRUE(vtest::waitUntil([&] { return accepted.has_value(); }));
    EXPECT_EQ(accepted.value_or("").toStdString(), (t.shown + "/2024-07 Holiday").toStdString());

    const struct {
        QString name;
        const char* says;
    } refusals[] = {
        { "", "Type a name" }, { "  ", "Type a name" }, { "a/b", "can't contain" }, { "..", "can't be a folder's name" },
        { QString(256, 'x'), "too long" }, { "inner", "already a folder named" },
    };
    for (const auto& r : refusals) {
        const auto why = FolderChooser::newFolderProblem(r.name, { "inner", "second" });
        ASSERT_TRUE(why.has_value()) << r.name.toStdString();
        EXPECT_TRUE(why->contains(QString::fromUtf8(r.says))) << why->toStdString();
    }
    EXPECT_FALSE(FolderChooser::newFolderProblem("Inner", { "inner" }).has_value()) << "names differ by case on Linux";
}

// The folders chosen last are offered in the sidebar and the "Look in" list of the next chooser,
// kept across runs in the user defaults. The places Qt's own dialog kept are taken over once.
TEST(FolderChooser, RecentPlacesAreKeptAcrossRuns)
{
    SceneHarness h;
    Tree t;
    {
        FolderChooser dialog(nullptr, "Choose");
        std::optional<QString> accepted;
        QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = dialog.chosenFolder(); });
        dialog.show();
        ASSERT_TRUE(chooser::showLoaded(&dialog, t.shown));
        ASSERT_TRUE(chooser::clickRow(&dialog, "inner"));
        chooser::confirm(&dialog, true);
        ASSERT_TRUE(vtest::waitUntil([&] { return accepted.has_value(); }));
    }
    EXPECT_EQ(FolderChooserPlaces::storedRecent(), QStringList { t.inner });
    UserDefaults::standard().flush();
    UserDefaults::standard().reload(); // as the next run reads it
    EXPECT_EQ(FolderChooserPlaces::storedRecent(), QStringList { t.inner });

    FolderChooser next(nullptr, "Choose");
    next.show();
    EXPECT_TRUE(vtest::waitUntil([&] { return chooser::sidebarRow(&next, t.inner) >= 0; })) << "not in the sidebar";
    EXPECT_GE(chooser::lookInRow(&next, t.inner), 0) << "not in the Look in list";
    ASSERT_TRUE(chooser::clickPlace(&next, t.inner));
    EXPECT_TRUE(chooser::waitListed(&next, t.inner));
    ASSERT_TRUE(chooser::pickLookIn(&next, t.root));
    EXPECT_TRUE(chooser::waitListed(&next, t.root));
    next.reject();

    // No recent places stored yet: Qt's, newest first, the home folder and the computer left out.
    UserDefaults::standard().remove(QString::fromLatin1(FolderChooserPlaces::kRecentKey));
    {
        QSettings qt(QSettings::UserScope, "QtProject");
        qt.beginGroup("FileDialog");
        qt.setValue("history", QStringList { QUrl::fromLocalFile(t.dest).toString(), QUrl::fromLocalFile(t.spaced).toString() });
        qt.setValue("shortcuts", QStringList { "file:", QUrl::fromLocalFile(QDir::homePath()).toString(),
                                               QUrl::fromLocalFile(t.second).toString() });
    }
    FolderChooser takingOver(nullptr, "Choose");
    takingOver.show();
    EXPECT_TRUE(vtest::waitUntil([&] { return chooser::sidebarRow(&takingOver, t.second) >= 0; }));
    EXPECT_EQ(FolderChooserPlaces::storedRecent(), (QStringList { t.spaced, t.dest, t.second }));
}

TEST(FolderChooser, TooLongPartIsTheLongNameCutInTheMiddle)
{
    const QString accented = QString(130, QChar(0x00e9));      // 260 bytes in UTF-8
    const QString fits = QString(120, QChar(0x00e9));          // 240 bytes
    const QString emoji = QString::fromUtf8("\xf0\x9f\x93\xb7").repeated(70); // 280 bytes, surrogate pairs
    struct Case {
        const char* name;
        QString path;
        QString part;
    } cases[] = {
        { "long name in the middle", "/a/" + QString(300, 'x') + "/b", QString(19, 'x') + QChar(0x2026) + QString(20, 'x') },
        { "bytes count, not characters", "/a/" + fits + "/" + accented,
          QString(19, QChar(0x00e9)) + QChar(0x2026) + QString(20, QChar(0x00e9)) },
        { "short names: the path itself, cut", "/" + QString(50, 'p') + "/q", "/" + QString(18, 'p') + QChar(0x2026) + QString(18, 'p') + "/q" },
        { "short path kept whole", "/a/b", "/a/b" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderChooser::tooLongPart(c.path).toStdString(), c.part.toStdString()) << c.name;
    const QString cut = FolderChooser::tooLongPart("/" + emoji);
    for (qsizetype i = 0; i < cut.size(); ++i)
        EXPECT_FALSE(cut.at(i).isHighSurrogate() && (i + 1 == cut.size() || !cut.at(i + 1).isLowSurrogate())) << "a pair cut at " << i;
    EXPECT_FALSE(cut.at(0).isLowSurrogate() || cut.back().isHighSurrogate());
}

TEST(FolderChooser, FolderAndAboveWalksUpToTheTop)
{
    const struct {
        QString folder;
        QStringList expected;
    } cases[] = {
        { "/home/u/Shoots/A", { "/home/u/Shoots/A", "/home/u/Shoots", "/home/u", "/home" } },
        { "/media/Card/", { "/media/Card", "/media" } },
        { "/a/./b/../c", { "/a/c", "/a" } },
        { "/", {} },
        { "", {} },
        { "relative/path", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderChooser::folderAndAbove(c.folder), c.expected) << c.folder.toStdString();
}
