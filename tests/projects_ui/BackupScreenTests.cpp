/*
 * Checks the backup screen's wording, panels, buttons, scrolling and keys by joining a session, a
 * drive monitor and the view over a test drive. A test either sets the session's phase and data
 * itself and reads what the view shows, or shows the view, which begins the session, and waits for
 * the run to get somewhere. Screen holds the shared state: its environments capture it by pointer,
 * so it has to outlive the sessions and views made from it. Tests that show the view and still set
 * phases by hand unmount the drive first, so that the session merely waits and doesn't change the
 * phase under them.
 */
#include "projects/BackupSession.h"
#include "projects/ui/BackupScreenView.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/SheetGeometry.h"
#include "ui/kit/TransferPanel.h"

#include "../projects/BackupTestSupport.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace backuptest;
using Phase = BackupSession::Phase;
using Panel = BackupScreenView::Panel;

namespace {

// Limit in milliseconds, one minute, for waits that depend on a session planning or copying files.
// Waits on the drive or on the layout keep the helper's own default.
constexpr int kWaitMs = 60000;

// A drive with "Backups" chosen, projects under photos/, logs and free space answered here.
struct Screen : Drive {
    QString destination;
    // 500 GB in decimal units; nullopt means the free space is unknown. The environments read it
    // when they are asked, so a test can change it after the view is made.
    std::optional<qint64> free = qint64(500) * 1000 * 1000 * 1000;
    // Also numbers the paths handed out: the first call gives Backup-1.txt. Tests read it to tell
    // how many runs got as far as a log.
    int logsWritten = 0;
    // Paths in the order they were asked for, recorded even when opens is false.
    QStringList opened;
    bool opens = true; // whether an application opens what is opened

    // Sets US English as the default locale so that sizes come out as fixed text such as "2.0 GB",
    // and chooses the destination that the sessions need.
    Screen()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        destination = mountPoint + "/Backups";
        // EXPECT and not ASSERT: a fatal gtest assertion returns from its function, which a
        // constructor can't compile. If the choice fails, the test is marked failed but goes on.
        EXPECT_TRUE(choose(destination));
    }
    // The default locale belongs to the whole process, so of two Screens alive together the first
    // to go would take the US formats from the other. Make them one after another.
    ~Screen() { QLocale::setDefault(QLocale::c()); }

    // Makes a folder under photos/, writes the files given as name to content, then opens it in
    // the store and returns its path. An empty map gives an empty folder that the test fills
    // itself. A name used twice on one Screen lands in the same folder.
    QString project(const QString& name, const QMap<QString, QByteArray>& files)
    {
        const QString folder = root + "/photos/" + name;
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(folder + "/" + it.key(), it.value());
        store->openFolder(folder);
        return folder;
    }
    // Adds "Shoot 1", "Shoot 2" and so on, each with one small file. The result is the store's
    // whole list, so on a Screen that already has projects it holds more than count.
    QList<Project> projects(int count)
    {
        for (int i = 0; i < count; ++i)
            project(QString("Shoot %1").arg(i + 1), { { "a.jpg", "a" } });
        return store->projects();
    }
    // Makes a session whose outside effects are answered by this Screen. Nothing runs yet: showing
    // a view on it is what begins it.
    std::shared_ptr<BackupSession> session(const QList<Project>& projects)
    {
        BackupSession::Environment env;
        env.availableBytes = [this](const QString&) { return free; };
        // Counts the call and returns a path, but puts no file there, so tests can compare the
        // path but not read the log.
        env.writeLog = [this](const QString&, const QStringList&) -> std::optional<QString> {
            ++logsWritten;
            return root + QString("/Backup-%1.txt").arg(logsWritten);
        };
        // An empty handle: the test holds nothing that would keep the machine awake.
        env.keepAwake = [](const QString&) { return std::shared_ptr<void>(); };
        return BackupSession::create(projects, *monitor, env);
    }
    // Makes a view without a parent window. The session is shared, so the test keeps its own
    // pointer to set phases on. The counter behind closes, when given, goes up by one per close
    // callback and has to outlive the view.
    std::unique_ptr<BackupScreenView> view(std::shared_ptr<BackupSession> s, int* closes = nullptr)
    {
        BackupScreenView::Environment env;
        env.availableBytes = [this](const QString&) { return free; };
        env.openFile = [this](const QString& path, QObject* context, std::function<void(bool)> done) {
            opened << path;
            // The answer is queued on the context, so it comes from the event loop after this call
            // has returned, and is dropped if the context is destroyed first. The value of opens
            // is copied at the request, so changing it later doesn't alter an answer still on its
            // way.
            QMetaObject::invokeMethod(context, [done, o = opens] { done(o); }, Qt::QueuedConnection);
        };
        return std::make_unique<BackupScreenView>(std::move(s), *monitor, [closes] { if (closes) ++*closes; }, false, env);
    }
    // Every visible file under a folder with its SHA-256, as sha256sum lists them, sorted.
    static QStringList sums(const QString& folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Relative paths make the lists of two folders comparable: a line holds the hash and
            // this path, so a project and its copy on the drive give equal lines.
            const QString relative = QDir(folder).relativeFilePath(it.next());
            // Looks at the last part of the path, the file's own name: "day2/DNG.xmp" stays and
            // "day2/.x" is left out.
            if (!relative.split('/').last().startsWith('.'))
                files << relative;
        }
        QProcess p;
        // The names passed are relative to the folder, so the tool has to run inside it to find
        // them.
        p.setWorkingDirectory(folder);
        p.start("sha256sum", files);
        p.waitForFinished(60000);
        QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Directory iteration has no fixed order, so two equal folders could list differently
        // without this.
        lines.sort();
        return lines;
    }
    // True where a session stops by itself, either at its end or to ask the user. Confirming is
    // included so that an unexpected notice ends the wait at once; callers then assert which of
    // the three phases it was.
    static bool ended(const BackupSession& s)
    {
        return s.phase() == Phase::succeeded || s.phase() == Phase::finished || s.phase() == Phase::confirming;
    }
};

