// The key dispatcher's order of checks and the single-image key map, driven as decision
// tables over a real store.
#include "DispatchTestSupport.h"

#include <gtest/gtest.h>

using namespace KeyCodes;
using vtest::DispatchFixture;

namespace {

// One row of the decision table. given prepares a fixture, the key goes through press, and
// swallowed is compared with what press returns. then checks the state left behind, because a
// swallowed key and a handled key both return true and only their effects differ.
struct CheckRow {
    const char* name;
    std::function<void(DispatchFixture&)> given;
    quint16 code;
    QString mods;
    bool swallowed;
    // Independent of swallowed, so both are needed: a remote session swallows the key with 0
    // reports, while an unknown key in the single-image view is passed on with 1 report.
    int nudgeReports; // activity reported to the nudge
    std::function<void(DispatchFixture&)> then;
};

} // namespace

// The order shows where two checks could both claim a key. Cmd-T normally turns the cull overlay
// off, so an overlay that is still on under a remote session proves that the remote check ran
// first. In the same way zen mode stops cmd-P before it reaches the focus panel but lets cmd-T
// through. A row added here should put the fixture in a state where a wrong order would leave a
// visible trace.
TEST(KeyDispatch, ChecksRunInOrder)
{
    // Stands in for given where the fixture's starting state is enough, and for then where the
    // return value and the report count already say everything.
    const auto none = [](DispatchFixture&) {};
    // The lambdas take auto& and are turned into std::function when the row is built, so a wrong
    // member name in one of them is a compile error here. Empty braces for mods mean that no
    // modifier is held.
    const std::vector<CheckRow> rows {
        // 1. Remote session swallows everything, Escape and shortcuts included.
        { "remote swallows T", [](auto& f) { f.store.setIsRemoteCullActive(true); }, T, {}, true, 0,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "remote swallows cmd-T", [](auto& f) { f.store.setIsRemoteCullActive(true); }, T, "cmd", true, 0,
          [](auto& f) { EXPECT_TRUE(f.settings.showCullOverlay()); } },
        // 2. Busy states pass the key on, unseen by the timer and the nudge.
        { "loading passes", [](auto& f) { f.store.setIsLoading(true); }, T, {}, false, 0,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "copying passes", [](auto& f) { f.store.setIsCopying(true); }, Digit3, {}, false, 0,
          [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 0); } },
        { "hi-res pass passes", [](auto& f) { f.store.setIsGeneratingHiResPreviews(true); }, X, {}, false, 0,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isRejected()); } },
        { "time shift passes", [](auto& f) { f.store.setIsShiftingTime(true); }, T, {}, false, 0,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); } },
        // 3. Zen filter.
        { "zen escape leaves", [](auto& f) { f.zen.enterZenMode(false); }, Escape, {}, true, 0,
          [](auto& f) { EXPECT_FALSE(f.zen.zenModeActive()); } },
        { "zen swallows Q", [](auto& f) { f.zen.enterZenMode(false); }, Q, {}, true, 0,
          [](auto& f) { EXPECT_TRUE(f.zen.zenModeActive()); } },
        { "zen swallows cmd-P", [](auto& f) { f.zen.enterZenMode(false); }, P, "cmd", true, 0,
          [](auto& f) { EXPECT_FALSE(f.focusTimer.isOverlayVisible()); } },
        { "zen passes keypad 4", [](auto& f) { f.zen.enterZenMode(false); }, Keypad4, {}, true, 1,
          [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 4); } },
        { "zen passes cmd-T", [](auto& f) { f.zen.enterZenMode(false); }, T, "cmd", true, 1,
          [](auto& f) { EXPECT_FALSE(f.settings.showCullOverlay()); } },
        { "zen passes colour", [](auto& f) { f.zen.enterZenMode(false); }, Digit8, {}, true, 1,
          [](auto& f) { EXPECT_EQ(f.item(0)->colourLabel(), OptionalString("Green")); } },
        // 4. Search field: typing goes to it; a stale flag is cleared and the key handled.
        { "search field types", [](auto& f) { f.store.setIsSearchFieldFocused(true); f.textFocused = true; }, T, {},
          false, 0, [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "stale search flag", [](auto& f) { f.store.setIsSearchFieldFocused(true); }, T, {}, true, 1,
          [](auto& f) {
              // Unlike the row before, textFocused is left alone here, so the store's flag claims
              // a focus that no text field has. One key press must both lower the flag and tag the
              // image; lowering it alone would cost the user a key.
              EXPECT_FALSE(f.store.isSearchFieldFocused());
              EXPECT_TRUE(f.item(0)->isTagged());
          } },
        // 5. Focus-timer editing: digits reach the time field.
        { "editing time", [](auto& f) { f.focusTimer.setIsEditingTime(true); }, Digit3, {}, false, 0,
          [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 0); } },
        // 6. Cull timer: a manual pause stays, an automatic one resumes.
        { "manual pause stays", [](auto& f) { f.store.cullTimer()->runState = CullTimer::RunState::pausedManual; },
          RightArrow, {}, true, 1,
          [](auto& f) { EXPECT_EQ(f.store.cullTimer()->runState, CullTimer::RunState::pausedManual); } },
        { "auto pause resumes", [](auto& f) { f.store.cullTimer()->runState = CullTimer::RunState::pausedAuto;
                                              // An automatic pause is held in two places, runState
                                              // and this flag. Both are set so that the row starts
                                              // from a consistent pause, and both are checked
                                              // afterwards.
                                              f.store.cullTimer()->setIsAutoPaused(true); },
          RightArrow, {}, true, 1,
          [](auto& f) {
              // Resuming has to bring back the whole timer, not only its state value. The
              // manual-pause row above presses the same key and must see no change at all.
              EXPECT_EQ(f.store.cullTimer()->runState, CullTimer::RunState::running);
              EXPECT_TRUE(f.store.cullTimer()->isRunning());
              EXPECT_FALSE(f.store.cullTimer()->isAutoPaused());
              // runState can simply be assigned, as this row's setup does, so its value alone does
              // not prove that anything is ticking. The tick and the idle timer are therefore
              // asked about separately; without the idle timer the next automatic pause could not
              // come from inactivity.
              EXPECT_TRUE(f.store.cullTimer()->isTicking());
              EXPECT_TRUE(f.store.cullTimer()->isIdleTimerArmed());
          } },
        { "not started stays", none, LeftArrow, {}, true, 1,
          [](auto& f) { EXPECT_EQ(f.store.cullTimer()->runState, CullTimer::RunState::notStarted); } },
        // 8 and 9. Window-wide shortcuts (other modifiers may be held too).
        { "cmd-T flips cull overlay", none, T, "cmd", true, 1,
          [](auto& f) { EXPECT_FALSE(f.settings.showCullOverlay()); EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "cmd-shift-T flips too", none, T, "cmd shift", true, 1,
          [](auto& f) { EXPECT_FALSE(f.settings.showCullOverlay()); } },
        { "cmd-P flips focus panel", none, P, "cmd", true, 1,
          [](auto& f) { EXPECT_TRUE(f.focusTimer.isOverlayVisible()); } },
        // 10. Hand-off by view mode.
        { "grid gets the key", [](auto& f) { f.window.setViewMode(ViewMode::grid); }, T, {}, true, 1,
          [](auto& f) { EXPECT_EQ(f.gridKeys, 1); EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "develop gets the key", none, T, {}, true, 1,
          [](auto& f) { EXPECT_EQ(f.gridKeys, 0); EXPECT_TRUE(f.item(0)->isTagged()); } },
        { "develop passes unknown", none, Q, {}, false, 1, none },
    };
    // The checks in the loop are EXPECTs, so a failing row does not keep the later rows from
    // running.
    for (const CheckRow& row : rows) {
        // Adds the row's name to each failure message of this round; without it a failure would
        // name only the shared line of the loop.
        SCOPED_TRACE(row.name);
        // Made anew for each row, so that zen mode, a pause or a busy flag set by one row is not
        // still in the fixture for the next.
        DispatchFixture f;
        // The report counter is compared with an absolute number below, so a setup must not itself
        // cause a report to the nudge.
        row.given(f);
        // The key is pressed inside this comparison, so it has to stay ahead of the counter check
        // and of then, which both look at its result.
        EXPECT_EQ(f.press(row.code, row.mods), row.swallowed);
        EXPECT_EQ(f.nudgeReports, row.nudgeReports);
        row.then(f);
    }
}

