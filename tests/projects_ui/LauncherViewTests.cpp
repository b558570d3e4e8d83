#include "app/bus/AppBus.h"
#include "cardimport/CardInsertMonitor.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeWatcher.h"
#include "projects/BackupEngine.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/Alert.h"
#include "projects/ui/NewProjectNamePrompt.h"
#include "projects/ui/ProjectCard.h"

#include "TestSupport.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <deque>

namespace {

// Matches the whole button text and returns the first hit among all descendants, or null when
// there is none. Two buttons with the same text under one parent would make the choice depend on
// the child order.
QPushButton* buttonNamed(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Owns everything a launcher needs. Members are destroyed in reverse order, so the temporary
// folder goes last and the objects that hold pointers to defaults, volumes, store or cards go
// before those they point to. Keep that order when adding a member.
struct Harness {
    QTemporaryDir dir;
    QString root;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<VolumeWatcher> volumes;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<BackupMonitor> backup;
    std::unique_ptr<CardInsertMonitor> cards;
    // The panels the launcher asked for, in order, so that a test can check their message, prompt
    // and start folder as well as their number.
    QList<LauncherView::FolderPanel> panels;
    std::deque<std::optional<QString>> answers; // what the folder panels answer, in turn
    QList<QList<Project>> backupRuns;
    int cardImports = 0;
    QStringList revealed;
    std::unique_ptr<LauncherView> launcher;

    Harness()
    {
        // The canonical path is used because the tests compare paths as strings, and a temporary
        // folder reached through a symbolic link would have two spellings.
        root = QDir(dir.path()).canonicalPath();
        // A mount table with one ext4 file system at /, given to the watcher in place of the
        // machine's own mounts.
        vtest::writeFileMakingFolder(root + "/mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
        volumes = std::make_unique<VolumeWatcher>(root + "/mountinfo");
        defaults = std::make_unique<UserDefaults>(root + "/defaults.json");
        // Needs defaults, which the store's options point to, so it comes after that line.
        reopenStore();
        BackupMonitor::Options b;
        b.defaults = defaults.get();
        b.volumes = volumes.get();
        backup = std::make_unique<BackupMonitor>(b);
    }
    // The launcher goes first because it refers to the other members and its callbacks capture
    // this. The name prompt is static in ProjectStore and may capture a test's locals, so it is
    // cleared before the next test can meet it.
    ~Harness()
    {
        launcher.reset();
        ProjectStore::setNamePrompt({});
    }
    QString saveURL() const { return root + "/support/projects.plist"; }
    // A new store over the same list file, as at the next launch.
    void reopenStore()
    {
        // Reads whatever now lies at saveURL(), which lets a test damage the file first. The old
        // store is destroyed by the assignment at the end, so call this before make(): a launcher
        // made earlier would keep a reference to the old one.
        ProjectStore::Options o;
        o.saveURL = saveURL();
        o.thumbnailsFolder = root + "/support/Thumbnails";
        o.scheduler = std::make_shared<ManualScheduler>();
        o.defaults = defaults.get();
        o.preloadThumbnails = false;
        store = std::make_unique<ProjectStore>(o);
    }

    // Builds and shows a launcher over the current members. A sheet callback that is left unset
    // means that the launcher has no such screen to offer. A second call replaces the launcher, so
    // references and card pointers from the first call are no longer valid.
    LauncherView& make(bool offersBackup = true, bool offersCardImport = false)
    {
        LauncherView::Environment env { *store };
        env.backup = backup.get();
        env.cardInsert = cards.get();
        if (offersBackup)
            env.backupSheet = [this](QWidget* parent, const QList<Project>& projects) {
                // Records the projects handed over and returns an empty dialog, so a backup can be
                // started and closed without copying anything.
                backupRuns << projects;
                return new QDialog(parent);
            };
        if (offersCardImport)
            env.cardImportSheet = [this](QWidget* parent) {
                ++cardImports;
                return new QDialog(parent);
            };
        env.chooseFolder = [this](const LauncherView::FolderPanel& panel, auto done) {
            panels << panel;
            // The answer is given before this callback returns, so tests can look at the panels
            // right after a click. With no answer queued it is nullopt, the same as a cancelled
            // panel.
            std::optional<QString> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            done(answer);
        };
        env.revealFolder = [this](const QString& path) { revealed << path; };
        launcher = std::make_unique<LauncherView>(env);
        launcher->resize(1100, 800);
        launcher->show();
        // EXPECT is used since a function that returns a value cannot use gtest's ASSERT macros; a
        // failure is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(launcher.get()));
        // Cards learn whether their folder is there from checks that answer later. Waiting here
        // lets tests read the missing badge and the menu states at once.
        EXPECT_TRUE(vtest::waitUntil([&] { return !launcher->isCheckingFolders(); })) << "the folders' checks did not answer";
        return *launcher;
    }

    // Creates the folder if needed and returns its path. The image is plain text under a .jpg
    // name, so it serves as a file to find or copy but not to decode.
    QString folder(const QString& name, bool withImage = true)
    {
        const QString path = root + "/" + name;
        QDir().mkpath(path);
        if (withImage)
            vtest::writeFileMakingFolder(path + "/a.jpg", "not really a jpeg");
        return path;
    }

    // Puts a project straight into the store, without the folder panel or the name prompt. The
    // returned value is a snapshot: later renames, relinks and backup records show up only through
    // find(). Without a total the card has no counts line.
    Project add(const QString& name, const QString& folderPath, std::optional<qint64> total = std::nullopt)
    {
        Project p;
        p.id = QUuid::createUuid();
        p.name = name;
        p.folderPath = folderPath;
        p.lastOpenedAt = QDateTime::currentDateTimeUtc();
        p.totalCount = total;
        store->upsert(p);
        return p;
    }
    // Returns a copy of the store's current entry, or nullopt once the project is removed. Tests
    // that dereference it directly rely on the project still being listed.
    std::optional<Project> find(const QUuid& id) const
    {
        for (const Project& p : store->projects())
            if (p.id == id)
                return p;
        return std::nullopt;
    }
};

// Lists the entries in order with "-" for a separator, so that one comparison covers order and
// grouping. Titles of disabled entries are also appended to disabled when it is given; separators
// are left out there.
QStringList menuTitles(QMenu* menu, QStringList* disabled = nullptr)
{
    QStringList titles;
    for (QAction* a : menu->actions()) {
        titles << (a->isSeparator() ? QString("-") : a->text());
        if (disabled && !a->isSeparator() && !a->isEnabled())
            *disabled << a->text();
    }
    return titles;
}

// Finds an entry by its exact title, including the ellipsis character where there is one, and
// returns null when it is missing.
QAction* menuAction(QMenu* menu, const QString& title)
{
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// Plays a drag the way Qt delivers it: the enter event first, and the drop only if that was
// accepted. Both are sent synchronously, so the mime data on the stack lives long enough, and the
// target highlight can be checked before and after the drop. Opening a dropped folder still
// happens later, so callers have to wait for it.
void drop(LauncherView& launcher, const QList<QUrl>& urls, bool* accepted = nullptr)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&launcher, &enter);
    // Reported before the early return, so that a refused drag reaches the caller too.
    if (accepted)
        *accepted = enter.isAccepted();
    if (!enter.isAccepted())
        return;
    EXPECT_TRUE(launcher.isDragTargeted());
    QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&launcher, &event);
    EXPECT_FALSE(launcher.isDragTargeted());
}

} // namespace

