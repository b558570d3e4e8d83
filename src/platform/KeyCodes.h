#pragma once
// Position-based key codes (the virtual key codes of the classic Apple keyboard layout:
// the code names a key's place on the keyboard, not the character it types), and the one
// table that turns a Qt key event into such a code.
//
// On a real X11 or Wayland display the native scan code (the X/xkb keycode, evdev + 8) is
// used, so the code follows the key's position whatever the keyboard layout. Where there is
// no scan code (the offscreen platform, QTest events) the Qt key is mapped as on a US layout,
// with the keypad modifier telling keypad keys from the main block.
#include <QtCore/qnamespace.h>
#include <QtGlobal>
#include <optional>

class QKeyEvent;

namespace KeyCodes {

enum Code : quint16 {
    A = 0, S = 1, D = 2, F = 3, H = 4, G = 5, Z = 6, X = 7, C = 8, V = 9,
    IsoSection = 10, B = 11, Q = 12, W = 13, E = 14, R = 15, Y = 16, T = 17,
    Digit1 = 18, Digit2 = 19, Digit3 = 20, Digit4 = 21, Digit6 = 22, Digit5 = 23,
    Equal = 24, Digit9 = 25, Digit7 = 26, Minus = 27, Digit8 = 28, Digit0 = 29,
    RightBracket = 30, O = 31, U = 32, LeftBracket = 33, I = 34, P = 35, Return = 36,
    L = 37, J = 38, Quote = 39, K = 40, Semicolon = 41, Backslash = 42, Comma = 43,
    Slash = 44, N = 45, M = 46, Period = 47, Tab = 48, Space = 49, Grave = 50,
    Delete = 51, Escape = 53, RightCommand = 54, Command = 55, Shift = 56, CapsLock = 57, Option = 58,
    Control = 59, RightShift = 60, RightOption = 61, RightControl = 62,
    KeypadDecimal = 65, KeypadMultiply = 67, KeypadPlus = 69, KeypadClear = 71,
    KeypadDivide = 75, KeypadEnter = 76, KeypadMinus = 78, KeypadEquals = 81,
    Keypad0 = 82, Keypad1 = 83, Keypad2 = 84, Keypad3 = 85, Keypad4 = 86, Keypad5 = 87,
    Keypad6 = 88, Keypad7 = 89, Keypad8 = 91, Keypad9 = 92,
    F5 = 96, F6 = 97, F7 = 98, F3 = 99, F8 = 100, F9 = 101, F11 = 103, F10 = 109,
    F12 = 111, Help = 114, Home = 115, PageUp = 116, ForwardDelete = 117, F4 = 118,
    End = 119, F2 = 120, PageDown = 121, F1 = 122,
    LeftArrow = 123, RightArrow = 124, DownArrow = 125, UpArrow = 126,
};

// The code of a key event: by scan code on an X11 or Wayland display when the event has one
// that the table knows, otherwise by Qt key and keypad modifier; nullopt for keys without one.
std::optional<quint16> fromKeyEvent(const QKeyEvent& event);

// By X/xkb keycode (evdev code + 8), as reported in QKeyEvent::nativeScanCode() on xcb and
// Wayland.
std::optional<quint16> fromScanCode(quint32 nativeScanCode);

// By Qt key (Qt::Key) and modifiers, as on a US layout; only the keypad modifier matters.
std::optional<quint16> fromQtKey(int key, Qt::KeyboardModifiers modifiers);

// Whether the running Qt platform reports X/xkb keycodes as native scan codes.
bool platformReportsScanCodes();

} // namespace KeyCodes
