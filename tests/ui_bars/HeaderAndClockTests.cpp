// The header bar and the cull-timer controls on the offscreen platform: the tools' form by
// width, their actions and texts, the enabling of "Import More" and "Export Images", the
// focus-timer row, and what the clock readout shows for each state of the clock.
#include "BarsTestSupport.h"

#include "app/bus/AppBus.h"
#include "ui/bars/AppHeaderBar.h"
#include "ui/bars/CullTimerControls.h"
#include "ui/bars/ToolbarIconButton.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/FilterToggleButton.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace barstest;

namespace {

// Builds the header bar or the timer controls over an Env, changes settings, store, focus timer or
// clock, and checks that symbols, tool tips, visibility and enabling follow. In most places no
// refresh is called after a change, so the widgets have to react to it themselves. The header
// tests go through this fixture; the clock tests need no header and build their controls directly
// on Env's store. State flows both ways: clicks are checked by what they write to the models, and
// model changes by what the widgets then show.
struct Header : Env {
    std::unique_ptr<AppHeaderBar> header;
    explicit Header(const QList<Marks>& folder = kFolder)
        : Env(folder)
    {
        // The header works on Env's own settings and focus timer, so a test can change them and
        // watch the header, or click and read them back.
        header = std::make_unique<AppHeaderBar>(store, settings, focusTimer, new QWidget);
        header->resize(1500, 80);
        header->show();
        QApplication::processEvents();
    }
};

} // namespace

TEST(HeaderBar, ToolsFormAndLogoFollowTheWindowWidth)
{
    Header h;
    // The tools fold into a menu below 1415. The last number is 13 % of the width, rounded down,
    // with a floor of 100: 1414 gives 183.82 and so 183, 900 gives 117, and 700 would give 91 but
    // is held at 100.
    const std::tuple<double, bool, int> cases[] = { { 1414, true, 183 }, { 1415, false, 183 }, { 900, true, 117 },
                                                    { 700, true, 100 } };
    for (auto [width, menu, logo] : cases) {
        h.header->setWindowWidth(width);
        EXPECT_EQ(h.header->showsToolsMenu(), menu) << width;
        // isVisibleTo asks whether the widget would show if the header did, so the answer does not
        // depend on the header's own state on screen.
        EXPECT_EQ(h.header->toolsMenuButton()->isVisibleTo(h.header.get()), menu) << width;
        EXPECT_EQ(h.header->iconRow()->isVisibleTo(h.header.get()), !menu) << width;
        // 13 % of the width, never narrower than the logo needs.
        const int needs = 14 + h.header->logoBlock()->findChild<VantelleLogo*>()->sizeHint().width() + 4;
        // The logo's size hint varies with fonts and platform, so the expected minimum is the
        // larger of the table's number and the measured need.
        EXPECT_EQ(h.header->logoBlock()->minimumWidth(), std::max(logo, needs)) << width;
    }
}