TEST(Launcher, EmptyStateUntilTheFirstProjectThenTheGrid)
{
    Harness h;
    LauncherView& launcher = h.make();
    EXPECT_TRUE(launcher.showsEmptyState());
    EXPECT_TRUE(launcher.part("emptyOpenFolder")->isVisible());
    EXPECT_TRUE(launcher.cards().isEmpty());
    EXPECT_FALSE(launcher.showsBackupBanner());

    // Open Folder asks with a panel and opens the chosen folder's project.
    ProjectStore::setNamePrompt([](const QString& name) { return name + " shoot"; });
    h.answers.push_back(h.folder("Wedding"));
    QTest::mouseClick(launcher.part("emptyOpenFolder"), Qt::LeftButton);
    ASSERT_EQ(h.panels.size(), 1);
    ASSERT_TRUE(h.store->activeProject());
    EXPECT_EQ(h.store->activeProject()->name, "Wedding shoot");

    // The same launcher follows the store: it switches to the grid and adds the card without being
    // made again.
    EXPECT_FALSE(launcher.showsEmptyState());
    ASSERT_EQ(launcher.cards().size(), 1);
    EXPECT_EQ(launcher.cards()[0]->project().name, "Wedding shoot");
}

TEST(Launcher, TellsOnceWhatBecameOfAListThatCouldNotBeRead)
{
    struct Case {
        const char* name;
        std::function<void(const QString& saveURL)> damage;
        QString title;
        QString named; // the file the alert names
        QString why = {}; // what the alert says of the file, when anything
    } cases[] = {
        { "damaged", [](const QString& url) { vtest::writeFileMakingFolder(url, "bplist00 damaged"); },
          "Project List Damaged", "projects.plist.damaged" },
        { "too large", [](const QString& url) { vtest::writeSparseFile(url, "bplist00", ProjectStore::kMaxListBytes + 1); },
          "Project List Damaged", "projects.plist.damaged", "could not be read: it is larger than 64 MiB." },
        { "unreadable", [](const QString& url) { QDir().mkpath(url); }, "Projects Not Loaded", "projects.plist" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.damage(h.saveURL());
        // The harness had already opened a store before the file was damaged, so a new one has to
        // read it.
        h.reopenStore();
        LauncherView& launcher = h.make();
        // The alert is not there yet when make() returns, so both its existence and its visibility
        // are waited for.
        ASSERT_TRUE(vtest::waitUntil([&] { return launcher.listNoticeAlert() && launcher.listNoticeAlert()->isVisible(); }));
        QMessageBox* alert = launcher.listNoticeAlert();
        EXPECT_EQ(alert->windowTitle(), c.title);
        const QString message = Alert::withoutWrapMarks(alert->informativeText());
        EXPECT_TRUE(message.contains(h.root + "/support/" + c.named)) << qPrintable(message);
        // Only the first paragraph is compared. Cases without a reason have an empty why, and
        // endsWith() is true for an empty string, so they pass this line.
        EXPECT_TRUE(message.section("\n\n", 0, 0).endsWith(c.why)) << qPrintable(message);
        alert->accept();

        // The launcher made again (a project closed) does not tell it a second time.
        LauncherView& again = h.make();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(); // its first turn, where a notice would be shown
        EXPECT_EQ(again.listNoticeAlert(), nullptr);
    }
}

TEST(Launcher, CardsAreMadeOnlyAsTheyScrollIntoView)
{
    Harness h;
    // At 1100 px the grid has three columns, so 30 projects need ten rows, more than fit into a
    // window 800 px high.
    for (int i = 0; i < 30; ++i)
        h.add(QString("Shoot %1").arg(i), h.folder(QString("s%1").arg(i), false), 10);
    LauncherView& launcher = h.make();
    const int shown = int(launcher.cards().size());
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 30);
    auto* grid = launcher.findChild<QAbstractScrollArea*>("projectGrid");
    // The scroll bar signals its change within setValue(), so the new cards can be counted on the
    // next line without waiting.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    EXPECT_GT(launcher.cards().size(), shown);
    EXPECT_TRUE(launcher.cardFor(h.store->projects().last().id));
}

