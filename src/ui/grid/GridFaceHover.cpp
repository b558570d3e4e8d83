#include "ui/grid/GridFaceHover.h"

#include "faces/FaceAnalysisState.h"
#include "faces/ui/FaceStripView.h"
#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/grid/GridGeometry.h"
#include "ui/grid/GridView.h"

GridFaceHover::GridFaceHover(GridView& grid, ImageStore& store, AppSettings& settings)
    : QObject(&grid)
    , m_grid(grid)
    , m_store(store)
    , m_settings(settings)
    , m_state(std::make_unique<FaceAnalysisState>())
{
    connect(&m_grid, &GridView::hoverFaceRequested, this, [this](const ImageItemPtr& item, const QRectF&) {
        m_state->clear();
        std::optional<ThumbnailLoader::CacheRequest> request;
        if (m_store.previewScope)
            request = ThumbnailLoader::CacheRequest { *m_store.previewScope, item->cacheKey, int(item->rotation()) };
        m_state->analyze(item->url, request);
        refresh();
    });
    connect(&m_grid, &GridView::hoverFaceCancelled, this, [this](const std::optional<QUuid>&) {
        // Sent only when the grid has let go of its hover face item.
        m_state->clear();
        refresh();
    });
    connect(&m_grid, &GridView::pointerMovedOverGrid, this, [this] { place(); });
    connect(m_state.get(), &FaceAnalysisState::facesChanged, this, &GridFaceHover::refresh);
    connect(m_state.get(), &FaceAnalysisState::isAnalyzingChanged, this, &GridFaceHover::refresh);
    connect(&m_settings, &AppSettings::hoverFacePreviewEnabledChanged, this, &GridFaceHover::refresh);
}

GridFaceHover::~GridFaceHover()
{
    delete m_panel.data();
}

void GridFaceHover::refresh()
{
    const bool show = m_settings.hoverFacePreviewEnabled() && m_grid.hoverFaceItem() && !m_state->faces().isEmpty();
    if (!show) {
        delete m_panel.data();
        return;
    }
    delete m_panel.data(); // a new result brings new faces
    m_panel = new HoverFacePanel(m_state->faces().mid(0, HoverFacePanel::maxFaces), 154, 6, m_grid.gridArea());
    place();
    m_panel->show();
    m_panel->raise();
}

void GridFaceHover::place()
{
    if (!m_panel)
        return;
    // Centred beside the pointer; the card lies inside the widget's shadow margin.
    const QSizeF card(m_panel->width() - 2 * HoverFacePanel::shadowMargin,
                      m_panel->height() - 2 * HoverFacePanel::shadowMargin);
    const QPointF centre = gridgeo::hoverFacePanelPos(card, QSizeF(m_grid.gridArea()->size()), m_grid.mouseLocalPos());
    m_panel->move(int(centre.x() - m_panel->width() / 2.0), int(centre.y() - m_panel->height() / 2.0));
}
