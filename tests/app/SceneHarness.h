#pragma once
// The shipped application on the offscreen platform: launched over temporary settings on one
// 1600x1000 screen, its agreement accepted and its termination counted instead of done.
#include "app/VantelleApp.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace scene {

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

} // namespace scene
