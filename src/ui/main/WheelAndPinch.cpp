/*
 * Routes wheel turns and pinches to the focus timer, the image selection, the zoom or the grid's
 * quick preview, depending on what is showing. Every gesture is first reported as activity. Zoom
 * changes outside fit mode come back through factorChanged(), which saves the factor after a
 * delay.
 */
#include "ui/main/WheelAndPinch.h"

#include "focus/FocusTimerManager.h"
#include "library/CullTimer.h"
#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/image/ZoomPanState.h"
#include "ui/main/MainWindowState.h"

#include <algorithm>
#include <cmath>

WheelAndPinch::WheelAndPinch(ImageStore& store, AppSettings& settings, FocusTimerManager& focusTimer,
                             ZoomPanState& zoom, MainWindowState& window, Window hooks,
                             std::shared_ptr<Scheduler> scheduler)
    : m_store(store)
    , m_settings(settings)
    , m_focusTimer(focusTimer)
    , m_zoom(zoom)
    , m_window(window)
    , m_hooks(std::move(hooks))
    , m_scheduler(scheduler ? std::move(scheduler) : Scheduler::shared())
{
    connect(&m_zoom, &ZoomPanState::factorChanged, this, &WheelAndPinch::factorChanged);
    // The slider sets the factor first, then leaves fit mode: that first factor is kept too.
    connect(&m_zoom, &ZoomPanState::isFitModeChanged, this, &WheelAndPinch::factorChanged);
    // The next quick preview opens fitted.
    connect(&m_window, &MainWindowState::gridQuickPreviewChanged, this, [this] {
        if (!m_window.gridQuickPreview())
            m_window.setGridPinchScale(1.0);
    });
}

void WheelAndPinch::activity()
{
    m_store.cullTimer()->noteActivity();
    if (m_hooks.registerNudgeActivity)
        m_hooks.registerNudgeActivity();
}

void WheelAndPinch::onOptScroll(double delta)
{
    activity();
    m_zoom.applyOptScroll(zoomStep(delta));
}

// Returns whether the turn was used. The order matters: a visible timer overlay that is not
// running comes before the view beneath it.
bool WheelAndPinch::onScroll(double delta)
{
    activity();
    if (m_focusTimer.isOverlayVisible() && !m_focusTimer.isRunning()) {
        m_focusTimer.adjustMinutes(delta > 0 ? 1 : -1);
        return true;
    }
    if (m_window.viewMode() == ViewMode::grid)
        return false;
    if (m_zoom.isFitMode()) {
        // In fit mode the wheel steps through images, one per call whatever the size of delta.
        if (!m_settings.mouseScrollNavigationEnabled() || delta == 0)
            return false;
        if (delta > 0)
            m_store.selectPrevious();
        else
            m_store.selectNext();
        return true;
    }
    m_zoom.applyOptScroll(zoomStep(delta));
    return true;
}

void WheelAndPinch::onMagnify(double magnification)
{
    activity();
    if (m_window.viewMode() == ViewMode::develop) {
        m_zoom.applyMagnification(magnification);
        return;
    }
    if (m_window.gridQuickPreview())
        m_window.setGridPinchScale(quickPreviewScale(m_window.gridPinchScale(), magnification));
}

double WheelAndPinch::quickPreviewScale(double scale, double magnification)
{
    if (!std::isfinite(magnification))
        return scale;
    // Clamps to 0.5–8, then snaps anything under 1.1 to 1.0. From 4.0, a magnification of 0.5
    // gives 6.0; from 2.0, -0.6 gives 0.8, which becomes 1.0.
    const double next = std::min(8.0, std::max(0.5, (1.0 + magnification) * scale));
    return next < 1.1 ? 1.0 : next;
}

void WheelAndPinch::factorChanged()
{
    // The factor of fit mode is not remembered, so the last manual zoom stays in the settings.
    if (m_zoom.isFitMode())
        return;
    const double factor = m_zoom.factor();
    // Saves the factor as it was when scheduled, not as it is when the delay ends.
    m_zoomSaveTask = m_scheduler->after(zoomSaveDelayMs, [this, factor] { m_settings.setRememberedZoomFactor(factor); });
}
