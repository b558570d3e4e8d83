// The focus area's views as the main window hosts them: zen mode's bars and arrows, the banner
// entered from the grid and its sound menu's keys, the inactivity nudge on a manual scheduler,
// Ctrl+P between the focus card and the panel, and the veil both lay over the header.
#include "ContentTestSupport.h"
#include "../library/LoadTestHelpers.h"

#include "focus/NudgePresenter.h"
#include "focus/ZenModeState.h"
#include "focus/ui/FocusTimerAlertOverlay.h"
#include "focus/ui/FocusTimerOverlay.h"
#include "focus/ui/InactivityNudgeDialog.h"
#include "focus/ui/ZenModeBanner.h"
#include "focus/ui/ZenRevealArrows.h"
#include "platform/Scheduler.h"
#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/bars/FilterCheckboxBar.h"
#include "ui/bars/DevelopBottomBar.h"
#include "ui/image/MainImageView.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/main/FocusHosting.h"
#include "ui/main/MainWindowState.h"
#include "ui/main/OverlayHost.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace {

using Channel = AudioBackend::Channel;

struct FocusWindow {
    QTemporaryDir dir;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    ContentFixture w { QSize(1400, 900), {}, nullptr, scheduler };

    FocusWindow()
    {
        for (int i = 0; i < 3; ++i)
            loadtest::makeJpeg(dir.path(), QString("IMG_%1.jpg").arg(i), QString("2024:05:01 10:00:0%1").arg(i));
        w.store.loadFolder(dir.path());
        loadtest::waitForLoad(w.store);
        vtest::waitUntil([&] { return !w.store.isLoading(); });
        w.store.setSelectedIndex(0);
        w.view->activateWindow();
        w.view->setFocus();
        settle();
    }
    // The hosting applies its changes on the next turn of the event loop.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    QWidget* shown(int layer) { return w.view->overlays().shown(layer); }
    FocusHosting& hosting() { return w.view->focusHosting(); }
    QWidget* named(const char* name) { return w.view->findChild<QWidget*>(name); }
};

// A key as the platform delivers it: the shortcut override to the widget that has the keyboard
// (an open pop-up's list first); unless a widget took the override, the window's shortcuts; and
// unless one of them took the key, the press to whichever widget has the keyboard now (a list
// that chooses on the override closes at once); then the release. One timestamp throughout.
void platformKey(Qt::Key key)
{
    static ulong stamp = 1000;
    stamp += 10;
    const auto receiver = [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->focusWidget() ? popup->focusWidget() : popup;
        return QApplication::focusWidget();
    };
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    QWidget* to = receiver();
    ASSERT_NE(to, nullptr);
    const bool tookByShortcut = qt_sendShortcutOverrideEvent(to, stamp, key, Qt::NoModifier, text);
    for (const QEvent::Type type : { QEvent::KeyPress, QEvent::KeyRelease }) {
        if (type == QEvent::KeyPress && tookByShortcut)
            continue;
        QKeyEvent event(type, key, Qt::NoModifier, text);
        event.setTimestamp(stamp);
        QSpontaneKeyEvent::setSpontaneous(&event); // from the platform: no second override
        to = receiver();
        ASSERT_NE(to, nullptr);
        qApp->notify(to, &event); // sendEvent would make it look synthesised
    }
}

} // namespace