// Gives "<missing>" for a file that can't be opened, which sets it apart from a file that is there
// but empty.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(BackupScreenText, CountsAndPluralsReadAsSentences)
{
    struct Case {
        int conflicts;
        int examples;
        const char* sentenceStart;
        QStringList tail; // the lines after the examples
    };
    // The tail counts the conflicts that have no example: 7 conflicts with 5 examples leave "…and
    // 2 more", while 5 with 5 leave no extra line. The row with 1 covers the singular "file
    // already exists".
    const Case cases[] = {
        { 1, 1, "1 file already exists on the backup with the same name but a different size.", {} },
        { 3, 3, "3 files already exist on the backup with the same name but a different size.", {} },
        { 7, 5, "7 files already exist on the backup", { QString::fromUtf8("…and 2 more") } },
        { 5, 5, "5 files already exist on the backup", {} },
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(BackupScreenText::conflictSentence(c.conflicts).startsWith(QString::fromUtf8(c.sentenceStart)))
            << c.conflicts;
        QStringList examples;
        for (int i = 0; i < c.examples; ++i)
            examples << QString("day/IMG_%1.CR3").arg(i);
        const QStringList lines = BackupScreenText::conflictLines(examples, c.conflicts);
        // Fatal, because first() below needs a list that isn't empty. For 7 conflicts the size is
        // 5 examples plus 1 tail line, so 6.
        ASSERT_EQ(lines.size(), c.examples + c.tail.size()) << c.conflicts;
        EXPECT_EQ(lines.first(), QString::fromUtf8("• day/IMG_0.CR3"));
        EXPECT_EQ(lines.mid(c.examples), c.tail);
    }

    EXPECT_EQ(BackupScreenText::projectsLabel(1), "Project");
    EXPECT_EQ(BackupScreenText::projectsLabel(2), "Projects");
    // Zero takes the plural, as in the success line for 0 projects below.
    EXPECT_EQ(BackupScreenText::projectsLabel(0), "Projects");
    // With the first argument true, the count picks the wording: 1 gives "this project", 0 and 2
    // give "these projects". With it false, the third argument decides whether the line may claim
    // "Every file".
    EXPECT_EQ(BackupScreenText::successLine(true, 1, false), "Everything in this project is already on the backup.");
    EXPECT_EQ(BackupScreenText::successLine(true, 2, false), "Everything in these projects is already on the backup.");
    EXPECT_EQ(BackupScreenText::successLine(true, 0, false), "Everything in these projects is already on the backup.");
    EXPECT_EQ(BackupScreenText::successLine(false, 2, false), "Every file was copied and verified on the backup drive.");
    EXPECT_FALSE(BackupScreenText::successLine(false, 2, true).contains("Every file"));
}

