// The folder chooser at every place that asks for a folder, through Qt's real directory dialog:
// the folder named in its "Directory:" field is the answer, whatever its list keeps selected.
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
#include "ui/settings/BackupTab.h"

#include <QDir>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <unistd.h>

using scene::SceneHarness;
using scene::clickPart;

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
    vtest::waitUntil(QStringLiteral("the chooser's message about a folder it cannot use"), [&] {
        box = dialog ? dialog->findChild<QMessageBox*>(QStringLiteral("folderChooserProblem")) : nullptr;
        return box && box->isVisible();
    });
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
            ASSERT_TRUE(chooser::typeWithoutFocus(dialog, t.shown, form.text));
            EXPECT_TRUE(chooser::field(dialog)->text().startsWith('"')) << "Qt wrote the selected names over the field";
            break;
        case Way::plain:
            ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
            ASSERT_TRUE(chooser::focusField(dialog));
            chooser::field(dialog)->setText(form.text.first());
            break;
        case Way::clicked:
            ASSERT_TRUE(chooser::showLoaded(dialog, t.shown));
            ASSERT_TRUE(chooser::clickRow(dialog, form.text.first()));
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
            if (dialog && dialog->isVisible())
                dialog->reject();
            continue;
        }
        const QString message = Alert::withoutWrapMarks(alert->informativeText());
        EXPECT_TRUE(message.contains(form.folder)) << message.toStdString();
        alert->close();
        ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the message to close"), [&] { return !alert->isVisible(); }));
        ASSERT_TRUE(dialog && dialog->isVisible());
        // Typed once the field holds the focus again: typed without it, the text would only add
        // to the list's selection and Qt would write the selected names over it.
        ASSERT_TRUE(chooser::focusField(dialog));
        chooser::field(dialog)->setText(t.dest);
        ASSERT_EQ(chooser::field(dialog)->text().toStdString(), t.dest.toStdString());
        chooser::confirm(dialog);
        EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the chooser's answer after the correction"),
                                     [&] { return answer.has_value(); }));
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
        QPointer<QFileDialog> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(chooser::typeOverShownFolder(dialog, t.shown, t.dest)) << "the list keeps the shown folder first";
        chooser::confirm(dialog);
        EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the place's answer"), [&] { return answer().has_value(); }));
        EXPECT_EQ(answer().value_or("(none)").toStdString(), t.dest.toStdString());
        if (dialog && dialog->isVisible())
            dialog->reject();
        backup->reset();
    }
}

namespace {

QString acceptLabel(QFileDialog* dialog)
{
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    return accept ? accept->text() : QString();
}

} // namespace

// Each place's chooser names its action in its title and its accept button, never Qt's
// "Find Directory" and "Choose".
TEST(FolderChooser, EachPlaceNamesItsAction)
{
    struct Place {
        const char* name;
        std::function<void(SceneHarness&)> open;
        QString title;
        QString accept;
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
          "Open Folder", "Open" },
        { "File > Open Folder... without a project",
          [](SceneHarness& h) { h.app->menus()->action(MenuCommand::openFolder)->trigger(); }, "Open Folder", "Open" },
        { "File > Open Folder... with a project", [](SceneHarness& h) { h.app->store().openFolderPanel([](const QString&) {}); },
          "Choose a folder of images to cull", "Open" },
        { "backup tab's Choose...",
          [backup](SceneHarness&) {
              *backup = std::make_unique<BackupTab>(BackupMonitor::shared());
              (*backup)->choose();
          },
          "Choose the folder (usually on an external drive) where Vantelle should back up your projects.",
          "Use as Backup" },
        { "card import's Source A", importBrowse("sourceABrowse"), "Choose Source A", "Use as Source A" },
        { "card import's Source B", importBrowse("sourceBBrowse"), "Choose Source B", "Use as Source B" },
        { "card import's destination", importBrowse("destinationBrowse"), "Choose Destination", "Use as Destination" },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        SceneHarness h;
        place.open(h);
        QPointer<QFileDialog> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle().toStdString(), place.title.toStdString());
        EXPECT_EQ(acceptLabel(dialog).toStdString(), place.accept.toStdString());
        dialog->reject();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<QDialog*>(w); sheet && sheet->isVisible())
                sheet->reject();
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
    QPointer<QFileDialog> first = chooser::waitForOpen();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parentWidget(), nullptr) << "shown on its own, not attached to the window";
    EXPECT_EQ(QApplication::activeModalWidget(), first.data());
    clickPart(open);
    QApplication::processEvents(); // the click's answer, were it to open a chooser, is synchronous
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += qobject_cast<QFileDialog*>(w) && w->isVisible();
    EXPECT_EQ(shown, 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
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
        std::optional<QString> answer;
        clickPart(launcherPart(h, "launcherOpenFolder"));
        QPointer<QFileDialog> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(chooser::typeOverShownFolder(dialog, t.shown, c.typed));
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