// Each zen state shows the image and only what it reveals; the arrows lie over it throughout.
TEST(ContentFocus, ZenShowsOnlyWhatIsRevealed)
{
    FocusWindow f;
    f.w.view->windowState().setViewMode(ViewMode::develop);
    ZenModeState& zen = f.w.view->zen();
    QWidget* chrome = f.named("chrome");
    QWidget* filmstrip = f.named("filmstripPanel");
    QWidget* bottom = &f.w.view->developBottomBar();

    struct Case {
        const char* name;
        bool zen, top, filmstrip, bottom;
    } cases[] = {
        { "zen off", false, false, false, false },
        { "zen, nothing revealed", true, false, false, false },
        { "zen, the top revealed", true, true, false, false },
        { "zen, the top and the filmstrip revealed", true, true, true, false },
        { "zen, the bottom revealed", true, false, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.zen && !zen.zenModeActive())
            zen.enterZenMode(false);
        if (!c.zen && zen.zenModeActive())
            zen.exitZenMode();
        zen.setZenTopRevealed(c.top);
        zen.setZenFilmstripRevealed(c.filmstrip);
        zen.setZenBottomRevealed(c.bottom);
        f.settle();
        EXPECT_EQ(chrome->isVisible(), !c.zen || c.top);
        EXPECT_EQ(filmstrip->isVisible(), !c.zen || c.filmstrip);
        EXPECT_EQ(bottom->isVisible(), !c.zen || c.bottom);
        auto* arrows = qobject_cast<ZenRevealArrows*>(f.shown(f.hosting().arrowLayer()));
        EXPECT_EQ(arrows != nullptr, c.zen);
        if (arrows) {
            EXPECT_EQ(arrows->arrow(ZenArrowGeometry::Edge::top)->toolTip(), c.top ? "Hide" : "Show");
            EXPECT_EQ(arrows->arrow(ZenArrowGeometry::Edge::left)->toolTip(), c.filmstrip ? "Hide" : "Show");
        }
        EXPECT_EQ(f.shown(f.hosting().bannerLayer()), nullptr) << "entered without the banner";
    }
}