TEST(BackupScreenText, DriveDetailFollowsConnectionAndFreeSpace)
{
    // This test has no Screen to set the locale, so it sets US English here and puts the C locale
    // back at its end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    BackupDestination d;
    d.path = "/media/u/Photos SSD/Backups";
    d.volumeName = "Photos SSD";
    using C = BackupMonitor::Connection;
    struct Case {
        bool hasDestination;
        C connection;
        std::optional<qint64> free;
        std::optional<QString> detail;
    };
    // The figure for free space belongs to a connected drive alone: the other rows with a
    // destination pass 1000 bytes, which must not show up in the text. Connected with an unknown
    // figure gives no detail at all, unlike a known 0, which reads "0 bytes free". Without a
    // destination the name falls back to "Backup drive".
    const Case cases[] = {
        { true, C::notConnected, qint64(1000), QString::fromUtf8("Photos SSD · not connected") },
        { false, C::none, std::nullopt, QString::fromUtf8("Backup drive · not connected") },
        { true, C::connected, qint64(1'500'000'000), QString::fromUtf8("Photos SSD · 1.5 GB free") },
        { true, C::connected, std::nullopt, std::nullopt },
        { true, C::connected, qint64(0), QString::fromUtf8("Photos SSD · 0 bytes free") },
        { true, C::checking, qint64(1000), QString::fromUtf8("Photos SSD · checking…") },
        { true, C::notAnswering, qint64(1000), QString::fromUtf8("Photos SSD · not responding") },
        { true, C::unidentified, qint64(1000), QString::fromUtf8("Photos SSD · not recognised") },
    };
    for (const Case& c : cases) {
        const auto destination = c.hasDestination ? std::optional<BackupDestination>(d) : std::nullopt;
        EXPECT_EQ(BackupScreenText::driveDetail(destination, c.connection, c.free), c.detail);
    }
    EXPECT_EQ(BackupScreenText::waitingText(d, C::notAnswering),
              "Photos SSD is not responding. The backup will start as soon as it answers.");
    EXPECT_EQ(BackupScreenText::waitingText(d, C::unidentified),
              "Vantelle can't tell whether this folder is on the drive you chose. Choose Photos SSD again in "
              "Settings to back up.");
    // Leaving out the connection gives the wording for a drive that has to be plugged in; without
    // a destination it speaks of "your backup drive".
    EXPECT_EQ(BackupScreenText::waitingText(d),
              "Connect Photos SSD to back up. The backup will start as soon as it's connected.");
    EXPECT_EQ(BackupScreenText::waitingText(std::nullopt),
              "Connect your backup drive to back up. The backup will start as soon as it's connected.");
    QLocale::setDefault(QLocale::c());
}

TEST(BackupScreen, EachPhaseShowsItsPanelAndButtons)
{
    Screen s;
    const auto session = s.session(s.projects(2));
    // The view isn't shown in this test, so nothing begins the session and its phase changes only
    // through setPhase, even with the drive mounted.
    auto view = s.view(session);
    struct Case {
        Phase phase;
        Panel panel;
        QStringList buttons;
    };
    // Preparing, running and finished share the progress panel and differ in their footer.
    // Succeeded has to stay the last row, because the checks after the loop rely on the session
    // being left in that phase.
    const Case cases[] = {
        { Phase::waitingForDrive, Panel::waiting, { "Cancel" } },
        { Phase::preparing, Panel::progress, { "Cancel" } },
        { Phase::confirming, Panel::notice, { "Cancel", "Continue" } },
        { Phase::running, Panel::progress, { "Stop Backup" } },
        { Phase::finished, Panel::progress, { "Done" } },
        { Phase::succeeded, Panel::success, {} },
    };
    for (const Case& c : cases) {
        session->setPhase(c.phase);
        EXPECT_EQ(view->panel(), c.panel) << int(c.phase);
        EXPECT_EQ(view->footerButtonTexts(), c.buttons) << int(c.phase);
        // The static text function and the live footer are held to the same table, so neither can
        // change without the other.
        EXPECT_EQ(BackupScreenText::footerButtons(c.phase), c.buttons);
    }
    // The success screen has its own buttons: the log's when there is one, then OK.
    EXPECT_TRUE(view->button("OK"));
    EXPECT_FALSE(view->button("Open Log File"));
    // Set while the success panel is already up, so the view has to add the button in answer to
    // this change alone.
    session->setLogFileURL(s.root + "/log.txt");
    ASSERT_TRUE(view->button("Open Log File"));
    view->button("Open Log File")->click();
    EXPECT_EQ(s.opened, QStringList { s.root + "/log.txt" });
    // Where no application opens it, an alert gives its whole path, to be copied.
    s.opens = false;
    // The first click's answer may still be queued, but it carries the true it was asked with.
    // This second request is the one answered with false, which raises the alert.
    view->button("Open Log File")->click();
    QMessageBox* told = nullptr;
    // The alert comes after the queued answer, so it can't be looked up right after the click.
    ASSERT_TRUE(vtest::waitUntil([&] {
        told = view->findChild<QMessageBox*>(QStringLiteral("logNotOpened"));
        return told != nullptr;
    }));
    auto* logPath = told->findChild<QLineEdit*>(QStringLiteral("logPath"));
    ASSERT_NE(logPath, nullptr);
    EXPECT_EQ(logPath->text(), s.root + "/log.txt");
    told->reject();
}

// Over a low window, with six projects, the sheet opens at its top and the buttons of each
// phase stay in view below what scrolls.
TEST(BackupScreen, TheButtonsStayInViewOverALowWindowAndTheSheetOpensAtItsTop)
{
    Screen s;
    const QList<Project> projects = s.projects(6);
    s.unmount(); // the run waits for its drive: the phases below are set here
    ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the drive to be gone"), [&] { return !s.monitor->isConnected(); }));
    QWidget window;
    window.resize(1100, 480);
    window.show();
    const auto session = s.session(projects);
    BackupScreenView::Environment env;
    env.availableBytes = [&s](const QString&) { return s.free; };
    // Built by hand because Screen::view() passes no parent, and the sheet's height is measured
    // against this window. It is declared after the window so that it is destroyed first; the
    // other way round, the window would delete a child that lives on the stack.
    BackupScreenView view(session, *s.monitor, {}, false, env, &window);
    view.show();
    ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the sheet waiting for its drive"), [&] {
        return view.isVisible() && view.panel() == Panel::waiting;
    }));
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("backupScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the content fits: the case shows nothing";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "opened scrolled down";
    EXPECT_LE(view.height(), window.height());

    QList<CardImportPairResult> results;
    // One good result per project, so that the later phases have six outcomes and a log to show.
    for (const Project& p : projects)
        results.append({ QUuid::createUuid(), p.name, true, "1 copied", { p.name + ": a.jpg", "  VERIFIED" } });
    struct Case {
        Phase phase;
        QStringList buttons;
    };
    const Case cases[] = {
        { Phase::waitingForDrive, { "Cancel" } },
        { Phase::finished, { "Done" } },
        { Phase::succeeded, { "Open Log File", "OK" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.phase));
        // The session reached the waiting phase by itself, so that row checks it as it stands. The
        // later rows reuse the same session and view.
        if (c.phase != Phase::waitingForDrive) {
            session->setResults(results);
            session->setLogFileURL(s.root + "/log.txt");
            session->setPhase(c.phase);
        }
        for (const QString& title : c.buttons) {
            FilterToggleButton* button = view.button(title);
            ASSERT_NE(button, nullptr) << title.toStdString();
            EXPECT_TRUE(vtest::waitUntil(QStringLiteral("the button ") + title + QStringLiteral(" in view"), [&] {
                // Maps the button's corner into the view's coordinates and asks for its whole
                // rectangle to be inside, so a button cut off at the edge doesn't pass.
                return button->isVisible() && view.rect().contains(QRect(button->mapTo(&view, QPoint(0, 0)), button->size()));
            }));
            // With the sheet at its top, a button inside the scrolled content could still happen
            // to be in view, so its place outside that content is checked separately.
            EXPECT_FALSE(scroll->widget()->isAncestorOf(button)) << title.toStdString() << " scrolls with the content";
        }
    }
}

