// The main window on the offscreen platform: real key events through the application's event
// capture onto a folder that the store loaded, read back by an independent tool; the capture's
// shortcut decision, released repeats and modal windows; reactions and the folder drop.
#include "ContentTestSupport.h"
#include "../library/LoadTestHelpers.h"

#include "faces/FaceAnalysisState.h"
#include "files/PersistenceGate.h"
#include "files/XMPManager.h"
#include "focus/FocusTimerManager.h"
#include "focus/InactivityNudgeManager.h"
#include "focus/NudgePresenter.h"
#include "platform/Scheduler.h"
#include "projects/ProjectStore.h"
#include "settings/KeyBindings.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/image/ImageSurfaces.h"
#include "ui/image/MainImageView.h"
#include "ui/image/ZoomGeometry.h"
#include "ui/image/ZoomPanState.h"
#include "ui/kit/Theme.h"
#include "ui/main/ContentView.h"
#include "ui/main/EventCapture.h"
#include "ui/main/MainWindowScreens.h"
#include "ui/main/MainWindowState.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>

namespace {

using Window = LoadedWindow;

QStringList exiftool(const QString& sidecar, const QStringList& tags)
{
    QStringList args { "-s3", "-n" };
    for (const QString& tag : tags)
        args << "-XMP-" + tag;
    args << sidecar;
    const vtest::ToolResult r = vtest::runTool("exiftool", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

// Tag, 3 stars, a colour label, reject, rotate twice and undo once, all from the keyboard;
// each image's sidecar then holds what was set.
void cullFromTheKeyboard(const QString& folder)
{
    Window w;
    ASSERT_TRUE(w.open(folder));
    ASSERT_EQ(w.store.items().size(), 4) << loadtest::keys(w.store.items());
    w.store.setSelectedIndex(0);

    w.type(Qt::Key_T);
    w.type(Qt::Key_Right);
    w.type(Qt::Key_3);
    w.type(Qt::Key_Right);
    w.type(Qt::Key_6);
    w.type(Qt::Key_Right);
    w.type(Qt::Key_X);
    w.type(Qt::Key_BracketRight);
    w.type(Qt::Key_BracketRight);
    w.type(Qt::Key_Z, Qt::ControlModifier); // undo the second turn
    w.settle();

    const auto sidecar = [&](int i) { return XMPManager::sidecarPath(w.store.items().at(i)->url); };
    EXPECT_EQ(exiftool(sidecar(0), { "xmpDM:Pick", "xmpDM:Good" }), QStringList({ "1", "true" }));
    EXPECT_EQ(exiftool(sidecar(1), { "xmp:Rating" }), QStringList({ "3" }));
    EXPECT_EQ(exiftool(sidecar(2), { "xmp:Label" }), QStringList({ "Red" }));
    EXPECT_EQ(exiftool(sidecar(3), { "xmpDM:Pick", "tiff:Orientation" }), QStringList({ "-1", "6" }));
    EXPECT_EQ(w.store.items().at(3)->rotation(), 90);
    EXPECT_EQ(w.store.selectedIndex(), 3);
}

} // namespace

TEST(ContentView, CullsFixtureCopiesFromTheKeyboard)
{
    VT_REQUIRE_FIXTURES();
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    for (const QString f : { "jpeg/Reagan.jpg", "jpeg/exiv2-nikon-d70.jpg", "raw/Nikon.nef", "raw/CanonRaw.cr2" })
        ASSERT_TRUE(loadtest::copyFile(vtest::fixture(f), dir.filePath(QFileInfo(f).fileName())));
    cullFromTheKeyboard(dir.path());
}

TEST(ContentView, CullsSyntheticImagesFromTheKeyboard)
{
    VT_REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i))
                         .isEmpty());
    cullFromTheKeyboard(dir.path());
}