// One click on an arrow brings its part back, and the arrow then lies beside that part, 24 px in
// from the image's edge, never over it; a second click hides the part and the arrow returns to
// the window's edge.
TEST(ContentFocus, OneClickRevealsAndTheArrowStaysBesideWhatItRevealed)
{
    FocusWindow f;
    f.w.view->windowState().setViewMode(ViewMode::develop);
    f.w.view->windowState().setDevelopFaceStripVisible(false);
    f.w.view->zen().enterZenMode(false);
    f.settle();
    QWidget* content = f.w.view.get();
    const auto inContent = [&](QWidget* w) { return QRect(w->mapTo(content, QPoint()), w->size()); };
    const QRect modeArea = inContent(f.named("developView"));

    using Edge = ZenArrowGeometry::Edge;
    struct Case {
        const char* name;
        Edge edge;
        const char* part;
    } cases[] = {
        { "filmstrip", Edge::left, "filmstripPanel" },
        { "bottom bar", Edge::bottom, nullptr },
        { "face strip", Edge::right, "faceStrip" },
        { "header", Edge::top, "chrome" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* arrows = qobject_cast<ZenRevealArrows*>(f.shown(f.hosting().arrowLayer()));
        ASSERT_NE(arrows, nullptr);
        ZenEdgeArrow* arrow = arrows->arrow(c.edge);
        QWidget* part = c.part ? f.named(c.part) : &f.w.view->developBottomBar();
        ASSERT_FALSE(part->isVisible());
        const QPointF hiddenCentre = QRectF(inContent(arrow)).center();
        const QRect modeNow = inContent(f.named("developView"));
        const QPointF expectedHidden = ZenArrowGeometry::centre(c.edge, QSizeF(modeNow.size())) + modeNow.topLeft();
        EXPECT_LE((hiddenCentre - expectedHidden).manhattanLength(), 1.0) << "at the window's edge";

        QTest::mouseClick(arrow, Qt::LeftButton, {}, QPoint(21, 21));
        f.settle();
        ASSERT_TRUE(part->isVisible()) << "one click reveals";
        arrows = qobject_cast<ZenRevealArrows*>(f.shown(f.hosting().arrowLayer()));
        ASSERT_NE(arrows, nullptr);
        arrow = arrows->arrow(c.edge);
        EXPECT_EQ(arrow->toolTip(), "Hide");
        const QRect placed = inContent(arrow);
        EXPECT_FALSE(placed.intersects(inContent(part))) << "not over the part it revealed";
        const QRect image = inContent(&f.w.view->imageView());
        const QPointF expected = ZenArrowGeometry::centre(c.edge, QSizeF(image.size())) + image.topLeft();
        EXPECT_LE((QRectF(placed).center() - expected).manhattanLength(), 1.0) << "24 px in from the image's edge";

        QTest::mouseClick(arrow, Qt::LeftButton, {}, QPoint(21, 21));
        f.settle();
        EXPECT_FALSE(part->isVisible()) << "a second click hides it again";
        EXPECT_EQ(QRectF(inContent(arrows->arrow(c.edge))).center(), hiddenCentre);
    }
    EXPECT_EQ(inContent(f.named("developView")), modeArea);
}

// From the grid the banner waits over the grid; "Let's go!" (or Return) opens the single-image
// view in zen without showing the banner again.
TEST(ContentFocus, LetsGoFromTheGridOpensTheImageInZenWithoutTheBanner)
{
    for (const bool byReturn : { false, true }) {
        SCOPED_TRACE(byReturn ? "Return" : "click");
        FocusWindow f;
        f.w.view->windowState().setViewMode(ViewMode::grid);
        f.w.view->zen().toggle(ViewMode::grid);
        f.settle();
        auto* banner = qobject_cast<ZenModeBanner*>(f.shown(f.hosting().bannerLayer()));
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(f.w.view->windowState().viewMode(), ViewMode::grid);
        EXPECT_FALSE(f.w.view->zen().zenModeActive());

        if (byReturn)
            QTest::keyClick(f.w.view.get(), Qt::Key_Return);
        else
            QTest::mouseClick(banner->letsGoButton(), Qt::LeftButton);
        f.settle();
        EXPECT_EQ(f.w.view->windowState().viewMode(), ViewMode::develop);
        EXPECT_TRUE(f.w.view->zen().zenModeActive());
        EXPECT_FALSE(f.w.view->zen().showZenBanner());
        EXPECT_EQ(f.shown(f.hosting().bannerLayer()), nullptr);
        EXPECT_NE(f.shown(f.hosting().arrowLayer()), nullptr);
    }
}

TEST(ContentFocus, TheNudgeComesWhenTheCountdownEndsAndGoesOnActivityOrOK)
{
    FocusWindow f;
    f.w.settings.setInactivityNudgeSeconds(60);
    f.w.settings.setInactivityNudgeEnabled(true);
    f.w.view->windowState().setViewMode(ViewMode::develop);
    const auto dialog = [&] { return qobject_cast<InactivityNudgeDialog*>(f.shown(f.hosting().nudgeLayer())); };
    const auto nudgeNow = [&] {
        f.w.view->nudge().registerNudgeActivity();
        f.scheduler->advanceSeconds(60);
        f.settle();
    };
    f.scheduler->advanceSeconds(59);
    f.settle();
    EXPECT_EQ(dialog(), nullptr);
    f.scheduler->advanceSeconds(1);
    f.settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->geometry(), f.w.view->rect()) << "over the whole content";
    EXPECT_TRUE(f.w.sound.backend->isPlaying(Channel::klaxon));

    // A click on the backdrop changes nothing.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
    f.settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(f.w.sound.backend->isPlaying(Channel::klaxon));

    // In zen a key the zen filter swallows is no activity; an arrow is, and ends the nudge.
    f.w.view->zen().enterZenMode(false);
    QTest::keyClick(f.w.view.get(), Qt::Key_W);
    f.settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(f.w.sound.backend->isPlaying(Channel::klaxon));
    QTest::keyClick(f.w.view.get(), Qt::Key_Right);
    f.settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(f.w.sound.backend->isPlaying(Channel::klaxon));
    f.w.view->zen().exitZenMode();

    // Return is OK.
    nudgeNow();
    ASSERT_NE(dialog(), nullptr);
    QTest::keyClick(f.w.view.get(), Qt::Key_Return);
    f.settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(f.w.view->nudge().isDialogVisible());

    // Switched off while it shows, it goes.
    nudgeNow();
    ASSERT_NE(dialog(), nullptr);
    f.w.settings.setInactivityNudgeEnabled(false);
    f.settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(f.w.sound.backend->isPlaying(Channel::klaxon));
}

// The panel takes the card's place while it is open; Ctrl+P closes it and the card is back.
TEST(ContentFocus, ControlPSwapsTheCardForThePanelAndBack)
{
    FocusWindow f;
    f.w.focusTimer.setPostFocusCard(FocusTimerManager::PostFocusCard::awaitingBreak);
    f.settle();
    const int layer = f.hosting().focusLayer();
    EXPECT_NE(qobject_cast<FocusTimerAlertOverlay*>(f.shown(layer)), nullptr);

    QTest::keyClick(f.w.view.get(), Qt::Key_P, Qt::ControlModifier);
    f.settle();
    EXPECT_TRUE(f.w.focusTimer.isOverlayVisible());
    EXPECT_NE(qobject_cast<FocusTimerOverlay*>(f.shown(layer)), nullptr);

    QTest::keyClick(f.w.view.get(), Qt::Key_P, Qt::ControlModifier);
    f.settle();
    EXPECT_FALSE(f.w.focusTimer.isOverlayVisible());
    EXPECT_NE(qobject_cast<FocusTimerAlertOverlay*>(f.shown(layer)), nullptr);
}

