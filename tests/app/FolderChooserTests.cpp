// The folder chooser at every place that asks for a folder, through Qt's real directory dialog:
// the folder named in its "Directory:" field is the answer, whatever its list keeps selected.
#include "FolderChooserDriver.h"
#include "SceneHarness.h"

#include "app/MenuCommands.h"
#include "app/MenuRules.h"
#include "cardimport/ui/FolderPicker.h"
#include "library/ImageStore.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/Alert.h"
#include "ui/settings/BackupTab.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <functional>
#include <optional>

using scene::SceneHarness;

namespace {

// root/shown (the folder the chooser shows) with shown/inner, root/dest, root/Wedding Day, a file.
struct Tree {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath();
    QString shown = root + "/shown";
    QString inner = shown + "/inner";
    QString dest = root + "/dest";
    QString spaced = root + "/Wedding Day";
    QString file = shown + "/notes.txt";
    QString home = QDir::homePath() + "/picked";

    Tree()
    {
        for (const QString& folder : { inner, dest, spaced, home })
            QDir().mkpath(folder);
        vtest::writeFileMakingFolder(file, "not a folder");
    }
};

// The chooser's message about a folder it cannot use, waited for.
QMessageBox* problemAlert(const QPointer<QFileDialog>& dialog)
{
    QPointer<QMessageBox> box;
    vtest::waitUntil([&] {
        box = dialog ? dialog->findChild<QMessageBox*>(QStringLiteral("folderChooserProblem")) : nullptr;
        return box && box->isVisible();
    }, 3000);
    return box && box->isVisible() ? box.data() : nullptr;
}

} // namespace

// Open Folder and the export destination (the library's folder panel on the window): each way of
// naming a folder, with the list keeping the shown folder selected before what the field names.
TEST(FolderChooser, AnswersTheFolderNamedInTheFieldOverTheListsSelection)
{
    SceneHarness h; // first: it gives the scene its own home folder
    Tree t;
    enum class Way {
        typed,   // typed into the field, the shown folder selected in the list first
        echoed,  // typed while the field lacked the focus: Qt wrote the selected names over it
        clicked, // a row of the list clicked
        plain,   // typed into the focused field, nothing else selected
    };
    struct Form {
        const char* name;
        Way way;
        QStringList text;   // typed (in turn, for `echoed`), or the row clicked
        bool byButton;      // confirmed with the accept button, else with Return
        QString folder;     // the answer; for a refused form, what its message names
        bool refused = false;
    };
    const Form forms[] = {
        { "absolute path of a sibling", Way::typed, { t.dest }, false, t.dest },
        { "absolute path with a trailing slash", Way::typed, { t.dest + "/" }, true, t.dest },
        { "absolute path of a child", Way::typed, { t.inner }, false, t.inner },
        { "name relative to the shown folder", Way::typed, { "inner" }, false, t.inner },
        { "relative name with a trailing slash", Way::typed, { "inner/" }, true, t.inner },
        { "relative path through the parent", Way::typed, { "../dest" }, false, t.dest },
        { "pasted path with a space", Way::typed, { t.spaced }, false, t.spaced },
        { "path from the home folder", Way::typed, { "~/picked" }, false, t.home },
        { "empty field: the shown folder", Way::typed, { "" }, false, t.shown },
        { "the shown folder's own path", Way::typed, { t.shown }, false, t.shown },
        { "row clicked", Way::clicked, { "inner" }, true, t.inner },
        { "typed without the focus, names written over it", Way::echoed, { t.shown, t.dest }, false, t.dest },
        { "absolute path that does not exist", Way::typed, { t.root + "/nope" }, false, t.root + "/nope", true },
        { "relative name that does not exist", Way::typed, { "nope" }, true, t.shown + "/nope", true },
        { "a file", Way::typed, { t.file }, false, t.file, true },
        { "a name that does not exist, confirmed with the button Qt greys", Way::plain, { "nope" }, true,
          t.shown + "/nope", true },
        { "two folders selected without the focus", Way::echoed, { t.dest, t.spaced }, false,
          "\"dest\" \"Wedding Day\"", true },
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::optional<QString> answer;
        h.app->store().openFolderPanel([&](const QString& folder) { answer = folder; });
        QPointer<QFileDialog> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        switch (form.way) {
        case Way::typed:
            EXPECT_TRUE(chooser::typeOverShownFolder(dialog, t.shown, form.text.first()))
                << "the list keeps the shown folder first";
            break;
        case Way::echoed:
            chooser::typeWithoutFocus(dialog, t.shown, form.text);
            EXPECT_TRUE(chooser::field(dialog)->text().startsWith('"')) << "Qt wrote the selected names over the field";
            break;
        case Way::plain:
            dialog->setDirectory(t.shown);
            dialog->activateWindow();
            EXPECT_TRUE(vtest::waitUntil([&] {
                chooser::field(dialog)->setFocus();
                return chooser::field(dialog)->hasFocus();
            }));
            chooser::field(dialog)->setText(form.text.first());
            break;
        case Way::clicked:
            dialog->setDirectory(t.shown);
            ASSERT_TRUE(chooser::clickRow(dialog, form.text.first()));
            break;
        }
        chooser::confirm(dialog, form.byButton);

        if (!form.refused) {
            EXPECT_TRUE(vtest::waitUntil([&] { return answer.has_value(); }));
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
            if (dialog && dialog->isVisible())
                dialog->reject();
            continue;
        }
        const QString message = Alert::withoutWrapMarks(alert->informativeText());
        EXPECT_TRUE(message.contains(form.folder)) << message.toStdString();
        alert->close();
        QApplication::processEvents();
        ASSERT_TRUE(dialog && dialog->isVisible());
        chooser::field(dialog)->setText(t.dest);
        chooser::confirm(dialog);
        EXPECT_TRUE(vtest::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer.value_or("(none)").toStdString(), t.dest.toStdString());
    }
}

// Every other place that asks for a folder: the launcher's Open Folder button and File ▸ Open
// Folder… without a project, the backup tab's Choose…, the card-import folder picker. Each
// answers the sibling typed over the shown folder, never the shown folder.
TEST(FolderChooser, EveryPlaceAnswersTheTypedFolderOverTheShownOne)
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
              FolderPicker::fileDialog()->pick(&importSheet, [picked](const QString& folder) { *picked = folder; });
              return std::function<std::optional<QString>()>([picked] { return *picked; });
          } },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        SceneHarness h;
        Tree t;
        const auto answer = place.open(h);
        QPointer<QFileDialog> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(chooser::typeOverShownFolder(dialog, t.shown, t.dest)) << "the list keeps the shown folder first";
        chooser::confirm(dialog);
        EXPECT_TRUE(vtest::waitUntil([&] { return answer().has_value(); }));
        EXPECT_EQ(answer().value_or("(none)").toStdString(), t.dest.toStdString());
        if (dialog && dialog->isVisible())
            dialog->reject();
        backup->reset();
    }
}