TEST(Launcher, ClickSelectsAndDoubleClickOpens)
{
    Harness h;
    const Project a = h.add("A", h.folder("A"), 3);
    const Project b = h.add("B", h.folder("B"));
    LauncherView& launcher = h.make();
    ProjectCard* cardA = launcher.cardFor(a.id);
    ProjectCard* cardB = launcher.cardFor(b.id);
    ASSERT_TRUE(cardA && cardB);
    EXPECT_EQ(launcher.cards().first(), cardB); // newest first

    QTest::mouseClick(cardA, Qt::LeftButton);
    EXPECT_EQ(launcher.selectedProjectID(), a.id);
    EXPECT_TRUE(cardA->isSelected());
    EXPECT_FALSE(cardB->isSelected());
    // A single click only selects; nothing may be opened by it.
    EXPECT_FALSE(h.store->activeProject());

    QTest::mouseDClick(cardB, Qt::LeftButton);
    ASSERT_TRUE(vtest::waitUntil([&] { return h.store->activeProject().has_value(); })); // after its folder's check
    EXPECT_EQ(h.store->activeProject()->id, b.id);
    // The folder is there, so no panel for a new location was needed on the way.
    EXPECT_TRUE(h.panels.isEmpty());
}

TEST(Launcher, AMovedFolderIsRelinkedBeforeItOpens)
{
    Harness h;
    const QString other = h.folder("Other");
    h.add("Other", other);
    // Only Shoots exists, neither Gone nor Deeper below it, so the project's folder and its parent
    // are both missing.
    QDir().mkpath(h.root + "/Shoots");
    const Project moved = h.add("Moved", h.root + "/Shoots/Gone/Deeper");
    LauncherView& launcher = h.make();
    ProjectCard* card = launcher.cardFor(moved.id);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->showsMissingBadge());
    EXPECT_EQ(card->placeholderSymbol(), "questionmark.folder");

    // A folder another project uses: the alert names both, nothing opens.
    h.answers.push_back(other + "/");
    QTest::mouseDClick(card, Qt::LeftButton);
    ASSERT_EQ(h.panels.size(), 1);
    EXPECT_EQ(h.panels[0].message, "The folder for \"Moved\" could not be found. Choose its new location:");
    EXPECT_EQ(h.panels[0].prompt, "Relink");
    EXPECT_EQ(h.panels[0].startFolder, h.root + "/Shoots/Gone"); // the chooser walks up to the nearest one there
    ASSERT_TRUE(launcher.folderInUseAlert());
    EXPECT_EQ(launcher.folderInUseAlert()->text(), "Folder Already in Use");
    EXPECT_EQ(Alert::withoutWrapMarks(launcher.folderInUseAlert()->informativeText()),
              "\"Other\" is already the folder for the project \"Other\". Remove that project first if you want to "
              "relink this one to it.");
    EXPECT_FALSE(h.store->activeProject());
    // The refused relink must leave the old path in the store, or two projects would share one
    // folder.
    EXPECT_EQ(h.find(moved.id)->folderPath, moved.folderPath);
    launcher.folderInUseAlert()->close();

    // Cancel changes nothing.
    h.answers.push_back(std::nullopt);
    QTest::mouseDClick(card, Qt::LeftButton);
    EXPECT_FALSE(h.store->activeProject());

    // A free folder: relinked and opened.
    const QString found = h.folder("Found");
    h.answers.push_back(found);
    QTest::mouseDClick(card, Qt::LeftButton);
    // Relinking is followed by the same check and opening as for a folder that was there all
    // along, so the active project has to be waited for.
    ASSERT_TRUE(vtest::waitUntil([&] { return h.store->activeProject().has_value(); }));
    EXPECT_EQ(h.store->activeProject()->id, moved.id);
    EXPECT_EQ(h.store->activeProject()->folderPath, found);
    // The card pointer from before the relink is still used: the existing card is updated in
    // place.
    EXPECT_FALSE(card->showsMissingBadge());
}

