#pragma once
// The main window's key handling: handleKey runs the fixed order of checks that decides
// whether a key press belongs to the window (remote session, busy states, zen mode, text
// fields, focus-timer editing), records activity for the cull timer and the inactivity
// nudge, handles the two window-wide shortcuts (Command-T, Command-P) and hands the rest to
// the key map of the view shown: the grid's or the single-image view's (handleDevelopKey).
// handleKeyUp serves the zoom key's release in the grid. Every handler answers true to
// swallow the event and false to let it reach the window, its text fields and the menus.
// Main thread only; nothing here waits or touches a file.
#include "ui/main/KeyPress.h"

#include <functional>
#include <optional>

class AppSettings;
class FocusTimerManager;
class ImageStore;
class KeyBindings;
class MainWindowState;
class ZenModeState;
class ZoomPanState;

class KeyDispatcher {
public:
    // What the window answers about its surroundings.
    struct Window {
        // The focused widget is a text field that takes typing (an editable text field or text
        // area). Without it no text field has the focus.
        std::function<bool()> isTextInputFocused;
        // The inactivity nudge's activity report.
        std::function<void()> registerNudgeActivity;
        // The grid's key map; without it the grid consumes nothing.
        std::function<bool(const KeyPress&)> handleGridKey;
        // The second-display preview window is open.
        std::function<bool()> isDualDisplayActive;
    };

    KeyDispatcher(ImageStore& store, AppSettings& settings, KeyBindings& bindings, FocusTimerManager& focusTimer,
                  ZenModeState& zen, ZoomPanState& zoom, MainWindowState& window, Window hooks);

    bool handleKey(const KeyPress& event);
    bool handleKeyUp(const KeyPress& event);
    // The single-image view's key map.
    bool handleDevelopKey(const KeyPress& event);

    // Burst-group moves among the displayed images; the multi-selection is kept.
    void skipGroupForward();
    void skipGroupBackward();

    // Whether the store runs work during which keys pass on untouched: a folder load, an
    // export or move, the high-resolution preview pass, or a capture-time shift (which
    // rewrites the same files the marks would be written to).
    bool isBusy() const;

    // The Command shortcuts of both key maps (undo, deselect, select all), with the key
    // normalised; true when the key was one of them. Other Command keys pass on.
    static bool commandShortcut(ImageStore& store, quint16 code, const KeyPress& event);
    static quint16 normalised(quint16 code);
    static bool isStarKey(quint16 code);
    static bool isColourKey(quint16 code);
    static int starRating(quint16 code);
    static QString colourLabel(quint16 code);

private:
    void markStep(const std::function<void()>& apply, bool advance);
    void ratingStep(const std::function<void()>& apply, bool advance);
    void applyAndReselect(const std::function<void()>& apply, std::optional<int> position, bool advance);
    void zoomToggle(bool option);
    bool navigate(quint16 code);

    ImageStore& m_store;
    AppSettings& m_settings;
    KeyBindings& m_bindings;
    FocusTimerManager& m_focusTimer;
    ZenModeState& m_zen;
    ZoomPanState& m_zoom;
    MainWindowState& m_window;
    Window m_hooks;
};
