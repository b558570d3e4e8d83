#pragma once
// What the main window does with the scroll wheel and the pinch, and how the single-image zoom
// is remembered. The event capture hands it the wheel with Alt held (onOptScroll: zooms, in
// any view), the plain wheel (onScroll: focus minutes over the stopped focus-timer overlay,
// else image navigation in the fitted single-image view or zoom while zoomed; the grid
// scrolls), and the pinch (onMagnify: the single image, or the grid's quick preview). Each
// first counts as activity for the cull timer and the inactivity nudge. Zoom factors set
// outside fit mode are written to the remembered-zoom setting 0.4 s after the last change
// (leaving fit mode counts as one). Wheel deltas come with the platform's sign, positive for
// the wheel turned up: up steps to the previous image and zooms in.
// Main thread only; timers through the injectable Scheduler.
#include "platform/Scheduler.h"

#include <QObject>
#include <functional>
#include <memory>

class AppSettings;
class FocusTimerManager;
class ImageStore;
class MainWindowState;
class ZoomPanState;

class WheelAndPinch : public QObject {
    Q_OBJECT
public:
    struct Window {
        // The inactivity nudge's activity report.
        std::function<void()> registerNudgeActivity;
    };

    static constexpr int zoomSaveDelayMs = 400;

    WheelAndPinch(ImageStore& store, AppSettings& settings, FocusTimerManager& focusTimer, ZoomPanState& zoom,
                  MainWindowState& window, Window hooks, std::shared_ptr<Scheduler> scheduler = {});

    void onOptScroll(double delta);
    // True when the event is consumed.
    bool onScroll(double delta);
    void onMagnify(double magnification);

    // The quick preview's pinch scale after a step: (1 + m) × scale within 0.5 … 8, snapped to
    // 1 below 1.1.
    static double quickPreviewScale(double scale, double magnification);
    // The zoom model's scroll step (positive zooms out) for a wheel delta (positive upwards).
    static double zoomStep(double wheelDelta) { return -wheelDelta; }

private:
    void activity();
    void factorChanged();

    ImageStore& m_store;
    AppSettings& m_settings;
    FocusTimerManager& m_focusTimer;
    ZoomPanState& m_zoom;
    MainWindowState& m_window;
    Window m_hooks;
    std::shared_ptr<Scheduler> m_scheduler;
    ScheduledTaskPtr m_zoomSaveTask;
};
