#pragma once
// The main window's content while a project is open: the header with the open folder, the
// single-image ("develop") layout or the thumbnail grid, the window's overlays (progress of
// long jobs, the focus timer, the inactivity nudge, zen mode's banner and arrows), its prompts and sheets, and the folder drop. It owns the window's view-local state,
// zoom model, zen mode and key handling, and installs the application-wide event capture
// whose key callbacks are the key dispatcher. A fresh content, with fresh state, is made each
// time the window turns from the launcher to the main window. Main thread only.
#include "ui/main/KeyPress.h"
#include "ui/main/MainWindowScreens.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class ADHDAudioPlayer;
class AppHeaderBar;
class BottomBar;
class DevelopBottomBar;
class DriveWaitLine;
class DualDisplayManager;
class FaceStripResizeHandle;
class FilterCheckboxBar;
class FocusHosting;
class AppSettings;
class EventCapture;
class FaceAnalysisState;
class FocusTimerManager;
class GridKeyMap;
class GridView;
class ImageStore;
class InactivityNudgeManager;
class KeyBindings;
class KeyDispatcher;
class MainImageView;
class MainWindowState;
class NudgePresenter;
class OverlayHost;
class ProjectStore;
class PromptPresenter;
class QLabel;
class QuickPreviewOverlay;
class QStackedWidget;
class Scheduler;
class WheelAndPinch;
class ZenModeState;
class ZoomPanState;

class ContentView : public QWidget {
    Q_OBJECT
public:
    // The application's state objects; the content keeps references, never ownership.
    struct Environment {
        ImageStore& store;
        AppSettings& settings;
        KeyBindings& bindings;
        ProjectStore& projectStore;
        FocusTimerManager& focusTimer;
        InactivityNudgeManager& inactivityNudge;
        ADHDAudioPlayer* player = nullptr;         // null: the shared player
        std::shared_ptr<Scheduler> scheduler = {}; // null: the shared scheduler
        MainWindowScreens screens = {};            // other areas' sheets and overlays
        DualDisplayManager* dualDisplay = nullptr;  // null: the shared second-display preview
    };

    explicit ContentView(Environment env, QWidget* parent = nullptr);
    ~ContentView() override;

    // The key callbacks of the event capture.
    bool handleKey(const KeyPress& event);
    bool handleKeyUp(const KeyPress& event);

    // A folder dropped on the window: opens it as a project once its drive answered (the
    // waiting line says which drive it waits for meanwhile), asking first when a folder with
    // images is open. Paths that are not folders are ignored; so is the drop once another
    // folder opened or the photographer stopped waiting.
    void dropFolder(const QString& path);
    DriveWaitLine* dropWaitLine() const { return m_dropWait; }
    // The answer to the replace question: opens the pending folder, or forgets it.
    void answerReplace(bool open);
    const QString& pendingDropURL() const { return m_pendingDropURL; }

