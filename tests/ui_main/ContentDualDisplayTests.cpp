// The main window and the second-display preview: the grid bar's toggle, the grid's face strip
// handing over to the preview, the zoom key steering it, and leaving the grid closing it. The
// tests that open a window need two screens: a CTest entry runs them on the offscreen platform
// with a two-screen set-up; in an ordinary run they skip.
#include "ContentTestSupport.h"
#include "../library/LoadTestHelpers.h"

#include "faces/FaceAnalysisState.h"
#include "ui/bars/GridBottomBar.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/grid/QuickPreviewOverlay.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/image/DualDisplayPreviewView.h"
#include "ui/main/MainWindowState.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct DualWindow {
    QTemporaryDir dir;
    DualDisplayManager manager;
    ContentFixture w { QSize(1400, 900), {}, &manager };

    DualWindow()
    {
        for (int i = 0; i < 3; ++i)
            loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i));
        w.store.loadFolder(dir.path());
        loadtest::waitForLoad(w.store);
        vtest::waitUntil([&] { return !w.store.isLoading(); });
        w.store.setSelectedIndex(0);
        w.view->windowState().setViewMode(ViewMode::grid);
        w.view->activateWindow();
        w.view->setFocus();
        QApplication::processEvents();
    }
    ~DualWindow()
    {
        // The closed preview is deleted later: it goes now, before the store its views read.
        manager.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ToolbarIconButton* toggle() { return w.view->gridBottomBar().dualDisplayButton(); }
    QWidget* gridStrip() { return w.view->findChild<QWidget*>("gridFaceStrip"); }
};

bool twoScreens()
{
    return QGuiApplication::screens().size() >= 2;
}

} // namespace

TEST(ContentDualDisplay, OneScreenOffersNoToggle)
{
    if (twoScreens())
        GTEST_SKIP() << "runs with one screen";
    DualWindow d;
    EXPECT_FALSE(d.toggle()->isVisible());
    EXPECT_FALSE(d.w.view->gridBottomBar().dualDisplayRule()->isVisible());
    // The zoom key keeps its grid meaning: the quick preview.
    QTest::keyClick(d.w.view.get(), Qt::Key_Space);
    EXPECT_TRUE(d.w.view->windowState().gridQuickPreview());
    EXPECT_FALSE(d.manager.isActive());
}

TEST(ContentDualDisplay, TheBarToggleOpensThePreviewOnTheOtherScreenAndClosesIt)
{
    if (!twoScreens())
        GTEST_SKIP() << "needs two screens (run by the ContentDualDisplay CTest entry)";
    DualWindow d;
    ASSERT_TRUE(d.toggle()->isVisible());
    EXPECT_FALSE(d.toggle()->options().isActive);

    QTest::mouseClick(d.toggle(), Qt::LeftButton);
    ASSERT_TRUE(d.manager.isActive());
    QWidget* window = d.manager.previewWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(vtest::waitUntil([&] { return window->isVisible() && window->screen(); }));
    EXPECT_NE(window->screen(), d.w.view->screen());
    EXPECT_TRUE(d.toggle()->options().isActive);
    EXPECT_EQ(d.toggle()->options().systemImage, QStringLiteral("rectangle.on.rectangle.fill"));

    QTest::mouseClick(d.toggle(), Qt::LeftButton);
    EXPECT_FALSE(d.manager.isActive());
    EXPECT_EQ(d.manager.previewWindow(), nullptr);
    EXPECT_FALSE(d.toggle()->options().isActive);
}

