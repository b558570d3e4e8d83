// A drive that stops answering never holds the window when the photographer points at it: the
// folder choosers, the launcher and the backup tab. Two kinds of stalled drive: the folder
// checks' reads held for a folder of our own (every machine), and a real FUSE drive whose daemon
// is stopped (where the machine allows mounting one).
#include "FolderChooserDriver.h"
#include "SceneHarness.h"

#include "app/MenuCommands.h"
#include "app/MenuRules.h"
#include "app/QuitController.h"
#include "files/PersistenceGate.h"
#include "cardimport/ui/FolderPicker.h"
#include "library/ImageStore.h"
#include "platform/FileOps.h"
#include "platform/FolderCheck.h"
#include "platform/ProcessEnd.h"
#include "platform/UserDefaults.h"
#include "projects/BackupMonitor.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "projects/ui/ProjectCard.h"
#include "ui/kit/Alert.h"
#include "ui/kit/DriveWaitLine.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/FolderChooserPlaces.h"
#include "ui/grid/QuickPreviewOverlay.h"
#include "ui/image/MainImageView.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindowState.h"
#include "ui/settings/BackupTab.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using scene::SceneHarness;
using scene::clickPart;

namespace {

// The folder checks' reads of every path under `root` wait while the drive is held; its paths
// count as one drive of their own.
class HeldDrive {
public:
    explicit HeldDrive(const QString& root, const QString& label = QString())
        : m_state(std::make_shared<State>())
    {
        m_state->root = root;
        m_state->label = label;
        FolderCheck::setForTesting({ [state = m_state](const QString& path) {
                                        if (state->covers(path)) {
                                            std::unique_lock lock(state->mutex);
                                            ++state->held;
                                            state->released.wait(lock, [&] { return !state->closed; });
                                        }
                                        return FileOps::openableFolder(path).error;
                                    },
                                     [state = m_state](const QString& path) {
                                         return state->covers(path) ? state->root : QStringLiteral("/");
                                     },
                                     [state = m_state](const QString& drive) -> std::optional<QString> {
                                         if (drive == state->root && !state->label.isEmpty())
                                             return state->label;
                                         return std::nullopt;
                                     } });
    }
    ~HeldDrive()
    {
        release();
        FolderCheck::setForTesting({});
    }
    void release()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closed = false;
        }
        m_state->released.notify_all();
    }
    int held() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->held;
    }

private:
    struct State {
        QString root;
        QString label;
        std::mutex mutex;
        std::condition_variable released;
        bool closed = true;
        int held = 0;
        bool covers(const QString& path) const { return path == root || path.startsWith(root + '/'); }
    };
    std::shared_ptr<State> m_state;
};

QString shownFolder(FolderChooser* dialog) { return dialog->shownFolder(); }

// What the chooser's waiting lines say (the confirmation's first); empty while they are hidden.
QString waitingOf(FolderChooser* dialog) { return dialog ? dialog->waitingShown() : QString(); }

// The chooser's waits, short for the test.
class ShortWaits {
public:
    explicit ShortWaits(int notRespondingMs) { FolderChooser::setWaitsForTesting(FolderChooser::Waits { 20, notRespondingMs }); }
    ~ShortWaits() { FolderChooser::setWaitsForTesting(std::nullopt); }
};

void closeAllDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    QApplication::processEvents();
}

// A project opened at `folder` and closed again: the launcher shows, the folder was the last opened.
bool openAndClose(SceneHarness& h, const QString& folder)
{
    h.app->projectStore().openFolder(folder);
    if (!h.app->projectStore().activeProject())
        return false;
    h.app->menus()->action(MenuCommand::closeProject)->trigger();
    return vtest::waitUntil([&] { return qobject_cast<LauncherView*>(h.app->window()->branch()) != nullptr; });
}

const QString kWaitingForSlowbk = QStringLiteral("Waiting for \u201CSLOWBK\u201D\u2026");

} // namespace

// Each chooser opens at once where it means to (the folder above the one last opened, the
// backup folder). While that folder's drive hangs, the list there says which drive it waits for,
// then that it is not responding; the home folder lists meanwhile; the rows come once the drive
// answers.
TEST(StalledDrive, EachChooserOpensWhereItMeansAndWaitsThereForASlowDrive)
{
    struct Place {
        const char* name;
        std::function<void(SceneHarness&, const Project&)> open;
        QString wanted; // relative to the drive
    };
    auto backup = std::make_shared<std::unique_ptr<BackupTab>>();
    const Place places[] = {
        { "launcher's Open Folder button",
          [](SceneHarness& h, const Project&) { clickPart(launcherPart(h, "launcherOpenFolder")); }, "Shoots" },
        { "File > Open Folder... over the launcher",
          [](SceneHarness& h, const Project&) { h.app->menus()->action(MenuCommand::openFolder)->trigger(); }, "Shoots" },
        { "the library's folder panel",
          [](SceneHarness& h, const Project&) { h.app->store().openFolderPanel([](const QString&) {}); }, "Shoots" },
        { "relink",
          [](SceneHarness& h, const Project& p) {
              if (auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch()))
                  launcher->relink(p);
          },
          "Shoots" },
        { "backup tab's Choose...",
          [backup](SceneHarness&, const Project&) {
              *backup = std::make_unique<BackupTab>(BackupMonitor::shared());
              (*backup)->choose();
          },
          "bk" },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        SceneHarness h;
        const QString drive = QDir(h.dir.filePath("drive")).absolutePath();
        ASSERT_TRUE(QDir().mkpath(drive + "/Shoots/Wedding") && QDir().mkpath(drive + "/bk/2024"));
        ASSERT_TRUE(openAndClose(h, drive + "/Shoots/Wedding"));
        const Project project = h.app->projectStore().projects().first();
        BackupMonitor::shared().setDestination(drive + "/bk");
        const QString wanted = drive + "/" + place.wanted;
        const QString firstRow = place.wanted == "bk" ? "2024" : "Wedding";

        // The drive answers: the chooser lists the folder, saying nothing.
        ShortWaits waits(1500);
        place.open(h, project);
        QPointer<FolderChooser> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(chooser::waitListed(dialog, wanted)) << "shows " << shownFolder(dialog).toStdString();
        EXPECT_EQ(chooser::rows(dialog), QStringList { firstRow });
        EXPECT_EQ(waitingOf(dialog).toStdString(), "");
        closeAllDialogs();
        backup->reset();

        // The drive hangs: the chooser opens there all the same and its list waits.
        HeldDrive held(drive, "SLOWBK");
        place.open(h, project);
        dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(shownFolder(dialog).toStdString(), wanted.toStdString());
        EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown() == kWaitingForSlowbk; }))
            << dialog->listWaitingShown().toStdString();
        EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("is not responding"); }))
            << dialog->listWaitingShown().toStdString();
        // Every other place works meanwhile: home lists at once.
        ASSERT_TRUE(chooser::clickPlace(dialog, QDir::homePath()));
        EXPECT_TRUE(chooser::waitListed(dialog, QDir::homePath()));
        EXPECT_EQ(waitingOf(dialog).toStdString(), "");
        chooser::button(dialog, "folderChooserBack")->click();
        EXPECT_EQ(shownFolder(dialog).toStdString(), wanted.toStdString());
        held.release();
        EXPECT_TRUE(chooser::waitListed(dialog, wanted)) << "the rows did not come once the drive answered";
        EXPECT_EQ(chooser::rows(dialog), QStringList { firstRow });
        EXPECT_EQ(waitingOf(dialog).toStdString(), "");
        closeAllDialogs();
        backup->reset();
    }
}

