#pragma once
// The preview window on a second screen, and the few signals by which the main window steers
// it. One shared instance for the whole run, so the main window, its keys and its bars reach
// the same preview. open() places a window showing DualDisplayPreviewView on the largest
// screen other than the main window's, without taking the keyboard; close() takes it away.
// The window's close button, and the unplugging of its screen, close it too. No field is
// persisted. Main thread only.
#include "platform/Observable.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>

class AppSettings;
class DualDisplayPreviewView;
class ImageStore;
class ProjectStore;
class QScreen;
class QWidget;

class DualDisplayManager : public QObject {
    Q_OBJECT
    // The preview window is open.
    VT_PUBLISHED_DISTINCT(bool, isActive, setIsActive, false)
    // The preview's single-image view decodes the full-resolution image on its next zoom-in
    // (it sets this back to false).
    VT_PUBLISHED_DISTINCT(bool, previewForceHighRes, setPreviewForceHighRes, false)
    // Every change asks the preview to toggle between fit and zoom; the value means nothing.
    VT_PUBLISHED_DISTINCT(int, previewZoomToggleSignal, setPreviewZoomToggleSignal, 0)
    // The preview shows its face strip.
    VT_PUBLISHED_DISTINCT(bool, previewFaceStripVisible, setPreviewFaceStripVisible, false)

public:
    static constexpr const char* windowTitle = "Vantelle \u2014 Preview";

    // The application's instance. Tests may make their own.
    static DualDisplayManager& shared();

    explicit DualDisplayManager(QObject* parent = nullptr);
    ~DualDisplayManager() override;

    // Opens the preview window on the best other screen; nothing with one screen or no
    // candidate. A preview already open is closed first.
    void open(ImageStore& store, AppSettings& settings, ProjectStore& projectStore);
    // Closes the window if there is one and resets isActive, previewForceHighRes and
    // previewFaceStripVisible; the zoom counter keeps its value.
    void close();
    // The zoom key in the grid: asks for full resolution first when forceHighRes, then bumps
    // the counter.
    void requestZoomToggle(bool forceHighRes);

    // Whether the system reports at least two screens (the bar offers the toggle only then).
    static bool hasSecondScreen();

    // The open window and its content (null while closed).
    QWidget* previewWindow() const { return m_previewWindow; }
    DualDisplayPreviewView* previewView() const;

    // The screen for the preview, as an index into `fullGeometries` (every screen's full
    // geometry, in the system's order): the largest by area of all screens but `current`
    // (the main window's), the first in order among equals; none with one screen or when no
    // other screen is left. Without a current screen every screen is a candidate.
    static std::optional<int> pickTargetScreen(const QList<QRect>& fullGeometries, std::optional<int> current);

    // The system's screenRemoved: closes the preview when its own screen goes, or when fewer
    // than two screens are left (the bar's toggle then hides and nothing else could end it).
    void screenRemoved(QScreen* screen);

private:
    QPointer<QWidget> m_previewWindow;
    QPointer<DualDisplayPreviewView> m_previewView;
    QPointer<QScreen> m_targetScreen;
};