namespace {

// Like CheckRow but without a report count: these rows call the single-image handler directly, so
// the checks that come before it in the dispatcher, and the nudge, play no part.
struct DevelopRow {
    const char* name;
    std::function<void(DispatchFixture&)> given;
    quint16 code;
    QString mods;
    // What handleDevelopKey returns. False means that the handler left the key to others, and the
    // rows that expect it also check, where there is something to see, that the image did not
    // change.
    bool consumed;
    std::function<void(DispatchFixture&)> then;
};

} // namespace

// Cmd-Z undoes only when cmd is the sole modifier; adding shift, ctl or opt passes the key on,
// unlike cmd-T in the table above. For the filter rows, take image 1 tagged under the untagged
// filter: it drops out and the selection moves to 2. A further auto-advance would end on 3, so the
// expected 2 shows that only one of the two moves happens. Rotation wraps round, which is why a
// left turn from 0 gives 270.
TEST(KeyDispatch, DevelopKeys)
{
    const auto none = [](DispatchFixture&) {};
    // Builds a then that checks only the selected index. The inner lambda copies i because it runs
    // long after this call has returned.
    const auto selected = [](int i) { return [i](DispatchFixture& f) { EXPECT_EQ(f.store.selectedIndex(), i); }; };
    // The fixture has six images, 0 to 5, with 0 selected at first. setGroupStarts gives for each
    // image the index where its group begins, so { 0, 0, 0, 3, 3, 5 } means the groups 0-2, 3-4
    // and 5. Down from 0 goes to 3. Up from 4 goes to its own start 3, and up from 3 goes to 0.
    // With { 0, 0, 0, 3, 3, 3 } no group follows image 4, so down falls back to the next image, 5.
    const std::vector<DevelopRow> rows {
        { "cmd-Z undoes", [](auto& f) { f.store.toggleTag(); }, Z, "cmd", true,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "cmd-shift-Z passes", [](auto& f) { f.store.toggleTag(); }, Z, "cmd shift", false,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); } },
        { "ctl-cmd-Z passes", [](auto& f) { f.store.toggleTag(); }, Z, "cmd ctl", false,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); } },
        { "opt-cmd-Z, the zen key, passes", [](auto& f) { f.store.toggleTag(); }, Z, "cmd opt", false,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); } },
        { "cmd-D drops the multi-selection", [](auto& f) { f.selectMany({ 0, 2 }); }, D, "cmd", true,
          [](auto& f) { EXPECT_TRUE(f.store.selectedIDs().isEmpty()); EXPECT_EQ(f.store.selectedIndex(), 0); } },
        { "cmd-A selects all", none, A, "cmd", true,
          [](auto& f) { EXPECT_EQ(f.store.selectedIDs().size(), 6); } },
        { "cmd-other passes", none, Q, "cmd", false, none },
        { "opt-down goes last", none, DownArrow, "opt", true, selected(5) },
        { "opt-up goes first", [](auto& f) { f.select(3); }, UpArrow, "opt", true, selected(0) },
        { "opt-up with nothing displayed", [](auto& f) { f.store.setSearchText("zzz"); }, UpArrow, "opt", true, none },
        { "right goes next", none, RightArrow, {}, true, selected(1) },
        { "opt-right goes next", none, RightArrow, "opt", true, selected(1) },
        { "left at first stays", none, LeftArrow, {}, true, selected(0) },
        { "down without groups goes next", none, DownArrow, {}, true, selected(1) },
        { "up without groups goes back", [](auto& f) { f.select(2); }, UpArrow, {}, true, selected(1) },
        { "down while zoomed passes", [](auto& f) { f.zoom.toggleFit(2.0); }, DownArrow, {}, false, selected(0) },
        { "right while zoomed navigates", [](auto& f) { f.zoom.toggleFit(2.0); }, RightArrow, {}, true, selected(1) },
        { "swapped axes: down changes image", [](auto& f) { f.settings.setSwapNavigationAxes(true); }, DownArrow, {},
          true, selected(1) },
        { "swapped axes: right jumps group",
          [](auto& f) { f.settings.setSwapNavigationAxes(true); f.store.setGroupStarts({ 0, 0, 0, 3, 3, 5 }); },
          RightArrow, {}, true, selected(3) },
        { "group forward", [](auto& f) { f.store.setGroupStarts({ 0, 0, 0, 3, 3, 5 }); }, DownArrow, {}, true,
          selected(3) },
        { "group forward from last group goes next", [](auto& f) { f.store.setGroupStarts({ 0, 0, 0, 3, 3, 3 }); f.select(4); },
          DownArrow, {}, true, selected(5) },
        { "group back to own start", [](auto& f) { f.store.setGroupStarts({ 0, 0, 0, 3, 3, 5 }); f.select(4); },
          UpArrow, {}, true, selected(3) },
        { "group back to previous group", [](auto& f) { f.store.setGroupStarts({ 0, 0, 0, 3, 3, 5 }); f.select(3); },
          UpArrow, {}, true, selected(0) },
        { "group back in first group stays", [](auto& f) { f.store.setGroupStarts({ 0, 0, 0, 3, 3, 5 }); },
          UpArrow, {}, true, selected(0) },
        { "group move keeps the multi-selection",
          [](auto& f) { f.store.setGroupStarts({ 0, 0, 0, 3, 3, 5 }); f.selectMany({ 0, 1 }); }, DownArrow, {}, true,
          [](auto& f) { EXPECT_EQ(f.store.selectedIndex(), 3); EXPECT_EQ(f.store.selectedIDs().size(), 2); } },
        { "face-strip key", none, Slash, {}, true,
          [](auto& f) { EXPECT_FALSE(f.window.developFaceStripVisible()); } },
        { "zoom key zooms in at the remembered factor", [](auto& f) { f.window.setForceHighRes(true); }, Space, {}, true,
          [](auto& f) {
              // The setup turns full resolution on beforehand, so the row can see the plain zoom
              // key turn it off. The opt-zoom rows expect the opposite.
              EXPECT_FALSE(f.zoom.isFitMode());
              // The setup names no factor, so 1.5 is what the fixture starts with. The rows that
              // zoom with toggleFit(2.0) first start from another factor.
              EXPECT_DOUBLE_EQ(f.zoom.factor(), 1.5);
              EXPECT_FALSE(f.window.forceHighRes());
              // Zooming starts a cull timer that has not run yet, whereas an arrow key leaves it
              // at notStarted, as the first table shows.
              EXPECT_EQ(f.store.cullTimer()->runState, CullTimer::RunState::running);
          } },
        { "zoom key while zoomed fits", [](auto& f) { f.zoom.toggleFit(2.0); }, Space, {}, true,
          [](auto& f) { EXPECT_TRUE(f.zoom.isFitMode()); } },
        { "opt-zoom while zoomed stays zoomed at full resolution", [](auto& f) { f.zoom.toggleFit(2.0); }, Space, "opt",
          true, [](auto& f) { EXPECT_FALSE(f.zoom.isFitMode()); EXPECT_TRUE(f.window.forceHighRes()); } },
        { "opt-zoom from fit zooms at full resolution", none, Space, "opt", true,
          [](auto& f) { EXPECT_FALSE(f.zoom.isFitMode()); EXPECT_TRUE(f.window.forceHighRes()); } },
        { "T tags without advancing", none, T, {}, true,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); EXPECT_EQ(f.store.selectedIndex(), 0); } },
        { "shift-T tags", none, T, "shift", true, [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); } },
        { "caps lock advances", none, T, "caps", true,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); EXPECT_EQ(f.store.selectedIndex(), 1); } },
        { "auto-advance setting advances", [](auto& f) { f.settings.setAutoAdvanceAfterSelection(true); }, X, {}, true,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isRejected()); EXPECT_EQ(f.store.selectedIndex(), 1); } },
        { "zen ignores auto-advance off",
          [](auto& f) { f.zen.enterZenMode(false); }, Digit2, {}, true,
          [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 2); EXPECT_EQ(f.store.selectedIndex(), 1); } },
        { "zen without its auto-advance stays",
          [](auto& f) { f.settings.setAutoAdvanceAfterSelection(true); f.settings.setZenAutoAdvanceEnabled(false);
                        // The general setting is on and zen's own is off, so staying on image 0
                        // proves that zen mode follows its own setting. The row before is the
                        // reverse case: the general setting is untouched and the rating still
                        // advances to image 1.
                        f.zen.enterZenMode(false); }, Digit2, {}, true, selected(0) },
        { "tag dropping out of the filter reselects, no extra advance",
          [](auto& f) { f.settings.setAutoAdvanceAfterSelection(true); f.store.setFilterUntagged(true); f.select(1); },
          T, {}, true,
          [](auto& f) { EXPECT_TRUE(f.item(1)->isTagged()); EXPECT_EQ(f.store.selectedIndex(), 2); } },
        { "sticky rating keeps the image",
          [](auto& f) { f.settings.setStickyFilterOnRatingChange(true); f.store.setFilterStars({ 0 }); f.select(1); },
          Digit3, {}, true,
          [](auto& f) { EXPECT_EQ(f.store.selectedIndex(), 1); EXPECT_TRUE(f.store.selectedDisplayPosition()); } },
        { "rating out of the filter reselects",
          [](auto& f) { f.store.setFilterStars({ 0 }); f.select(1); }, Digit3, {}, true,
          [](auto& f) { EXPECT_EQ(f.item(1)->starRating(), 3); EXPECT_EQ(f.store.selectedIndex(), 2); } },
        { "same star twice clears", [](auto& f) { f.store.setStarRating(3); }, Digit3, {}, true,
          [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 0); } },
        { "same star twice keeps without the setting",
          [](auto& f) { f.settings.setRepeatKeyClearsRatingColour(false); f.store.setStarRating(3); }, Digit3, {}, true,
          [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 3); } },
        { "keypad 5 rates", none, Keypad5, {}, true, [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 5); } },
        { "opt-5 rates", none, Digit5, "opt", true, [](auto& f) { EXPECT_EQ(f.item(0)->starRating(), 5); } },
        { "colour never advances", [](auto& f) { f.settings.setAutoAdvanceAfterSelection(true); }, Digit6, {}, true,
          [](auto& f) { EXPECT_EQ(f.item(0)->colourLabel(), OptionalString("Red")); EXPECT_EQ(f.store.selectedIndex(), 0); } },
        { "keypad 9 labels blue", none, Keypad9, {}, true,
          [](auto& f) { EXPECT_EQ(f.item(0)->colourLabel(), OptionalString("Blue")); } },
        { "same colour twice clears", [](auto& f) { f.store.setColourLabel("Yellow"); }, Digit7, {}, true,
          [](auto& f) { EXPECT_FALSE(f.item(0)->colourLabel()); } },
        { "] rotates right", none, RightBracket, {}, true, [](auto& f) { EXPECT_EQ(f.item(0)->rotation(), 90); } },
        { "[ rotates left", none, LeftBracket, {}, true, [](auto& f) { EXPECT_EQ(f.item(0)->rotation(), 270); } },
        { "swap key", [](auto& f) { f.store.toggleTag(); f.select(2); }, S, {}, true,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); EXPECT_TRUE(f.item(2)->isTagged()); } },
        { "last-tagged key", [](auto& f) { f.select(4); f.store.toggleTag(); f.select(1); }, L, {}, true, selected(4) },
        { "grid key", none, G, {}, true, [](auto& f) { EXPECT_EQ(f.window.viewMode(), ViewMode::grid); } },
        { "rebound tag key", [](auto& f) { f.bindings.setTag(B); }, B, {}, true,
          [](auto& f) { EXPECT_TRUE(f.item(0)->isTagged()); } },
        { "old tag key after rebinding passes", [](auto& f) { f.bindings.setTag(B); }, T, {}, false,
          [](auto& f) { EXPECT_FALSE(f.item(0)->isTagged()); } },
        { "develop key unused here", none, D, {}, false, none },
        { "purple has no key", none, Minus, {}, false, [](auto& f) { EXPECT_FALSE(f.item(0)->colourLabel()); } },
    };
    // The same round as in the first table, but a row that needs zen mode, a zoom or a filter
    // reaches the handler without the dispatcher's earlier checks.
    for (const DevelopRow& row : rows) {
        SCOPED_TRACE(row.name);
        DispatchFixture f;
        row.given(f);
        // The key is handled inside this comparison, so then has to come after it.
        EXPECT_EQ(f.dispatcher.handleDevelopKey(vtest::key(row.code, row.mods)), row.consumed);
        row.then(f);
    }
}

