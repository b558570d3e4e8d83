#pragma once
// The grid's hover face preview: its own face state for the image the grid asks for
// (hoverFaceRequested), and the floating HoverFacePanel over the grid area, shown while hover
// face previews are on, the image is still the grid's hover face item and it has a face;
// placed beside the pointer and following it. Main thread only.
#include <QObject>
#include <QPointer>
#include <memory>

class AppSettings;
class FaceAnalysisState;
class GridView;
class HoverFacePanel;
class ImageStore;

class GridFaceHover : public QObject {
    Q_OBJECT
public:
    GridFaceHover(GridView& grid, ImageStore& store, AppSettings& settings);
    ~GridFaceHover() override;

    FaceAnalysisState& faceState() { return *m_state; }
    // The panel shown now, or null.
    HoverFacePanel* panel() const { return m_panel; }

private:
    void refresh();
    void place();

    GridView& m_grid;
    ImageStore& m_store;
    AppSettings& m_settings;
    std::unique_ptr<FaceAnalysisState> m_state;
    QPointer<HoverFacePanel> m_panel;
};
