/*
 * Checks how KeyBindings loads, looks up and stores the key code of each action, and the fixed
 * tables of key names and reserved keys. Codes are kept in a UserDefaults store under keys such as
 * "key.tag", and unusable ones fall back to the default on loading. A lookup goes through the
 * actions in a fixed order, which decides the result when two share a code. Tests of a restart
 * flush the store and open a second one on the same file; the table tests need no store.
 */
#include "settings/KeyBindings.h"
#include "platform/KeyCodes.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

using Action = KeyBindings::Action;

// The folder is declared first because the store's initializer takes its path from it; it is also
// removed last.
class KeyBindingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
    UserDefaults defaults { path() };
};

// Compares names as well as raw codes, so a wrong default shows up as a readable key. Loading must
// not write the defaults to the store.
TEST_F(KeyBindingsTest, FreshStoreHasTheDefaultsAndWritesNothing)
{
    KeyBindings k(defaults);
    QStringList names;
    for (Action a : { Action::tag, Action::quickTag, Action::lastTagged, Action::grid, Action::develop,
             Action::zoom, Action::swap, Action::faceStrip })
        names << KeyBindings::keyName(k.code(a));
    EXPECT_EQ(names, (QStringList { "T", "Q", "L", "G", "D", "Space", "S", "/" }));
    EXPECT_EQ(k.tag(), 17);
    EXPECT_EQ(k.faceStrip(), 44);
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
}

// Only whole numbers from 0 to 65535 that are not reserved are accepted; everything else gives the
// default 17, the T key.
TEST_F(KeyBindingsTest, LoadingFallsBackForReservedOutOfRangeAndWrongTypes)
{
    // The range has to be checked before narrowing to 16 bits: 70000 would otherwise wrap to 4464
    // and -1 to 65535, both of which look like codes. 0 is a real key, A, so it can't stand for
    // "not set".
    const struct {
        QVariant stored;
        quint16 expected;
    } cases[] {
        { qlonglong(7), 17 },      // X, reserved
        { qlonglong(82), 17 },     // keypad 0, reserved
        { qlonglong(33), 17 },     // [, reserved
        { qlonglong(70000), 17 },  // no key code
        { qlonglong(-1), 17 },
        { QStringLiteral("16"), 17 },
        { QVariant(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc())), 17 },
        { 16.5, 17 },
        { 16.0, 16 },
        { qlonglong(16), 16 },     // Y
        { qlonglong(65535), 65535 },
        { qlonglong(0), 0 },       // A
    };
    for (const auto& c : cases) {
        QTemporaryDir caseDir;
        UserDefaults d(caseDir.filePath(QStringLiteral("d.json")));
        d.set(QStringLiteral("key.tag"), c.stored);
        d.flush();
        UserDefaults reread(d.filePath());
        KeyBindings k(reread);
        EXPECT_EQ(k.tag(), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(reread.keys(), QStringList { QStringLiteral("key.tag") }); // nothing written back
    }
}

// Two actions may hold the same code, and loading keeps both. Lookup returns the first in action
// order, here tag before swap.
TEST_F(KeyBindingsTest, LookupOrderWithClashingCodes)
{
    // Stored before tag on purpose: the order of writing must not affect the lookup.
    defaults.set(QStringLiteral("key.swap"), qlonglong(16));
    defaults.set(QStringLiteral("key.tag"), qlonglong(16));
    KeyBindings k(defaults);
    EXPECT_EQ(k.tag(), 16);
    EXPECT_EQ(k.swap(), 16);
    EXPECT_EQ(k.action(16), Action::tag);
    // The second argument leaves one action out of the search, so the other user of the code is
    // found.
    EXPECT_EQ(k.action(16, Action::tag), Action::swap);
}

TEST_F(KeyBindingsTest, LookupWithDefaults)
{
    KeyBindings k(defaults);
    // Only tag uses 17, so leaving tag out finds nothing. This tells whether another action
    // already has a key.
    EXPECT_EQ(k.action(17, Action::tag), std::nullopt);
    EXPECT_EQ(k.action(17), Action::tag);
    EXPECT_EQ(k.action(49), Action::zoom);
    EXPECT_EQ(k.action(KeyCodes::Z), std::nullopt);
    // Actions in lookup order, with their titles.
    QStringList titles;
    // The order of allActions matters beyond display, since it settles clashes in action().
    for (Action a : KeyBindings::allActions)
        titles << KeyBindings::title(a);
    EXPECT_EQ(titles, (QStringList { "Tag / Untag", "Quick-Tag Mode", "Jump to Last Marked", "Swap with last tag",
                          "Switch to Grid View", "Switch to Develop View", "Zoom / Unzoom",
                          "Show / Hide Face Previews" }));
}

