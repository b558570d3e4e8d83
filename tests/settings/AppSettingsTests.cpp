/*
 * Checks how AppSettings reads values from a UserDefaults store, writes them back and signals
 * changes. The fixture gives a test its own store on a file in a temporary folder, so no test sees
 * another's values. A setter's write shows in the same store at once; to check a restart, a test
 * calls flush() and opens a second UserDefaults on the same path. The select-on-click-only tests
 * follow a setting that changes two others and keeps their old values under saved keys until it is
 * turned off. The last test uses a path that can't be written.
 */
#include "settings/AppSettings.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QTimeZone>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and no
// stored keys.
class AppSettingsTest : public ::testing::Test {
protected:
    // Must stay above defaults, whose initializer calls path() and so needs this folder. Members
    // are destroyed in reverse order, so the folder also outlives the store that uses it.
    QTemporaryDir dir;
    // Only names the file and does not create it; the fresh-store test relies on that when it
    // checks that no file exists.
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
    UserDefaults defaults { path() };
};

// With no file to read, every getter has to give its built-in default. Reading must also leave the
// store empty, because a default written to the file could no longer be told from a value the user
// chose.
TEST_F(AppSettingsTest, FreshStoreHasTheDefaultsAndWritesNothing)
{
    AppSettings s(defaults);
    EXPECT_TRUE(s.isDarkMode());
    EXPECT_FALSE(s.isQuickTagMode());
    EXPECT_FALSE(s.highResPreview());
    EXPECT_EQ(s.previewLabelColor(), PreviewLabelColor::red);
    EXPECT_EQ(s.exportMode(), ExportMode::copyThenLightroom);
    EXPECT_FALSE(s.hoverFacePreviewEnabled());
    EXPECT_FALSE(s.gridFaceStripVisible());
    EXPECT_FALSE(s.burstGroupsEnabled());
    EXPECT_FALSE(s.clickToTagInDevelop());
    EXPECT_TRUE(s.mouseScrollNavigationEnabled());
    EXPECT_FALSE(s.swapNavigationAxes());
    EXPECT_EQ(s.gridClickAction(), GridClickAction::tag);
    // The getter returns the choice itself and does not resolve it: left click is tag here, yet
    // right click reads as sameAsLeftClick, not tag.
    EXPECT_EQ(s.gridRightClickAction(), GridRightClickAction::sameAsLeftClick);
    EXPECT_EQ(s.gridDoubleClickAction(), GridDoubleClickAction::develop);
    EXPECT_FALSE(s.dualDisplayPreviewOnClickOnly());
    EXPECT_FALSE(s.gridSelectOnClickOnly());
    EXPECT_FALSE(s.stickyFilterOnRatingChange());
    EXPECT_TRUE(s.repeatKeyClearsRatingColour());
    EXPECT_FALSE(s.autoAdvanceAfterSelection());
    EXPECT_FALSE(s.gridAutoAdvanceAfterSelection());
    EXPECT_DOUBLE_EQ(s.rememberedZoomFactor(), 1.5);
    EXPECT_TRUE(s.showCullOverlay());
    EXPECT_EQ(s.gridNumRows(), 5);
    EXPECT_FALSE(s.zenAmbientAudioEnabled());
    EXPECT_EQ(s.zenAmbientSound(), AmbientSound::dreamingRelaxation);
    // 0.4 has no exact binary form, so the comparison allows a difference of a few units in the
    // last place.
    EXPECT_DOUBLE_EQ(s.zenAmbientVolume(), 0.4);
    EXPECT_TRUE(s.zenAutoAdvanceEnabled());
    EXPECT_FALSE(s.inactivityNudgeEnabled());
    // The delay has its own default of five minutes although the nudge is off; the two settings
    // are read independently.
    EXPECT_EQ(s.inactivityNudgeSeconds(), 300);
    EXPECT_EQ(s.inactivityNudgeMessage(), QStringLiteral("Still culling?"));
    EXPECT_EQ(s.inactivityNudgeKlaxon(), KlaxonSound::klaxon1);

    // The keys show what the store holds, the file check what reached the disk. Both must stay
    // empty after all the reads above.
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
}