// Over a window with a menu bar, at the sizes photographers use and a small one, the sheet
// stays inside the window's content, below the menu bar; after the notice was scrolled, the
// success screen opens at its top.
TEST(BackupScreen, TheSheetSitsBelowTheMenuBarAndTheResultOpensAtItsTop)
{
    Screen s;
    const QList<Project> projects = s.projects(6);
    s.unmount(); // the run waits for its drive: the phases below are set here
    ASSERT_TRUE(vtest::waitUntil(QStringLiteral("the drive to be gone"), [&] { return !s.monitor->isConnected(); }));
    const QSize sizes[] = { { 1280, 820 }, { 1000, 600 }, { 700, 420 } };
    for (const QSize size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        QMainWindow window;
        window.menuBar()->addMenu("File");
        window.setCentralWidget(new QWidget);
        window.setGeometry(QRect(QPoint(0, 0), size));
        window.show();
        // Positions on the screen are compared below, so the window has to be up before they are
        // read.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const auto session = s.session(projects);
        BackupScreenView::Environment env;
        env.availableBytes = [&s](const QString&) { return s.free; };
        BackupScreenView view(session, *s.monitor, {}, false, env, &window);
        view.show();
        ASSERT_TRUE(vtest::waitUntil([&] { return view.isVisible() && view.panel() == Panel::waiting; }));
        const QRect content = SheetGeometry::contentArea(&window);
        // The lower edge of the menu bar in screen coordinates, the same system as the content
        // area and the sheet's frame.
        const int menuBottom = window.menuBar()->mapToGlobal(QPoint(0, window.menuBar()->height())).y();
        EXPECT_GE(content.top(), menuBottom);
        // Reads the sheet's frame anew on each call, so it can be polled and asked again after the
        // panel changes. The content area is taken once, since the window isn't moved or resized
        // afterwards.
        const auto inside = [&] { return content.contains(view.frameGeometry()); };
        EXPECT_TRUE(vtest::waitUntil(inside)) << "sheet " << view.frameGeometry().y() << "+" << view.frameGeometry().height()
                                              << " over content " << content.y() << "+" << content.height();

        // The notice, scrolled to its end; then the success screen opens at its top.
        BackupSession::Counts counts;
        for (const BackupSession::Item& item : session->items())
            counts.insert(item.id, "3 to copy, 9 already present (same name and size)");
        session->setCounts(counts);
        session->setConflictExamples({ "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg" });
        // Seven conflicts with five examples, and a count for each project above, make the notice
        // tall enough to scroll even at 1280x820.
        session->setConflictCount(7);
        session->setPhase(Phase::confirming);
        auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("backupScroll"));
        ASSERT_NE(scroll, nullptr);
        QScrollBar* bar = scroll->verticalScrollBar();
        // The range appears once the layout has settled. Without a range the bar would stay at 0
        // and the check for opening at the top would prove nothing.
        ASSERT_TRUE(vtest::waitUntil([&] { return bar->maximum() > 0; })) << "the notice fits: the case shows nothing";
        // Leaves the bar at its end, so that a position carried over to the success screen would
        // show as a value above 0.
        bar->setValue(bar->maximum());
        EXPECT_TRUE(inside());
        QList<CardImportPairResult> results;
        for (const Project& p : projects)
            results.append({ QUuid::createUuid(), p.name, true, "12 copied", { p.name + ": a.jpg", "  VERIFIED" } });
        session->setResults(results);
        session->setPhase(Phase::succeeded);
        // The same bar serves both panels, so the new panel and its range are awaited together.
        ASSERT_TRUE(vtest::waitUntil([&] { return view.panel() == Panel::success && bar->maximum() > 0; }))
            << "the success screen fits: the case shows nothing";
        // Lets pending events run first, so that a scroll made just after the panel change is seen
        // by the check below.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), 0) << "opened scrolled down";
        EXPECT_TRUE(inside());
        view.hide();
    }
}