// One setter writes just its own key, while save() writes the codes of all eight actions, changed
// or not.
TEST_F(KeyBindingsTest, EveryAssignmentWritesAndRevertSaves)
{
    {
        KeyBindings k(defaults);
        QSignalSpy spy(&k, &KeyBindings::zoomChanged);
        k.setZoom(49); // the current code still writes
        EXPECT_EQ(defaults.integerValue(QStringLiteral("key.zoom")), 49);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(defaults.keys().size(), 1);

        // The setter by action and the named getter share one value.
        k.setCode(Action::faceStrip, KeyCodes::F);
        EXPECT_EQ(k.faceStrip(), KeyCodes::F);
        k.save();
        EXPECT_EQ(defaults.keys().size(), 8);
    }
    defaults.flush();
    UserDefaults reread(path());
    KeyBindings k(reread);
    EXPECT_EQ(k.faceStrip(), KeyCodes::F);
    EXPECT_EQ(k.action(KeyCodes::F), Action::faceStrip);
}

// Uses a path below an ordinary file, which can't be created. The failure is signalled with the
// stored key's name, and the new code stays in use.
TEST(KeyBindingsWrites, AFailedWriteIsReportedAndTheCodeKept)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults unwritable(blocker.fileName() + QStringLiteral("/defaults.json"));
    KeyBindings k(unwritable);
    QSignalSpy failed(&k, &KeyBindings::writeFailed);
    k.setTag(KeyCodes::Y);
    EXPECT_FALSE(unwritable.flush());
    // Stops here if no signal came, because the next line reads the first one.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("key.tag"));
    EXPECT_EQ(k.tag(), KeyCodes::Y);
}

// Top-row and keypad digits give the same reason, as both set ratings and labels.
TEST(KeyBindingsTables, ReservedReasons)
{
    const QString stars = QStringLiteral("star ratings (0\u20135)");
    const QString labels = QStringLiteral("colour labels (6\u20139)");
    EXPECT_EQ(KeyBindings::reservedReason(87), stars);  // keypad 5
    EXPECT_EQ(KeyBindings::reservedReason(29), stars);  // 0
    EXPECT_EQ(KeyBindings::reservedReason(88), labels); // keypad 6
    EXPECT_EQ(KeyBindings::reservedReason(25), labels); // 9
    EXPECT_EQ(KeyBindings::reservedReason(7), QStringLiteral("Reject (X)"));
    EXPECT_EQ(KeyBindings::reservedReason(33), QStringLiteral("rotate ([ / ])"));
    EXPECT_EQ(KeyBindings::reservedReason(30), QStringLiteral("rotate ([ / ])"));
    EXPECT_EQ(KeyBindings::reservedReason(17), std::nullopt);

    // A code has a reason exactly when it is reserved.
    EXPECT_EQ(KeyBindings::reservedKeyCodes().size(), 23);
    // Compares both tables code by code, so a key added to only one of them is caught.
    for (int code = 0; code < 200; ++code)
        EXPECT_EQ(KeyBindings::reservedReason(quint16(code)).has_value(),
            KeyBindings::reservedKeyCodes().contains(quint16(code))) << code;
    EXPECT_EQ(KeyBindings::numpadToTopRow().size(), 10);
    // Keypad 8 leads to the 8 of the top row.
    EXPECT_EQ(KeyBindings::numpadToTopRow().value(91), 28);
}

// A code without a name is shown as its number in parentheses, so there is text for any value.
TEST(KeyBindingsTables, KeyNames)
{
    EXPECT_EQ(KeyBindings::keyName(36), QStringLiteral("Return"));
    // Named as the keyboards here label the key that sends it.
    EXPECT_EQ(KeyBindings::keyName(*KeyCodes::fromQtKey(Qt::Key_Backspace, {})), QStringLiteral("Backspace"));
    EXPECT_EQ(KeyBindings::keyName(42), QStringLiteral("\\"));
    EXPECT_EQ(KeyBindings::keyName(92), QStringLiteral("Numpad 9"));
    EXPECT_EQ(KeyBindings::keyName(10), QStringLiteral("(10)"));
    EXPECT_EQ(KeyBindings::keyName(122), QStringLiteral("(122)"));
    EXPECT_EQ(KeyBindings::keyName(65535), QStringLiteral("(65535)"));
    // Counts names by the missing opening parenthesis. Adding or removing a name changes the total
    // and needs the number below updated.
    int named = 0;
    for (int code = 0; code <= 130; ++code)
        named += KeyBindings::keyName(quint16(code)).startsWith(u'(') ? 0 : 1;
    EXPECT_EQ(named, 61);
}

} // namespace