// A path typed into the field on a drive that hangs: its listing is asked on the drive's lane and
// nothing completes; confirming it waits, says the drive is not responding and keeps the chooser
// open; Stop Waiting drops the confirmation. Once the drive answers, both work.
TEST(StalledDrive, ATypedPathOnAHangingDriveWaitsForItsDrive)
{
    ShortWaits waits(300);
    SceneHarness h;
    const QString drive = QDir(h.dir.filePath("drive")).absolutePath();
    ASSERT_TRUE(QDir().mkpath(drive + "/Wedding"));
    HeldDrive held(drive);
    std::optional<QString> answer;
    h.app->store().openFolderPanel([&](const QString& folder) { answer = folder; });
    QPointer<FolderChooser> dialog = chooser::waitForOpen();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(chooser::focusField(dialog));
    chooser::type(dialog, drive + "/Wed");
    EXPECT_TRUE(vtest::waitUntil([&] { return held.held() > 0; })) << "the typed path's drive was never asked";
    EXPECT_EQ(dialog->completionShown(), QStringList());

    chooser::retype(dialog, drive + "/Wedding");
    chooser::confirm(dialog);
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->acceptWaitingShown().contains("is not responding"); }))
        << "no word of a drive that does not answer: " << waitingOf(dialog).toStdString();
    EXPECT_TRUE(dialog && dialog->isVisible()) << "the chooser stays open";
    EXPECT_FALSE(answer.has_value());
    // Stopped, the confirmation is not made when the drive answers.
    chooser::stopWaiting(dialog, "folderChooserWaiting")->click();
    EXPECT_EQ(waitingOf(dialog).toStdString(), "");

    held.release();
    ASSERT_TRUE(vtest::waitUntil([&] { return FolderCheck::driveAnswered(drive); }));
    EXPECT_FALSE(answer.has_value()) << "a stopped confirmation was made";
    chooser::retype(dialog, drive + "/Wed");
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->completionShown() == QStringList { "Wedding" }; }))
        << "the completion did not come once the drive answered";
    chooser::type(dialog, "ding");
    chooser::confirm(dialog);
    EXPECT_TRUE(vtest::waitUntil([&] { return answer.has_value(); })) << "the folder was not answered";
    EXPECT_EQ(answer.value_or("(none)").toStdString(), (drive + "/Wedding").toStdString());
}

// Every way of moving in a chooser, and confirming, waits for the folder's drive: the chooser
// shows the folder at once and its list names the drive it waits for (a confirmation, the line
// above the buttons), calls the drive not responding only after the long wait, and fills in by
// itself once the drive answers; Stop Waiting takes the move back. A drive that answers slowly
// but within the long wait is never called not responding.
TEST(StalledDrive, EachMoveInAChooserWaitsForASlowDriveAndGoesOnByItself)
{
    QTemporaryDir top;
    const QString root = QDir::cleanPath(top.path());
    const QString drive = root + "/drive";
    const QString inner = drive + "/inner";
    ASSERT_TRUE(QDir().mkpath(inner + "/deeper"));
    struct Move {
        const char* name;
        QString startAt;
        std::function<void(FolderChooser&)> prepare; // before the drive is held
        std::function<void(FolderChooser&)> act;
        QString goesTo; // empty: the chooser is accepted with `inner`
    };
    const auto click = [](FolderChooser& d, const char* button) {
        QAbstractButton* b = chooser::button(&d, button);
        ASSERT_TRUE(b && b->isEnabled()) << button;
        b->click();
    };
    const Move moves[] = {
        { "typed path confirmed", root, {},
          [&](FolderChooser& d) {
              ASSERT_TRUE(chooser::focusField(&d));
              chooser::type(&d, "drive/inner");
              chooser::confirm(&d);
          },
          QString() },
        { "row entered", root, {}, [&](FolderChooser& d) { ASSERT_TRUE(chooser::clickRow(&d, "drive", true)); }, drive },
        { "up", inner, {}, [&](FolderChooser& d) { click(d, "folderChooserUp"); }, drive },
        { "Alt+Left", inner,
          [&](FolderChooser& d) { ASSERT_TRUE(chooser::showLoaded(&d, root)); },
          [&](FolderChooser& d) {
              // inner, then root: back goes to inner
              chooser::list(&d)->setFocus();
              QTest::keyClick(chooser::list(&d), Qt::Key_Left, Qt::AltModifier);
          },
          inner },
        { "back", drive,
          [&](FolderChooser& d) { ASSERT_TRUE(chooser::showLoaded(&d, root)); },
          [&](FolderChooser& d) { click(d, "folderChooserBack"); }, drive },
        { "forward", root,
          [&](FolderChooser& d) {
              ASSERT_TRUE(chooser::showLoaded(&d, drive));
              chooser::button(&d, "folderChooserBack")->click();
              ASSERT_TRUE(chooser::waitListed(&d, root));
          },
          [&](FolderChooser& d) { click(d, "folderChooserForward"); }, drive },
        { "Look in", inner, {}, [&](FolderChooser& d) { ASSERT_TRUE(chooser::pickLookIn(&d, drive)); }, drive },
        { "sidebar's recent place", root,
          [&](FolderChooser& d) {
              ASSERT_TRUE(vtest::waitUntil([&] { return chooser::sidebarRow(&d, inner) >= 0; }))
                  << "the recent place was not offered";
          },
          [&](FolderChooser& d) { ASSERT_TRUE(chooser::clickPlace(&d, inner)); }, inner },
    };
    enum class Drive { slow, stopped, stoppedThenStopWaiting };
    for (const Move& move : moves) {
        for (const Drive kind : { Drive::slow, Drive::stopped, Drive::stoppedThenStopWaiting }) {
            SCOPED_TRACE(std::string(move.name)
                         + (kind == Drive::slow      ? ", drive answers slowly"
                            : kind == Drive::stopped ? ", drive stops answering"
                                                     : ", drive stops answering, Stop Waiting"));
            // Slow: answers well within the long wait. Stopped: answers only after it.
            ShortWaits waits(kind == Drive::slow ? 20000 : 1500);
            UserDefaults::standard().set(FolderChooserPlaces::kRecentKey, QStringList { inner });
            FolderChooser dialog(nullptr, QStringLiteral("Choose"));
            std::optional<QString> accepted;
            QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = dialog.chosenFolder(); });
            dialog.setStartFolders({ move.startAt });
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            ASSERT_TRUE(chooser::waitListed(&dialog, move.startAt));
            if (move.prepare)
                move.prepare(dialog);
            if (testing::Test::HasFatalFailure())
                return;
            const QString before = shownFolder(&dialog);
            HeldDrive held(drive, "SLOWBK");
            move.act(dialog);
            if (testing::Test::HasFatalFailure())
                return;
            ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(&dialog) == kWaitingForSlowbk; }))
                << waitingOf(&dialog).toStdString();
            const char* line = move.goesTo.isEmpty() ? "folderChooserWaiting" : "folderChooserListWaiting";
            ASSERT_NE(chooser::stopWaiting(&dialog, line), nullptr);
            EXPECT_TRUE(chooser::stopWaiting(&dialog, line)->isVisible());
            EXPECT_EQ(shownFolder(&dialog), move.goesTo.isEmpty() ? before : move.goesTo) << "the move was not shown at once";
            if (kind == Drive::stoppedThenStopWaiting) {
                chooser::stopWaiting(&dialog, line)->click();
                EXPECT_EQ(waitingOf(&dialog).toStdString(), "");
                EXPECT_EQ(shownFolder(&dialog).toStdString(), before.toStdString()) << "Stop Waiting did not take the move back";
                held.release();
                ASSERT_TRUE(vtest::waitUntil([&] {
                    return move.goesTo.isEmpty() ? FolderCheck::driveAnswered(drive) : !dialog.model()->isReading(move.goesTo);
                }));
                QApplication::processEvents();
                EXPECT_EQ(shownFolder(&dialog).toStdString(), before.toStdString()) << "the answer made the move after all";
                EXPECT_FALSE(accepted.has_value()) << "the answer confirmed after all";
                continue;
            }
            bool toldNotResponding = false;
            if (kind == Drive::slow) {
                QTimer::singleShot(300, &dialog, [&] { held.release(); });
            } else {
                ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(&dialog).contains("is not responding"); }))
                    << waitingOf(&dialog).toStdString();
                EXPECT_TRUE(dialog.isVisible());
                held.release();
            }
            const bool done = vtest::waitUntil([&] {
                toldNotResponding |= waitingOf(&dialog).contains("is not responding");
                return move.goesTo.isEmpty() ? accepted.has_value()
                                             : dialog.model()->state() == FolderChooserModel::State::listed;
            });
            EXPECT_TRUE(done) << "the move was not made once the drive answered; shown: " << shownFolder(&dialog).toStdString();
            if (kind == Drive::slow) {
                EXPECT_FALSE(toldNotResponding) << "a drive that answered within the wait was called not responding";
            }
            if (move.goesTo.isEmpty()) {
                EXPECT_EQ(accepted.value_or("(none)").toStdString(), inner.toStdString());
            } else {
                EXPECT_EQ(shownFolder(&dialog).toStdString(), move.goesTo.toStdString());
            }
            EXPECT_EQ(waitingOf(&dialog).toStdString(), "");
        }
    }
}