// Burst moves land only on images the filter shows.
TEST(KeyDispatch, GroupMovesSkipHiddenImages)
{
    // Image 0 is selected at first, and both moves below depend on that starting point.
    DispatchFixture f;
    // Two groups, 0-2 and 3-5. With nothing hidden, down from 0 would land on 3.
    f.store.setGroupStarts({ 0, 0, 0, 3, 3, 3 });
    f.item(3)->setIsRejected(true);
    f.store.setFilterUntagged(true); // admits everything not tagged…
    f.item(3)->setIsTagged(true);    // …so image 3, the group's first, is hidden
    // The flags were set on the item itself and not through a store action such as toggleTag, so
    // the store is told to apply its filter again before any key is pressed.
    f.store.onFilterChanged();
    // A precondition: if image 3 were still shown, landing on it would be right and the checks
    // below would fail for the wrong reason.
    ASSERT_FALSE(f.store.matchesFilter(*f.item(3)));
    // The group's first image is hidden, so the move takes the group's first shown image, 4.
    EXPECT_TRUE(f.press(DownArrow));
    EXPECT_EQ(f.store.selectedIndex(), 4);
    // From 4 the start of its own group is 3, which is hidden, and no shown image of the group
    // lies before 4. The move goes on to the previous group and lands on 0 rather than staying
    // where it is.
    EXPECT_TRUE(f.press(UpArrow));
    EXPECT_EQ(f.store.selectedIndex(), 0);
}