TEST(Launcher, ContextMenuEntriesFollowTheFolderAndTheBackupSwitch)
{
    // A missing folder disables only the two entries that need its contents; Open stays enabled
    // since it leads to relinking. With backups switched off the entry is left out altogether, not
    // shown disabled.
    const struct {
        bool folderThere;
        bool backupOn;
        QStringList titles;
        QStringList disabled;
    } cases[] = {
        { true, true,
          { "Open", "-", "Rename\u2026", "Relink Source Folder\u2026", "Show in File Manager", "Back Up Project\u2026", "-",
            "Remove Project" },
          {} },
        { false, true,
          { "Open", "-", "Rename\u2026", "Relink Source Folder\u2026", "Show in File Manager", "Back Up Project\u2026", "-",
            "Remove Project" },
          { "Show in File Manager", "Back Up Project\u2026" } },
        { true, false,
          { "Open", "-", "Rename\u2026", "Relink Source Folder\u2026", "Show in File Manager", "-", "Remove Project" },
          {} },
    };
    for (const auto& c : cases) {
        Harness h;
        h.backup->setEnabled(c.backupOn);
        const Project p = h.add("P", c.folderThere ? h.folder("P") : h.root + "/gone");
        LauncherView& launcher = h.make();
        // The caller owns the menu. It is declared after the harness and so is deleted before the
        // launcher.
        std::unique_ptr<QMenu> menu(launcher.contextMenu(p));
        QStringList disabled;
        EXPECT_EQ(menuTitles(menu.get(), &disabled), c.titles);
        EXPECT_EQ(disabled, c.disabled);
    }

    // Without a backup screen there is no backup entry either.
    Harness h;
    const Project p = h.add("P", h.folder("P"));
    LauncherView& launcher = h.make(false);
    std::unique_ptr<QMenu> menu(launcher.contextMenu(p));
    EXPECT_FALSE(menuTitles(menu.get()).contains("Back Up Project\u2026"));

    menuAction(menu.get(), "Show in File Manager")->trigger();
    EXPECT_EQ(h.revealed, QStringList { p.folderPath });

    // Relinking a folder that is still there leaves the launcher showing.
    const QString elsewhere = h.folder("Elsewhere");
    h.answers.push_back(elsewhere);
    menuAction(menu.get(), "Relink Source Folder\u2026")->trigger();
    ASSERT_EQ(h.panels.size(), 1);
    EXPECT_EQ(h.panels[0].message, "Choose the new source folder for \"P\":");
    EXPECT_EQ(h.find(p.id)->folderPath, elsewhere);
    EXPECT_FALSE(h.store->activeProject());

    // A new menu is made from the store's current entry, because p and the menu made from it still
    // carry the old folder.
    std::unique_ptr<QMenu> again(launcher.contextMenu(*h.find(p.id)));
    menuAction(again.get(), "Open")->trigger();
    ASSERT_TRUE(vtest::waitUntil([&] { return h.store->activeProject().has_value(); }));
    EXPECT_EQ(h.store->activeProject()->folderPath, elsewhere);
}