TEST(BackupScreen, FinishedShowsTheErrorAndOutcomesWithTheLog)
{
    Screen s;
    const auto session = s.session(s.projects(2));
    auto view = s.view(session);
    // The message is set before the phase, so it has to be there when the finished panel first
    // shows.
    session->setErrorMessage(QString("Not enough space on the backup drive."));
    session->setPhase(Phase::finished);
    EXPECT_EQ(view->errorText(), "Not enough space on the backup drive.");
    // An error without results brings up no result panel; that waits for setResults below.
    EXPECT_FALSE(view->showsResultPanel());
    EXPECT_EQ(view->footerButtonTexts(), QStringList { "Done" });

    CardImportPairResult good { QUuid::createUuid(), "Shoot 1", true, "12 copied", { "Shoot 1: a", "  VERIFIED" } };
    CardImportPairResult bad { QUuid::createUuid(), "Shoot 2", false, "Stopped before finishing.", { "Shoot 2: b", "  FAILED" } };
    // Comes after the phase change, so the view has to follow new results while it is already
    // showing finished.
    session->setResults({ good, bad });
    ASSERT_TRUE(view->showsResultPanel());
    const QStringList shown = view->texts();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Shoot 1 — Backed up")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Shoot 2 — Not backed up")));
    // The log joins the lines of all results in their order, one per line, failed projects
    // included.
    EXPECT_EQ(view->logText(), "Shoot 1: a\n  VERIFIED\nShoot 2: b\n  FAILED");
    // No log file: the log expands without its button; collapsing keeps the text.
    EXPECT_FALSE(view->showLog());
    view->setShowLog(true);
    // The suffix "(log)" asks for the button inside the expanded log, as distinct from the success
    // screen's "Open Log File".
    EXPECT_FALSE(view->button("Open Log File (log)"));
    view->setShowLog(false);
    view->setShowLog(true);
    EXPECT_EQ(view->logText(), "Shoot 1: a\n  VERIFIED\nShoot 2: b\n  FAILED");
    // A log path arriving late adds the button and must not fold the log up again.
    session->setLogFileURL(s.root + "/log.txt");
    EXPECT_TRUE(view->showLog());
    EXPECT_TRUE(view->button("Open Log File (log)"));
}

TEST(BackupScreen, TheNoticeListsCountsAndConflicts)
{
    Screen s;
    const auto session = s.session(s.projects(2));
    auto view = s.view(session);
    const BackupSession::Item counted = session->items()[1];
    const BackupSession::Item uncounted = session->items()[0];
    BackupSession::Counts counts;
    counts.insert(counted.id, "3 to copy, 9 already present (same name and size)");
    // Holds a count for the second project alone, so the notice can be checked both for a project
    // with a line and for one without.
    session->setCounts(counts);
    session->setConflictCount(0);
    session->setPhase(Phase::confirming);
    QStringList shown = view->texts();
    EXPECT_TRUE(shown.contains("3 to copy, 9 already present (same name and size)"));
    EXPECT_TRUE(shown.contains(counted.name));
    EXPECT_FALSE(shown.contains(uncounted.name)); // no count, no line
    EXPECT_FALSE(shown.contains("Some files may not match"));

    session->setConflictExamples({ "a/1.CR3", "a/2.CR3", "a/3.CR3", "a/4.CR3", "a/5.CR3" });
    session->setConflictCount(7);
    // The earlier list was a copy of the texts, so it is read again after the conflicts arrive
    // during the confirming phase.
    shown = view->texts();
    EXPECT_TRUE(shown.contains("Some files may not match"));
    EXPECT_TRUE(shown.contains(BackupScreenText::conflictSentence(7)));
    // Keeps the bulleted examples and the closing "…and" line: 5 of the 7 conflicts are named,
    // which leaves 2.
    const QStringList lines = shown.filter(QRegularExpression(QString::fromUtf8("^(• |…and )")));
    EXPECT_EQ(lines, (QStringList { QString::fromUtf8("• a/1.CR3"), QString::fromUtf8("• a/2.CR3"),
                                    QString::fromUtf8("• a/3.CR3"), QString::fromUtf8("• a/4.CR3"),
                                    QString::fromUtf8("• a/5.CR3"), QString::fromUtf8("…and 2 more") }));
}

