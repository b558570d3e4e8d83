#pragma once
// The whole content of the second-display preview window: the library's selected image in a
// single-image view of its own (own zoom, own faces, with its EXIF and zoom bar) and, while the
// manager says so, a face strip at its right edge behind a resize handle. It has no controls of
// its own beyond those; the main window steers it through the manager:
//  - each change of the zoom counter toggles fit and zoom at the remembered factor;
//  - previewForceHighRes is the single-image view's full-resolution request;
//  - previewFaceStripVisible shows the strip (analysing the selected image) or hides it
//    (clearing its faces).
// Reactions run on changes only, never when the view is made: a new preview starts fitted,
// with no faces and a 220-point strip. Main thread only.
#include "faces/FaceAnalysisState.h"
#include "ui/image/MainImageLoader.h"

#include <QWidget>
#include <memory>

class AppSettings;
class DualDisplayManager;
class FaceStripResizeHandle;
class ImageStore;
class MainImageView;
class ProjectStore;
class Scheduler;
class ZoomPanState;

class DualDisplayPreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr double initialFaceStripWidth = 220;
    static constexpr int handleHitWidth = 14;

    DualDisplayPreviewView(ImageStore& store, AppSettings& settings, ProjectStore& projectStore,
                           DualDisplayManager& manager, QWidget* parent = nullptr,
                           MainImageLoader::Decoders decoders = MainImageLoader::defaultDecoders(),
                           std::shared_ptr<Scheduler> scheduler = {},
                           FaceAnalysisState::Service faces = FaceAnalysisState::defaultService());
    ~DualDisplayPreviewView() override;

    MainImageView& imageView() { return *m_imageView; }
    ZoomPanState& zoom() { return *m_zoom; }
    FaceAnalysisState& faceState() { return *m_faceState; }
    FaceStripResizeHandle& faceStripHandle() { return *m_handle; }
    QWidget& faceStrip() { return *m_faceStrip; }
    double faceStripWidth() const { return m_faceStripWidth; }

private:
    void analyzeSelectedFaces();
    void faceStripVisibilityChanged();
    void setFaceStripWidth(double width);

    ImageStore& m_store;
    AppSettings& m_settings;
    DualDisplayManager& m_manager;
    std::unique_ptr<ZoomPanState> m_zoom;
    std::unique_ptr<FaceAnalysisState> m_faceState;
    double m_faceStripWidth = initialFaceStripWidth;

    MainImageView* m_imageView = nullptr;
    FaceStripResizeHandle* m_handle = nullptr;
    QWidget* m_faceStrip = nullptr;
};