TEST(HeaderBar, ToolsActAndNameTheirState)
{
    Header h;
    // 1500 is above the limit of 1415, so the tools stand as icons that can be clicked.
    h.header->setWindowWidth(1500);
    h.settings.setShowCullOverlay(false);
    h.settings.setIsDarkMode(true);
    // Tools are addressed by position: 0 cull timer, 1 focus timer, 2 dark mode, 3 settings.
    ToolbarIconButton* cull = h.header->toolButton(0);
    EXPECT_EQ(cull->options().systemImage, QStringLiteral("stopwatch"));
    EXPECT_EQ(cull->toolTip(), QStringLiteral("Show Cull Timer (Ctrl+T)"));
    EXPECT_FALSE(cull->options().isActive);
    QTest::mouseClick(cull, Qt::LeftButton);
    EXPECT_TRUE(h.settings.showCullOverlay());
    EXPECT_EQ(cull->options().systemImage, QStringLiteral("stopwatch.fill"));
    EXPECT_EQ(cull->toolTip(), QStringLiteral("Hide Cull Timer (Ctrl+T)"));
    EXPECT_TRUE(cull->options().isActive);

    ToolbarIconButton* dark = h.header->toolButton(2);
    EXPECT_EQ(dark->options().systemImage, QStringLiteral("sun.max"));
    // The tool tip names the mode a click leads to, not the one in effect: in dark mode it offers
    // light, and after the click it offers dark.
    EXPECT_EQ(dark->toolTip(), QStringLiteral("Switch to light mode"));
    QTest::mouseClick(dark, Qt::LeftButton);
    EXPECT_FALSE(h.settings.isDarkMode());
    EXPECT_EQ(dark->toolTip(), QStringLiteral("Switch to dark mode"));
    EXPECT_FALSE(dark->options().isActive);

    ToolbarIconButton* focus = h.header->toolButton(1);
    EXPECT_EQ(focus->toolTip(), QStringLiteral("Show Focus Timer (Ctrl+P)"));
    QTest::mouseClick(focus, Qt::LeftButton);
    EXPECT_TRUE(h.focusTimer.isOverlayVisible());
    EXPECT_TRUE(focus->options().isActive);
    EXPECT_EQ(focus->toolTip(), QStringLiteral("Hide Focus Timer (Ctrl+P)"));
    QTest::mouseClick(focus, Qt::LeftButton);
    EXPECT_FALSE(h.focusTimer.isOverlayVisible());

    // A spy records signals from its creation on, so it has to exist before the click. AppBus is
    // one shared object for the whole process, not part of the fixture.
    QSignalSpy settingsSpy(&AppBus::shared(), &AppBus::openSettings);
    QTest::mouseClick(h.header->toolButton(3), Qt::LeftButton);
    // Must end the test if nothing was sent, because the next line reads the first recorded
    // signal.
    ASSERT_EQ(settingsSpy.size(), 1);
    EXPECT_EQ(settingsSpy[0][0].toString(), QString()); // no tab: General
}

TEST(HeaderBar, CompactMenuOffersTheSameFourActions)
{
    Header h;
    // 1200 is below 1415, so the tools are offered through the menu.
    h.header->setWindowWidth(1200);
    h.settings.setShowCullOverlay(true);
    h.settings.setIsDarkMode(false);
    h.header->refresh();
    const QList<QAction*> actions = h.header->toolsMenu()->actions();
    // The actions are used by position below, in the same order as the icon tools.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Hide Cull Timer (Ctrl+T)"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Show Focus Timer (Ctrl+P)"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Switch to Dark Mode"));
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Settings…"));
    EXPECT_EQ(h.header->toolsMenuButton()->toolTip(), QStringLiteral("Cull Timer, Focus Timer, Dark Mode, Settings"));
    // trigger runs the action without opening the menu, so no popup has to be handled in the test.
    actions[0]->trigger();
    EXPECT_FALSE(h.settings.showCullOverlay());
    actions[2]->trigger();
    EXPECT_TRUE(h.settings.isDarkMode());
    // Asks the menu for its actions again instead of using the earlier list, so the check holds
    // whether the entry is renamed or the menu is filled anew.
    EXPECT_EQ(h.header->toolsMenu()->actions()[2]->text(), QStringLiteral("Switch to Light Mode"));
}

