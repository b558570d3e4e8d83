#pragma once
// The tool bar under the single image: the "HQ" badge, the cull-timer controls while shown,
// the face-strip and grid buttons and "Open Folder". The face strip's visibility belongs to
// the host, which calls refresh() when it changes. Main thread only.
#include <QWidget>
#include <functional>

class AppSettings;
class CullTimerControls;
class FilterToggleButton;
class HQBadge;
class ImageStore;
class ProjectStore;
class ToolbarIconButton;

class DevelopBottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 44;

    struct Host {
        std::function<bool()> faceStripVisible;
        std::function<void(bool)> setFaceStripVisible;
        std::function<void()> onSwitchToGrid;
    };

    DevelopBottomBar(ImageStore& store, AppSettings& settings, ProjectStore& projects, Host host, QWidget* parent = nullptr);

    void refresh();

    HQBadge* hqBadge() const { return m_hq; }
    QWidget* hqSeparator() const { return m_hqRule; }
    CullTimerControls* cullTimerControls() const { return m_cull; }
    ToolbarIconButton* faceStripButton() const { return m_face; }
    ToolbarIconButton* gridButton() const { return m_grid; }
    FilterToggleButton* openFolderButton() const { return m_openFolder; }

private:
    ImageStore& m_store;
    AppSettings& m_settings;
    Host m_host;
    HQBadge* m_hq = nullptr;
    QWidget* m_hqRule = nullptr;
    CullTimerControls* m_cull = nullptr;
    ToolbarIconButton* m_face = nullptr;
    ToolbarIconButton* m_grid = nullptr;
    FilterToggleButton* m_openFolder = nullptr;
};