// The recent places may lie on a drive that stopped answering: the chooser offers each only once
// its drive answered, and keeps them all stored for a later run.
TEST(StalledDrive, RecentPlacesAreOfferedOnlyOnceTheirDriveAnswered)
{
    QTemporaryDir top;
    const QString root = QDir::cleanPath(top.path());
    const QString held = root + "/held";
    const QString answering = root + "/answering";
    ASSERT_TRUE(QDir().mkpath(held + "/Recent") && QDir().mkpath(answering + "/Recent"));
    const QStringList stored { held + "/Recent", answering + "/Recent" };
    UserDefaults::standard().set(FolderChooserPlaces::kRecentKey, stored);
    {
        HeldDrive drive(held);
        FolderChooser dialog(nullptr, QStringLiteral("Choose"));
        dialog.setStartFolders({ root });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(vtest::waitUntil([&] { return chooser::sidebarRow(&dialog, answering + "/Recent") >= 0; }))
            << "the recent place whose drive answered is not offered";
        EXPECT_GE(chooser::lookInRow(&dialog, answering + "/Recent"), 0);
        EXPECT_TRUE(vtest::waitUntil([&] { return drive.held() >= 1; })) << "the held place was never checked";
        EXPECT_LT(chooser::sidebarRow(&dialog, held + "/Recent"), 0) << "a recent place whose drive hangs is offered";
        EXPECT_LT(chooser::lookInRow(&dialog, held + "/Recent"), 0);
        EXPECT_GE(chooser::sidebarRow(&dialog, QDir::homePath()), 0);
        // Once its drive answers, the open chooser offers it too.
        drive.release();
        EXPECT_TRUE(vtest::waitUntil([&] { return chooser::sidebarRow(&dialog, held + "/Recent") >= 0; }));
        dialog.reject();
    }
    EXPECT_EQ(FolderChooserPlaces::storedRecent(), stored) << "the chooser changed the stored places";
}

// Every chooser takes the keyboard as it opens, in its field: a path typed at once goes there.
TEST(StalledDrive, EachChooserTakesTheKeyboardInItsField)
{
    QWidget sheet;
    const std::shared_ptr<FolderPicker> picker = FolderPicker::fileDialog();
    std::unique_ptr<BackupTab> tab;
    const struct {
        const char* name;
        std::function<void()> open;
    } places[] = {
        { "card import's Browse…",
          [&] {
              sheet.show();
              picker->pick(&sheet, { "Choose Source A", "Use as Source A" }, [](const QString&) {});
          } },
        { "backup tab's Choose…",
          [&] {
              tab = std::make_unique<BackupTab>(BackupMonitor::shared());
              tab->show();
              tab->choose();
          } },
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        SceneHarness h;
        place.open();
        QPointer<FolderChooser> dialog = chooser::waitForOpen();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(vtest::waitUntil([&] { return QApplication::focusWidget() == chooser::field(dialog); }))
            << "the keyboard is with " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nobody");
        closeAllDialogs();
        tab.reset();
    }
}

namespace {

// What a screen's waiting line says; empty while it is hidden.
QString waitingOf(DriveWaitLine* line) { return line ? line->shownText() : QString(); }

void stopWaiting(DriveWaitLine* line)
{
    ASSERT_NE(line, nullptr);
    clickPart(line->findChild<QAbstractButton*>(QStringLiteral("driveWaitCancel")));
}

QString activeFolder(VantelleApp& app)
{
    const auto active = app.projectStore().activeProject();
    return active ? active->folderPath : QString();
}

bool anyDriveAlert(VantelleApp& app)
{
    return app.window()->findChild<QMessageBox*>(QStringLiteral("driveNotRespondingAlert")) != nullptr;
}

const QString kWaiting = QStringLiteral("Waiting for \u201CSLOWBK\u201D\u2026");
const QString kOverdue = QStringLiteral("\u201CSLOWBK\u201D is not responding. Still waiting\u2026");

} // namespace

