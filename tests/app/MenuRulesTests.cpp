// The menu bar's rules: enabled states over store states, flipping titles, fixed keys, the
// clear-all confirmation, the screen-size presets and the click classification.
#include "app/DeveloperMenu.h"
#include "app/MenuRules.h"
#include "app/MouseOverlays.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <map>

namespace {

using C = MenuCommand;

// Baseline for the enabled-state cases: an active project with a folder and the given item count,
// every other field left at its default. A case then changes one or two fields, so a failing row
// points at the field that caused it.
MenuState openFolder(int items)
{
    MenuState s;
    s.hasActiveProject = true;
    s.hasFolder = true;
    s.itemCount = items;
    return s;
}

// One row of the table: a state and the answers expected in it. The name appears only in the
// failure message, so it can be reworded freely.
struct EnabledCase {
    const char* name;
    MenuState state;
    std::map<C, bool> expected; // commands not listed are not checked
};

} // namespace

TEST(MenuRules, EnabledStateOfEachItemAgainstStoreStates)
{
    MenuState none; // launcher: no project, no folder
    MenuState empty = openFolder(0);
    // Differs from the empty folder only in isLoading, which pins the flag as the reason Rescan
    // turns off: true for the empty folder, false here, while Open Folder stays on.
    MenuState loading = openFolder(0);
    loading.isLoading = true;
    MenuState single = openFolder(5);
    MenuState oneSelected = openFolder(5);
    // One and two selected items bracket the threshold of the batch time shift: 1 leaves it
    // disabled, 2 enables it, while Deselect All is already enabled at 1.
    oneSelected.selectedCount = 1;
    MenuState twoSelected = openFolder(5);
    twoSelected.selectedCount = 2;
    MenuState hiRes = openFolder(5);
    // While previews are generated their own item must stay enabled, because it is then the way to
    // cancel them; remote culling is blocked.
    hiRes.generatingHiRes = true;
    MenuState hiResAndRemote = hiRes;
    // A remote session that is already active makes no exception: its item is still expected to be
    // disabled while previews are generated.
    hiResAndRemote.remoteCullActive = true;
    MenuState indexing = openFolder(5);
    indexing.isIndexing = true;
    MenuState rejectsOnly = openFolder(5); // no tag, rating or label
    // Tags, ratings and colour labels are set one at a time in the next three states, so each is
    // shown to enable the clear-all item by itself.
    MenuState tagged = openFolder(5);
    tagged.taggedCount = 1;
    MenuState rated = openFolder(5);
    rated.hasRatings = true;
    MenuState labelled = openFolder(5);
    labelled.hasColourLabels = true;
    // Built on two selected items plus tags, so that selection, batch time shift and clear-all
    // would otherwise be enabled. Their false answers can then come only from settingsShowing.
    MenuState settings = twoSelected;
    settings.settingsShowing = true;
    settings.taggedCount = 3;
    // Same groundwork as the settings state, but this sheet blocks less: the tagging and clear-all
    // items go off, while opening a folder, the selection items, Settings and Zen mode stay on.
    MenuState cardImport = twoSelected;
    cardImport.cardImportShowing = true;
    cardImport.taggedCount = 3;

    const std::vector<EnabledCase> cases {
        { "launcher", none,
          { { C::openFolder, true }, { C::rescanFolder, false }, { C::hiResPreviews, false }, { C::remoteCulling, false },
            { C::exportImages, false }, { C::closeProject, false }, { C::selectAll, false }, { C::deselectAll, false },
            { C::batchTimeShift, false }, { C::settings, true }, { C::toggleZenMode, true }, { C::quickTagMode, true },
            { C::toggleTag, true }, { C::clearAllMarks, false }, { C::about, true }, { C::help, true } } },
        { "empty folder", empty,
          { { C::rescanFolder, true }, { C::selectAll, false }, { C::hiResPreviews, false }, { C::remoteCulling, false },
            { C::exportImages, false }, { C::closeProject, true } } },
        { "loading", loading, { { C::rescanFolder, false }, { C::openFolder, true } } },
        { "single selection", single,
          { { C::selectAll, true }, { C::deselectAll, false }, { C::batchTimeShift, false }, { C::hiResPreviews, true },
            { C::remoteCulling, true }, { C::exportImages, true } } },
        { "one in multi-selection", oneSelected, { { C::deselectAll, true }, { C::batchTimeShift, false } } },
        { "two in multi-selection", twoSelected, { { C::deselectAll, true }, { C::batchTimeShift, true } } },
        { "generating high-res", hiRes, { { C::hiResPreviews, true }, { C::remoteCulling, false } } },
        { "generating while remote", hiResAndRemote, { { C::remoteCulling, false } } },
        { "indexing", indexing, { { C::exportImages, false }, { C::selectAll, true } } },
        { "rejects only", rejectsOnly, { { C::clearAllMarks, false } } },
        { "tagged", tagged, { { C::clearAllMarks, true } } },
        { "rated", rated, { { C::clearAllMarks, true } } },
        { "labelled", labelled, { { C::clearAllMarks, true } } },
        { "settings sheet", settings,
          { { C::openFolder, false }, { C::rescanFolder, false }, { C::exportImages, false }, { C::closeProject, false },
            { C::selectAll, false }, { C::deselectAll, false }, { C::batchTimeShift, false }, { C::settings, false },
            { C::toggleZenMode, false }, { C::quickTagMode, false }, { C::toggleTag, false }, { C::clearAllMarks, false },
            { C::about, true }, { C::help, true }, { C::checkForUpdates, true }, { C::screenPreset, true },
            { C::restoreSize, true } } },
        { "card-import sheet", cardImport,
          { { C::openFolder, true }, { C::deselectAll, true }, { C::batchTimeShift, true }, { C::settings, true },
            { C::toggleZenMode, true }, { C::quickTagMode, false }, { C::toggleTag, false }, { C::clearAllMarks, false } } },
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure; the message joins the
    // row's name with the item's title in that state.
    for (const EnabledCase& c : cases)
        for (const auto& [command, enabled] : c.expected)
            EXPECT_EQ(MenuRules::isEnabled(command, c.state), enabled)
                << c.name << ": " << MenuRules::title(command, c.state).toStdString();
}

TEST(MenuRules, TitlesFlipWithState)
{
    MenuState off;
    MenuState on;
    // All three flags are on together, so every title must follow its own flag and ignore the
    // others. The clear-all row has the same text twice because its title must not flip.
    on.quickTagMode = on.generatingHiRes = on.remoteCullActive = true;
    const struct {
        C command;
        const char* off;
        const char* on;
    } cases[] = {
        { C::quickTagMode, "Activate Quick-Tag Mode", "Deactivate Quick-Tag Mode" },
        { C::hiResPreviews, "Generate High-Res Previews", "Cancel High-Res Preview Generation" },
        { C::remoteCulling, "Start Remote Culling…", "Stop Remote Culling Session" },
        { C::clearAllMarks, "Clear All Tags, Colours & Ratings…", "Clear All Tags, Colours & Ratings…" },
    };
    // toStdString() gives UTF-8, so the ellipses in the expected literals have to be compiled as
    // UTF-8 for the bytes to match.
    for (const auto& c : cases) {
        EXPECT_EQ(MenuRules::title(c.command, off).toStdString(), c.off);
        EXPECT_EQ(MenuRules::title(c.command, on).toStdString(), c.on);
    }
}

TEST(MenuRules, FixedKeysCommandBecomesControl)
{
    // Holds only the commands that have a key. The loop below expects an empty sequence for any
    // other command, so giving a command a new key fails here until it is added.
    const std::map<C, QString> keys {
        { C::settings, "Ctrl+," },       { C::openFolder, "Ctrl+O" },   { C::rescanFolder, "Ctrl+R" },
        { C::closeProject, "Ctrl+Shift+W" }, { C::selectAll, "Ctrl+A" }, { C::deselectAll, "Ctrl+D" },
        { C::toggleZenMode, "Ctrl+Alt+Z" }, { C::quickTagMode, "Q" },    { C::toggleTag, "T" },
        { C::help, "Ctrl+/" },
    };
    for (C command : MenuRules::allCommands()) {
        const auto it = keys.find(command);
        // PortableText spells the keys the same way on every platform; native text would vary and
        // break the comparison.
        EXPECT_EQ(MenuRules::shortcut(command).toString(QKeySequence::PortableText),
                  it == keys.end() ? QString() : it->second)
            << MenuRules::title(command, {}).toStdString();
    }
}

TEST(MenuRules, ClearAllConfirmationParser)
{
    // Case and surrounding whitespace are forgiven, the rest must be exactly the word: "\tyEs\r\n"
    // passes, but "ye s" fails because inner spaces count, and blank input never confirms.
    const struct {
        const char* typed;
        bool passes;
    } cases[] = {
        { " YES \n", true }, { "yes", true }, { "Yes", true }, { "\tyEs\r\n", true },
        { "y", false },      { "yes please", false }, { "", false }, { "   ", false }, { "ye s", false }, { "yess", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuRules::isClearAllConfirmation(QString::fromUtf8(c.typed)), c.passes) << '"' << c.typed << '"';
}

TEST(DeveloperMenu, PresetTitlesInOrder)
{
    QStringList titles;
    for (const auto& preset : DeveloperMenu::presets())
        titles << preset.title();
    // The order matters beyond the menu: the geometry and restore tests below pick presets by
    // index, such as [4] for the 2240 × 1260 one.
    EXPECT_EQ(titles, QStringList({
                          "13\" MacBook Air — 1470 × 956",
                          "15\" MacBook Air — 1710 × 1112",
                          "14\" MacBook Pro — 1512 × 982",
                          "16\" MacBook Pro — 1728 × 1117",
                          "24\" iMac — 2240 × 1260",
                          "Studio Display — 2560 × 1440",
                      }));
    // This preset is kept apart from presets(), whose full list above does not contain it.
    EXPECT_EQ(DeveloperMenu::largerTextPreset().title(), "13\" MacBook Air, Larger Text — 1024 × 665");
}

TEST(DeveloperMenu, PresetGeometryCentredUnderTheTopOfTheUsableArea)
{
    const auto& p = DeveloperMenu::presets();
    // x is the area's left edge plus half the spare width: (1600 - 1470) / 2 = 65, and 1920 +
    // (1280 - 1024) / 2 = 2048. A wider preset gives a negative offset, (1600 - 2240) / 2 = -320.
    // y is the area's top. The frame is lower than the title's height, by 37 in the first and
    // third rows (956 to 919) and by 24 in the others (1260 to 1236). An empty area counts as zero
    // width at the origin, hence -1280.
    const struct {
        DeveloperMenu::ScreenPreset preset;
        QRect available;
        QRect frame;
    } cases[] = {
        { p[0], QRect(0, 30, 1600, 970), QRect(65, 30, 1470, 919) },
        { p[4], QRect(0, 30, 1600, 970), QRect(-320, 30, 2240, 1236) }, // larger than the screen: not clamped
        { DeveloperMenu::largerTextPreset(), QRect(1920, 0, 1280, 1024), QRect(2048, 0, 1024, 628) },
        { p[5], QRect(), QRect(-1280, 0, 2560, 1416) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeveloperMenu::presetFrame(c.preset, c.available), c.frame) << c.preset.title().toStdString();
}

TEST(DeveloperMenu, RestoreReturnsToTheFrameBeforeTheFirstPreset)
{
    // The saved frame is read without naming a window, so it outlives a single call; this check
    // also relies on no earlier test having left one behind.
    DeveloperMenu::apply(DeveloperMenu::presets()[0], nullptr); // no window: nothing
    EXPECT_FALSE(DeveloperMenu::savedFrame());

    QWidget window;
    const QRect before(100, 120, 800, 600);
    window.setGeometry(before);
    window.show();
    DeveloperMenu::apply(DeveloperMenu::presets()[4], &window);
    EXPECT_EQ(DeveloperMenu::savedFrame(), before);
    // A second preset in a row must not replace the saved frame, otherwise restoring would return
    // to the first preset instead of the user's own size.
    DeveloperMenu::apply(DeveloperMenu::presets()[0], &window);
    // Only the size is compared, since the position depends on the usable area of the screen the
    // test runs on.
    EXPECT_EQ(window.geometry().size(), QSize(1470, 919));
    EXPECT_EQ(DeveloperMenu::savedFrame(), before);
    DeveloperMenu::restorePreviousSize(&window);
    EXPECT_EQ(window.geometry(), before);
    // Restoring uses the saved frame up, so the next preset can save a fresh one and a second
    // restore changes nothing.
    EXPECT_FALSE(DeveloperMenu::savedFrame());
    window.setGeometry(QRect(10, 10, 300, 200));
    DeveloperMenu::restorePreviousSize(&window); // nothing saved: nothing
    EXPECT_EQ(window.geometry(), QRect(10, 10, 300, 200));

    // A full-screen window has to leave that state before the preset's size can take effect.
    window.showFullScreen();
    DeveloperMenu::apply(DeveloperMenu::presets()[0], &window);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(window.geometry().size(), QSize(1470, 919));
    // Clears the saved frame again, so that no state is carried into later tests.
    DeveloperMenu::restorePreviousSize(&window);
}

TEST(MouseClicks, LeftPressClassification)
{
    using K = ClickKind;
    // The rows fix the precedence: Control wins over Shift and Meta, Meta over Shift, and any of
    // these over the click count, so Shift with count 2 is still shiftClick. Without them a count
    // of 2 or more is a double click, and Alt changes nothing.
    const struct {
        Qt::KeyboardModifiers mods;
        int count;
        K kind;
    } cases[] = {
        { Qt::NoModifier, 1, K::single },
        { Qt::NoModifier, 2, K::doubleClick },
        { Qt::NoModifier, 3, K::doubleClick },
        { Qt::ControlModifier, 1, K::ctrlClick },
        { Qt::ControlModifier | Qt::ShiftModifier, 1, K::ctrlClick },
        { Qt::ControlModifier | Qt::MetaModifier, 1, K::ctrlClick },
        { Qt::MetaModifier, 1, K::cmdClick },
        { Qt::MetaModifier | Qt::ShiftModifier, 2, K::cmdClick },
        { Qt::ShiftModifier, 1, K::shiftClick },
        { Qt::ShiftModifier, 2, K::shiftClick },
        { Qt::AltModifier, 1, K::single },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MouseClicks::classifyLeftPress(c.mods, c.count), c.kind) << int(c.mods) << " x" << c.count;

    // The catcher takes right presses, with or without Shift, but a left press only when Meta is
    // held. Plain and Control left presses are declined, and Meta does not make it take the middle
    // button.
    EXPECT_TRUE(MouseClicks::catcherTakesPress(Qt::RightButton, Qt::NoModifier));
    EXPECT_TRUE(MouseClicks::catcherTakesPress(Qt::RightButton, Qt::ShiftModifier));
    EXPECT_TRUE(MouseClicks::catcherTakesPress(Qt::LeftButton, Qt::MetaModifier));
    EXPECT_FALSE(MouseClicks::catcherTakesPress(Qt::LeftButton, Qt::NoModifier));
    EXPECT_FALSE(MouseClicks::catcherTakesPress(Qt::LeftButton, Qt::ControlModifier));
    EXPECT_FALSE(MouseClicks::catcherTakesPress(Qt::MiddleButton, Qt::MetaModifier));
}