TEST(Launcher, RenameTrimsTheNameAndIgnoresBlanks)
{
    Harness h;
    const Project p = h.add("Old", h.folder("Old"));
    LauncherView& launcher = h.make();
    // The cases run one after the other on the same project, so each starts from the result of the
    // one before. A blank answer changes neither the name nor nameIsUserSet: false stays false in
    // the first case and true stays true in the last.
    const struct {
        QString typed;
        QString name;
        bool userSet;
    } cases[] = {
        { "   \t ", "Old", false },
        { "  New name  ", "New name", true },
        { "", "New name", true },
    };
    for (const auto& c : cases) {
        std::unique_ptr<QMenu> menu(launcher.contextMenu(*h.find(p.id)));
        menuAction(menu.get(), "Rename\u2026")->trigger();
        QDialog* alert = launcher.renameAlert();
        ASSERT_TRUE(alert);
        auto* field = alert->findChild<QLineEdit*>("renameField");
        EXPECT_EQ(field->text(), h.find(p.id)->name); // filled with the current name
        EXPECT_EQ(field->placeholderText(), "Name");
        field->setText(c.typed);
        QTest::mouseClick(buttonNamed(alert, "Rename"), Qt::LeftButton);
        // The dialog is gone only after a later turn of the event loop. Without the wait the next
        // round could pick up the old one.
        EXPECT_TRUE(vtest::waitUntil([&] { return !launcher.renameAlert(); }));
        EXPECT_EQ(h.find(p.id)->name, c.name) << qPrintable(c.typed);
        EXPECT_EQ(h.find(p.id)->nameIsUserSet, c.userSet);
    }
    // The card holds its own copy of the project, which must follow the store.
    EXPECT_EQ(launcher.cardFor(p.id)->project().name, "New name");

    // Cancel keeps the name.
    launcher.showRename(*h.find(p.id));
    launcher.renameAlert()->findChild<QLineEdit*>("renameField")->setText("Other");
    QTest::mouseClick(buttonNamed(launcher.renameAlert(), "Cancel"), Qt::LeftButton);
    EXPECT_EQ(h.find(p.id)->name, "New name");
}

TEST(Launcher, RemoveAsksFirstAndLeavesTheFolderOnDisk)
{
    Harness h;
    const Project p = h.add("Wedding", h.folder("Wedding"));
    LauncherView& launcher = h.make();

    launcher.showRemove(p);
    ASSERT_TRUE(launcher.removeConfirmation());
    EXPECT_EQ(launcher.removeConfirmation()->text(), "Remove \"Wedding\"?");
    EXPECT_EQ(launcher.removeConfirmation()->informativeText(), "This does not delete files from disk.");
    EXPECT_EQ(launcher.removeConfirmation()->defaultButton()->text(), "Cancel"); // Return never removes
    QTest::mouseClick(buttonNamed(launcher.removeConfirmation(), "Cancel"), Qt::LeftButton);
    EXPECT_TRUE(h.find(p.id));

    std::unique_ptr<QMenu> menu(launcher.contextMenu(p));
    menuAction(menu.get(), "Remove Project")->trigger();
    QTest::mouseClick(buttonNamed(launcher.removeConfirmation(), "Remove Project"), Qt::LeftButton);
    EXPECT_FALSE(h.find(p.id));
    // Removing drops the list entry only; the image inside the folder is the proof that the files
    // were left alone.
    EXPECT_TRUE(QFileInfo::exists(p.folderPath + "/a.jpg"));
    EXPECT_TRUE(launcher.showsEmptyState());
}

TEST(Launcher, DropOpensTheFirstItemOnlyWhenItIsAFolder)
{
    Harness h;
    QStringList asked;
    ProjectStore::setNamePrompt([&](const QString& name) {
        asked << name;
        return name;
    });
    LauncherView& launcher = h.make();
    const QString a = h.folder("A");
    const QString b = h.folder("B");

    // Starts as true so that the false below can only come from the refused drag.
    bool accepted = true;
    drop(launcher, {}, &accepted);
    EXPECT_FALSE(accepted); // nothing to drop: refused

    drop(launcher, { QUrl::fromLocalFile(a + "/a.jpg"), QUrl::fromLocalFile(b) }, &accepted);
    EXPECT_TRUE(accepted); // taken, then ignored: the first item is a file
    // A path that does not exist and an address that is not a local file must both end without a
    // question or a project.
    drop(launcher, { QUrl::fromLocalFile(h.root + "/missing") });
    drop(launcher, { QUrl("https://example.org/folder") });
    // Nothing happening can be asserted only after the checks are done; asked earlier, the next
    // two lines would pass whatever the checks found.
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // the checks of the dropped items have answered
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(h.store->activeProject());

    // Two folders are dropped but only the first counts: one question with its folder name, and
    // one project in the list.
    drop(launcher, { QUrl::fromLocalFile(a), QUrl::fromLocalFile(b) });
    ASSERT_TRUE(vtest::waitUntil([&] { return h.store->activeProject().has_value(); }));
    EXPECT_EQ(asked, QStringList { "A" });
    EXPECT_EQ(h.store->activeProject()->folderPath, a);
    EXPECT_EQ(h.store->projects().size(), 1);
}