// The panel and the card veil the whole content, header included: a click where the header's
// 1★ filter lies lands on the veil and filters nothing.
TEST(ContentFocus, ThePanelAndTheCardVeilTheHeaderAndTakeItsClicks)
{
    for (const bool panel : { true, false }) {
        SCOPED_TRACE(panel ? "panel" : "card");
        FocusWindow f;
        QWidget* star = f.w.view->filterBar().button(QStringLiteral("1 star"));
        ASSERT_NE(star, nullptr);
        ASSERT_TRUE(star->isVisible()) << "the header shows";
        if (panel)
            f.w.focusTimer.setIsOverlayVisible(true);
        else
            f.w.focusTimer.setPostFocusCard(FocusTimerManager::PostFocusCard::awaitingBreak);
        f.settle();
        QWidget* overlay = f.shown(f.hosting().focusLayer());
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->geometry(), f.w.view->rect()) << "over the whole content";

        // A click goes to the topmost widget under the pointer, as the platform delivers it.
        const QPoint at = star->mapTo(f.w.view.get(), star->rect().center());
        QWidget* hit = f.w.view->childAt(at);
        ASSERT_NE(hit, nullptr);
        EXPECT_TRUE(hit == overlay || overlay->isAncestorOf(hit)) << hit->metaObject()->className();
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(f.w.view.get(), at));
        f.settle();
        EXPECT_TRUE(f.w.store.filterStars().isEmpty());
        EXPECT_NE(f.shown(f.hosting().focusLayer()), nullptr);
    }
}

// An open pop-up takes the keys: Down and Return in the banner's sound menu choose the next
// sound and leave the banner up; Return with the menu closed is "Let's go!".
TEST(ContentFocus, ReturnInTheSoundMenuChoosesTheSoundNotLetsGo)
{
    for (const ViewMode mode : { ViewMode::grid, ViewMode::develop }) {
        SCOPED_TRACE(mode == ViewMode::grid ? "from the grid" : "in the single-image view");
        FocusWindow f;
        f.w.settings.setZenAmbientAudioEnabled(true);
        f.w.settings.setZenAmbientSound(AmbientSound::dreamingRelaxation);
        f.w.view->windowState().setViewMode(mode);
        f.w.view->zen().toggle(mode);
        f.settle();
        auto* banner = qobject_cast<ZenModeBanner*>(f.shown(f.hosting().bannerLayer()));
        ASSERT_NE(banner, nullptr);
        const int selected = f.w.store.selectedIndex();
        QApplication::setActiveWindow(f.w.view.get());
        ASSERT_TRUE(f.w.view->isActiveWindow()) << "the window's shortcuts are live";

        banner->soundMenu()->setFocus();
        banner->soundMenu()->showPopup();
        f.settle();
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        platformKey(Qt::Key_Down);
        platformKey(Qt::Key_Return);
        // A shortcut would press the button at once and click it a moment later.
        EXPECT_FALSE(banner->letsGoButton()->isDown()) << "Return reached \"Let's go!\"";
        f.settle();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "Return closed the menu";
        EXPECT_EQ(f.w.settings.zenAmbientSound(), AmbientSound::cosmicScapes) << "the choice is stored";
        EXPECT_TRUE(f.w.view->zen().showZenBanner()) << "the banner stays up";
        EXPECT_EQ(f.shown(f.hosting().bannerLayer()), banner);
        EXPECT_EQ(f.w.view->windowState().viewMode(), mode);
        EXPECT_EQ(f.w.store.selectedIndex(), selected) << "Down moved in the menu, not in the images";

        // With the menu closed, Return is "Let's go!" again.
        platformKey(Qt::Key_Return);
        f.settle();
        EXPECT_FALSE(f.w.view->zen().showZenBanner());
        EXPECT_TRUE(f.w.view->zen().zenModeActive());
        EXPECT_EQ(f.w.view->windowState().viewMode(), ViewMode::develop);
    }
}
