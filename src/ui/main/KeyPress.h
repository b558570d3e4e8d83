#pragma once
// One key event as the main window's key handlers see it: the position-based key code
// (platform/KeyCodes.h), the modifiers under their desktop-neutral names, the auto-repeat flag
// and the event time in seconds. On this desktop Command is the Ctrl key, Option is Alt and
// Control is the Super (Meta) key, as Qt names them across platforms.
#include <QtGlobal>
#include <optional>

class QKeyEvent;

struct KeyPress {
    quint16 code = 0;
    bool command = false;
    bool option = false;
    bool control = false;
    bool shift = false;
    bool capsLock = false;
    bool isRepeat = false;
    double timestamp = 0; // seconds

    // The key press of a Qt event, or nullopt for a key without a code. Caps Lock is read from
    // the X11 state mask where the platform reports one.
    static std::optional<KeyPress> from(const QKeyEvent& event);
};