TEST(Launcher, BackupPillsButtonsAndBanner)
{
    Harness h;
    const QString drive = h.folder("Drive", false);
    const Project done = h.add("Done", h.folder("Done"), 1);
    // A folder an earlier backup made: it carries the project's id.
    ASSERT_EQ(BackupEngine::claim(drive + "/Done", done.id), std::nullopt);
    vtest::writeFileMakingFolder(drive + "/Done/a.jpg", "not really a jpeg");
    { // with the project file's modification time, as a backup copies it
        QFile copy(drive + "/Done/a.jpg");
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        // The copy has the same content, and so the same size, and now the same time as the
        // original. A copy written just now would otherwise carry a later time.
        ASSERT_TRUE(copy.setFileTime(QFileInfo(h.root + "/Done/a.jpg").lastModified(), QFileDevice::FileModificationTime));
    }
    const Project todo = h.add("Todo", h.folder("Todo"), 1);
    const Project gone = h.add("Gone", h.root + "/gone");
    // The harness does not connect the monitor to the store, so a test that needs checked projects
    // does it here, before the destination is set.
    h.backup->setProjectStore(h.store.get());
    h.backup->setDestination(drive);
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.backup->isChecking() && h.find(todo.id)->backup.has_value(); }));

    LauncherView& launcher = h.make();
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.backup->isChecking(); }));
    using S = BackupMonitor::PillState;
    const struct {
        Project project;
        S state;
        bool button;
    } cards[] = { { done, S::backedUp, false }, { todo, S::notBackedUp, true }, { gone, S::unknown, false } };
    for (const auto& c : cards) {
        ProjectCard* card = launcher.cardFor(c.project.id);
        ASSERT_TRUE(card);
        EXPECT_TRUE(card->showsPill());
        EXPECT_EQ(h.backup->pillState(card->project()), c.state) << qPrintable(c.project.name);
        EXPECT_EQ(launcher.backUpButtonFor(c.project.id)->isVisible(), c.button) << qPrintable(c.project.name);
        EXPECT_EQ(card->reservesBackUpRoom(), c.button);
        // The text has 8 px on each side and gives up 100 px more for the button: a card 340 px
        // wide leaves 324 px, or 224 px with the button.
        EXPECT_EQ(card->infoRect().width(), card->width() - 16 - (c.button ? 100 : 0));
    }
    const QString volume = h.backup->destination()->volumeName;

    // The pill's help text, shown over the pill only.
    ProjectCard* todoCard = launcher.cardFor(todo.id);
    const QPoint onPill = todoCard->pillRect().center().toPoint();
    // The help event is sent directly, with the position in the card's own coordinates and on the
    // screen, so no hover delay is involved.
    QHelpEvent help(QEvent::ToolTip, onPill, todoCard->mapToGlobal(onPill));
    QApplication::sendEvent(todoCard, &help);
    EXPECT_EQ(QToolTip::text(), BackupPill::tooltip(S::notBackedUp, h.backup->record(todoCard->project())));
    EXPECT_TRUE(QToolTip::text().startsWith("Last backed up ") || QToolTip::text() == "Never backed up to this drive.");
    // A point on the cover, well below the pill. The tooltip does not have to vanish at once,
    // hence the wait.
    QHelpEvent elsewhere(QEvent::ToolTip, QPoint(todoCard->width() / 2, 200), todoCard->mapToGlobal(QPoint(todoCard->width() / 2, 200)));
    QApplication::sendEvent(todoCard, &elsewhere);
    EXPECT_TRUE(vtest::waitUntil([] { return !QToolTip::isVisible(); }));
    EXPECT_EQ(launcher.backUpButtonFor(todo.id)->toolTip(), "Back up this project to " + volume);

    // One project needs a backup: the banner says so, singular.
    EXPECT_TRUE(launcher.showsBackupBanner());
    // Gone is not counted: a project whose state is unknown is not reported as lacking a backup.
    EXPECT_EQ(launcher.backupBannerText(), "1 project isn't backed up to " + volume + ".");
    EXPECT_EQ(launcher.part("backupBannerText")->property("text").toString(), launcher.backupBannerText());

    // The tile's button and the banner's start a backup of their projects.
    QTest::mouseClick(launcher.backUpButtonFor(todo.id), Qt::LeftButton);
    ASSERT_EQ(h.backupRuns.size(), 1);
    EXPECT_EQ(h.backupRuns[0].size(), 1);
    EXPECT_EQ(h.backupRuns[0][0].id, todo.id);
    ASSERT_TRUE(launcher.backupSheet());
    launcher.backupSheet()->close();
    // The closed sheet is let go on a later turn; waiting makes sure that the banner's click
    // starts with no sheet open.
    ASSERT_TRUE(vtest::waitUntil([&] { return !launcher.backupSheet(); }));
    QTest::mouseClick(launcher.part("Back Up Now"), Qt::LeftButton);
    ASSERT_EQ(h.backupRuns.size(), 2);
    launcher.backupSheet()->close();

    QTest::mouseClick(launcher.part("backupNotNow"), Qt::LeftButton);
    EXPECT_FALSE(launcher.showsBackupBanner());

    // Backups switched off: no pill, no button, no banner.
    h.backup->setBannerDismissed(false);
    EXPECT_TRUE(launcher.showsBackupBanner());
    h.backup->setEnabled(false);
    EXPECT_FALSE(launcher.showsBackupBanner());
    EXPECT_FALSE(launcher.cardFor(todo.id)->showsPill());
    EXPECT_FALSE(launcher.backUpButtonFor(todo.id)->isVisible());
}