TEST(BackupScreen, FiveProjectsArePlainAndSixScroll)
{
    // The two sides of the limit: five projects are laid out in full, six get scrolling lists.
    for (const int count : { 5, 6 }) {
        Screen s;
        const auto session = s.session(s.projects(count));
        ASSERT_EQ(session->items().size(), count);
        auto view = s.view(session);
        session->setPhase(Phase::running);
        EXPECT_EQ(view->projectsScroll(), count >= 6) << count;
        EXPECT_EQ(view->progressScrolls(), count >= 6) << count;
        int lists = 0;
        // With six projects two lists count, the projects and the progress, both 260 high. The
        // view itself isn't shown, so isVisibleTo() is used: it tells whether an area would be
        // visible if the view were.
        for (auto* area : view->findChildren<QScrollArea*>()) {
            if (area->objectName() == "backupScroll" || !area->isVisibleTo(view.get()))
                continue; // the sheet's own, and a panel on its way out
            ++lists;
            EXPECT_EQ(area->height(), 260);
        }
        EXPECT_EQ(lists, count >= 6 ? 2 : 0) << count;
    }
    Screen one;
    const auto session = one.session(one.projects(1));
    auto view = one.view(session);
    EXPECT_TRUE(view->findChildren<QLabel*>().size() > 0);
    bool singular = false;
    for (auto* label : view->findChildren<TransferSectionLabel*>())
        singular = singular || label->title() == "Project";
    EXPECT_TRUE(singular);
}

