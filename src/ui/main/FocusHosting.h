#pragma once
// The focus area's views in the main window's overlay host: the zen edge arrows over the image
// of the single-image layout while zen mode is on (below every other overlay), so that an arrow
// stays at the inner edge of the part it revealed, then (above the progress overlays) the
// focus-timer panel, else the card after a focus period, the nudge dialog and the zen banner,
// each over the whole content, header included. Changes of the state they follow
// are gathered and applied once on the next turn of the event loop, so a view's own button may
// take it away safely. Main thread only.
#include <QObject>
#include <functional>

class AppSettings;
class FocusTimerManager;
class MainWindowState;
class NudgePresenter;
class OverlayHost;
class QWidget;
class ZenModeState;
struct KeyPress;

class FocusHosting : public QObject {
    Q_OBJECT
public:
    struct Environment {
        AppSettings& settings;
        FocusTimerManager& focusTimer;
        ZenModeState& zen;
        NudgePresenter& nudge;
        MainWindowState& window;
        // Chooses the overlays again (the window's own overlay refresh).
        std::function<void()> refresh;
    };

    FocusHosting(Environment env, OverlayHost& host, QObject* parent = nullptr);

    // The arrows' layer over the image, between whatever the arrows reveal; to be added before
    // every other layer.
    void addArrowLayer(QWidget& image);
    // The panel or card, the nudge and the banner; added after the progress layer.
    void addOverlayLayers();

    // Return while the zen banner or the nudge dialog is up presses the default button of the
    // upper one; answers whether it did. The window's key handling asks first.
    bool pressDefaultButton(const KeyPress& key);

    int arrowLayer() const { return m_arrowLayer; }
    int focusLayer() const { return m_focusLayer; }
    int nudgeLayer() const { return m_nudgeLayer; }
    int bannerLayer() const { return m_bannerLayer; }

private:
    void scheduleRefresh();

    Environment m_env;
    OverlayHost& m_host;
    bool m_refreshPending = false;
    int m_arrowLayer = -1;
    int m_focusLayer = -1;
    int m_nudgeLayer = -1;
    int m_bannerLayer = -1;
};