TEST(Launcher, BackupWithoutADriveWaitsForTheSettings)
{
    Harness h;
    const Project a = h.add("A", h.folder("A"));
    const Project b = h.add("B", h.folder("B"));
    LauncherView& launcher = h.make();
    // The spy has to exist before startBackup(), which emits the signal during the call.
    QSignalSpy opened(&AppBus::shared(), &AppBus::openSettings);

    // Settings closed without a drive: the request is dropped.
    launcher.startBackup({ a });
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][0].toString(), "backup");
    // Only the ids are kept while the settings are open, so projects changed or removed meanwhile
    // are looked up afresh afterwards.
    EXPECT_EQ(launcher.pendingBackupIDs(), (QList<QUuid> { a.id }));
    AppBus::shared().postSettingsClosed();
    // The pending list is cleared as soon as the settings close, whether or not a drive was
    // chosen.
    EXPECT_FALSE(launcher.pendingBackupIDs());
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // the next turn has come
    EXPECT_TRUE(h.backupRuns.isEmpty());

    // A drive chosen meanwhile: the projects still listed are backed up, in order, on the next turn.
    launcher.startBackup({ b, a });
    // B is removed while the request is waiting, so of the two requested projects only A is left
    // to back up.
    h.store->remove(*h.find(b.id));
    h.backup->setDestination(h.folder("Drive", false));
    AppBus::shared().postSettingsClosed();
    // The run must not start inside the signal that reports the closed settings, so nothing is
    // recorded yet.
    EXPECT_TRUE(h.backupRuns.isEmpty());
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.backupRuns.isEmpty(); }));
    ASSERT_EQ(h.backupRuns[0].size(), 1);
    EXPECT_EQ(h.backupRuns[0][0].id, a.id);
}

TEST(Launcher, CardInsertBannerOffersTheImport)
{
    Harness h;
    CameraCard card;
    card.volumeURL = "/media/u/EOS_DIGITAL";
    card.volumeName = "EOS_DIGITAL";
    card.id = "1234-ABCD";
    // The monitor gets its cards from this function, which holds its own copy, so no real device
    // takes part. It is created before make() because the launcher's environment takes the pointer
    // there.
    h.cards = std::make_unique<CardInsertMonitor>(*h.defaults, nullptr, [card] { return QList<CameraCard> { card }; });
    LauncherView& launcher = h.make(true, true);
    EXPECT_TRUE(launcher.part("Import from Card"));
    // The scan is started by hand, and its result reaches the banner later.
    h.cards->rescan();
    ASSERT_TRUE(vtest::waitUntil([&] { return launcher.showsCardInsertBanner(); }));
    EXPECT_EQ(launcher.part("cardInsertTitle")->property("text").toString(),
              QString::fromUtf8("Camera card \u201CEOS_DIGITAL\u201D inserted"));
    EXPECT_EQ(launcher.part("cardInsertSummary")->property("text").toString(), card.summary());

    QTest::mouseClick(launcher.part("Import"), Qt::LeftButton);
    EXPECT_EQ(h.cardImports, 1);
    EXPECT_TRUE(launcher.cardImportSheet());
    // Starting the import also uses up the offer: the banner is hidden and the monitor no longer
    // has a card to offer.
    EXPECT_FALSE(launcher.showsCardInsertBanner());
    EXPECT_FALSE(h.cards->offeredCard());

    // Without a card-import screen neither the button nor the banner is offered.
    Harness plain;
    LauncherView& bare = plain.make();
    EXPECT_FALSE(bare.part("Import from Card"));
    EXPECT_FALSE(bare.showsCardInsertBanner());
}