// A swallowed key reaches no shortcut; a key the window passes on still does.
TEST(ContentView, DecidesBeforeShortcuts)
{
    Window w;
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i));
    ASSERT_TRUE(w.open(dir.path()));
    int undoShortcut = 0, redoShortcut = 0, plainT = 0;
    auto* undo = new QAction(w.view.get());
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QObject::connect(undo, &QAction::triggered, [&] { ++undoShortcut; });
    auto* redo = new QAction(w.view.get());
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    QObject::connect(redo, &QAction::triggered, [&] { ++redoShortcut; });
    auto* tee = new QAction(w.view.get());
    tee->setShortcut(QKeySequence(Qt::Key_T));
    QObject::connect(tee, &QAction::triggered, [&] { ++plainT; });
    w.view->addActions({ undo, redo, tee });

    w.type(Qt::Key_T);
    EXPECT_TRUE(w.store.items().at(0)->isTagged());
    EXPECT_EQ(plainT, 0);
    w.type(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(w.store.items().at(0)->isTagged());
    EXPECT_EQ(undoShortcut, 0);
    w.type(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(redoShortcut, 1);
    w.settle();
}

TEST(ContentView, RepeatedReleasesAndModalWindowsPass)
{
    Window w;
    int downs = 0, ups = 0;
    EventCapture& capture = w.view->eventCapture();
    capture.onKeyDown = [&](const KeyPress&) { ++downs; return true; };
    capture.onKeyUp = [&](const KeyPress&) { ++ups; return true; };

    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QString(" "), true);
    QApplication::sendEvent(w.view.get(), &repeatUp);
    EXPECT_EQ(ups, 0);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QString(" "), false);
    QApplication::sendEvent(w.view.get(), &up);
    EXPECT_EQ(ups, 1);

    // One decision per press, whether it comes with a shortcut-override event or not.
    w.type(Qt::Key_Q);
    EXPECT_EQ(downs, 1);
    QKeyEvent bare(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
    QApplication::sendEvent(w.view.get(), &bare);
    EXPECT_EQ(downs, 2);

    // An alert up: every key goes to it.
    QMessageBox box(QMessageBox::Warning, "Alert", "Text", QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    QApplication::processEvents();
    EXPECT_TRUE(capture.passesThrough());
    QTest::keyClick(&box, Qt::Key_Q);
    EXPECT_EQ(downs, 2);
    box.hide();
    QApplication::processEvents();
    EXPECT_FALSE(capture.passesThrough());
}

TEST(ContentView, ReactionsToSelectionModeAndSettings)
{
    Window w;
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i));
    ASSERT_TRUE(w.open(dir.path()));
    ZoomPanState& zoom = w.view->zoom();

    // A new image keeps the zoom and is centred.
    zoom.toggleFit(2.0);
    zoom.setPanOffset(QSizeF(40, 10));
    zoom.baseOffset = QSizeF(40, 10);
    w.store.setSwapMessage(QString("Swapped"));
    w.type(Qt::Key_Right);
    EXPECT_EQ(w.store.selectedIndex(), 1);
    EXPECT_FALSE(zoom.isFitMode());
    EXPECT_EQ(zoom.factor(), 2.0);
    EXPECT_EQ(zoom.panOffset(), QSizeF(0, 0));
    EXPECT_EQ(zoom.baseOffset, QSizeF(0, 0));
    EXPECT_FALSE(w.store.swapMessage());

    // The grid turns quick-tag mode on, also after the user turned it off; zen mode ends.
    w.view->zen().enterZenMode(false);
    w.type(Qt::Key_Escape);
    EXPECT_FALSE(w.view->zen().zenModeActive());
    w.view->zen().enterZenMode(false);
    w.view->windowState().setViewMode(ViewMode::grid);
    EXPECT_TRUE(w.settings.isQuickTagMode());
    EXPECT_FALSE(w.view->zen().zenModeActive());
    EXPECT_TRUE(w.view->windowState().developFaceStripVisible());

    // Turning the sticky filter off lets held images go.
    w.settings.setStickyFilterOnRatingChange(true);
    w.store.holdSelectionThroughFilterChange();
    ASSERT_FALSE(w.store.stickyVisibleIDs().isEmpty());
    w.settings.setStickyFilterOnRatingChange(false);
    EXPECT_TRUE(w.store.stickyVisibleIDs().isEmpty());
}