// A folder dropped on the window from a drive that is slow to answer: a line over the content
// says which drive is waited for, then that it is not responding (never an alert), and the folder
// opens by itself once the drive answers. Stopped, or passed by a folder opened meanwhile, the
// wait opens nothing.
TEST(StalledDrive, AFolderDroppedFromASlowDriveOpensOnceItAnswers)
{
    ShortWaits waits(300);
    SceneHarness h;
    QTemporaryDir drive;
    const QString local = QDir(h.dir.filePath("local")).absolutePath();
    const QString other = QDir(h.dir.filePath("other")).absolutePath();
    const QString shoot = drive.filePath("shoot");
    ASSERT_TRUE(QDir().mkpath(local) && QDir().mkpath(other) && QDir().mkpath(shoot));
    h.app->projectStore().openFolder(local);
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    DriveWaitLine* line = content->dropWaitLine();
    ASSERT_NE(line, nullptr);

    {
        HeldDrive held(drive.path(), "SLOWBK");
        content->dropFolder(shoot);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(line) == kWaiting; }))
            << "the window says: \"" << waitingOf(line).toStdString() << "\"";
        EXPECT_TRUE(line->isVisible());
        stopWaiting(line);
        EXPECT_EQ(waitingOf(line), QString());
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return FolderCheck::driveAnswered(shoot); }));
        EXPECT_EQ(activeFolder(*h.app), QDir(local).canonicalPath()) << "a stopped wait opened its folder";
    }
    {
        HeldDrive held(drive.path(), "SLOWBK");
        content->dropFolder(shoot);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(line) == kWaiting; }));
        h.app->projectStore().openFolder(other);
        EXPECT_EQ(waitingOf(line), QString());
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return FolderCheck::driveAnswered(shoot); }));
        EXPECT_EQ(activeFolder(*h.app), QDir(other).canonicalPath()) << "the dropped folder opened over a later one";
    }
    {
        HeldDrive held(drive.path(), "SLOWBK");
        content->dropFolder(shoot);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(line) == kOverdue; }))
            << "the window says: \"" << waitingOf(line).toStdString() << "\"";
        EXPECT_FALSE(anyDriveAlert(*h.app));
        EXPECT_EQ(content->findChild<QMessageBox*>(QStringLiteral("replaceFolderQuestion")), nullptr);
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return activeFolder(*h.app) == QDir(shoot).canonicalPath(); }))
            << "the dropped folder did not open once its drive answered";
        EXPECT_EQ(waitingOf(line), QString());
    }
}

// A folder named when the program is started, on a drive that is slow to answer: the window
// comes up on the launcher at once, saying which drive it waits for (then that it is not
// responding, never an alert), and the folder opens once the drive answers, unless another was
// opened meanwhile. One that answers but cannot be read is told.
TEST(StalledDrive, AFolderNamedAtLaunchOnASlowDriveOpensOnceItAnswers)
{
    ShortWaits waits(300);
    scene::CleanState clean;
    QTemporaryDir drive;
    const QString shoot = drive.filePath("shoot");
    const QString local = QDir(clean.dir.filePath("local")).absolutePath();
    ASSERT_TRUE(QDir().mkpath(shoot) && QDir().mkpath(local));
    UserDefaults defaults(clean.dir.filePath("defaults.json"));
    int terminated = 0;
    std::unique_ptr<VantelleApp> app;
    {
        HeldDrive held(drive.path(), "SLOWBK");
        app = scene::launchApp(defaults, terminated, { shoot });
        auto* launcher = qobject_cast<LauncherView*>(app->window()->branch());
        ASSERT_NE(launcher, nullptr);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kWaiting; }))
            << "the launcher says: \"" << waitingOf(launcher->waitLine()).toStdString() << "\"";
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kOverdue; }));
        EXPECT_FALSE(anyDriveAlert(*app));
        EXPECT_FALSE(app->projectStore().activeProject());
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return activeFolder(*app) == QDir(shoot).canonicalPath(); }))
            << "the folder named at launch did not open once its drive answered";
        EXPECT_FALSE(anyDriveAlert(*app));
        app.reset();
    }
    {
        HeldDrive held(drive.path(), "SLOWBK");
        app = scene::launchApp(defaults, terminated, { shoot });
        auto* launcher = qobject_cast<LauncherView*>(app->window()->branch());
        ASSERT_NE(launcher, nullptr);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kWaiting; }));
        app->projectStore().openFolder(local);
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return FolderCheck::driveAnswered(shoot); }));
        EXPECT_EQ(activeFolder(*app), QDir(local).canonicalPath()) << "the folder named at launch opened over a later one";
        app.reset();
    }

    // A folder that answers but cannot be read is told as the choosers tell it.
    FileOps::ScopedFault unreadable([&](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::OpenFolder && path == shoot ? EACCES : 0;
    });
    app = scene::launchApp(defaults, terminated, { shoot });
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(vtest::waitUntil([&] {
        alert = app->window()->findChild<QMessageBox*>(QStringLiteral("folderUnreadable"));
        return alert && alert->isVisible();
    })) << "waiting for the launch's unreadable folder to be told";
    EXPECT_EQ(alert->text(), "Folder Can't Be Read");
    EXPECT_FALSE(app->projectStore().activeProject());
    alert->close();
    app.reset();
}

// A project's card, or a folder dropped on the launcher, on a drive that is slow to answer: the
// launcher says which drive it waits for (then that it is not responding, never an alert) and
// opens the project once the drive answers; Stop Waiting opens nothing.
TEST(StalledDrive, ACardOrADropOnTheLauncherOpensOnceTheSlowDriveAnswers)
{
    ShortWaits waits(300);
    SceneHarness h;
    QTemporaryDir drive;
    const QString shoot = drive.filePath("shoot");
    const QString dropped = drive.filePath("dropped");
    ASSERT_TRUE(QDir().mkpath(shoot) && QDir().mkpath(dropped));
    const auto showLauncher = [&]() -> LauncherView* {
        h.app->menus()->action(MenuCommand::closeProject)->trigger();
        LauncherView* launcher = nullptr;
        vtest::waitUntil([&] {
            launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
            return launcher && launcher->isVisible() && !launcher->cards().isEmpty();
        });
        return launcher;
    };
    h.app->projectStore().openFolder(shoot);
    ASSERT_EQ(activeFolder(*h.app), QDir(shoot).canonicalPath());
    LauncherView* launcher = showLauncher();
    ASSERT_NE(launcher, nullptr);
    ProjectCard* card = launcher->cards().first();

    {
        HeldDrive held(drive.path(), "SLOWBK");
        QTest::mouseDClick(card, Qt::LeftButton);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kWaiting; }))
            << "the launcher says: \"" << waitingOf(launcher->waitLine()).toStdString() << "\"";
        EXPECT_TRUE(launcher->waitLine()->isVisible());
        stopWaiting(launcher->waitLine());
        EXPECT_EQ(waitingOf(launcher->waitLine()), QString());
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return FolderCheck::driveAnswered(shoot); }));
        EXPECT_FALSE(h.app->projectStore().activeProject()) << "a stopped wait opened its project";
    }
    {
        HeldDrive held(drive.path(), "SLOWBK");
        QTest::mouseDClick(card, Qt::LeftButton);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kOverdue; }))
            << "the launcher says: \"" << waitingOf(launcher->waitLine()).toStdString() << "\"";
        EXPECT_FALSE(anyDriveAlert(*h.app));
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return activeFolder(*h.app) == QDir(shoot).canonicalPath(); }))
            << "the project did not open once its drive answered";
    }
    launcher = showLauncher();
    ASSERT_NE(launcher, nullptr);
    {
        HeldDrive held(drive.path(), "SLOWBK");
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(dropped) });
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(launcher, &enter); // Qt delivers a drop only where the drag entered
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(launcher, &drop);
        ASSERT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kOverdue; }))
            << "the launcher says: \"" << waitingOf(launcher->waitLine()).toStdString() << "\"";
        EXPECT_FALSE(h.app->projectStore().activeProject());
        held.release();
        ASSERT_TRUE(vtest::waitUntil([&] { return activeFolder(*h.app) == QDir(dropped).canonicalPath(); }))
            << "the dropped folder did not open once its drive answered";
    }
}

