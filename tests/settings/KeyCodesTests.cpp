/*
 * Checks how KeyCodes turns key presses into the key codes that KeyBindings uses. There are two
 * routes: from the Qt key and its modifiers, and from the native scan code, which follows the
 * key's position. fromKeyEvent() picks the route, using scan codes only where the platform reports
 * them. Most tests use made-up events or direct calls; the last sends real key presses through an
 * X server and needs the xcb platform.
 */
#include "settings/KeyBindings.h"
#include "platform/KeyCodes.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Records the code of every key press that reaches the widget.
class KeyRecorder : public QWidget {
public:
    // Holds an empty entry for a press without a code, so the list still has one entry per press.
    QList<std::optional<quint16>> codes;

protected:
    // Does not pass the event on to QWidget, so recording is the only effect of a key.
    void keyPressEvent(QKeyEvent* event) override { codes << KeyCodes::fromKeyEvent(*event); }
};

// These events carry no scan code, so the Qt key and modifiers alone decide the result.
TEST(KeyCodes, QtKeysWithoutScanCodes)
{
    // A shifted symbol maps to the key that types it: "!" gives 18, the code of 1. The keypad
    // modifier separates keys with the same Qt key, so Home is 115 but 89 on the keypad, where it
    // is the 7 key with Num Lock off.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint16 expected;
    } cases[] {
        { Qt::Key_T, Qt::NoModifier, 17 },
        { Qt::Key_T, Qt::ShiftModifier, 17 },
        { Qt::Key_A, Qt::NoModifier, 0 },
        { Qt::Key_X, Qt::NoModifier, 7 },
        { Qt::Key_0, Qt::NoModifier, 29 },
        { Qt::Key_5, Qt::NoModifier, 23 },
        { Qt::Key_9, Qt::NoModifier, 25 },
        { Qt::Key_Exclam, Qt::ShiftModifier, 18 },
        { Qt::Key_0, Qt::KeypadModifier, 82 },
        { Qt::Key_5, Qt::KeypadModifier, 87 },
        { Qt::Key_8, Qt::KeypadModifier, 91 },
        { Qt::Key_9, Qt::KeypadModifier, 92 },
        { Qt::Key_Clear, Qt::KeypadModifier, 87 }, // keypad 5 with Num Lock off
        { Qt::Key_Home, Qt::KeypadModifier, 89 },  // keypad 7 with Num Lock off
        { Qt::Key_Home, Qt::NoModifier, 115 },
        { Qt::Key_Space, Qt::NoModifier, 49 },
        { Qt::Key_Slash, Qt::NoModifier, 44 },
        { Qt::Key_Slash, Qt::KeypadModifier, 75 },
        { Qt::Key_Question, Qt::ShiftModifier, 44 },
        { Qt::Key_BracketLeft, Qt::NoModifier, 33 },
        { Qt::Key_BracketRight, Qt::NoModifier, 30 },
        { Qt::Key_BraceLeft, Qt::ShiftModifier, 33 },
        { Qt::Key_Return, Qt::NoModifier, 36 },
        { Qt::Key_Enter, Qt::KeypadModifier, 76 },
        { Qt::Key_Escape, Qt::NoModifier, 53 },
        { Qt::Key_Backspace, Qt::NoModifier, 51 },
        { Qt::Key_Left, Qt::NoModifier, 123 },
        { Qt::Key_Right, Qt::NoModifier, 124 },
        { Qt::Key_Down, Qt::NoModifier, 125 },
        { Qt::Key_Up, Qt::NoModifier, 126 },
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(KeyCodes::fromKeyEvent(event), c.expected) << QTest::toString(QKeySequence(c.key)) << " " << c.key;
    }
    // A key without a code gives an empty result, not a made-up number.
    EXPECT_EQ(KeyCodes::fromQtKey(Qt::Key_MediaPlay, Qt::NoModifier), std::nullopt);
}

// Maps each key to a code and the code back to its name, so the two tables have to agree.
TEST(KeyCodes, NamesOfMappedKeys)
{
    // Works because Qt numbers Key_A to Key_Z in sequence, as it does the digits below.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(KeyBindings::keyName(*KeyCodes::fromQtKey(Qt::Key_A + i, {})), QString(QChar('A' + i)));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(KeyBindings::keyName(*KeyCodes::fromQtKey(Qt::Key_0 + i, {})), QString::number(i));
        EXPECT_EQ(KeyBindings::keyName(*KeyCodes::fromQtKey(Qt::Key_0 + i, Qt::KeypadModifier)),
            QStringLiteral("Numpad %1").arg(i));
    }
    for (const char* punct : { "=", "-", "]", "[", "'", ";", "\\", ",", "/", "." }) {
        // Lets Qt parse the character, so no separate list of Qt key constants is needed.
        const int key = QKeySequence(QString::fromLatin1(punct))[0].key();
        // 999 takes the place of a missing code, so the comparison fails with a message instead of
        // reading an empty optional.
        EXPECT_EQ(KeyBindings::keyName(KeyCodes::fromQtKey(key, {}).value_or(999)), QString::fromLatin1(punct));
    }
}

