#pragma once
// The grid's key map: marks act on the image under the pointer (by identity) rather than on the
// selection, the zoom key opens the quick preview on it, up and down move between the justified
// rows to the nearest cell, and after a mark the grid may advance to the next image in keyboard
// mode. handleGridKey answers true to swallow the key. Main thread only.
#include "ui/main/KeyPress.h"

#include <functional>
#include <memory>

#include "library/ImageItem.h"
#include "platform/Scheduler.h"

class AppSettings;
class GridView;
class ImageStore;
class KeyBindings;
class MainWindowState;

class GridKeyMap {
public:
    // The second-display preview and the system beep, as far as the keys need them.
    struct Hooks {
        std::function<bool()> isDualDisplayActive;
        // The zoom key toggles the preview window's zoom (true: ask for full resolution too).
        std::function<void(bool forceHighRes)> toggleDualDisplayZoom;
        std::function<void()> closeDualDisplay;
        std::function<void()> beep; // none: the desktop's beep
    };

    GridKeyMap(ImageStore& store, AppSettings& settings, KeyBindings& bindings, MainWindowState& window, GridView& grid,
               std::shared_ptr<Scheduler> scheduler = {}, Hooks hooks = {});

    bool handleGridKey(const KeyPress& event);
    // After a mark of item, which stood at previousPosition among the displayed images: selects
    // the next displayed image (or the one now at that position when the mark hid it).
    void advanceGrid(const ImageItemPtr& item, int previousPosition);

    static constexpr qint64 kConflictNoteMs = 3000;

private:
    bool zoomKey(const KeyPress& event);
    bool arrowKey(quint16 code, bool option);
    bool dualDisplayActive() const;

    ImageStore& m_store;
    AppSettings& m_settings;
    KeyBindings& m_bindings;
    MainWindowState& m_window;
    GridView& m_grid;
    std::shared_ptr<Scheduler> m_scheduler;
    Hooks m_hooks;
    std::vector<ScheduledTaskPtr> m_conflictResets;
};