TEST(HeaderBar, ImportAndExportEnabling)
{
    struct Case {
        const char* what;
        // Brings the store into the state named by the row. It runs once the header exists, so the
        // buttons must follow the change.
        std::function<void(ImageStore&)> set;
        bool importMore, exportImages;
    };
    // The two buttons are blocked by different things. Loading, remote culling and the high-res
    // pass stop the import alone; indexing and an empty folder stop the export alone; a missing
    // folder, copying and shifting times stop both.
    const Case cases[] = {
        { "idle", [](ImageStore&) {}, true, true },
        { "no folder", [](ImageStore& s) { s.setCurrentFolderURL(std::nullopt); s.setItems({}); }, false, false },
        { "loading", [](ImageStore& s) { s.setIsLoading(true); }, false, true },
        { "copying", [](ImageStore& s) { s.setIsCopying(true); }, false, false },
        { "shifting times", [](ImageStore& s) { s.setIsShiftingTime(true); }, false, false },
        { "remote culling", [](ImageStore& s) { s.setIsRemoteCullActive(true); }, false, true },
        { "high-res pass", [](ImageStore& s) { s.setIsGeneratingHiResPreviews(true); }, false, true },
        { "indexing", [](ImageStore& s) { s.setIsIndexing(true); }, true, false },
        { "empty folder", [](ImageStore& s) { s.setItems({}); }, true, false },
    };
    for (const Case& c : cases) {
        // A new header and store per row, so the busy flags of earlier rows do not add up.
        Header h;
        c.set(h.store);
        EXPECT_EQ(h.header->importMoreButton()->isEnabled(), c.importMore) << c.what;
        EXPECT_EQ(h.header->exportButton()->isEnabled(), c.exportImages) << c.what;
    }
    Header h;
    QTest::mouseClick(h.header->importMoreButton(), Qt::LeftButton);
    // The click just raises a flag in the store, so the test can check it without any sheet
    // opening.
    EXPECT_TRUE(h.store.showImportMoreSheet());
    QTest::mouseClick(h.header->exportButton(), Qt::LeftButton);
    EXPECT_TRUE(h.store.showExportSheet());
    EXPECT_EQ(h.header->importMoreButton()->toolTip(), QStringLiteral("Import more photos from a card into this project's folder"));
}

TEST(HeaderBar, FocusTimerRowFollowsTheSession)
{
    Header h;
    EXPECT_TRUE(h.header->focusRow()->isHidden());
    // Starts the session on the model, not through the header, so the row has to appear in answer
    // to the timer.
    h.focusTimer.toggleStartPause();
    ASSERT_TRUE(h.focusTimer.hasBegun());
    EXPECT_FALSE(h.header->focusRow()->isHidden());
    EXPECT_TRUE(h.header->toolButton(1)->options().isActive);
    // No time has been advanced yet, so the full 25 minutes are shown.
    EXPECT_EQ(h.header->focusRowText()->text(), QStringLiteral("Focus Timer: 25:00"));
    EXPECT_EQ(h.header->focusPlayPause()->options().systemImage, QStringLiteral("pause.fill"));
    EXPECT_EQ(h.header->focusPlayPause()->toolTip(), QStringLiteral("Pause Focus Timer"));
    h.scheduler->advanceMs(1000);
    QTest::mouseClick(h.header->focusPlayPause(), Qt::LeftButton);
    // The row depends on the session having begun, not on the timer running, so pausing changes
    // the button but keeps the row.
    EXPECT_FALSE(h.focusTimer.isRunning());
    EXPECT_FALSE(h.header->focusRow()->isHidden()); // paused: still there
    EXPECT_EQ(h.header->focusPlayPause()->toolTip(), QStringLiteral("Resume Focus Timer"));
    // Compares only the end of the tool tip, which keeps the check independent of how the
    // remaining time before it is written.
    EXPECT_TRUE(h.header->toolButton(1)->toolTip().endsWith(QStringLiteral("remaining, paused (Ctrl+P)")));
    // A double click on the time opens the overlay, twice leaves it open.
    QTest::mouseDClick(h.header->focusRowText(), Qt::LeftButton);
    // If the double click toggled the overlay, this second one would close it again and the check
    // below would fail.
    QTest::mouseDClick(h.header->focusRowText(), Qt::LeftButton);
    EXPECT_TRUE(h.focusTimer.isOverlayVisible());
    h.focusTimer.cancelSession();
    EXPECT_TRUE(h.header->focusRow()->isHidden());
}