// Releasing the key decides whether the quick preview stays. A short tap toggles it, while holding
// the key shows it only until the release. The times used are 0.1 for a tap and 0.25 for a hold,
// so the limit lies between them.
TEST(KeyDispatch, KeyUpServesTheGridZoomKey)
{
    struct Row {
        const char* name;
        ViewMode mode;
        // When the zoom key went down; the handler measures the hold from here to upAt.
        std::optional<double> downAt;
        // Whether the preview was already open when the key went down. It separates the two taps:
        // one has just opened the preview and leaves it, the other closes the one that was there.
        bool wasShowing;
        quint16 code;
        double upAt;
        bool swallowed;
        // The preview is open at the start of each row, so true means that the release left it
        // alone.
        bool previewAfter;
    };
    // The first two rows hold for 1.0, long enough to close the preview, so only the view mode or
    // the key code can be what keeps it open.
    const std::vector<Row> rows {
        { "develop passes", ViewMode::develop, 1.0, false, Space, 2.0, false, true },
        { "other key passes", ViewMode::grid, 1.0, false, T, 2.0, false, true },
        { "held closes", ViewMode::grid, 1.0, false, Space, 1.25, true, false },
        { "tap leaves open", ViewMode::grid, 1.0, false, Space, 1.1, true, true },
        { "tap on open closes", ViewMode::grid, 1.0, true, Space, 1.1, true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DispatchFixture f;
        f.window.setViewMode(row.mode);
        // Opened by hand because no key-down is sent; the test covers the release alone.
        f.window.setGridQuickPreview(true);
        // This and the next value are what the release reads about the earlier key-down, so both
        // must be set before handleKeyUp is called.
        f.window.spaceDownTimestamp = row.downAt;
        f.window.spaceWasShowingOnDown = row.wasShowing;
        KeyPress up = vtest::key(row.code);
        // Set after the key is built, since vtest::key is given only the code here and the row
        // needs an exact duration.
        up.timestamp = row.upAt;
        EXPECT_EQ(f.dispatcher.handleKeyUp(up), row.swallowed);
        EXPECT_EQ(f.window.gridQuickPreview(), row.previewAfter);
    }
}
