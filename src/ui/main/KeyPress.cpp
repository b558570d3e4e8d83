/*
 * Translates a Qt key event into the record that the window's key handlers read.
 */
#include "ui/main/KeyPress.h"

#include "platform/KeyCodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace {
// The Lock bit of the X11 (and xkb) modifier state.
constexpr quint32 kX11LockMask = 0x2;
} // namespace

std::optional<KeyPress> KeyPress::from(const QKeyEvent& event)
{
    const auto code = KeyCodes::fromKeyEvent(event);
    if (!code)
        return std::nullopt;
    const Qt::KeyboardModifiers mods = event.modifiers();
    KeyPress key;
    key.code = *code;
    key.command = mods.testFlag(Qt::ControlModifier);
    key.option = mods.testFlag(Qt::AltModifier);
    key.control = mods.testFlag(Qt::MetaModifier);
    key.shift = mods.testFlag(Qt::ShiftModifier);
    // The mask is meaningful only in X11-style native modifiers; on other platforms capsLock stays
    // false.
    key.capsLock = KeyCodes::platformReportsScanCodes() && (event.nativeModifiers() & kX11LockMask) != 0;
    key.isRepeat = event.isAutoRepeat();
    // Qt stamps events in milliseconds, so 1250 becomes 1.25.
    key.timestamp = double(event.timestamp()) / 1000.0;
    return key;
}
