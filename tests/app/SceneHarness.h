#pragma once
// The shipped application on the offscreen platform: launched over temporary settings on one
// 1600x1000 screen, its agreement accepted and its termination counted instead of done.
// Every scene starts from a clean state whatever ran before it in the process: its own HOME and
// XDG folders (the project list, caches and logs live there), an empty standard settings store
// and no backup drive.
#include "app/VantelleApp.h"
#include "platform/UserDefaults.h"
#include "projects/BackupMonitor.h"
#include "projects/ui/LauncherView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

namespace scene {

// HOME and XDG_* pointed at fresh folders under root; the previous values come back at the end.
class ScopedHome {
public:
    explicit ScopedHome(const QString& root)
    {
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                  "XDG_RUNTIME_DIR" }) {
            m_saved.push_back({ name, qgetenv(name), qEnvironmentVariableIsSet(name) });
            const QString folder = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv(name, QFile::encodeName(folder));
        }
    }
    ~ScopedHome()
    {
        for (const Saved& s : m_saved) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> m_saved;
};

// The process-wide state a scene may meet from an earlier one: views of an earlier app still
// waiting for their deletion (they listen to the shared monitors), the standard settings store
// (card import's last folders, the backup drive) and the backup monitor that read it.
inline void resetSharedState()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UserDefaults::standard().removeIf([](const QString&) { return true; });
    if (BackupMonitor::shared().destination())
        BackupMonitor::shared().clearDestination();
}

struct FakeScreens : ScreenSource {
    QList<ScreenInfo> screens() const override { return { { QRect(0, 0, 1600, 1000), QRect(0, 30, 1600, 970), true } }; }
};

// A clean start for a scene that builds its app by hand: its own folders and no shared state
// from earlier scenes; views left waiting for deletion go at the end.
struct CleanState {
    QTemporaryDir dir;
    ScopedHome home { dir.filePath("home") };

    CleanState() { resetSharedState(); }
    ~CleanState() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// The application launched over `defaults` with `arguments` after the program's name, its
// agreement accepted and each termination counted in `terminated` instead of done.
inline std::unique_ptr<VantelleApp> launchApp(UserDefaults& defaults, int& terminated, const QStringList& arguments = {})
{
    VantelleApp::Options options;
    options.defaults = &defaults;
    options.askAgreement = [](const QString&) { return true; };
    options.housekeeping = [] {};
    options.screens = std::make_shared<FakeScreens>();
    auto app = std::make_unique<VantelleApp>(options);
    app->quitController().setTerminate([&terminated] { ++terminated; });
    int exitCode = -1;
    EXPECT_TRUE(app->launch(QStringList { "vantelle" } + arguments, &exitCode));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    return app;
}

struct SceneHarness {
    CleanState clean; // outlives the app
    QTemporaryDir& dir = clean.dir;
    UserDefaults defaults { dir.filePath("defaults.json") };
    int terminated = 0;
    std::unique_ptr<VantelleApp> app;

    // `beforeLaunch` prepares the scene's own folders (a damaged file) before the app reads them.
    explicit SceneHarness(const std::function<void()>& beforeLaunch = {})
    {
        if (beforeLaunch)
            beforeLaunch();
        app = launchApp(defaults, terminated);
    }
    ~SceneHarness() { app.reset(); }
};

// The launcher's part of that name, while the launcher is what the window shows.
inline QWidget* launcherPart(SceneHarness& h, const char* name)
{
    auto* launcher = qobject_cast<LauncherView*>(h.app->window()->branch());
    return launcher ? launcher->part(QString::fromLatin1(name)) : nullptr;
}

inline void clickPart(QWidget* part)
{
    ASSERT_NE(part, nullptr);
    QTest::mouseClick(part, Qt::LeftButton, {}, part->rect().center());
}

} // namespace scene