TEST(CullTimerControls, ShowsEachStateOfTheClock)
{
    Env env;
    CullTimerControls controls(env.store);
    controls.show();
    // The clock the controls watch is the store's own, so changes made through this reference are
    // what they display.
    CullTimer& timer = *env.store.cullTimer();
    struct Case {
        CullTimer::RunState state;
        bool running, autoPaused;
        const char* symbol;
        const char* help;
    };
    const Case cases[] = {
        { CullTimer::RunState::notStarted, false, false, "play.fill", "Resume Cull Timer" },
        { CullTimer::RunState::running, true, false, "pause.fill", "Pause Cull Timer" },
        { CullTimer::RunState::pausedManual, false, false, "play.fill", "Resume Cull Timer" },
        { CullTimer::RunState::pausedAuto, false, true, "play.fill", "Resume Cull Timer" },
    };
    for (const Case& c : cases) {
        // The state is set by hand without running the clock. It comes before the two setters, so
        // a display updated by either of them already finds the new state.
        timer.runState = c.state;
        timer.setIsRunning(c.running);
        timer.setIsAutoPaused(c.autoPaused);
        EXPECT_EQ(controls.button()->options().systemImage, QString::fromUtf8(c.symbol));
        EXPECT_EQ(controls.button()->toolTip(), QString::fromUtf8(c.help));
        // Of the two paused states, only the automatic one shows the notice; symbol and tool tip
        // are the same for both.
        EXPECT_EQ(controls.noticeLabel()->isVisibleTo(&controls), c.autoPaused);
    }
    EXPECT_EQ(controls.noticeLabel()->text(), QStringLiteral("Paused due to inactivity"));

    timer.setElapsedSeconds(3600);
    EXPECT_EQ(controls.timeLabel()->text(), QStringLiteral("1:00:00"));
    env.store.setSelectedIndex(1);
    // The index counts from zero, so 1 is the second image: 2 of 6 is 33.3 %, shown as 33 %.
    EXPECT_EQ(controls.progressLabel()->text(), QStringLiteral("2 of 6 (33%)"));
    EXPECT_FALSE(controls.etaLabel()->isVisibleTo(&controls));
    // An estimate of zero means the end of the view: the percentage goes away and "Done" appears.
    // Before this no estimate was set, and the label stayed hidden.
    timer.setEtaSeconds(0);
    EXPECT_EQ(controls.progressLabel()->text(), QStringLiteral("2 of 6"));
    EXPECT_EQ(controls.etaLabel()->text(), QStringLiteral("Done"));
    EXPECT_EQ(controls.etaLabel()->toolTip(), QStringLiteral("You've reached the end of this view"));
}

TEST(CullTimerControls, ButtonStartsAndPausesTheClock)
{
    Env env;
    // Gives the clock a folder but does not set it going: the state is still notStarted until the
    // button is clicked.
    env.store.cullTimer()->start(QStringLiteral("/shoot"));
    CullTimerControls controls(env.store);
    CullTimer& timer = *env.store.cullTimer();
    ASSERT_EQ(timer.runState, CullTimer::RunState::notStarted);
    QTest::mouseClick(controls.button(), Qt::LeftButton);
    EXPECT_EQ(timer.runState, CullTimer::RunState::running); // before the first mark
    EXPECT_TRUE(timer.isRunning());
    EXPECT_TRUE(timer.isTicking());
    QTest::mouseClick(controls.button(), Qt::LeftButton);
    EXPECT_EQ(timer.runState, CullTimer::RunState::pausedManual);
    // Builds the pause by inactivity by hand, setting both the state and the flag, since no idle
    // time passes in this test. One click must then resume the clock and remove the notice.
    timer.pause(true);
    timer.runState = CullTimer::RunState::pausedAuto;
    timer.setIsAutoPaused(true);
    QTest::mouseClick(controls.button(), Qt::LeftButton);
    EXPECT_EQ(timer.runState, CullTimer::RunState::running);
    EXPECT_FALSE(timer.isAutoPaused());
    EXPECT_TRUE(controls.noticeLabel()->isHidden());
    // The last click left the clock running, so it is stopped before the controls and the Env are
    // destroyed.
    timer.stop();
}