// The numbers are X keycodes, which name a place on the keyboard and not the letter printed there.
TEST(KeyCodes, ScanCodesFollowKeyPositions)
{
    const struct {
        quint32 scanCode;
        quint16 expected;
    } cases[] {
        { 28, 17 },  // T
        { 24, 12 },  // Q (the A of an AZERTY layout maps here too: same position)
        { 38, 0 },   // A
        { 53, 7 },   // X
        { 10, 18 },  // 1
        { 19, 29 },  // 0
        { 90, 82 },  // keypad 0
        { 84, 87 },  // keypad 5
        { 80, 91 },  // keypad 8
        { 65, 49 },  // Space
        { 61, 44 },  // /
        { 34, 33 },  // [
        { 35, 30 },  // ]
        { 36, 36 },  // Return
        { 113, 123 }, // Left
        { 111, 126 }, // Up
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodes::fromScanCode(c.scanCode), c.expected) << c.scanCode;
    // 0 is what an event has when there is no scan code, and 300 lies above the highest X keycode,
    // 255. Both must give nothing.
    EXPECT_EQ(KeyCodes::fromScanCode(0), std::nullopt);
    EXPECT_EQ(KeyCodes::fromScanCode(300), std::nullopt);
}

TEST(KeyCodes, EventsWithoutScanCodesUseTheQtKey)
{
    // A scan code on a platform that reports none is ignored; on xcb it wins.
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 28, 0, 0);
    // The event contradicts itself on purpose: its Qt key is A but 28 is the position of T, so the
    // result shows which source was used.
    EXPECT_EQ(KeyCodes::fromKeyEvent(event), KeyCodes::platformReportsScanCodes() ? KeyCodes::T : KeyCodes::A);

    // QTest events carry no scan code on any platform.

    KeyRecorder widget;
    QTest::keyClick(&widget, Qt::Key_T);
    QTest::keyClick(&widget, Qt::Key_5, Qt::KeypadModifier);
    QTest::keyClick(&widget, Qt::Key_Space);
    QTest::keyClick(&widget, Qt::Key_Slash);
    QTest::keyClick(&widget, Qt::Key_BracketRight);
    // Uses the overload that takes a character; the lower-case g still has to give the code of the
    // G key, 5.
    QTest::keyClick(&widget, 'g');
    EXPECT_EQ(widget.codes, (QList<std::optional<quint16>> { 17, 87, 49, 44, 30, 5 }));
}

// Real key presses on an X server (run with QT_QPA_PLATFORM=xcb under xvfb-run): the X
// keycodes of a PC keyboard arrive as native scan codes and map by position.
TEST(KeyCodes, RealX11KeyPresses)
{
    // Other platforms, such as offscreen, have no X server to send the keys.
    if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
        GTEST_SKIP() << "needs the xcb platform (QT_QPA_PLATFORM=xcb under xvfb-run)";
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Loaded at run time so that the test program itself need not link to these libraries; without
    // them the test is skipped.
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    void* xlib = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11 || !x11->display() || !xtst || !xlib)
        GTEST_SKIP() << "no Xlib display or no XTest library";
    using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
    using Flush = int (*)(Display*);
    const auto fakeKey = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    const auto flush = reinterpret_cast<Flush>(dlsym(xlib, "XFlush"));
    ASSERT_TRUE(fakeKey && flush);

    KeyRecorder widget;
    widget.resize(100, 100);
    widget.show();
    widget.activateWindow();
    // XTest sends keys to whichever window has the focus, so the widget must be active before the
    // first press.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    // In order: T, keypad 5, keypad 0, Space, /, [, ] and 1.
    const QList<unsigned> keycodes { 28, 84, 90, 65, 61, 34, 35, 10 };
    for (unsigned keycode : keycodes) {
        // 1 presses the key and 0 releases it, with no delay. Without the release the key would
        // stay down and could repeat.
        fakeKey(x11->display(), keycode, 1, 0);
        fakeKey(x11->display(), keycode, 0, 0);
    }
    // Xlib buffers requests, so without this the presses might not leave the program before the
    // wait.
    flush(x11->display());
    // The presses come back later as events. Waiting for at least the expected number lets the
    // exact comparison below catch extra ones.
    ASSERT_TRUE(vtest::waitUntil([&] { return widget.codes.size() >= keycodes.size(); }, 20000));
    EXPECT_EQ(widget.codes, (QList<std::optional<quint16>> { 17, 87, 82, 49, 44, 33, 30, 18 }));
}

} // namespace