TEST(BackupScreen, DriveColumnFollowsTheMonitor)
{
    Screen s;
    // Set before the view exists, because the view looks up the free space in the background and
    // may ask at any time after that.
    s.free = qint64(2'000'000'000);
    const auto session = s.session(s.projects(1));
    auto view = s.view(session);
    // Copied now, since the name is needed while the drive is away.
    const QString name = s.monitor->destination()->volumeName;
    ASSERT_TRUE(vtest::waitUntil([&] { return view->freeBytes().has_value(); }));
    EXPECT_EQ(view->driveBox()->lines().last(), name + QString::fromUtf8(" · 2.0 GB free"));

    s.unmount();
    ASSERT_TRUE(vtest::waitUntil([&] { return !s.monitor->isConnected(); }));
    EXPECT_EQ(view->driveBox()->lines().last(), name + QString::fromUtf8(" · not connected"));

    // Back, with the free space unknown: no detail line, never "0 bytes".
    s.free = std::nullopt;
    // The free space was made unknown before this, so that the lookup following the drive's return
    // gets that answer.
    s.mount();
    ASSERT_TRUE(vtest::waitUntil([&] { return s.monitor->isConnected(); }));
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // the lookup of the free space has answered
    // The 2.0 GB found earlier must not linger once the lookup has come back empty.
    EXPECT_FALSE(view->freeBytes());
    EXPECT_EQ(view->driveBox()->lines(), QStringList({ "Backups", s.destination }));

    // No destination: the placeholder alone.
    s.monitor->clearDestination();
    EXPECT_TRUE(view->driveBox()->isDashed());
    EXPECT_EQ(view->driveBox()->lines(), QStringList { "No backup folder chosen" });
}

TEST(BackupScreen, KeysAndButtonsOnlyDoWhatThePhaseAllows)
{
    Screen s;
    s.project("Shoot", { { "a.jpg", "a" } });
    const auto session = s.session(s.store->projects());
    int closes = 0;
    auto view = s.view(session, &closes);
    // The drive is away, so the session only waits when the screen begins it; the phases are set here.
    s.unmount();
    ASSERT_TRUE(vtest::waitUntil([&] { return !s.monitor->isConnected(); }));

    // While the copy runs nothing closes the screen; Stop raises the flag and the screen stays.
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Showing the screen begins the session. If this wait were left out, its move to waiting could
    // come after the setPhase below and overwrite running.
    ASSERT_TRUE(vtest::waitUntil([&] { return session->phase() == Phase::waitingForDrive; }));
    session->setPhase(Phase::running);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::keyClick(view.get(), Qt::Key_Return);
    // close() returns false when the widget turns the close event down.
    EXPECT_FALSE(view->close());
    EXPECT_TRUE(view->isVisible());
    ASSERT_TRUE(view->button("Stop Backup"));
    view->button("Stop Backup")->click();
    // Stop just raises the flag. No copy is really running here to notice it, so the phase stays
    // where the test put it.
    EXPECT_TRUE(session->cancelFlag()->isCancelled());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(closes, 0);

    // Finished: Escape does nothing, Return presses Done.
    session->setPhase(Phase::finished);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(vtest::waitUntil([&] { return !view->isVisible(); })); // the button shows its press first
    EXPECT_EQ(closes, 1);
}

TEST(BackupScreen, ContinuePressedTwiceRunsOnceAndTheSuccessLineTellsMatchedFromCopied)
{
    Screen s;
    const QString shoot = s.project("Shoot", { { "a.jpg", "a" }, { "b.jpg", "b" } });
    // A first backup copies and verifies every file.
    const auto first = s.session(s.store->projects());
    auto firstView = s.view(first);
    firstView->show();
    // Ends on a notice as well, so the assertion below fails quickly if the first backup stops to
    // ask.
    ASSERT_TRUE(vtest::waitUntil([&] { return Screen::ended(*first); }, kWaitMs));
    ASSERT_EQ(first->phase(), Phase::succeeded);
    EXPECT_TRUE(firstView->texts().contains("Every file was copied and verified on the backup drive."));
    firstView->button("OK")->click();

    // A new file since: the drive holds the others, so the notice asks first.
    writeFile(shoot + "/c.jpg", "c");
    const auto session = s.session(s.store->projects());
    auto view = s.view(session);
    view->show();
    ASSERT_TRUE(vtest::waitUntil([&] { return Screen::ended(*session); }, kWaitMs));
    ASSERT_EQ(session->phase(), Phase::confirming);
    EXPECT_EQ(view->panel(), Panel::notice);
    // The first click may replace the footer and delete this button. A QPointer turns null then,
    // so the second click is made only on a button that still exists.
    QPointer<FilterToggleButton> go = view->button("Continue");
    ASSERT_TRUE(go);
    go->click();
    if (go)
        go->click();
    ASSERT_TRUE(vtest::waitUntil([&] { return session->phase() == Phase::succeeded; }, kWaitMs));
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // a second run, were one started, has ended too
    // One log from the first backup and one from this session; a second run started by the double
    // click would have made it 3.
    EXPECT_EQ(s.logsWritten, 2);
    // Two files were only matched by name, size and date in this run: not "every file … verified".
    EXPECT_FALSE(view->texts().contains("Every file was copied and verified on the backup drive."));
    EXPECT_TRUE(view->texts().contains(BackupScreenText::successLine(false, 1, true)));
    // Reads the new file back from the project's own folder on the drive, so the check doesn't
    // rest on what the screen says.
    EXPECT_EQ(read(session->items()[0].target + "/c.jpg"), "c");
}

TEST(BackupScreen, CancelBeforeTheCopyAbandonsAFirstBackup)
{
    Screen s;
    s.project("Shoot", { { "a.jpg", "a" }, { "b.jpg", "b" } });
    const auto session = s.session(s.store->projects());
    int closes = 0;
    auto view = s.view(session, &closes);
    view->show(); // begins: planning is under way on a worker
    // Checked straight after show(), before the event loop runs again, so the planning can't have
    // moved the session on yet.
    ASSERT_EQ(session->phase(), Phase::preparing);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // The screen goes at once; the session reaches finished a little later, hence the wait below.
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(vtest::waitUntil([&] { return session->phase() == Phase::finished; }, kWaitMs));
    // A late answer from the planning has had its chance by now, so the checks below would see a
    // changed phase, a folder on the drive or a log.
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // the planning it ended has stopped
    EXPECT_EQ(session->phase(), Phase::finished);
    EXPECT_FALSE(QDir(s.destination + "/Shoot").exists());
    EXPECT_EQ(s.logsWritten, 0);

    // The title bar's close while waiting for the drive does the same.
    s.unmount();
    ASSERT_TRUE(vtest::waitUntil([&] { return !s.monitor->isConnected(); }));
    const auto waiting = s.session(s.store->projects());
    auto second = s.view(waiting, &closes);
    second->show();
    ASSERT_TRUE(vtest::waitUntil([&] { return waiting->phase() == Phase::waitingForDrive; }));
    // The close is accepted here, unlike during running. Both views share the counter, so it goes
    // from 1 to 2.
    EXPECT_TRUE(second->close());
    EXPECT_EQ(closes, 2);
    s.mount();
    ASSERT_TRUE(vtest::waitUntil([&] { return s.monitor->isConnected(); }));
    ASSERT_TRUE(vtest::waitForBackgroundWork()); // what the drive's return would start has run
    // The session was given up while waiting, so the drive's return must not start it, although
    // mounting is what starts a session whose screen is open.
    EXPECT_EQ(waiting->phase(), Phase::waitingForDrive);
    EXPECT_FALSE(QDir(s.destination + "/Shoot").exists());
}

TEST(BackupScreen, WaitsForTheDriveThenBacksUpRealFilesEndToEnd)
{
    VT_REQUIRE_FIXTURES();
    // Screen::sums() runs this tool to compare the project with its copy.
    VT_REQUIRE_TOOL("sha256sum");
    Screen s;
    // Both projects are opened empty, and the fixtures are copied in afterwards.
    const QString one = s.project("Wedding", {});
    const QString two = s.project("Studio", {});
    for (const char* f : { "raw/Canon-R6-pruned.CR3", "raw/Nikon.nef", "jpeg/Pentax.jpg" })
        QFile::copy(vtest::fixture(f), one + "/" + QFileInfo(f).fileName());
    // QFile::copy() doesn't create folders, so the subfolder has to be there first.
    QDir().mkpath(two + "/day2");
    for (const char* f : { "raw/DNG.dng", "jpeg/Reagan.jpg" })
        QFile::copy(vtest::fixture(f), two + "/day2/" + QFileInfo(f).fileName());
    writeFile(two + "/day2/DNG.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    // Screen::sums() leaves out names that start with a dot, so this file isn't expected in the
    // copy.
    writeFile(two + "/.hidden", "not backed up");

    s.unmount();
    ASSERT_TRUE(vtest::waitUntil([&] { return !s.monitor->isConnected(); }));
    const auto session = s.session(s.store->projects());
    auto view = s.view(session);
    view->show();
    ASSERT_TRUE(vtest::waitUntil([&] { return view->panel() == Panel::waiting; }));
    EXPECT_TRUE(view->texts().contains(BackupScreenText::waitingText(s.monitor->destination())));
    // Fires from the event loop while the next line waits, so the drive comes back to a screen
    // that is already waiting and the backup starts without a click.
    QTimer::singleShot(300, [&] { s.mount(); });
    ASSERT_TRUE(vtest::waitUntil([&] { return session->phase() == Phase::succeeded; }, kWaitMs));
    EXPECT_EQ(view->panel(), Panel::success);
    EXPECT_TRUE(view->texts().contains("Backup complete"));
    EXPECT_TRUE(view->texts().contains("Every file was copied and verified on the backup drive."));

    for (const Project& p : s.store->projects()) {
        const QString target = *s.monitor->backupPath(p);
        const QStringList source = Screen::sums(p.folderPath);
        // Two empty lists would compare equal, so this makes sure there were files and that the
        // tool gave its hashes.
        EXPECT_FALSE(source.isEmpty());
        // Equal lists mean the same relative paths with the same SHA-256, subfolders included.
        EXPECT_EQ(Screen::sums(target), source) << p.name.toStdString();
    }
    view->button("OK")->click();
    EXPECT_FALSE(view->isVisible());
}

// "Backup complete" and "Already backed up" name the folders the files were read back from:
// each project's own folder on the drive, not the drive's folder.
TEST(BackupScreen, TheSuccessScreenNamesTheFoldersReadBack)
{
    Screen s;
    // Two projects both named "Shoot" in different parents. Screen::project() puts its folders
    // straight under photos/, where one name can't exist twice, so the folders are made here.
    for (const char* parent : { "a", "b" }) {
        const QString folder = s.root + "/photos/" + parent + "/Shoot";
        writeFile(folder + "/a.jpg", "a");
        s.store->openFolder(folder);
    }
    // Collects the full paths, which the "verifiedFolder" widgets carry as their tooltips.
    auto folders = [](const BackupScreenView& view) {
        QStringList out;
        for (const QWidget* w : view.findChildren<QWidget*>("verifiedFolder"))
            out << w->toolTip();
        return out;
    };
    // The order matters: the first pass copies the files, the second finds them all in place on
    // the same drive and has to succeed without asking.
    for (const char* title : { "Backup complete", "Already backed up" }) {
        SCOPED_TRACE(title);
        const auto session = s.session(s.store->projects());
        auto view = s.view(session);
        view->show();
        ASSERT_TRUE(vtest::waitUntil([&] { return Screen::ended(*session); }, kWaitMs));
        ASSERT_EQ(session->phase(), Phase::succeeded);
        EXPECT_TRUE(view->texts().contains(title));
        // The name clash gives the second project "Shoot (2)". The second pass must find the same
        // two folders again and not move on to a further number.
        EXPECT_EQ(folders(*view), QStringList({ s.destination + "/Shoot", s.destination + "/Shoot (2)" }));
        for (const BackupSession::Item& item : session->items())
            EXPECT_EQ(read(item.target + "/a.jpg"), "a");
        view->button("OK")->click();
    }
}
