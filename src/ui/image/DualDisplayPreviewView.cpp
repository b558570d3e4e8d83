/*
 * Builds the preview's content and ties it to the manager, the image store and the face analysis.
 * The manager's signals drive the zoom toggle and the face strip, and a change of selection starts
 * a new analysis while the strip is shown. The strip's width lives here and is changed through the
 * resize handle's callbacks. Faces found go into m_faceState, which the strip's view displays and
 * which sharper decodes from the image view later refine.
 */
#include "ui/image/DualDisplayPreviewView.h"

#include "faces/ui/FaceStripLayout.h"
#include "faces/ui/FaceStripView.h"
#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/bars/FaceStripResizeHandle.h"
#include "ui/image/DualDisplayManager.h"
#include "ui/image/MainImageView.h"
#include "ui/image/ZoomPanState.h"
#include "ui/kit/SidePanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

DualDisplayPreviewView::DualDisplayPreviewView(ImageStore& store, AppSettings& settings, ProjectStore& projectStore,
                                               DualDisplayManager& manager, QWidget* parent,
                                               MainImageLoader::Decoders decoders, std::shared_ptr<Scheduler> scheduler,
                                               FaceAnalysisState::Service faces)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_manager(manager)
    , m_zoom(std::make_unique<ZoomPanState>())
    , m_faceState(std::make_unique<FaceAnalysisState>(nullptr, std::move(faces)))
{
    setObjectName(QStringLiteral("dualDisplayPreview"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_imageView = new MainImageView(store, settings, projectStore, *m_zoom, this, std::move(decoders), std::move(scheduler));
    // The image view gets a getter and a setter instead of a copy, so it reads the manager's flag
    // at the moment it needs it and its reset lands in the manager too.
    m_imageView->setForceHighRes({ [this] { return m_manager.previewForceHighRes(); },
                                   [this](bool value) { m_manager.setPreviewForceHighRes(value); } });
    m_imageView->setHideChrome(false);
    row->addWidget(m_imageView, 1);

    m_handle = new FaceStripResizeHandle([this] { return m_faceStripWidth; },
                                         [this](double width) { setFaceStripWidth(width); }, handleHitWidth, this);
    row->addWidget(m_handle);
    m_faceStrip = new SidePanel(QStringLiteral("previewFaceStrip"), this);
    auto* stripColumn = new QVBoxLayout(m_faceStrip);
    stripColumn->setContentsMargins(0, 0, 0, 0);
    stripColumn->addWidget(new FaceStripView(m_faceState.get(), m_faceStrip, FaceStripLayout::imageStripSpacing));
    m_faceStrip->setFixedWidth(int(m_faceStripWidth));
    row->addWidget(m_faceStrip);
    // The first visibility is set directly, not through faceStripVisibilityChanged(), so building
    // the view starts no analysis.
    const bool strip = m_manager.previewFaceStripVisible();
    m_handle->setVisible(strip);
    m_faceStrip->setVisible(strip);

    // The remembered factor is read when the signal arrives, so a setting changed since the window
    // opened counts.
    connect(&m_manager, &DualDisplayManager::previewZoomToggleSignalChanged, this,
            [this] { m_zoom->toggleFit(m_settings.rememberedZoomFactor()); });
    connect(&m_manager, &DualDisplayManager::previewFaceStripVisibleChanged, this,
            &DualDisplayPreviewView::faceStripVisibilityChanged);
    // With the strip hidden a new selection costs no analysis; showing the strip later analyses
    // whatever is selected then.
    connect(&m_store, &ImageStore::selectedIndexChanged, this, [this] {
        if (m_manager.previewFaceStripVisible())
            analyzeSelectedFaces();
    });
    // A full-quality decode of the shown image makes its stored face crops sharper.
    connect(m_imageView, &MainImageView::sharperImageAvailable, this,
            [this](const QImage& image, const QString& url, const ThumbnailLoader::CacheRequest& cache) {
                m_faceState->generateSharperCrops(image, url, cache);
            });
}

// Defined here because the header only forward-declares ZoomPanState, and unique_ptr needs the
// complete type to delete it.
DualDisplayPreviewView::~DualDisplayPreviewView() = default;

void DualDisplayPreviewView::faceStripVisibilityChanged()
{
    const bool visible = m_manager.previewFaceStripVisible();
    m_handle->setVisible(visible);
    m_faceStrip->setVisible(visible);
    if (!m_store.selectedItem())
        return;
    if (visible)
        analyzeSelectedFaces();
    else
        m_faceState->clear();
}

void DualDisplayPreviewView::analyzeSelectedFaces()
{
    const ImageItemPtr item = m_store.selectedItem();
    if (!item)
        return;
    // Without a preview scope the request stays empty and the analysis gets the url alone. The
    // rotation is part of the request, so the same image turned differently makes a different one.
    std::optional<ThumbnailLoader::CacheRequest> request;
    if (m_store.previewScope)
        request = ThumbnailLoader::CacheRequest { *m_store.previewScope, item->cacheKey, int(item->rotation()) };
    m_faceState->analyze(item->url, request);
}

void DualDisplayPreviewView::setFaceStripWidth(double width)
{
    // The unrounded width is what the handle reads back, while the widget gets whole pixels: 220.7
    // is stored and 220 applied.
    m_faceStripWidth = width;
    m_faceStrip->setFixedWidth(int(width));
}
