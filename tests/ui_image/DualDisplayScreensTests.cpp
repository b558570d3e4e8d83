// The preview window with several screens: run by the CTest entries that start this program on
// the offscreen platform with a screens-*.json set-up (VANTELLE_PREVIEW_SCREEN names the screen
// the preview must choose), and the focus check under Xvfb with two X screens. In an ordinary
// run, with one screen, these tests skip.
#include "TestSupport.h"

#include "library/ImageStore.h"
#include "platform/UserDefaults.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/image/DualDisplayPreviewView.h"
#include "ui/image/ZoomPanState.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

struct Screens : ::testing::Test {
    void SetUp() override
    {
        if (QGuiApplication::screens().size() < 2)
            GTEST_SKIP() << "needs two screens (run by the DualDisplayScreens CTest entries)";
        mainWindow.resize(800, 600);
        mainWindow.move(QGuiApplication::primaryScreen()->geometry().topLeft() + QPoint(40, 40));
        mainWindow.show();
        ASSERT_TRUE(vtest::waitUntil([&] { return mainWindow.windowHandle() && mainWindow.windowHandle()->isExposed(); }));
        mainWindow.activateWindow();
        vtest::waitUntil(QStringLiteral("the main window to be active"), [&] { return QApplication::activeWindow() == &mainWindow; });
    }
    void TearDown() override
    {
        manager.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The top-level preview windows still alive and shown.
    int shownPreviewWindows() const
    {
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == QString::fromUtf8(DualDisplayManager::windowTitle))
                ++n;
        return n;
    }
    void open() { manager.open(store, settings, projects); }

    UserDefaults defaults { QDir(vtest::testHome()).filePath("screens.json") };
    AppSettings settings { defaults };
    ImageStore store;
    ProjectStore projects;
    QMainWindow mainWindow;
    DualDisplayManager manager;
};

} // namespace

TEST_F(Screens, PreviewFillsTheChosenScreen)
{
    const QString expected = qEnvironmentVariable("VANTELLE_PREVIEW_SCREEN");
    if (expected.isEmpty())
        GTEST_SKIP() << "VANTELLE_PREVIEW_SCREEN names the screen the set-up expects";
    EXPECT_TRUE(DualDisplayManager::hasSecondScreen());
    open();
    ASSERT_TRUE(manager.isActive());
    QWidget* window = manager.previewWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantelle — Preview"));
    ASSERT_TRUE(vtest::waitUntil([&] { return window->isVisible() && window->screen(); }));
    EXPECT_EQ(window->screen()->name(), expected);
    EXPECT_EQ(window->geometry(), window->screen()->availableGeometry());
    EXPECT_NE(window->screen(), mainWindow.screen());
}

TEST_F(Screens, ClosingTheWindowEndsTheModeAndTheNextOpenMakesANewOne)
{
    open();
    ASSERT_TRUE(manager.isActive());
    manager.setPreviewFaceStripVisible(true);
    QPointer<QWidget> first = manager.previewWindow();
    ASSERT_TRUE(first);
    first->close(); // the window's close button
    EXPECT_FALSE(manager.isActive());
    EXPECT_FALSE(manager.previewFaceStripVisible());
    EXPECT_EQ(manager.previewWindow(), nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return first.isNull(); })) << "the closed window is let go";

    open();
    EXPECT_TRUE(manager.isActive());
    ASSERT_NE(manager.previewWindow(), nullptr);
    EXPECT_EQ(shownPreviewWindows(), 1);
}

TEST_F(Screens, TheCounterSurvivesClose)
{
    open();
    manager.requestZoomToggle(false);
    manager.requestZoomToggle(false);
    manager.requestZoomToggle(false);
    manager.close();
    EXPECT_EQ(manager.previewZoomToggleSignal(), 3);
    open();
    ASSERT_NE(manager.previewView(), nullptr);
    EXPECT_EQ(manager.previewZoomToggleSignal(), 3);
    EXPECT_TRUE(manager.previewView()->zoom().isFitMode()) << "a new preview starts fitted";
}

TEST_F(Screens, OpeningTwiceLeavesOneWindow)
{
    open();
    QPointer<QWidget> first = manager.previewWindow();
    open();
    ASSERT_TRUE(manager.isActive());
    EXPECT_NE(manager.previewWindow(), first.data());
    vtest::waitUntil(QStringLiteral("the first preview window to go"), [&] { return first.isNull(); });
    EXPECT_TRUE(first.isNull()) << "the first window is closed, not stranded";
    EXPECT_EQ(shownPreviewWindows(), 1);
}

// Shown with WA_ShowWithoutActivating, the preview leaves the keyboard with the main window.
// On the offscreen platform every shown window becomes active, so this runs under Xvfb.
TEST_F(Screens, OpeningKeepsTheMainWindowActive)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window activation is real only on X11";
    ASSERT_EQ(QApplication::activeWindow(), &mainWindow);
    open();
    QWidget* window = manager.previewWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    vtest::spinEvents(300); // time for a wrongful activation to arrive
    EXPECT_EQ(QApplication::activeWindow(), &mainWindow);
    EXPECT_FALSE(window->isActiveWindow());
}

// Unplugging a screen: the preview closes when its own screen goes or one screen is left, and
// stays when another screen of three goes.
TEST_F(Screens, UnpluggingAScreenClosesThePreviewThatWouldBeStranded)
{
    struct Case {
        const char* name;
        std::function<QScreen*(QScreen* preview)> removed;
        bool staysOpen;
    };
    const QList<QScreen*> screens = QGuiApplication::screens();
    const Case cases[] = {
        { "the preview's own screen", [](QScreen* preview) { return preview; }, false },
        { "the main window's screen", [&](QScreen*) { return mainWindow.screen(); }, screens.size() > 2 },
        { "a third screen", [&](QScreen* preview) -> QScreen* {
              for (QScreen* s : screens)
                  if (s != preview && s != mainWindow.screen())
                      return s;
              return nullptr;
          }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_TRUE(manager.isActive());
        QWidget* window = manager.previewWindow();
        ASSERT_TRUE(vtest::waitUntil([&] { return window->screen(); }));
        QScreen* removed = c.removed(window->screen());
        if (!removed)
            continue; // no third screen in this set-up
        manager.screenRemoved(removed);
        EXPECT_EQ(manager.isActive(), c.staysOpen);
        EXPECT_EQ(manager.previewWindow() != nullptr, c.staysOpen);
        manager.close();
    }
}