// One stored value and what the store reads from it.
struct ReadCase {
    // Printed when a check fails, since all cases run inside one test and would otherwise look
    // alike.
    const char* name;
    // Converted with fromLatin1 before use, so it must be plain Latin-1 text.
    const char* key;
    // An invalid QVariant means that nothing is stored for the key; any valid value, even an empty
    // string, is written.
    QVariant stored;
    // Takes the whole settings object so that each case can call a getter of its own type. It
    // returns true when the value read is the wanted one.
    std::function<bool(const AppSettings&)> expect;
};

// Puts one value at a time in a store file and reads it through AppSettings. A value of the wrong
// type or an unknown name gives the default, while a number outside its range is moved to the
// nearest limit.
TEST_F(AppSettingsTest, ReadingRulesFallBackToDefaults)
{
    // A default-constructed QVariant is invalid, which the loop takes as "store nothing".
    // QString() in the table is different: it makes a valid variant, so the key exists with an
    // empty value.
    const QVariant absent;
    // A type that no setting here uses. Fixing it to UTC keeps the value the same in every time
    // zone.
    const auto date = QVariant(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    // Names match by exact case: "Blue" is blue, "blue" falls back to red. Numbers work as
    // booleans: 0 turns off isDarkMode, which defaults to on, and 1 turns on highResPreview, which
    // defaults to off. Whole doubles count as integers, so 3.0 rows is 3 but 3.5 gives the default
    // 5. Limits are 2 to 5 rows, 0 to 3599 seconds and zoom 0.1 to 8, so 0 rows reads as 2 and
    // zoom 20 as 8. An empty message is kept as a real value and does not bring back the default
    // text.
    const std::vector<ReadCase> cases {
        { "click action capital T", "gridClickAction", QStringLiteral("Tag"), [](const AppSettings& s) { return s.gridClickAction() == GridClickAction::tag; } },
        { "click action empty", "gridClickAction", QString(), [](const AppSettings& s) { return s.gridClickAction() == GridClickAction::tag; } },
        { "click action absent", "gridClickAction", absent, [](const AppSettings& s) { return s.gridClickAction() == GridClickAction::tag; } },
        { "click action reject", "gridClickAction", QStringLiteral("reject"), [](const AppSettings& s) { return s.gridClickAction() == GridClickAction::reject; } },
        { "click action as number", "gridClickAction", qlonglong(2), [](const AppSettings& s) { return s.gridClickAction() == GridClickAction::tag; } },
        { "right click tag", "gridRightClickAction", QStringLiteral("tag"), [](const AppSettings& s) { return s.gridRightClickAction() == GridRightClickAction::tag; } },
        { "right click unknown", "gridRightClickAction", QStringLiteral("bogus"), [](const AppSettings& s) { return s.gridRightClickAction() == GridRightClickAction::sameAsLeftClick; } },
        { "export lower case", "exportMode", QStringLiteral("copyonly"), [](const AppSettings& s) { return s.exportMode() == ExportMode::copyThenLightroom; } },
        { "export copyOnly", "exportMode", QStringLiteral("copyOnly"), [](const AppSettings& s) { return s.exportMode() == ExportMode::copyOnly; } },
        { "double click none", "gridDoubleClickAction", QStringLiteral("none"), [](const AppSettings& s) { return s.gridDoubleClickAction() == GridDoubleClickAction::develop; } },
        { "double click doNothing", "gridDoubleClickAction", QStringLiteral("doNothing"), [](const AppSettings& s) { return s.gridDoubleClickAction() == GridDoubleClickAction::doNothing; } },
        { "label colour Blue", "previewLabelColor", QStringLiteral("Blue"), [](const AppSettings& s) { return s.previewLabelColor() == PreviewLabelColor::blue; } },
        { "label colour lower case", "previewLabelColor", QStringLiteral("blue"), [](const AppSettings& s) { return s.previewLabelColor() == PreviewLabelColor::red; } },
        { "ambient capital C and S", "zenAmbientSound", QStringLiteral("Brown-Noise-Cosmic-Scapes"), [](const AppSettings& s) { return s.zenAmbientSound() == AmbientSound::dreamingRelaxation; } },
        { "ambient cosmic", "zenAmbientSound", QStringLiteral("Brown-Noise-cosmic-scapes"), [](const AppSettings& s) { return s.zenAmbientSound() == AmbientSound::cosmicScapes; } },
        { "klaxon other", "inactivityNudgeKlaxon", QStringLiteral("klaxon-3"), [](const AppSettings& s) { return s.inactivityNudgeKlaxon() == KlaxonSound::klaxon1; } },
        { "klaxon 2", "inactivityNudgeKlaxon", QStringLiteral("klaxon-2"), [](const AppSettings& s) { return s.inactivityNudgeKlaxon() == KlaxonSound::klaxon2; } },
        { "dark mode string", "isDarkMode", QStringLiteral("false"), [](const AppSettings& s) { return s.isDarkMode(); } },
        { "dark mode number 2", "isDarkMode", qlonglong(2), [](const AppSettings& s) { return s.isDarkMode(); } },
        { "dark mode number 0", "isDarkMode", qlonglong(0), [](const AppSettings& s) { return !s.isDarkMode(); } },
        { "dark mode date", "isDarkMode", date, [](const AppSettings& s) { return s.isDarkMode(); } },
        { "dark mode false", "isDarkMode", false, [](const AppSettings& s) { return !s.isDarkMode(); } },
        { "high res number 1", "highResPreview", qlonglong(1), [](const AppSettings& s) { return s.highResPreview(); } },
        { "rows 3.0", "gridNumRows", 3.0, [](const AppSettings& s) { return s.gridNumRows() == 3; } },
        { "rows 3.5", "gridNumRows", 3.5, [](const AppSettings& s) { return s.gridNumRows() == 5; } },
        { "rows string", "gridNumRows", QStringLiteral("3"), [](const AppSettings& s) { return s.gridNumRows() == 5; } },
        // Values no screen can use are clamped to the range the controls offer.
        { "rows above the range", "gridNumRows", qlonglong(40), [](const AppSettings& s) { return s.gridNumRows() == 5; } },
        { "rows 0", "gridNumRows", qlonglong(0), [](const AppSettings& s) { return s.gridNumRows() == 2; } },
        { "rows negative", "gridNumRows", qlonglong(-3), [](const AppSettings& s) { return s.gridNumRows() == 2; } },
        { "rows beyond 64 bits", "gridNumRows", 1e19, [](const AppSettings& s) { return s.gridNumRows() == 5; } },
        // 0 is the stepper's 0:00, no nudge; below it means the same.
        { "nudge seconds negative", "inactivityNudgeSeconds", qlonglong(-10), [](const AppSettings& s) { return s.inactivityNudgeSeconds() == 0; } },
        { "nudge seconds 0", "inactivityNudgeSeconds", qlonglong(0), [](const AppSettings& s) { return s.inactivityNudgeSeconds() == 0; } },
        { "nudge seconds beyond 59:59", "inactivityNudgeSeconds", qlonglong(99999), [](const AppSettings& s) { return s.inactivityNudgeSeconds() == 3599; } },
        { "zoom 0", "rememberedZoomFactor", 0.0, [](const AppSettings& s) { return s.rememberedZoomFactor() == 0.1; } },
        { "zoom negative", "rememberedZoomFactor", -2.0, [](const AppSettings& s) { return s.rememberedZoomFactor() == 0.1; } },
        { "zoom above 8", "rememberedZoomFactor", 20.0, [](const AppSettings& s) { return s.rememberedZoomFactor() == 8.0; } },
        { "zoom integer", "rememberedZoomFactor", qlonglong(2), [](const AppSettings& s) { return s.rememberedZoomFactor() == 2.0; } },
        { "zoom string", "rememberedZoomFactor", QStringLiteral("2"), [](const AppSettings& s) { return s.rememberedZoomFactor() == 1.5; } },
        { "volume 0.8", "zenAmbientVolume", 0.8, [](const AppSettings& s) { return s.zenAmbientVolume() == 0.8; } },
        { "message empty", "inactivityNudgeMessage", QString(), [](const AppSettings& s) { return s.inactivityNudgeMessage().isEmpty(); } },
        { "message number", "inactivityNudgeMessage", qlonglong(5), [](const AppSettings& s) { return s.inactivityNudgeMessage() == QStringLiteral("Still culling?"); } },
        { "message text", "inactivityNudgeMessage", QStringLiteral("Break?"), [](const AppSettings& s) { return s.inactivityNudgeMessage() == QStringLiteral("Break?"); } },
    };
    // Each case has its own folder and file instead of the fixture's store, so a key left by one
    // case can't affect the next or upset the key count below.
    for (const ReadCase& c : cases) {
        QTemporaryDir caseDir;
        UserDefaults d(caseDir.filePath(QStringLiteral("d.json")));
        if (c.stored.isValid()) {
            // Stops the whole test if the value can't be stored: the key would then be absent, and
            // cases that expect the default would pass without testing anything.
            ASSERT_TRUE(d.set(QString::fromLatin1(c.key), c.stored)) << c.name;
        }
        // The second store reads the file, so pending values have to be on disk before it is
        // opened.
        d.flush();
        UserDefaults reread(d.filePath()); // read from the file, as at the next launch
        AppSettings s(reread);
        EXPECT_TRUE(c.expect(s)) << c.name;
        // Reading must not add or drop keys, even when the value was corrected. After 40 rows
        // reads as 5, the store still has its one key; in an absent case it has none.
        EXPECT_EQ(reread.keys().size(), c.stored.isValid() ? 1 : 0) << c.name;
    }
}

// Setters write even when the value does not change, and all but two of the settings assigned here
// survive a restart. The inner scope destroys the first AppSettings, so the later checks depend on
// the store alone.
TEST_F(AppSettingsTest, EveryAssignmentWritesAndIsReadBack)
{
    {
        AppSettings s(defaults);
        // The spy counts only signals sent after it is created, so it has to come before the
        // setter.
        QSignalSpy spy(&s, &AppSettings::isDarkModeChanged);
        s.setIsDarkMode(true); // the current value still writes and publishes
        // The key was absent before and true is also the default, so only a real write can make it
        // appear.
        EXPECT_EQ(defaults.boolValue(QStringLiteral("isDarkMode")), true);
        EXPECT_EQ(spy.count(), 1);

        // The values from here on differ from the defaults, for example 3 rows against 5 and zoom
        // 2.0 against 1.5. A lost write would therefore show up as a default when read back.
        s.setGridNumRows(3);
        s.setRememberedZoomFactor(2.0);
        s.setExportMode(ExportMode::lightroomOnly);
        s.setGridRightClickAction(GridRightClickAction::purple);
        s.setGridDoubleClickAction(GridDoubleClickAction::preview);
        s.setZenAmbientSound(AmbientSound::cosmicScapes);
        s.setInactivityNudgeKlaxon(KlaxonSound::klaxon2);
        // An empty message is a choice of its own and must not come back as "Still culling?".
        s.setInactivityNudgeMessage(QString());
        s.setIsQuickTagMode(true);
        s.setPreviewLabelColor(PreviewLabelColor::green);
    }
    EXPECT_EQ(defaults.integerValue(QStringLiteral("gridNumRows")), 3);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("exportMode")), QStringLiteral("lightroomOnly"));
    // The stored text is not the enumerator's name. It must match the spelling the reading test
    // accepts, including the lower-case c and s, or the sound would be lost at the next start.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("zenAmbientSound")), QStringLiteral("Brown-Noise-cosmic-scapes"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("inactivityNudgeKlaxon")), QStringLiteral("klaxon-2"));
    // Quick-tag mode and the label colour were both assigned above but live only in the object, so
    // they leave no key.
    EXPECT_FALSE(defaults.contains(QStringLiteral("isQuickTagMode")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("previewLabelColor")));

    defaults.flush();
    // Opened on the same path after the flush, this stands for the next launch: it knows only what
    // the file holds.
    UserDefaults reread(path());
    AppSettings s(reread);
    EXPECT_EQ(s.gridNumRows(), 3);
    EXPECT_DOUBLE_EQ(s.rememberedZoomFactor(), 2.0);
    EXPECT_EQ(s.exportMode(), ExportMode::lightroomOnly);
    EXPECT_EQ(s.gridRightClickAction(), GridRightClickAction::purple);
    EXPECT_EQ(s.gridDoubleClickAction(), GridDoubleClickAction::preview);
    EXPECT_EQ(s.zenAmbientSound(), AmbientSound::cosmicScapes);
    EXPECT_EQ(s.inactivityNudgeKlaxon(), KlaxonSound::klaxon2);
    EXPECT_TRUE(s.inactivityNudgeMessage().isEmpty());
    EXPECT_FALSE(s.isQuickTagMode()); // off after every restart
    // Green was set but never stored, so the default is back.
    EXPECT_EQ(s.previewLabelColor(), PreviewLabelColor::red);
}

