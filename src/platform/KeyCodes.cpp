/*
 * Turns a key press into one layout-independent key code, preferring the key's physical place over
 * the symbol it typed. fromKeyEvent tries the native scan code first, where the window system's
 * numbering matches the scan code table, and otherwise goes by the Qt key. Qt keys are looked up
 * in the keypad table first when the keypad modifier is set, then in the general one. All three
 * tables are constant and go through the same lookUp, and a key found in none of them gives
 * nullopt.
 */
#include "platform/KeyCodes.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <array>
#include <utility>

namespace KeyCodes {
namespace {

// X/xkb keycode (evdev + 8) of each key of a PC keyboard, and the code of the key in the same
// place.
constexpr std::pair<quint8, quint16> kScanCodes[] = {
    { 9, Escape },
    { 10, Digit1 }, { 11, Digit2 }, { 12, Digit3 }, { 13, Digit4 }, { 14, Digit5 },
    { 15, Digit6 }, { 16, Digit7 }, { 17, Digit8 }, { 18, Digit9 }, { 19, Digit0 },
    { 20, Minus }, { 21, Equal }, { 22, Delete }, { 23, Tab },
    { 24, Q }, { 25, W }, { 26, E }, { 27, R }, { 28, T }, { 29, Y }, { 30, U }, { 31, I },
    { 32, O }, { 33, P }, { 34, LeftBracket }, { 35, RightBracket }, { 36, Return },
    { 37, Control },
    { 38, A }, { 39, S }, { 40, D }, { 41, F }, { 42, G }, { 43, H }, { 44, J }, { 45, K },
    { 46, L }, { 47, Semicolon }, { 48, Quote }, { 49, Grave }, { 50, Shift }, { 51, Backslash },
    { 52, Z }, { 53, X }, { 54, C }, { 55, V }, { 56, B }, { 57, N }, { 58, M },
    { 59, Comma }, { 60, Period }, { 61, Slash }, { 62, RightShift },
    { 63, KeypadMultiply }, { 64, Option }, { 65, Space }, { 66, CapsLock },
    { 67, F1 }, { 68, F2 }, { 69, F3 }, { 70, F4 }, { 71, F5 }, { 72, F6 }, { 73, F7 },
    { 74, F8 }, { 75, F9 }, { 76, F10 },
    { 79, Keypad7 }, { 80, Keypad8 }, { 81, Keypad9 }, { 82, KeypadMinus },
    { 83, Keypad4 }, { 84, Keypad5 }, { 85, Keypad6 }, { 86, KeypadPlus },
    { 87, Keypad1 }, { 88, Keypad2 }, { 89, Keypad3 }, { 90, Keypad0 }, { 91, KeypadDecimal },
    { 95, F11 }, { 96, F12 },
    { 104, KeypadEnter }, { 105, RightControl }, { 106, KeypadDivide }, { 108, RightOption },
    { 110, Home }, { 111, UpArrow }, { 112, PageUp }, { 113, LeftArrow }, { 114, RightArrow },
    { 115, End }, { 116, DownArrow }, { 117, PageDown }, { 118, Help }, { 119, ForwardDelete },
    { 125, KeypadEquals }, { 133, Command }, { 134, RightCommand },
};

// Keys of the keypad (with Qt's keypad modifier), with and without Num Lock.
constexpr std::pair<int, quint16> kKeypadKeys[] = {
    { Qt::Key_0, Keypad0 }, { Qt::Key_1, Keypad1 }, { Qt::Key_2, Keypad2 }, { Qt::Key_3, Keypad3 },
    { Qt::Key_4, Keypad4 }, { Qt::Key_5, Keypad5 }, { Qt::Key_6, Keypad6 }, { Qt::Key_7, Keypad7 },
    { Qt::Key_8, Keypad8 }, { Qt::Key_9, Keypad9 },
    { Qt::Key_Insert, Keypad0 }, { Qt::Key_End, Keypad1 }, { Qt::Key_Down, Keypad2 },
    { Qt::Key_PageDown, Keypad3 }, { Qt::Key_Left, Keypad4 }, { Qt::Key_Clear, Keypad5 },
    { Qt::Key_Right, Keypad6 }, { Qt::Key_Home, Keypad7 }, { Qt::Key_Up, Keypad8 },
    { Qt::Key_PageUp, Keypad9 },
    { Qt::Key_Period, KeypadDecimal }, { Qt::Key_Comma, KeypadDecimal }, { Qt::Key_Delete, KeypadDecimal },
    { Qt::Key_Asterisk, KeypadMultiply }, { Qt::Key_Plus, KeypadPlus }, { Qt::Key_Minus, KeypadMinus },
    { Qt::Key_Slash, KeypadDivide }, { Qt::Key_Enter, KeypadEnter }, { Qt::Key_Equal, KeypadEquals },
};

// Every other Qt key, as typed on a US layout (shifted symbols name their unshifted key).
constexpr std::pair<int, quint16> kKeys[] = {
    { Qt::Key_A, A }, { Qt::Key_B, B }, { Qt::Key_C, C }, { Qt::Key_D, D }, { Qt::Key_E, E },
    { Qt::Key_F, F }, { Qt::Key_G, G }, { Qt::Key_H, H }, { Qt::Key_I, I }, { Qt::Key_J, J },
    { Qt::Key_K, K }, { Qt::Key_L, L }, { Qt::Key_M, M }, { Qt::Key_N, N }, { Qt::Key_O, O },
    { Qt::Key_P, P }, { Qt::Key_Q, Q }, { Qt::Key_R, R }, { Qt::Key_S, S }, { Qt::Key_T, T },
    { Qt::Key_U, U }, { Qt::Key_V, V }, { Qt::Key_W, W }, { Qt::Key_X, X }, { Qt::Key_Y, Y },
    { Qt::Key_Z, Z },
    { Qt::Key_0, Digit0 }, { Qt::Key_1, Digit1 }, { Qt::Key_2, Digit2 }, { Qt::Key_3, Digit3 },
    { Qt::Key_4, Digit4 }, { Qt::Key_5, Digit5 }, { Qt::Key_6, Digit6 }, { Qt::Key_7, Digit7 },
    { Qt::Key_8, Digit8 }, { Qt::Key_9, Digit9 },
    { Qt::Key_ParenRight, Digit0 }, { Qt::Key_Exclam, Digit1 }, { Qt::Key_At, Digit2 },
    { Qt::Key_NumberSign, Digit3 }, { Qt::Key_Dollar, Digit4 }, { Qt::Key_Percent, Digit5 },
    { Qt::Key_AsciiCircum, Digit6 }, { Qt::Key_Ampersand, Digit7 }, { Qt::Key_Asterisk, Digit8 },
    { Qt::Key_ParenLeft, Digit9 },
    { Qt::Key_Minus, Minus }, { Qt::Key_Underscore, Minus }, { Qt::Key_Equal, Equal }, { Qt::Key_Plus, Equal },
    { Qt::Key_BracketLeft, LeftBracket }, { Qt::Key_BraceLeft, LeftBracket },
    { Qt::Key_BracketRight, RightBracket }, { Qt::Key_BraceRight, RightBracket },
    { Qt::Key_Backslash, Backslash }, { Qt::Key_Bar, Backslash },
    { Qt::Key_Semicolon, Semicolon }, { Qt::Key_Colon, Semicolon },
    { Qt::Key_Apostrophe, Quote }, { Qt::Key_QuoteDbl, Quote },
    { Qt::Key_QuoteLeft, Grave }, { Qt::Key_AsciiTilde, Grave },
    { Qt::Key_Comma, Comma }, { Qt::Key_Less, Comma }, { Qt::Key_Period, Period }, { Qt::Key_Greater, Period },
    { Qt::Key_Slash, Slash }, { Qt::Key_Question, Slash },
    { Qt::Key_Space, Space }, { Qt::Key_Return, Return }, { Qt::Key_Enter, KeypadEnter },
    { Qt::Key_Tab, Tab }, { Qt::Key_Backtab, Tab }, { Qt::Key_Backspace, Delete },
    { Qt::Key_Escape, Escape }, { Qt::Key_Delete, ForwardDelete }, { Qt::Key_Insert, Help },
    { Qt::Key_Help, Help }, { Qt::Key_Clear, KeypadClear },
    { Qt::Key_Home, Home }, { Qt::Key_End, End }, { Qt::Key_PageUp, PageUp }, { Qt::Key_PageDown, PageDown },
    { Qt::Key_Left, LeftArrow }, { Qt::Key_Right, RightArrow }, { Qt::Key_Down, DownArrow }, { Qt::Key_Up, UpArrow },
    { Qt::Key_F1, F1 }, { Qt::Key_F2, F2 }, { Qt::Key_F3, F3 }, { Qt::Key_F4, F4 }, { Qt::Key_F5, F5 },
    { Qt::Key_F6, F6 }, { Qt::Key_F7, F7 }, { Qt::Key_F8, F8 }, { Qt::Key_F9, F9 }, { Qt::Key_F10, F10 },
    { Qt::Key_F11, F11 }, { Qt::Key_F12, F12 },
    { Qt::Key_Shift, Shift }, { Qt::Key_Control, Control }, { Qt::Key_Alt, Option },
    { Qt::Key_Meta, Command }, { Qt::Key_CapsLock, CapsLock },
};

// Linear search that returns the first entry whose key matches, so if a key were listed twice the
// earlier entry would win. The table's length is part of its type, so new entries need no count
// kept elsewhere.
template <typename K, std::size_t N>
std::optional<quint16> lookUp(const std::pair<K, quint16> (&table)[N], qint64 key)
{
    // Both sides are compared as qint64, which holds every quint8, int and quint32 value. A scan
    // code of 265 therefore matches nothing; narrowed to the table's quint8 it would become 9 and
    // be taken for Escape.
    for (const auto& [k, code] : table)
        if (qint64(k) == key)
            return code;
    return std::nullopt;
}

} // namespace

// Expects X/xkb numbering, which is evdev + 8: the key evdev calls 30 arrives as 38 and gives A,
// even on a layout where that key types another letter. Codes in the table's gaps, such as 77 or
// 94, give nullopt. Nothing here checks where the number came from; fromKeyEvent does that before
// calling.
std::optional<quint16> fromScanCode(quint32 nativeScanCode)
{
    return lookUp(kScanCodes, nativeScanCode);
}

// Goes by the symbol, so the answer assumes a US layout: Key_Exclam gives Digit1 whichever key
// produced it.
std::optional<quint16> fromQtKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad table has to come first because the same Qt key means different keys in the two
    // tables. Key_Asterisk with the keypad modifier is KeypadMultiply and without it Digit8;
    // Key_Left is Keypad4 or LeftArrow. A key the keypad table lacks, such as Key_F1, falls
    // through to the general table even with the modifier set.
    if (modifiers.testFlag(Qt::KeypadModifier))
        if (const auto code = lookUp(kKeypadKeys, key))
            return code;
    return lookUp(kKeys, key);
}

// Whether native scan codes use the numbering of kScanCodes. Other platforms number keys
// differently: on Windows 30 is the A key, which this table would turn into U.
bool platformReportsScanCodes()
{
    // The platform is known only once the application object exists; before that the answer is no,
    // and fromKeyEvent uses the Qt key.
    if (!QGuiApplication::instance())
        return false;
    const QString name = QGuiApplication::platformName();
    // The prefix match also takes in variants such as "wayland-egl", while "xcb" must match
    // exactly.
    return name == QLatin1StringView("xcb") || name.startsWith(QLatin1StringView("wayland"));
}

// The physical key wins when both sources know it. On a French layout the key with scan code 38
// reports Key_Q, yet the result is A, the key in that place on a US keyboard.
std::optional<quint16> fromKeyEvent(const QKeyEvent& event)
{
    // Zero means the event carries no scan code, as with events built in code without one. Testing
    // it first also spares those the platform query. A scan code missing from the table is not
    // final: the Qt key below still gets its chance.
    if (event.nativeScanCode() != 0 && platformReportsScanCodes())
        if (const auto code = fromScanCode(event.nativeScanCode()))
            return code;
    return fromQtKey(event.key(), event.modifiers());
}

} // namespace KeyCodes
