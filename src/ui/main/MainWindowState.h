#pragma once
// The main window's view-local state that the key handlers, bars and views share: which view
// is shown, the face strip, the full-resolution request and the grid's keyboard state. Created
// fresh with each main-window content. Main thread only.
#include "focus/ZenModeState.h"
#include "platform/Observable.h"

#include <QObject>
#include <optional>

using OptionalDouble = std::optional<double>;

class MainWindowState : public QObject {
    Q_OBJECT
    VT_PUBLISHED_DISTINCT(ViewMode, viewMode, setViewMode, ViewMode::develop)
    VT_PUBLISHED_DISTINCT(double, faceStripWidth, setFaceStripWidth, 300.0)
    VT_PUBLISHED_DISTINCT(double, gridFaceStripWidth, setGridFaceStripWidth, 220.0)
    VT_PUBLISHED_DISTINCT(bool, developFaceStripVisible, setDevelopFaceStripVisible, true)
    // The single-image view is asked for the full-resolution rendering.
    VT_PUBLISHED_DISTINCT(bool, forceHighRes, setForceHighRes, false)
    VT_PUBLISHED_DISTINCT(bool, gridQuickPreview, setGridQuickPreview, false)
    VT_PUBLISHED_DISTINCT(bool, gridForceHighRes, setGridForceHighRes, false)
    VT_PUBLISHED_DISTINCT(bool, gridKeyboardNav, setGridKeyboardNav, false)
    VT_PUBLISHED_DISTINCT(double, gridPinchScale, setGridPinchScale, 1.0)
    // The grid's bottom bar says the face panel is unavailable while hover face previews are on.
    VT_PUBLISHED_DISTINCT(bool, gridFaceStripConflict, setGridFaceStripConflict, false)

public:
    using QObject::QObject;

    // Event time of the last zoom-key press in the grid, and whether the quick preview was
    // open then; written by the grid key map, consumed by the key-up handler.
    OptionalDouble spaceDownTimestamp;
    bool spaceWasShowingOnDown = false;
};