TEST(Launcher, NotNowOffersTheNextCard)
{
    Harness h;
    QList<CameraCard> cards;
    // Each card needs its own id, so that dismissing the first does not cover the second. The
    // order of the list is the order in which they are offered.
    for (const char* name : { "EOS_DIGITAL", "NIKON_D850" }) {
        CameraCard card;
        card.volumeURL = QString("/media/u/") + name;
        card.volumeName = name;
        card.id = name;
        card.dcimURL = card.volumeURL + "/DCIM";
        cards << card;
    }
    h.cards = std::make_unique<CardInsertMonitor>(*h.defaults, nullptr, [cards] { return cards; });
    LauncherView& launcher = h.make(true, true);
    h.cards->rescan();
    // Looks the title up on each call, so it reads the text of the banner as it is at that moment.
    auto title = [&] { return launcher.part("cardInsertTitle")->property("text").toString(); };
    ASSERT_TRUE(vtest::waitUntil([&] { return launcher.showsCardInsertBanner(); }));
    EXPECT_EQ(title(), QString::fromUtf8("Camera card \u201CEOS_DIGITAL\u201D inserted"));

    QTest::mouseClick(launcher.part("Not Now"), Qt::LeftButton);
    // The banner may still be showing the first card, so its visibility alone is not enough and
    // the title is checked too.
    ASSERT_TRUE(vtest::waitUntil([&] { return launcher.showsCardInsertBanner() && title().contains("NIKON_D850"); }));
    EXPECT_EQ(h.cardImports, 0);
    QTest::mouseClick(launcher.part("Not Now"), Qt::LeftButton);
    ASSERT_TRUE(vtest::waitUntil([&] { return !launcher.showsCardInsertBanner(); }));
}

TEST(ProjectCard, ShowsCountsCoverAndPlaceholder)
{
    Harness h;
    Project counted = h.add("Counted", h.folder("Counted"), 5678);
    Project uncounted = h.add("Uncounted", h.folder("Uncounted"));
    uncounted.taggedCount = 3; // no total: no counts line whatever the tagged count
    // The same id is used again, so this replaces the entry that add() made.
    h.store->upsert(uncounted);
    LauncherView& launcher = h.make();
    ProjectCard* a = launcher.cardFor(counted.id);
    ProjectCard* b = launcher.cardFor(uncounted.id);
    ASSERT_TRUE(a && b);
    // No tagged count was set, so the line starts from 0 although only the total was given.
    EXPECT_EQ(a->countsText(), ProjectCounts::summary(0, 5678));
    EXPECT_FALSE(b->countsText());
    EXPECT_GT(ProjectCard::heightFor(counted), ProjectCard::heightFor(uncounted));
    EXPECT_FALSE(a->showsPill()); // no backup drive chosen
    EXPECT_EQ(a->placeholderSymbol(), "photo.stack");

    QImage cover(400, 300, QImage::Format_RGB32);
    cover.fill(Qt::darkGreen);
    // The cover reaches the card later; until then the card shows its placeholder symbol.
    h.store->saveThumbnail(cover, counted);
    ASSERT_TRUE(vtest::waitUntil([&] { return !a->thumbnail().isNull(); }));
    EXPECT_EQ(a->placeholderSymbol(), "");

    // The cover is drawn filling the cover area.
    const QImage shot = a->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // The point is half the card's width across and 117 px down, the middle of a 234 px cover and
    // away from the pill. Multiplying by the ratio turns widget coordinates into pixels of the
    // image.
    EXPECT_EQ(shot.pixelColor(QPoint(a->width() / 2, 117) * dpr), QColor(Qt::darkGreen));
}

TEST(NewProjectNamePrompt, AnswersTheTrimmedNameOrNothing)
{
    // Typed text is trimmed, a blank answer falls back to the suggested name, and Cancel gives
    // nullopt whatever was typed.
    const struct {
        QString typed;
        bool open;
        std::optional<QString> answer;
    } cases[] = {
        { "  Miller wedding \t", true, "Miller wedding" },
        { "   ", true, "Shoot" },
        { "Anything", false, std::nullopt },
    };
    for (const auto& c : cases) {
        QString shownDefault;
        // ask() blocks until its dialog is closed. The timer is set beforehand and fires in the
        // dialog's own event loop, where it fills in the field and clicks the button. The locals
        // captured by reference are still alive then.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->windowTitle(), "Name This Project");
            auto* field = dialog->findChild<QLineEdit*>("projectName");
            // Read before setText() replaces it, to check that the field starts with the suggested
            // name.
            shownDefault = field->text();
            EXPECT_EQ(field->placeholderText(), "Project name");
            field->setText(c.typed);
            QTest::mouseClick(buttonNamed(dialog, c.open ? "Open" : "Cancel"), Qt::LeftButton);
        });
        EXPECT_EQ(NewProjectNamePrompt::ask("Shoot"), c.answer);
        EXPECT_EQ(shownDefault, "Shoot");
    }
}
