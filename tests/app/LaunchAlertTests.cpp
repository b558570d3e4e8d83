// The alerts the program opens at launch are window-modal: Quit still reaches through them (the
// alert closes with its cancel answer, and what it holds back stays for the next launch), and a
// folder given at launch does not keep a damaged project list from being told.
#include "SceneHarness.h"

#include "app/VantelleApp.h"
#include "library/ImageStore.h"
#include "library/TimeShiftJournal.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "ui/kit/Alert.h"
#include "ui/main/ContentView.h"

#include "FileBytes.h"
#include "TestSupport.h"
#include "TiffBuilder.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using scene::CleanState;
using scene::FakeScreens;

QMessageBox* shownAlert(VantelleApp& app, const QString& name)
{
    for (QMessageBox* box : app.window()->findChildren<QMessageBox*>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

// The app launched as a user launches it, with `arguments` after the program's name.
struct Launched {
    UserDefaults& defaults;
    int terminated = 0;
    std::unique_ptr<VantelleApp> app;

    Launched(UserDefaults& d, const QStringList& arguments)
        : defaults(d)
        , app(scene::launchApp(d, terminated, arguments))
    {
    }
    ~Launched() { app.reset(); }
};

QString makeFolderOfJpegs(const QTemporaryDir& folder)
{
    for (const char* name : { "a.jpg", "b.jpg" }) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        if (!image.save(folder.filePath(name), "JPEG"))
            return {};
    }
    return folder.path();
}

} // namespace

TEST(LaunchAlerts, QuitClosesAnAlertAtLaunchWithItsCancelAnswerAndQuits)
{
    struct Case {
        const char* name;
        const char* alert;
        // Damages the scene's own folders before launch; answers the launch's arguments.
        std::function<QStringList(const QTemporaryDir& scratch)> prepare;
    };
    const Case cases[] = {
        { "damaged settings", "settingsLoadProblem",
          [](const QTemporaryDir& scratch) {
              vtest::writeFileMakingFolder(scratch.filePath("defaults.json"), "{ \"isDarkMode\": tru");
              return QStringList {};
          } },
        { "damaged project list", "listNoticeAlert",
          [](const QTemporaryDir&) {
              vtest::writeFileMakingFolder(ProjectStore::defaultSaveURL(), "bplist00 damaged");
              return QStringList {};
          } },
        { "folder not found", "folderNotFound",
          [](const QTemporaryDir& scratch) { return QStringList { scratch.filePath("no-such-folder") }; } },
        { "interrupted shift", "interruptedTimeShift",
          [](const QTemporaryDir& scratch) {
              const QString raw = scratch.filePath("shoot/a.nef");
              QDir().mkpath(scratch.filePath("shoot"));
              const auto tiff = tifftest::build(false, { tifftest::Entry { 0x0110, 2, 5, QByteArray("Cam1", 5) } },
                                                { tifftest::date(0x9003, "2023:05:01 10:00:00") });
              EXPECT_TRUE(vtest::writeFile(raw, tiff.bytes));
              EXPECT_TRUE(TimeShiftJournal::begin(QDir::cleanPath(scratch.filePath("shoot")), 3600, { raw }));
              return QStringList {};
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanState clean;
        QTemporaryDir scratch;
        const QStringList arguments = c.prepare(scratch);
        UserDefaults defaults(scratch.filePath("defaults.json"));
        Launched launched(defaults, arguments);
        VantelleApp& app = *launched.app;
        ASSERT_TRUE(vtest::waitUntil([&] { return shownAlert(app, c.alert) != nullptr; }, 30000));
        QMessageBox* alert = shownAlert(app, c.alert);
        QWidget* focus = alert->focusWidget() ? alert->focusWidget() : alert;
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(launched.terminated, 1);
        QApplication::processEvents();
        EXPECT_EQ(shownAlert(app, c.alert), nullptr);
        if (std::string(c.alert) == "interruptedTimeShift") { // answered "Not Now": told again next time
            EXPECT_FALSE(QDir(TimeShiftJournal::directory()).isEmpty());
        }
    }
    QDir(TimeShiftJournal::directory()).removeRecursively();
}

// Started on a folder, the program shows the project's window, never the launcher: what became
// of a damaged list is told there, once the folder has loaded, and not again on the launcher.
TEST(LaunchAlerts, AFolderGivenAtLaunchStillTellsOfADamagedProjectList)
{
    CleanState clean;
    QTemporaryDir scratch;
    QTemporaryDir folder;
    ASSERT_FALSE(makeFolderOfJpegs(folder).isEmpty());
    const QString list = ProjectStore::defaultSaveURL();
    vtest::writeFileMakingFolder(list, "bplist00 damaged");
    UserDefaults defaults(scratch.filePath("defaults.json"));
    Launched launched(defaults, { folder.path() });
    VantelleApp& app = *launched.app;
    // The folder is looked at off the main thread first; the notice follows its load.
    ASSERT_TRUE(vtest::waitUntil([&] { return qobject_cast<ContentView*>(app.window()->branch()) != nullptr; }));
    ASSERT_TRUE(vtest::waitUntil([&] { return shownAlert(app, "listNoticeAlert") != nullptr; }, 30000));
    EXPECT_FALSE(app.store().isLoading());
    QMessageBox* alert = shownAlert(app, "listNoticeAlert");
    EXPECT_TRUE(alert->windowModality() == Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Project List Damaged");
    EXPECT_TRUE(Alert::withoutWrapMarks(alert->informativeText()).contains(list + ".damaged"));
    EXPECT_TRUE(QFileInfo::exists(list + ".damaged"));
    alert->accept();
    QApplication::processEvents();

    EXPECT_FALSE(app.window()->close()); // closes the project
    auto* launcher = qobject_cast<LauncherView*>(app.window()->branch());
    ASSERT_NE(launcher, nullptr);
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_EQ(launcher->listNoticeAlert(), nullptr);
    EXPECT_EQ(shownAlert(app, "listNoticeAlert"), nullptr);
}
