#include "app/VantelleApp.h"
#include "library/ImageStore.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "projects/ui/LauncherView.h"
#include "projects/ui/ProjectCard.h"
#include "settings/AppSettings.h"
#include "settings/SettingsPresenter.h"
#include "ui/kit/Theme.h"
#include "ui/main/ContentView.h"

#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace {

struct FakeScreens : ScreenSource {
    QList<ScreenInfo> screens() const override { return { { QRect(0, 0, 1600, 1000), QRect(0, 30, 1600, 970), true } }; }
};

struct SceneHarness {
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath("defaults.json") };
    int terminated = 0;
    std::unique_ptr<VantelleApp> app;

    SceneHarness()
    {
        VantelleApp::Options options;
        options.defaults = &defaults;
        options.askAgreement = [](const QString&) { return true; };
        options.housekeeping = [] {};
        options.screens = std::make_shared<FakeScreens>();
        app = std::make_unique<VantelleApp>(options);
        app->quitController().setTerminate([this] { ++terminated; });
        int exitCode = -1;
        EXPECT_TRUE(app->launch({ "vantelle" }, &exitCode));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    }
};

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
    EXPECT_TRUE(vtest::waitUntil([&] { return h.terminated == 1; }));
}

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
    project.folderPath = QDir(folder.path()).canonicalPath();
    project.lastOpenedAt = QDateTime::currentDateTimeUtc();
    h.app->projectStore().upsert(project);

    auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(launcher->cards().size(), 1);
    EXPECT_FALSE(launcher->cards()[0]->countsText());
    QTest::mouseDClick(launcher->cards()[0], Qt::LeftButton);

    EXPECT_NE(qobject_cast<ContentView*>(h.app->window()->branch()), nullptr);
    EXPECT_EQ(h.app->store().currentFolderURL(), project.folderPath);
    ASSERT_TRUE(vtest::waitUntil([&] { return !h.app->store().isLoading() && h.app->store().items().size() == 3; }));

    EXPECT_FALSE(h.app->window()->close()); // closes the project
    launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(launcher->cards().size(), 1);
    EXPECT_EQ(launcher->cards()[0]->countsText(), ProjectCounts::summary(0, 3));
}

TEST(Scene, DamagedSettingsAreReportedOnceOverTheFirstWindow)
{
    QTemporaryDir dir;
    {
        QFile file(dir.filePath("defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ \"isDarkMode\": tru");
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
    ASSERT_TRUE(app.launch({ "vantelle" }, &exitCode));
    QApplication::processEvents();

    const auto alerts = [&] { return app.window()->findChildren<QMessageBox*>(QStringLiteral("settingsLoadProblem")); };
    ASSERT_EQ(alerts().size(), 1);
    QMessageBox* alert = alerts().first();
    EXPECT_EQ(QApplication::activeModalWidget(), alert);
    EXPECT_TRUE(alert->windowModality() == Qt::WindowModal);
    EXPECT_EQ(alert->informativeText(), defaults.loadProblem());
    alert->accept();
    QApplication::processEvents();
    EXPECT_EQ(alerts().size(), 0);

    // The main window that follows does not say it again.
    QTemporaryDir folder;
    app.projectStore().openFolder(folder.path());
    ASSERT_NE(qobject_cast<ContentView*>(app.window()->branch()), nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return !app.store().isLoading(); }));
    QApplication::processEvents();
    EXPECT_EQ(alerts().size(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Scene, ColoursFollowTheDarkModeSetting)
{
    SceneHarness h;
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::dark); // the default
    h.app->settings().setIsDarkMode(false);
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::light);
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

    emit AppBus::shared().openSettings("Backup"); // wrong case: General
    EXPECT_EQ(presenter.tab(), SettingsTab::general);
    h.app->settingsSheet()->accept();
    ASSERT_TRUE(vtest::waitUntil([&] { return closed.count() == 2; }));
    QTest::qWait(20);
    EXPECT_EQ(closed.count(), 2); // once per closing

    // While a modal window runs, the request is dropped.
    QDialog modal;
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(vtest::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    AppBus::shared().postOpenSettings(SettingsTab::keyBindings);
    EXPECT_FALSE(presenter.isShowing());
}

TEST(Scene, SettingsTabFromTheRequest)
{
    EXPECT_EQ(AppBus::settingsTab("backup"), SettingsTab::backup);
    EXPECT_EQ(AppBus::settingsTab("keyBindings"), SettingsTab::keyBindings);
    EXPECT_EQ(AppBus::settingsTab("Backup"), std::nullopt);
    EXPECT_EQ(AppBus::settingsTab(""), std::nullopt);
}

} // namespace
