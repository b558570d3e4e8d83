/*
 * Tests send keys straight to the dispatcher as KeyPress values, then read the outcome from the
 * store, the window state and two counters. The collaborators share one store, settings and
 * scheduler, inherited from the base fixtures.
 */
#pragma once
// A main window's key handling over a small folder of real JPEG files: the store, settings,
// bindings, focus timer, zen mode and zoom model, with the window's answers as plain fields.
#include "../focus/FocusTestSupport.h"
#include "../library/MarksTestSupport.h"

#include "focus/FocusTimerManager.h"
#include "focus/ZenModeState.h"
#include "platform/KeyCodes.h"
#include "settings/KeyBindings.h"
#include "ui/image/ZoomPanState.h"
#include "ui/main/KeyDispatcher.h"
#include "ui/main/MainWindowState.h"

namespace vtest {

// Modifiers are matched as case-sensitive substrings, so "cmd+shift" sets command and shift, while
// an unknown word is silently ignored.
inline KeyPress key(quint16 code, const QString& mods = {})
{
    KeyPress k;
    k.code = code;
    k.command = mods.contains(QLatin1String("cmd"));
    k.option = mods.contains(QLatin1String("opt"));
    k.control = mods.contains(QLatin1String("ctl"));
    k.shift = mods.contains(QLatin1String("shift"));
    k.capsLock = mods.contains(QLatin1String("caps"));
    return k;
}

struct DispatchFixture : MarksFolder, TemporarySettings {
    KeyBindings bindings { defaults };
    FocusTimerManager focusTimer { defaults, scheduler };
    FakePlayer sound;
    MainWindowState window;
    // Takes the player and reaches the window through callbacks, so both are declared above it.
    ZenModeState zen { settings, *sound.player,
        { [this] { return window.developFaceStripVisible(); },
          [this](bool visible) { window.setDevelopFaceStripVisible(visible); },
          [this] { window.setViewMode(ViewMode::develop); } } };
    ZoomPanState zoom;
    int nudgeReports = 0;
    int gridKeys = 0;
    // Read afresh on each callback, so a test can flip it between presses.
    bool textFocused = false;
    // Declared last because it is built from the members above; it is also destroyed first. The
    // grid callback counts the key and returns true.
    KeyDispatcher dispatcher { store, settings, bindings, focusTimer, zen, zoom, window,
        { [this] { return textFocused; }, [this] { ++nudgeReports; },
          [this](const KeyPress&) { ++gridKeys; return true; }, [] { return false; } } };

    explicit DispatchFixture(const QStringList& names = { "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg" })
        : MarksFolder(names)
    {
        select(0);
    }

    bool press(quint16 code, const QString& mods = {}) { return dispatcher.handleKey(key(code, mods)); }
};

} // namespace vtest