// Card import's Browse… buttons open one chooser at a time; asked again, the one showing comes
// forward.
TEST(StalledDrive, CardImportOpensOneChooserAtATime)
{
    SceneHarness h;
    QWidget sheet;
    const std::shared_ptr<FolderPicker> picker = FolderPicker::fileDialog();
    picker->pick(&sheet, { "Choose Source A", "Use as Source A" }, [](const QString&) {});
    picker->pick(&sheet, { "Choose Source A", "Use as Source A" }, [](const QString&) {});
    picker->pick(&sheet, { "Choose Source B", "Use as Source B" }, [](const QString&) {});
    ASSERT_TRUE(chooser::waitForOpen());
    EXPECT_EQ(chooser::openCount(), 1);
    closeAllDialogs();
}

namespace {

// Skips a test of a stopped FUSE drive where this machine or run cannot make one.
#define VT_REQUIRE_STOPPABLE_FUSE_DRIVE()                                                                             \
    do {                                                                                                             \
        if (qEnvironmentVariable("VANTELLE_PRIVATE_MOUNTS") != QLatin1String("1"))                                   \
            GTEST_SKIP() << "runs in a mount namespace of its own (its ctest entry ends in .PrivateMounts), so that " \
                            "no other process meets the stopped drive";                                              \
        if (::geteuid() != 0)                                                                                        \
            GTEST_SKIP() << "mounting an image through FUSE needs root";                                              \
        if (!QFileInfo::exists("/dev/fuse"))                                                                         \
            GTEST_SKIP() << "no /dev/fuse";                                                                          \
        VT_REQUIRE_TOOL("mkfs.exfat");                                                                               \
        VT_REQUIRE_TOOL("mount.exfat-fuse");                                                                         \
        VT_REQUIRE_TOOL("losetup");                                                                                  \
    } while (false)

// An exFAT image on a loop device mounted through FUSE, its daemon run by us (in the foreground)
// so that it can be stopped as a drive that stops answering. A watchdog lets the daemon go on
// when the main thread has not turned for kStuckMs, so a test that waits on the drive fails
// instead of hanging, and says so.
class StoppableFuseDrive {
public:
    static constexpr int kStuckMs = 5000;

    explicit StoppableFuseDrive(const QString& work)
    {
        const QString image = work + "/drive.img";
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(16 << 20))
            return;
        f.close();
        if (vtest::runTool("mkfs.exfat", { "-L", "SLOWBK", image }, 20000).exitCode != 0)
            return;
        const vtest::ToolResult r = vtest::runTool("losetup", { "-f", "--show", image }, 20000);
        if (r.exitCode != 0)
            return;
        m_device = QString::fromUtf8(r.out).trimmed();
        m_at = work + "/mnt";
        QDir().mkpath(m_at);
        m_daemon.setProgram("mount.exfat-fuse");
        m_daemon.setArguments({ "-d", m_device, m_at });
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start();
        if (!m_daemon.waitForStarted(20000))
            return;
        m_mounted = vtest::waitUntil([&] { return FolderCheck::driveOf(m_at) == m_at; }, 20000);
    }
    ~StoppableFuseDrive()
    {
        resume();
        stopWatching();
        if (m_mounted && vtest::runTool("umount", { m_at }, 20000).exitCode != 0)
            vtest::runTool("umount", { "-l", m_at }, 20000);
        if (m_daemon.state() != QProcess::NotRunning && !m_daemon.waitForFinished(20000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(20000);
        }
        if (!m_device.isEmpty())
            vtest::runTool("losetup", { "-d", m_device }, 20000);
    }
    bool isMounted() const { return m_mounted; }
    QString path() const { return m_at; }

    // Stops the daemon: every read of the drive waits from now on.
    void stop()
    {
        stopWatching();
        startWatching();
        ::kill(pid_t(m_daemon.processId()), SIGSTOP);
    }
    void resume()
    {
        if (m_daemon.processId() > 0)
            ::kill(pid_t(m_daemon.processId()), SIGCONT);
    }
    bool mainThreadWaited() const { return m_waited; }
    // The longest the main thread went without turning while the drive was stopped.
    qint64 longestGapMs() const { return m_longestGap; }

private:
    void startWatching()
    {
        m_beat = QDeadlineTimer::current().deadline();
        m_heart = std::make_unique<QTimer>();
        QObject::connect(m_heart.get(), &QTimer::timeout, [this] {
            const qint64 now = QDeadlineTimer::current().deadline();
            m_longestGap = std::max<qint64>(m_longestGap, now - m_beat);
            m_beat = now;
        });
        m_heart->start(50);
        m_watching = true;
        const qint64 pid = m_daemon.processId();
        m_watchdog = std::thread([this, pid] {
            std::unique_lock lock(m_mutex);
            while (m_watching) {
                m_wake.wait_for(lock, std::chrono::milliseconds(100));
                if (m_watching && QDeadlineTimer::current().deadline() - m_beat > kStuckMs) {
                    m_waited = true;
                    ::kill(pid_t(pid), SIGCONT);
                }
            }
        });
    }
    void stopWatching()
    {
        if (!m_watchdog.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_watching = false;
        }
        m_wake.notify_all();
        m_watchdog.join();
        m_heart.reset();
    }

    QString m_device;
    QString m_at;
    QProcess m_daemon;
    bool m_mounted = false;
    std::unique_ptr<QTimer> m_heart;
    std::atomic<qint64> m_beat = 0;
    std::atomic<bool> m_waited = false;
    qint64 m_longestGap = 0;
    std::thread m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_watching = false;
};

} // namespace