// Unlike setIsDarkMode, this setter does nothing when the value stays the same. That matters
// because turning the option on also saves two other settings; a repeated "on" could otherwise
// save their switched-off values over the ones to restore.
TEST_F(AppSettingsTest, SelectOnClickOnlyAssigningTheCurrentValueWritesNothing)
{
    AppSettings s(defaults);
    QSignalSpy spy(&s, &AppSettings::gridSelectOnClickOnlyChanged);
    s.setGridSelectOnClickOnly(false);
    // An empty store covers the option's own key as well as the two saved keys.
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_EQ(spy.count(), 0);
}

// Follows the whole cycle. Hover on and click reject become off and none while the option is on,
// with true and reject kept under the saved keys; turning it off puts them back.
TEST_F(AppSettingsTest, SelectOnClickOnlySavesAndRestores)
{
    AppSettings s(defaults);
    // Both values differ from their defaults, false and tag, so a restored value can't be mistaken
    // for a fallback.
    s.setHoverFacePreviewEnabled(true);
    s.setGridClickAction(GridClickAction::reject);

    s.setGridSelectOnClickOnly(true);
    EXPECT_FALSE(s.hoverFacePreviewEnabled());
    EXPECT_EQ(s.gridClickAction(), GridClickAction::none);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("gridSelectOnClickOnly")), true);
    // The forced values are stored too, not just held in the object, so the next launch starts
    // with them in effect.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("hoverFacePreviewEnabled")), false);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("gridClickAction")), QStringLiteral("none"));
    EXPECT_EQ(defaults.boolValue(QLatin1StringView(AppSettings::savedHoverFaceKey)), true);
    EXPECT_EQ(defaults.stringValue(QLatin1StringView(AppSettings::savedClickActionKey)), QStringLiteral("reject"));

    // After a restart with the option on, the saved keys still restore.
    defaults.flush();
    UserDefaults reread(path());
    AppSettings again(reread);
    EXPECT_TRUE(again.gridSelectOnClickOnly());
    // This object never saw the option being turned on, so the old values can only come from the
    // stored keys.
    again.setGridSelectOnClickOnly(false);
    EXPECT_TRUE(again.hoverFacePreviewEnabled());
    EXPECT_EQ(again.gridClickAction(), GridClickAction::reject);
    EXPECT_EQ(reread.boolValue(QStringLiteral("gridSelectOnClickOnly")), false);
    EXPECT_EQ(reread.stringValue(QStringLiteral("gridClickAction")), QStringLiteral("reject"));
    // The saved keys go once they are used; left behind, they could bring back outdated values in
    // a later cycle.
    EXPECT_FALSE(reread.contains(QLatin1StringView(AppSettings::savedHoverFaceKey)));
    EXPECT_FALSE(reread.contains(QLatin1StringView(AppSettings::savedClickActionKey)));
}