// While the preview is open its strip stands for the grid's: the grid's own strip hides and
// forgets its faces, and the grid's face toggle shows and hides the preview's strip.
TEST(ContentDualDisplay, ThePreviewTakesOverTheGridFaceStrip)
{
    if (!twoScreens())
        GTEST_SKIP() << "needs two screens (run by the ContentDualDisplay CTest entry)";
    DualWindow d;
    d.w.settings.setGridFaceStripVisible(true);
    QApplication::processEvents();
    ASSERT_TRUE(d.gridStrip()->isVisible());
    ASSERT_TRUE(d.w.view->gridFaces().currentURL()) << "the grid strip looks at the selected image";

    QTest::mouseClick(d.toggle(), Qt::LeftButton);
    ASSERT_TRUE(d.manager.isActive());
    QApplication::processEvents();
    EXPECT_TRUE(d.manager.previewFaceStripVisible()) << "opened with the grid's strip on";
    EXPECT_FALSE(d.gridStrip()->isVisible());
    EXPECT_FALSE(d.w.view->gridFaceStripShown());
    EXPECT_FALSE(d.w.view->gridFaces().currentURL());

    // The selection moves: the grid's hidden strip looks at nothing.
    d.w.store.setSelectedIndex(1);
    EXPECT_FALSE(d.w.view->gridFaces().currentURL());

    // Hover face previews do not block the toggle while the preview is open.
    d.w.settings.setHoverFacePreviewEnabled(true);
    QTest::mouseClick(d.w.view->gridBottomBar().faceButton(), Qt::LeftButton);
    EXPECT_FALSE(d.w.settings.gridFaceStripVisible());
    EXPECT_FALSE(d.manager.previewFaceStripVisible());
    QTest::mouseClick(d.w.view->gridBottomBar().faceButton(), Qt::LeftButton);
    EXPECT_TRUE(d.manager.previewFaceStripVisible());
    EXPECT_FALSE(d.w.view->gridBottomBar().faceStripConflict());

    // Closed again, the grid's strip comes back (unless hover previews show the faces).
    d.w.settings.setHoverFacePreviewEnabled(false);
    QTest::mouseClick(d.toggle(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(d.manager.previewFaceStripVisible());
    EXPECT_TRUE(d.gridStrip()->isVisible());
}

TEST(ContentDualDisplay, TheZoomKeySteersThePreviewInsteadOfTheQuickPreview)
{
    if (!twoScreens())
        GTEST_SKIP() << "needs two screens (run by the ContentDualDisplay CTest entry)";
    DualWindow d;
    QTest::mouseClick(d.toggle(), Qt::LeftButton);
    ASSERT_TRUE(d.manager.isActive());
    const int before = d.manager.previewZoomToggleSignal();

    QTest::keyClick(d.w.view.get(), Qt::Key_Space);
    EXPECT_EQ(d.manager.previewZoomToggleSignal(), before + 1);
    EXPECT_FALSE(d.manager.previewForceHighRes());
    EXPECT_FALSE(d.w.view->windowState().gridQuickPreview());

    // Alt asks for full resolution (the preview's view takes the request and clears it).
    int fullResolutionAsks = 0;
    QObject::connect(&d.manager, &DualDisplayManager::previewForceHighResChanged, &d.manager, [&] {
        if (d.manager.previewForceHighRes())
            ++fullResolutionAsks;
    });
    QTest::keyClick(d.w.view.get(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(d.manager.previewZoomToggleSignal(), before + 2);
    EXPECT_EQ(fullResolutionAsks, 1);
    EXPECT_FALSE(d.w.view->windowState().gridQuickPreview());
}

// Every way out of the grid closes the preview: the switch to the single-image view, and the
// content going with the project.
TEST(ContentDualDisplay, LeavingTheGridClosesThePreview)
{
    if (!twoScreens())
        GTEST_SKIP() << "needs two screens (run by the ContentDualDisplay CTest entry)";
    {
        DualWindow d;
        QTest::mouseClick(d.toggle(), Qt::LeftButton);
        ASSERT_TRUE(d.manager.isActive());
        QTest::mouseClick(d.w.view->gridBottomBar().developButton(), Qt::LeftButton);
        EXPECT_EQ(d.w.view->windowState().viewMode(), ViewMode::develop);
        EXPECT_FALSE(d.manager.isActive());
    }
    {
        DualWindow d;
        QTest::mouseClick(d.toggle(), Qt::LeftButton);
        ASSERT_TRUE(d.manager.isActive());
        d.w.view.reset(); // the project closes
        EXPECT_FALSE(d.manager.isActive());
        EXPECT_EQ(d.manager.previewWindow(), nullptr);
    }
}