// With the FUSE daemon of the drive holding a project and the backup folder stopped: Close Project
// (of a project elsewhere), the launcher with the project's card, opening that card, Open Folder,
// typing and confirming a path on the drive and the backup tab's Choose… all answer; the backup
// folder's chooser waits for the drive in its list. So does Close Project of the project on the
// drive.
TEST(StalledDrive, AStoppedFuseDriveNeverHoldsTheWindow)
{
    VT_REQUIRE_STOPPABLE_FUSE_DRIVE();
    ShortWaits waits(500);
    SceneHarness h;
    QTemporaryDir work;
    StoppableFuseDrive drive(QDir(work.path()).canonicalPath()); // goes before the app
    if (!drive.isMounted())
        GTEST_SKIP() << "this machine cannot mount an image through FUSE";
    const QString shoot = drive.path() + "/Shoots/Wedding";
    ASSERT_TRUE(QDir().mkpath(shoot) && QDir().mkpath(drive.path() + "/bk"));
    h.app->projectStore().openFolder(shoot);
    ASSERT_TRUE(h.app->projectStore().activeProject());
    BackupMonitor::shared().setDestination(drive.path() + "/bk");
    ASSERT_TRUE(vtest::waitUntil([] { return BackupMonitor::shared().isConnected(); }));
    // Another project, on the system disk, is open when the drive stops.
    const QString local = QDir(h.dir.filePath("local")).absolutePath();
    ASSERT_TRUE(QDir().mkpath(local));
    h.app->menus()->action(MenuCommand::closeProject)->trigger();
    ASSERT_TRUE(vtest::waitUntil([&] { return qobject_cast<LauncherView*>(h.app->window()->branch()) != nullptr; }));
    h.app->projectStore().openFolder(local);
    ASSERT_TRUE(vtest::waitUntil([&] {
        const auto active = h.app->projectStore().activeProject();
        return active && active->folderPath == QDir(local).canonicalPath();
    }));

    drive.stop();
    h.app->menus()->action(MenuCommand::closeProject)->trigger();
    EXPECT_TRUE(vtest::waitUntil([&] { return qobject_cast<LauncherView*>(h.app->window()->branch()) != nullptr; }));
    auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    EXPECT_TRUE(vtest::waitUntil([&] { return launcher->cards().size() == 2; }));

    // The card of the project on the drive: opening it says which drive it waits for, then that
    // the drive does not respond; the photographer stops waiting.
    ProjectCard* onDrive = nullptr;
    for (ProjectCard* card : launcher->cards())
        if (card->project().folderPath == shoot)
            onDrive = card;
    ASSERT_NE(onDrive, nullptr);
    QTest::mouseDClick(onDrive, Qt::LeftButton);
    EXPECT_TRUE(vtest::waitUntil([&] { return waitingOf(launcher->waitLine()) == kOverdue; }, 20000))
        << "opening a project on the stopped drive said: \"" << waitingOf(launcher->waitLine()).toStdString() << "\"";
    EXPECT_FALSE(h.app->projectStore().activeProject().has_value());
    stopWaiting(launcher->waitLine());

    clickPart(launcherPart(h, "launcherOpenFolder"));
    QPointer<FolderChooser> dialog = chooser::waitForOpen();
    ASSERT_TRUE(dialog);
    // Beside the folder opened last, on the system disk.
    EXPECT_TRUE(chooser::waitListed(dialog, QFileInfo(QDir(local).canonicalPath()).path()))
        << "shows " << shownFolder(dialog).toStdString();
    ASSERT_TRUE(chooser::focusField(dialog));
    chooser::type(dialog, drive.path() + "/Shoots");
    chooser::confirm(dialog);
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->acceptWaitingShown().contains("is not responding"); }, 20000))
        << "confirming a folder on the stopped drive said nothing";
    EXPECT_TRUE(dialog && dialog->isVisible());
    closeAllDialogs();
    closeAllDialogs();

    // The backup folder's chooser opens on it; its list waits, naming the drive.
    BackupTab tab(BackupMonitor::shared());
    tab.choose();
    dialog = chooser::waitForOpen();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(shownFolder(dialog).toStdString(), (drive.path() + "/bk").toStdString());
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("SLOWBK"); }))
        << "nothing says which drive the chooser waits for: " << waitingOf(dialog).toStdString();
    closeAllDialogs();
    EXPECT_FALSE(drive.mainThreadWaited()) << "the main thread waited on the stopped drive";

    // The project open on the drive when it stops closes too.
    drive.resume();
    h.app->projectStore().openFolder(shoot);
    ASSERT_TRUE(vtest::waitUntil([&] {
        const auto active = h.app->projectStore().activeProject();
        return active && active->folderPath == shoot && !h.app->store().isLoading();
    }));
    drive.stop();
    h.app->menus()->action(MenuCommand::closeProject)->trigger();
    EXPECT_TRUE(vtest::waitUntil([&] {
        auto* shown = qobject_cast<LauncherView*>(h.app->window()->branch());
        return shown && shown->cards().size() == 2;
    }));
    EXPECT_FALSE(drive.mainThreadWaited()) << "closing the project on the stopped drive waited on it";
}

// The chooser with the FUSE daemon of a drive stopped just after the drive answered: every
// control answers at once, the drive's folders wait visibly in the list, every other place lists
// meanwhile, and the main thread never waits on the drive. Open Folder (the folder opened last
// lies on the drive) after the drive answered and then stopped; a path on the drive typed into the
// field, then a click in the list and Tab; Up, Back and Forward onto the drive's folder; the
// "Look in" list and the sidebar's recent place on the drive; a folder of the drive entered from
// the list; confirming it. Once the drive answers, its folder's rows come.
TEST(StalledDrive, AStoppedFuseDriveNeverHoldsTheChooser)
{
    VT_REQUIRE_STOPPABLE_FUSE_DRIVE();
    ShortWaits waits(500);
    SceneHarness h;
    QTemporaryDir work;
    const QString workPath = QDir(work.path()).canonicalPath();
    StoppableFuseDrive drive(workPath); // goes before the app
    if (!drive.isMounted())
        GTEST_SKIP() << "this machine cannot mount an image through FUSE";
    const QString shoots = drive.path() + "/Shoots";
    const QString other = drive.path() + "/Other";
    ASSERT_TRUE(QDir().mkpath(shoots + "/Wedding") && QDir().mkpath(other));
    const QString home = QDir(QDir::homePath()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(home + "/Pictures/2024"));
    // The folder opened last lies on the drive, and a folder there was chosen before.
    ASSERT_TRUE(openAndClose(h, shoots + "/Wedding"));
    UserDefaults::standard().set(FolderChooserPlaces::kRecentKey, QStringList { other });

    // Open Folder while the drive answers: its folder lists. Escape; the drive stops.
    clickPart(launcherPart(h, "launcherOpenFolder"));
    QPointer<FolderChooser> dialog = chooser::waitForOpen();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(chooser::waitListed(dialog, shoots, 20000));
    ASSERT_TRUE(vtest::waitUntil([&] { return chooser::sidebarRow(dialog, other) >= 0; }, 20000));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(vtest::waitUntil([&] { return !dialog; }));
    drive.stop();

    // Open Folder again: the chooser opens at once on the drive's folder, and its list waits.
    clickPart(launcherPart(h, "launcherOpenFolder"));
    dialog = chooser::waitForOpen();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->shownFolder().toStdString(), shoots.toStdString());
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("SLOWBK"); }))
        << "the list says: " << dialog->listWaitingShown().toStdString();
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("is not responding"); }));

    // Home lists meanwhile.
    ASSERT_TRUE(chooser::clickPlace(dialog, home));
    ASSERT_TRUE(chooser::waitListed(dialog, home));
    EXPECT_TRUE(chooser::rows(dialog).contains("Pictures"));

    // A path on the drive typed (no Return): nothing completes; a click in the list takes its row.
    ASSERT_TRUE(chooser::focusField(dialog));
    chooser::type(dialog, shoots + "/Wed");
    EXPECT_EQ(dialog->completionShown(), QStringList());
    ASSERT_TRUE(chooser::clickRow(dialog, "Pictures"));
    EXPECT_EQ(chooser::field(dialog)->text(), "Pictures");
    // Tab with the drive's path typed: nothing to complete, the keyboard moves on.
    ASSERT_TRUE(chooser::focusField(dialog));
    chooser::retype(dialog, shoots + "/Wed");
    QTest::keyClick(chooser::field(dialog), Qt::Key_Tab);
    EXPECT_EQ(chooser::field(dialog)->text(), shoots + "/Wed");
    EXPECT_FALSE(chooser::field(dialog)->hasFocus());

    // Up from home lists at once; Back to home; Back onto the drive's folder waits; Forward.
    chooser::button(dialog, "folderChooserUp")->click();
    EXPECT_TRUE(chooser::waitListed(dialog, QFileInfo(home).path()));
    chooser::button(dialog, "folderChooserBack")->click();
    EXPECT_TRUE(chooser::waitListed(dialog, home));
    chooser::button(dialog, "folderChooserBack")->click();
    EXPECT_EQ(dialog->shownFolder().toStdString(), shoots.toStdString());
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("SLOWBK"); }));
    chooser::button(dialog, "folderChooserForward")->click();
    EXPECT_TRUE(chooser::waitListed(dialog, home));

    // The "Look in" list and the sidebar offer the recent place on the drive: it waits there.
    ASSERT_TRUE(chooser::pickLookIn(dialog, other));
    EXPECT_EQ(dialog->shownFolder().toStdString(), other.toStdString());
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("SLOWBK"); }));
    chooser::stopWaiting(dialog)->click();
    EXPECT_EQ(dialog->shownFolder().toStdString(), home.toStdString()) << "Stop Waiting did not take the move back";
    ASSERT_TRUE(chooser::clickPlace(dialog, other));
    EXPECT_EQ(dialog->shownFolder().toStdString(), other.toStdString());
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("SLOWBK"); }));

    // The drive's folder entered from the list of the folder it is mounted in, and confirmed.
    dialog->goTo(workPath);
    ASSERT_TRUE(chooser::waitListed(dialog, workPath));
    ASSERT_TRUE(chooser::clickRow(dialog, "mnt", true));
    EXPECT_EQ(dialog->shownFolder().toStdString(), drive.path().toStdString());
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->listWaitingShown().contains("SLOWBK"); }));
    ASSERT_TRUE(chooser::focusField(dialog));
    chooser::confirm(dialog);
    EXPECT_TRUE(vtest::waitUntil([&] { return dialog->acceptWaitingShown().contains("SLOWBK"); }));
    chooser::stopWaiting(dialog, "folderChooserWaiting")->click();
    EXPECT_TRUE(dialog && dialog->isVisible());
    EXPECT_FALSE(drive.mainThreadWaited()) << "the main thread waited on the stopped drive";
    RecordProperty("longestMainThreadGapMs", int(drive.longestGapMs()));

    // Once the drive answers, its folder's rows come.
    drive.resume();
    EXPECT_TRUE(chooser::waitListed(dialog, drive.path(), 20000));
    EXPECT_EQ(chooser::rows(dialog), (QStringList { "Other", "Shoots" }));
    closeAllDialogs();
}