// An action chosen while the option is on wins over the saved one: reject is saved, star3 is
// picked, and star3 remains after turning it off.
TEST_F(AppSettingsTest, SelectOnClickOnlyKeepsAClickActionChangedWhileOn)
{
    AppSettings s(defaults);
    s.setHoverFacePreviewEnabled(true);
    s.setGridClickAction(GridClickAction::reject);
    s.setGridSelectOnClickOnly(true);
    s.setGridClickAction(GridClickAction::star3);
    s.setGridSelectOnClickOnly(false);
    EXPECT_EQ(s.gridClickAction(), GridClickAction::star3);
    // The two settings are restored separately, so keeping star3 does not stop hover from coming
    // back.
    EXPECT_TRUE(s.hoverFacePreviewEnabled());
}

// Covers a store whose saved keys are missing or unusable when the option is turned off.
TEST_F(AppSettingsTest, SelectOnClickOnlyWithoutSavedHoverLeavesHoverAlone)
{
    AppSettings s(defaults);
    s.setGridSelectOnClickOnly(true);
    // Turning the option on saved a hover value; removing it leaves nothing to restore.
    defaults.remove(QLatin1StringView(AppSettings::savedHoverFaceKey));
    defaults.set(QLatin1StringView(AppSettings::savedClickActionKey), QStringLiteral("Bogus"));
    // Differs from the default false, so the check below would catch a missing saved key being
    // treated as "off".
    s.setHoverFacePreviewEnabled(true);
    s.setGridSelectOnClickOnly(false);
    EXPECT_TRUE(s.hoverFacePreviewEnabled());
    // An unknown saved name does not fall back to the default tag, as a normal read would; the
    // current action stays.
    EXPECT_EQ(s.gridClickAction(), GridClickAction::none); // no valid saved action
    // The saved key is removed even though its value could not be used.
    EXPECT_FALSE(defaults.contains(QLatin1StringView(AppSettings::savedClickActionKey)));
}