// A key that passes the early checks hides a showing nudge; one the zen filter drops does not.
TEST(ContentView, KeysReportActivityToTheNudge)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    Scheduler::setShared(scheduler);
    {
        Window w;
        w.settings.setInactivityNudgeEnabled(true);
        w.settings.setInactivityNudgeSeconds(60);
        scheduler->advanceSeconds(60);
        ASSERT_TRUE(w.view->nudge().isDialogVisible());
        EXPECT_FALSE(w.sound.backend->playing(AudioBackend::Channel::klaxon).isEmpty());
        w.view->zen().enterZenMode(false);
        w.type(Qt::Key_Q);
        EXPECT_TRUE(w.view->nudge().isDialogVisible());
        w.type(Qt::Key_Right);
        EXPECT_FALSE(w.view->nudge().isDialogVisible());
        EXPECT_TRUE(w.sound.backend->playing(AudioBackend::Channel::klaxon).isEmpty());
        EXPECT_TRUE(w.nudge.isArmed());
    }
    Scheduler::setShared(nullptr);
}

TEST(ContentView, FolderDrop)
{
    Window w;
    QTemporaryDir first, second;
    loadtest::makeJpeg(first.path(), "a.jpg", "2024:05:01 10:00:00");
    loadtest::makeJpeg(second.path(), "b.jpg", "2024:05:01 10:00:00");
    const QString plainFile = first.filePath("a.jpg");

    // Not a folder, or not there: nothing happens (their checks answer before the next drop's).
    w.view->dropFolder(plainFile);
    w.view->dropFolder(first.filePath("missing"));
    EXPECT_FALSE(w.projects.activeProject());

    // Nothing open: opens once the folder answered its check.
    w.view->dropFolder(first.path());
    ASSERT_TRUE(vtest::waitUntil([&] { return w.store.currentFolderURL() == first.path(); }));
    ASSERT_TRUE(loadtest::waitForLoad(w.store));
    ASSERT_TRUE(vtest::waitUntil([&] { return w.store.items().size() == 1; }));

    // A folder open: asks; Cancel keeps it, Open Folder replaces it.
    w.view->dropFolder(second.path());
    QMessageBox* box = nullptr;
    ASSERT_TRUE(vtest::waitUntil([&] { return (box = w.view->findChild<QMessageBox*>("replaceFolderQuestion")); }));
    EXPECT_EQ(w.view->pendingDropURL(), second.path());
    EXPECT_EQ(box->text(), QString("Open \"%1\"?").arg(QFileInfo(second.path()).fileName()));
    EXPECT_EQ(box->informativeText(), "This will replace the currently open folder.");
    w.view->answerReplace(false);
    EXPECT_EQ(w.store.currentFolderURL(), first.path());
    EXPECT_TRUE(w.view->pendingDropURL().isEmpty());
    box->close();

    w.view->dropFolder(second.path());
    ASSERT_TRUE(vtest::waitUntil([&] { return w.view->pendingDropURL() == second.path(); }));
    w.view->answerReplace(true);
    ASSERT_TRUE(loadtest::waitForLoad(w.store));
    EXPECT_EQ(w.store.currentFolderURL(), second.path());
}