namespace {

void press(VantelleApp& app, int key)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.window();
    QTest::keyClick(target, Qt::Key(key));
}

} // namespace

// With the FUSE daemon of the open folder's drive stopped, the single-image view moves at once
// (Right and Left onto neighbours whose previews are in memory); then, with that drive
// still stopped and its project listed, a folder on the system disk opens at once, and the project
// on the drive is removed at once; once the drive answers, the folder has loaded.
TEST(StalledDrive, AStoppedFuseDriveHoldsNeitherTheSingleImageViewNorOpeningAFolder)
{
    VT_REQUIRE_STOPPABLE_FUSE_DRIVE();
    SceneHarness h;
    QTemporaryDir work;
    StoppableFuseDrive drive(QDir(work.path()).canonicalPath()); // goes before the app
    if (!drive.isMounted())
        GTEST_SKIP() << "this machine cannot mount an image through FUSE";
    const QString shoot = drive.path() + "/Shoot";
    ASSERT_TRUE(QDir().mkpath(shoot));
    constexpr int kImages = 6;
    for (int i = 0; i < kImages; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 50, 200, 200));
        ASSERT_TRUE(image.save(QStringLiteral("%1/IMG_%2.jpg").arg(shoot).arg(i), "JPEG"));
    }
    ImageStore& store = h.app->store();
    h.app->projectStore().openFolder(shoot);
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == kImages; }, 30000))
        << "waiting for the folder to load";
    h.app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.app->window()));

    press(*h.app, Qt::Key_D);
    ASSERT_EQ(content->windowState().viewMode(), ViewMode::develop);
    press(*h.app, Qt::Key_Right);
    ASSERT_EQ(store.selectedIndex(), 1);
    // Both neighbours' screen-fit previews are in memory: moving onto one looks for a sharper file.
    ASSERT_TRUE(vtest::waitUntil([&] {
        return !store.items().at(0)->highQualityImage().isNull() && !store.items().at(2)->highQualityImage().isNull();
    }, 30000)) << "waiting for the neighbours' previews";

    drive.stop();
    struct Step {
        int key;
        int selected;
    } steps[] = { { Qt::Key_Right, 2 }, { Qt::Key_Left, 1 }, { Qt::Key_Left, 0 }, { Qt::Key_Right, 1 },
                  { Qt::Key_Right, 2 } };
    for (const Step& step : steps) {
        press(*h.app, step.key);
        EXPECT_EQ(store.selectedIndex(), step.selected) << "key " << step.key;
        vtest::spinEvents(300);
    }
    EXPECT_EQ(content->imageView().shownImage().isNull(), false);
    EXPECT_FALSE(drive.mainThreadWaited()) << "moving in the single-image view waited on the stopped drive";

    // The drive stays stopped; its project is listed. A folder on the system disk opens at once.
    const QString local = QDir(h.dir.filePath("local")).absolutePath();
    ASSERT_TRUE(QDir().mkpath(local));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(local + "/a.jpg", "JPEG"));
    h.app->menus()->action(MenuCommand::closeProject)->trigger();
    ASSERT_TRUE(vtest::waitUntil([&] { return qobject_cast<LauncherView*>(h.app->window()->branch()) != nullptr; }));
    std::optional<FolderCheck::Answer> answer;
    FolderCheck::check(h.app->window(), local, 3000,
                       [&](const FolderCheck::Answer& a) { answer = a; });
    ASSERT_TRUE(vtest::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->answered && answer->error == 0);
    h.app->projectStore().openFolder(local);
    ASSERT_TRUE(h.app->projectStore().activeProject());
    EXPECT_EQ(h.app->projectStore().activeProject()->folderPath.toStdString(), QDir(local).canonicalPath().toStdString());
    EXPECT_EQ(h.app->projectStore().projects().size(), 2);
    EXPECT_TRUE(vtest::waitUntil([&] { return store.currentFolderURL() == QDir(local).canonicalPath(); }))
        << "the folder on the system disk was not opened";
    EXPECT_FALSE(drive.mainThreadWaited()) << "opening a folder waited on another project's stopped drive";

    // Removing the project on the stopped drive: what is cached about its folder goes off the main thread.
    std::optional<Project> onDrive;
    for (const Project& p : h.app->projectStore().projects())
        if (p.folderPath == shoot)
            onDrive = p;
    ASSERT_TRUE(onDrive);
    h.app->projectStore().remove(*onDrive);
    EXPECT_EQ(h.app->projectStore().projects().size(), 1);
    vtest::spinEvents(300);
    EXPECT_FALSE(drive.mainThreadWaited()) << "removing a project waited on its stopped drive";

    // Once the drive answers, everything settles: the folder on the system disk has loaded.
    drive.resume();
    EXPECT_TRUE(vtest::waitUntil([&] {
        return store.currentFolderURL() == QDir(local).canonicalPath() && !store.isLoading() && store.items().size() == 1;
    }, 30000)) << "the folder on the system disk did not load";
}