// setProperty() returns true only for a declared property that accepts the value; an unknown name
// would return false. The write has to run the real setter, which is why the store changes and the
// click action becomes none.
TEST_F(AppSettingsTest, PropertiesWorkThroughTheMetaObject)
{
    AppSettings s(defaults);
    EXPECT_TRUE(s.setProperty("isDarkMode", false));
    EXPECT_TRUE(s.setProperty("gridSelectOnClickOnly", true));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("isDarkMode")), false);
    EXPECT_EQ(s.property("gridClickAction").value<GridClickAction>(), GridClickAction::none);
}

// A failed save must not undo the change in the running program: the signal names the key, and the
// new value stays in use.
TEST(AppSettingsWrites, AFailedWriteIsReportedAndTheValueKept)
{
    QTemporaryDir dir;
    // An ordinary file stands where the path needs a folder, so nothing can be created below it.
    // Unlike read-only permissions, this also holds for a privileged user.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults unwritable(blocker.fileName() + QStringLiteral("/defaults.json"));
    AppSettings s(unwritable);
    QSignalSpy failed(&s, &AppSettings::writeFailed);
    s.setGridNumRows(3);
    EXPECT_FALSE(unwritable.flush());
    // Has to be an ASSERT, because the next line reads the first recorded signal and there must be
    // one.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("gridNumRows"));
    EXPECT_EQ(s.gridNumRows(), 3);
}

} // namespace