TEST(ContentView, SidePanelsFollowASchemeSwitch)
{
    Window w;
    w.view->resize(1400, 900);
    QApplication::processEvents();
    QWidget* filmstrip = w.view->findChild<QWidget*>(QStringLiteral("filmstripPanel"));
    ASSERT_TRUE(filmstrip);
    ASSERT_TRUE(filmstrip->isVisible());
    for (const auto scheme : { Theme::Scheme::light, Theme::Scheme::dark, Theme::Scheme::light }) {
        Theme::apply(scheme);
        QApplication::processEvents();
        const QColor window = QApplication::palette().color(QPalette::Window);
        const QColor control = QApplication::palette().color(QPalette::Button);
        // The panel alone, without its children, over the window colour.
        QImage image(filmstrip->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(window);
        filmstrip->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        const QColor panel = image.pixelColor(filmstrip->width() / 2, filmstrip->height() / 2);
        // The control colour at 60 % over the window colour of the scheme now shown.
        const auto blend = [](double a, double b) { return 0.6 * a + 0.4 * b; };
        const char* name = scheme == Theme::Scheme::dark ? "dark" : "light";
        EXPECT_NEAR(panel.redF(), blend(control.redF(), window.redF()), 0.02) << name;
        EXPECT_NEAR(panel.greenF(), blend(control.greenF(), window.greenF()), 0.02) << name;
        // Children of the panels and of the grid's bottom bar take the application's window
        // colour, not one kept from the scheme the panel was made in.
        QWidget* gridBar = w.view->findChild<QWidget*>(QStringLiteral("gridBottomBar"));
        ASSERT_TRUE(gridBar);
        for (QWidget* parent : { filmstrip, gridBar })
            for (QWidget* child : parent->findChildren<QWidget*>())
                EXPECT_EQ(child->palette().color(QPalette::Window), window)
                    << name << " " << child->metaObject()->className();
        EXPECT_EQ(gridBar->palette().color(QPalette::Window), window) << name;
    }
}

// The grid's face strip: 220 wide with its own resize handle, hidden while hover face previews
// show the faces instead; entering the grid forgets the single-image strip's faces.
TEST(ContentView, GridFaceStripFollowsItsSettingsAndItsHandle)
{
    Window w;
    QTemporaryDir dir;
    for (int i = 0; i < 2; ++i)
        loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i));
    ASSERT_TRUE(w.open(dir.path()));
    w.store.setSelectedIndex(0);
    ASSERT_TRUE(w.view->developFaces().currentURL()) << "the single-image strip looks at the selected image";

    w.view->windowState().setViewMode(ViewMode::grid);
    EXPECT_FALSE(w.view->developFaces().currentURL());
    EXPECT_TRUE(w.view->developFaces().faces().isEmpty());

    QWidget* strip = w.view->findChild<QWidget*>("gridFaceStrip");
    QWidget* handle = w.view->findChild<QWidget*>("gridFaceStripHandle");
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(handle, nullptr);
    struct Case {
        bool wanted, hoverPreviews, shown;
    } cases[] = { { true, false, true }, { true, true, false }, { false, false, false }, { false, true, false } };
    for (const Case& c : cases) {
        w.settings.setGridFaceStripVisible(c.wanted);
        w.settings.setHoverFacePreviewEnabled(c.hoverPreviews);
        QApplication::processEvents();
        EXPECT_EQ(w.view->gridFaceStripShown(), c.shown) << c.wanted << c.hoverPreviews;
        EXPECT_EQ(strip->isVisible(), c.shown) << c.wanted << c.hoverPreviews;
        EXPECT_EQ(handle->isVisible(), c.shown) << c.wanted << c.hoverPreviews;
    }

    // Its own width, apart from the single-image strip's 300.
    w.settings.setGridFaceStripVisible(true);
    w.settings.setHoverFacePreviewEnabled(false);
    QApplication::processEvents();
    EXPECT_EQ(strip->width(), 220);
    const QPoint grab = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grab);
    QTest::mouseMove(handle, grab - QPoint(30, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grab - QPoint(30, 0));
    QApplication::processEvents();
    EXPECT_EQ(w.view->windowState().gridFaceStripWidth(), 250);
    EXPECT_EQ(strip->width(), 250);
    EXPECT_EQ(w.view->windowState().faceStripWidth(), 300);
}