// With the FUSE daemon of the open folder's drive stopped: the quick preview opens at once on the
// grid's thumbnail (whether a full-quality file is stored is asked on the drive's lane), the
// project is relinked to another folder on that drive at once (its caches follow on the lane),
// and a folder of that drive is opened at once with its focus timer (its timer file is named on
// the lane); once the drive answers, each of them finishes by itself.
TEST(StalledDrive, AStoppedFuseDriveHoldsNeitherTheQuickPreviewNorARelinkNorTheFocusTimer)
{
    VT_REQUIRE_STOPPABLE_FUSE_DRIVE();
    SceneHarness h;
    QTemporaryDir work;
    StoppableFuseDrive drive(QDir(work.path()).canonicalPath()); // goes before the app
    if (!drive.isMounted())
        GTEST_SKIP() << "this machine cannot mount an image through FUSE";
    const QString shoot = drive.path() + "/Shoot";
    const QString moved = drive.path() + "/Moved";
    ASSERT_TRUE(QDir().mkpath(shoot));
    ASSERT_TRUE(QDir().mkpath(moved));
    constexpr int kImages = 4;
    for (int i = 0; i < kImages; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 70, 200, 200));
        ASSERT_TRUE(image.save(QStringLiteral("%1/IMG_%2.jpg").arg(shoot).arg(i), "JPEG"));
    }
    ImageStore& store = h.app->store();
    h.app->projectStore().openFolder(shoot);
    auto* content = qobject_cast<ContentView*>(h.app->window()->branch());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] {
        return !store.isLoading() && store.items().size() == kImages && store.previewScope
            && !store.items().at(0)->thumbnail().isNull();
    }, 30000)) << "waiting for the folder and its first thumbnail";
    ASSERT_TRUE(store.cullTimer()->hasReadSavedTotal());
    h.app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.app->window()));
    press(*h.app, Qt::Key_G);
    ASSERT_EQ(content->windowState().viewMode(), ViewMode::grid);

    drive.stop();
    press(*h.app, Qt::Key_Space);
    ASSERT_TRUE(content->quickPreview().isOpen());
    EXPECT_FALSE(content->quickPreview().shownImage().isNull()) << "the grid's thumbnail shows at once";
    EXPECT_FALSE(drive.mainThreadWaited()) << "opening the quick preview waited on the stopped drive";
    press(*h.app, Qt::Key_Space);

    const Project project = *h.app->projectStore().activeProject();
    const auto relinked = h.app->projectStore().relink(project, moved);
    ASSERT_TRUE(std::holds_alternative<ProjectStore::Relinked>(relinked));
    EXPECT_EQ(h.app->projectStore().activeProject()->folderPath, moved);
    EXPECT_FALSE(drive.mainThreadWaited()) << "relinking waited on the stopped drive";

    store.loadFolder(moved);
    EXPECT_EQ(store.cullTimer()->folderURL, std::optional<QString>(moved));
    EXPECT_FALSE(store.cullTimer()->hasReadSavedTotal());
    store.cullTimer()->registerCullAction();
    EXPECT_TRUE(store.cullTimer()->isRunning()) << "the focus timer runs while its drive does not answer";
    EXPECT_FALSE(drive.mainThreadWaited()) << "opening a folder of the stopped drive waited on it";

    drive.resume();
    EXPECT_TRUE(vtest::waitUntil([&] { return store.cullTimer()->hasReadSavedTotal(); }, 30000));
    EXPECT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.currentFolderURL() == moved; }, 30000));
}

// With the FUSE daemon of the open folder's drive stopped, a mark's write cannot finish: a quit
// says at once what it waits for and on which drive, the window answers meanwhile, and Quit
// Anyway ends it. The write holds a worker of the gate, which the program's end does not wait
// for: a process that ends while such a write runs ends a moment after its event loop, without
// destroying the sidecar lock the write holds.
TEST(StalledDrive, AWriteIntoAStoppedFuseDriveHoldsNeitherTheQuitNorTheProcessEnd)
{
    VT_REQUIRE_STOPPABLE_FUSE_DRIVE();
    SceneHarness h;
    QTemporaryDir work;
    StoppableFuseDrive drive(QDir(work.path()).canonicalPath()); // goes before the app
    if (!drive.isMounted())
        GTEST_SKIP() << "this machine cannot mount an image through FUSE";
    const QString shoot = drive.path() + "/Shoot";
    ASSERT_TRUE(QDir().mkpath(shoot));
    for (int i = 0; i < 3; ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 90, 200, 200));
        ASSERT_TRUE(image.save(QStringLiteral("%1/IMG_%2.jpg").arg(shoot).arg(i), "JPEG"));
    }
    ImageStore& store = h.app->store();
    h.app->projectStore().openFolder(shoot);
    ASSERT_TRUE(vtest::waitUntil([&] { return !store.isLoading() && store.items().size() == 3; }, 30000))
        << "waiting for the folder to load";
    ASSERT_TRUE(vtest::waitForBackgroundWork());
    h.app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.app->window()));

    drive.stop();
    press(*h.app, Qt::Key_3);
    ASSERT_EQ(store.selectedItem()->starRating(), 3);
    ASSERT_GE(PersistenceGate::shared().pending(), 1);
    QuitController& quit = h.app->quitController();
    quit.requestQuit();
    EXPECT_TRUE(vtest::waitUntil([&] { return quit.shownNotice() && quit.shownNotice()->title.contains("SLOWBK"); }))
        << "the quit does not say it waits for the drive: "
        << (quit.shownNotice() ? quit.shownNotice()->title.toStdString() : std::string("(nothing shown)"));
    EXPECT_EQ(h.terminated, 0);
    EXPECT_FALSE(drive.mainThreadWaited()) << "the quit waited on the stopped drive";
    quit.quitAnyway();
    EXPECT_EQ(h.terminated, 1);
    // The gate's worker is held by the drive: the program's end does not wait for it.
    EXPECT_FALSE(ProcessEnd::settle(200));

    // A process of its own that ends while its write into the stopped drive runs.
    QProcess child;
    child.start(QStringLiteral(VANTELLE_QUIT_END_CHILD), { "write", shoot + "/IMG_1.jpg" });
    ASSERT_TRUE(child.waitForStarted(20000));
    EXPECT_TRUE(child.waitForFinished(20000)) << "the process still runs, held by its write into the stopped drive";
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray err = child.readAllStandardError();
    EXPECT_FALSE(err.contains("destroying locked mutex")) << err.toStdString();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(20000);
    }

    drive.resume();
    EXPECT_TRUE(vtest::waitUntil([] { return PersistenceGate::shared().pending() == 0; }, 30000));
}
