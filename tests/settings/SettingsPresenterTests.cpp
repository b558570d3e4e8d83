/*
 * Exercises requests to open the settings: which tab they lead to, and when they are ignored or
 * refused. open() sets the tab and then shows, while setIsShowing(false) reports the close and
 * leaves the tab alone. Signal spies count emissions, so a request that must do nothing is checked
 * by silence as well as by state.
 */
#include "settings/SettingsPresenter.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct FakeSheets : SettingsPresenter::MainWindowSheets {
    bool attached = false;
    bool hasAttachedSheet() const override { return attached; }
};

TEST(SettingsPresenter, OpensAtTheRequestedTabOrGeneral)
{
    SettingsPresenter p; // no main window installed
    EXPECT_FALSE(p.isShowing());
    EXPECT_EQ(p.tab(), SettingsTab::general);

    p.open(SettingsTab::backup);
    EXPECT_TRUE(p.isShowing());
    EXPECT_EQ(p.tab(), SettingsTab::backup);

    p.setIsShowing(false); // the sheet closed
    EXPECT_EQ(p.tab(), SettingsTab::backup);
    p.open();
    EXPECT_TRUE(p.isShowing());
    EXPECT_EQ(p.tab(), SettingsTab::general);
}

TEST(SettingsPresenter, RequestWhileShownChangesNothing)
{
    SettingsPresenter p;
    p.open(SettingsTab::keyBindings);
    QSignalSpy tabSpy(&p, &SettingsPresenter::tabChanged);
    p.open(SettingsTab::backup);
    EXPECT_TRUE(p.isShowing());
    EXPECT_EQ(p.tab(), SettingsTab::keyBindings);
    EXPECT_EQ(tabSpy.count(), 0);
}

TEST(SettingsPresenter, RefusedWithABeepWhileAnotherSheetIsAttached)
{
    SettingsPresenter p;
    FakeSheets sheets;
    p.setMainWindowSheets(&sheets);
    p.open(SettingsTab::adhdMode);
    // Closed again so that the next open() meets the attached sheet, not settings already shown;
    // adhdMode stays behind as the tab to compare with.
    p.setIsShowing(false);

    sheets.attached = true;
    QSignalSpy beep(&p, &SettingsPresenter::beepRequested);
    p.open(SettingsTab::backup);
    EXPECT_EQ(beep.count(), 1);
    EXPECT_FALSE(p.isShowing());
    EXPECT_EQ(p.tab(), SettingsTab::adhdMode);

    sheets.attached = false;
    p.open(SettingsTab::backup);
    EXPECT_TRUE(p.isShowing());
    EXPECT_EQ(beep.count(), 1);
    // p is declared before sheets and so destroyed after it; clearing the pointer keeps p from
    // holding a destroyed object.
    p.setMainWindowSheets(nullptr);
}

TEST(SettingsPresenter, TabSetBeforeShowing)
{
    SettingsPresenter p;
    // Stays empty unless the signal fires, so the check shows both that it fired and that the tab
    // was already set.
    std::optional<SettingsTab> tabWhenShown;
    QObject::connect(&p, &SettingsPresenter::isShowingChanged, [&] { tabWhenShown = p.tab(); });
    p.open(SettingsTab::keyBindings);
    EXPECT_EQ(tabWhenShown, SettingsTab::keyBindings);
}

TEST(SettingsPresenter, SharedInstanceKeepsItsStateAcrossLookups)
{
    // What one caller opens, every other caller of shared() sees: one presenter for the app.
    ASSERT_FALSE(SettingsPresenter::shared().isShowing());
    QSignalSpy shown(&SettingsPresenter::shared(), &SettingsPresenter::isShowingChanged);
    SettingsPresenter::shared().open(SettingsTab::backup);
    EXPECT_TRUE(SettingsPresenter::shared().isShowing());
    EXPECT_EQ(SettingsPresenter::shared().tab(), SettingsTab::backup);
    EXPECT_EQ(shown.count(), 1);
    SettingsPresenter::shared().open(SettingsTab::general); // already shown: nothing changes
    EXPECT_EQ(SettingsPresenter::shared().tab(), SettingsTab::backup);
    // Leaves the shared presenter closed, which the assertion at the top needs if the test runs
    // again in this process.
    SettingsPresenter::shared().setIsShowing(false);
    EXPECT_EQ(shown.count(), 2);
}

} // namespace