namespace {

// The extent of the photo's colour along the fit surface's middle row and column, against the
// fit of the surface's present size: the photo is drawn whole, fitted, and nowhere else.
void expectFittedToItsSize(FitImageView& surface, QColor photo)
{
    const QImage shot = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), surface.size());
    const QRect fit = ZoomGeometry::fitRect(surface.pointSize(), QSizeF(surface.size())).toAlignedRect();
    const auto isPhoto = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::abs(c.red() - photo.red()) < 24 && std::abs(c.green() - photo.green()) < 24
            && std::abs(c.blue() - photo.blue()) < 24;
    };
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < shot.height(); ++y)
        if (isPhoto(shot.width() / 2, y)) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    for (int x = 0; x < shot.width(); ++x)
        if (isPhoto(x, shot.height() / 2)) {
            if (left < 0)
                left = x;
            right = x;
        }
    SCOPED_TRACE(QStringLiteral("surface %1x%2, fit %3,%4 %5x%6")
                     .arg(surface.width()).arg(surface.height())
                     .arg(fit.x()).arg(fit.y()).arg(fit.width()).arg(fit.height()).toStdString());
    EXPECT_NEAR(top, fit.top(), 1);
    EXPECT_NEAR(bottom, fit.bottom(), 1);
    EXPECT_NEAR(left, fit.left(), 1);
    EXPECT_NEAR(right, fit.right(), 1);
}

} // namespace

// The remote-culling banner takes its room under the header from the mode area: a window at its
// smallest size (a small screen's height) keeps its size, where the banner used to grow it past
// the bottom of the screen, squeezing the header; the photo is drawn fitted to the image view's
// size with the banner and again without it.
TEST(ContentView, TheRemoteBannerTakesItsRoomFromTheModeArea)
{
    QTemporaryDir dir;
    // Large enough for the fit surface to draw a reduced copy of it.
    ASSERT_FALSE(loadtest::makeJpeg(dir.path(), "IMG_1.jpg", "2024:05:01 10:00:00", std::nullopt, QSize(2400, 1600))
                     .isEmpty());
    MainWindowScreens screens;
    screens.remoteCullBanner = [](QWidget* parent) -> QWidget* {
        auto* banner = new QLabel(QStringLiteral("Remote Culling in progress"), parent);
        banner->setFixedHeight(40);
        return banner;
    };
    ContentFixture f(QSize(1400, 900), screens);
    f.store.loadFolder(dir.path());
    ASSERT_TRUE(loadtest::waitForLoad(f.store));
    ASSERT_TRUE(vtest::waitUntil([&] { return !f.store.isLoading() && f.store.items().size() == 1; }));
    f.store.setSelectedIndex(0);
    MainImageView& image = f.view->imageView();
    ASSERT_TRUE(vtest::waitUntil([&] { return !image.shownImage().isNull(); }));
    ASSERT_TRUE(f.view->zoom().isFitMode());

    f.view->resize(f.view->minimumSize());
    QApplication::processEvents();
    const QSize smallest = f.view->size();
    ASSERT_EQ(smallest, f.view->minimumSize());
    const int imageHeight = image.height();
    const int headerHeight = f.view->header().height();
    const QColor photo(Qt::darkCyan);
    expectFittedToItsSize(image.fitSurface(), photo);

    f.store.setIsRemoteCullActive(true);
    QWidget* banner = f.view->remoteCullBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(f.view->size(), smallest);
    ASSERT_TRUE(vtest::waitUntil([&] { return banner->isVisible() && image.height() <= imageHeight - 40; }))
        << "image view " << image.height() << " high";
    QApplication::processEvents();
    EXPECT_EQ(f.view->size(), smallest);
    EXPECT_EQ(f.view->minimumSize(), smallest);
    EXPECT_EQ(f.view->header().height(), headerHeight) << "the header squeezed";
    EXPECT_EQ(image.fitSurface().size(), image.size());
    expectFittedToItsSize(image.fitSurface(), photo);

    f.store.setIsRemoteCullActive(false);
    ASSERT_TRUE(vtest::waitUntil([&] { return !f.view->remoteCullBanner() && image.height() == imageHeight; }))
        << "image view " << image.height() << " high";
    EXPECT_EQ(f.view->size(), smallest);
    expectFittedToItsSize(image.fitSurface(), photo);
}