    MainWindowState& windowState() { return *m_state; }
    ZoomPanState& zoom() { return *m_zoom; }
    ZenModeState& zen() { return *m_zen; }
    NudgePresenter& nudge() { return *m_nudge; }
    KeyDispatcher& dispatcher() { return *m_dispatcher; }
    EventCapture& eventCapture() { return *m_capture; }
    WheelAndPinch& wheelAndPinch() { return *m_wheel; }
    MainImageView& imageView() { return *m_imageView; }
    GridView& gridView() { return *m_gridView; }
    GridKeyMap& gridKeys() { return *m_gridKeys; }
    AppHeaderBar& header() { return *m_header; }
    FilterCheckboxBar& filterBar() { return *m_filterBar; }
    DevelopBottomBar& developBottomBar() { return *m_bottomBar; }
    BottomBar& gridBottomBar() { return *m_gridBottomBar; }
    QuickPreviewOverlay& quickPreview() { return *m_quickPreview; }
    PromptPresenter& prompts() { return *m_prompts; }
    // The overlays over the content; progressLayer is the layer of the long jobs' progress.
    OverlayHost& overlays() { return *m_overlays; }
    int progressLayer() const { return m_progressLayer; }
    FocusHosting& focusHosting() { return *m_focusHosting; }
    FaceAnalysisState& developFaces() { return *m_developFaces; }
    FaceAnalysisState& gridFaces() { return *m_gridFaces; }
    DualDisplayManager& dualDisplay() { return m_dualDisplay; }
    // Whether the grid's face strip is shown beside the grid.
    bool gridFaceStripShown() const;
    // The remote-culling banner under the header while a session runs (null otherwise).
    QWidget* remoteCullBanner() const { return m_remoteBanner; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void connectReactions();
    void viewModeChanged();
    void switchToDevelop();
    void selectionChanged();
    void updateChrome();
    void updateRemoteBanner();
    void updateFaces();
    void updateOverlays();
    void addProgressOverlays();
    void reanalyzeShownFaces();
    void dualDisplayActiveChanged();
    void toggleDualDisplay();
    void openFolder(const QString& path);
    void askToReplace();

    ImageStore& m_store;
    AppSettings& m_settings;
    KeyBindings& m_bindings;
    ProjectStore& m_projectStore;
    FocusTimerManager& m_focusTimer;
    InactivityNudgeManager& m_inactivityNudge;
    ADHDAudioPlayer& m_player;
    MainWindowScreens m_screens;
    DualDisplayManager& m_dualDisplay;
    QPointer<QWidget> m_remoteBanner;

    std::unique_ptr<MainWindowState> m_state;
    std::unique_ptr<ZoomPanState> m_zoom;
    // The faces of the single-image strip and of the grid's strip.
    std::unique_ptr<FaceAnalysisState> m_developFaces;
    std::unique_ptr<FaceAnalysisState> m_gridFaces;
    std::unique_ptr<ZenModeState> m_zen;
    std::unique_ptr<NudgePresenter> m_nudge;
    std::unique_ptr<KeyDispatcher> m_dispatcher;
    std::unique_ptr<WheelAndPinch> m_wheel;
    std::unique_ptr<EventCapture> m_capture;
    std::unique_ptr<GridKeyMap> m_gridKeys;
    std::shared_ptr<Scheduler> m_scheduler;

    QWidget* m_chrome = nullptr;
    AppHeaderBar* m_header = nullptr;
    FilterCheckboxBar* m_filterBar = nullptr;
    QStackedWidget* m_modeStack = nullptr;
    QWidget* m_developView = nullptr;
    QWidget* m_filmstrip = nullptr;
    // The lines that part the filmstrip and the bottom bar from the image; they go with them.
    QWidget* m_filmstripDivider = nullptr;
    QWidget* m_bottomBarDivider = nullptr;
    MainImageView* m_imageView = nullptr;
    DevelopBottomBar* m_bottomBar = nullptr;
    FaceStripResizeHandle* m_faceStripHandle = nullptr;
    QWidget* m_faceStrip = nullptr;
    QWidget* m_gridPage = nullptr;
    GridView* m_gridView = nullptr;
    BottomBar* m_gridBottomBar = nullptr;
    FaceStripResizeHandle* m_gridFaceStripHandle = nullptr;
    QWidget* m_gridFaceStrip = nullptr;
    QuickPreviewOverlay* m_quickPreview = nullptr;
    std::unique_ptr<PromptPresenter> m_prompts;
    std::unique_ptr<OverlayHost> m_overlays;
    std::unique_ptr<FocusHosting> m_focusHosting;
    int m_progressLayer = -1;
    QLabel* m_dropHighlight = nullptr;
    DriveWaitLine* m_dropWait = nullptr; // over the top of the content while a dropped folder's drive is waited for

    QString m_pendingDropURL;
    bool m_shownOnce = false;
};
