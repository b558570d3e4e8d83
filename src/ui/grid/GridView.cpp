#include "ui/grid/GridView.h"

#include "files/ThumbnailLoader.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/ThreadPools.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/grid/GridCell.h"
#include "ui/grid/GridGeometry.h"
#include "ui/grid/GridThumbnails.h"
#include "ui/grid/ImageContextMenu.h"
#include "ui/kit/ChunkyScroller.h"
#include "ui/kit/Divider.h"
#include "ui/kit/MouseClicks.h"
#include "ui/kit/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kSpinnerDelayMs = 300;
constexpr qint64 kThrottleIndexingMs = 1000;
constexpr qint64 kThrottleMs = 50;

qint64 nowMs()
{
    return Clock::shared()->monotonicMs();
}

} // namespace

// The painted scroll area: paints the visible rows and hands pointer events to the grid.
class GridCanvas : public QAbstractScrollArea {
public:
    explicit GridCanvas(GridView& grid)
        : QAbstractScrollArea(&grid)
        , m_grid(grid)
    {
        setObjectName(QStringLiteral("gridCanvas"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ChunkyScroller::install(this);
        viewport()->setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        viewport()->setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
        verticalScrollBar()->setSingleStep(40);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(viewport());
        m_grid.paintCanvas(painter, event->region());
    }
    void scrollContentsBy(int dx, int dy) override
    {
        // The painted content moves; only the strip it uncovers is painted again.
        viewport()->scroll(dx, dy);
        m_grid.scrolled();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        m_grid.viewportResized();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_grid.pointerMoved(event->position(), event->globalPosition().toPoint());
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractScrollArea::leaveEvent(event);
        m_grid.pointerLeftGrid();
    }
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Leave)
            m_grid.pointerLeftGrid();
        return QAbstractScrollArea::viewportEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override { press(event, 1); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { press(event, 2); }

private:
    void press(QMouseEvent* event, int clickCount)
    {
        const auto pos = m_grid.pairPosAt(event->position());
        if (!pos)
            return;
        if (event->button() == Qt::RightButton) {
            m_grid.cellRightClick(*pos);
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        switch (MouseClicks::classifyLeftPress(event->modifiers(), clickCount)) {
        case ClickKind::ctrlClick: m_grid.cellCtrlClick(*pos); break;
        case ClickKind::cmdClick: m_grid.cellCmdClick(*pos); break;
        case ClickKind::shiftClick: m_grid.cellShiftClick(*pos); break;
        case ClickKind::doubleClick: m_grid.cellDoubleTap(*pos); break;
        case ClickKind::single: m_grid.cellTap(*pos); break;
        }
    }

    GridView& m_grid;
};

GridView::GridView(Environment env, QWidget* parent)
    : QWidget(parent)
    , m_store(env.store)
    , m_settings(env.settings)
    , m_projectStore(env.projectStore)
    , m_scheduler(env.scheduler ? env.scheduler : Scheduler::shared())
    , m_isDualDisplayActive(std::move(env.isDualDisplayActive))
    , m_pixmaps(int(kPixmapCacheBytes / 1024))
{
    setObjectName(QStringLiteral("gridView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_canvas = new GridCanvas(*this);
    column->addWidget(m_canvas, 1);
    column->addWidget(new Divider(Qt::Horizontal, this));
    m_bottomBarSlot = new QWidget(this);
    m_bottomBarSlot->setObjectName(QStringLiteral("gridBottomBarSlot"));
    m_bottomBarSlot->setFixedHeight(int(kBottomBarHeight));
    column->addWidget(m_bottomBarSlot);

    m_thumbnails = new GridThumbnails(m_store, env.loader ? *env.loader : ThumbnailLoader::shared(), m_scheduler, this);
    connect(m_thumbnails, &GridThumbnails::aspectRatioLearned, this,
            [this] { m_store.setLayoutVersion(m_store.layoutVersion() + 1); });
    connect(m_thumbnails, &GridThumbnails::thumbnailStored, this,
            [this](const ImageItemPtr& item) { updateItem(item->id); });

    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setDuration(150);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_canvas->verticalScrollBar()->setValue(value.toInt()); });

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, &GridView::turnSpinners);

    m_lastNumRows = m_settings.gridNumRows();
    m_lastSelectedIndex = m_store.selectedIndex();
    if (const ImageItemPtr selected = m_store.selectedItem())
        m_lastSelectedID = selected->id;
    connectStore();
    watchItems();
    // Marks waiting for their commit are written before the folder changes or the application ends.
    connect(&m_store, &ImageStore::pendingMarksDue, this, &GridView::commitPendingQuickTags);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &GridView::commitPendingQuickTags);
}

GridView::~GridView()
{
    commitPendingQuickTags();
    m_hover.clear();
    setCursorHidden(false);
}

QWidget* GridView::gridArea() const
{
    return m_canvas->viewport();
}

void GridView::connectStore()
{
    connect(&m_store, &ImageStore::itemsChanged, this, &GridView::itemsReplaced);
    connect(&m_store, &ImageStore::filterSignalChanged, this, &GridView::recomputeRows);
    connect(&m_store, &ImageStore::layoutVersionChanged, this, &GridView::scheduleRecompute);
    connect(&m_store, &ImageStore::selectedIndexChanged, this, &GridView::selectionChanged);
    connect(&m_store, &ImageStore::scrollToSelectionSignalChanged, this, &GridView::scrollToSelected);
    connect(&m_store, &ImageStore::currentFolderURLChanged, this, [this] {
        commitPendingQuickTags();
        m_thumbnails->abandonAll();
        m_thumbnails->clearAspectHints();
        m_pixmaps.clear();
        m_missingSince.clear();
        m_paintedMarks.clear();
    });
    const auto repaint = [this] { m_canvas->viewport()->update(); };
    for (auto signal : { &ImageStore::selectedIDsChanged, &ImageStore::stickyVisibleIDsChanged,
                         &ImageStore::rotationSignalChanged })
        connect(&m_store, signal, this, repaint);
    // Marks change what a filter shows: the rows follow at once.
    connect(&m_store, &ImageStore::marksChanged, this, [this] {
        if (m_store.hasActiveFilter())
            recomputeRows();
        else
            updateCellsWithChangedMarks();
    });
    connect(&m_store, &ImageStore::isCopyingChanged, this, [this] {
        if (m_store.isCopying())
            cancelHoverFace(std::nullopt);
    });
    connect(&m_store, &ImageStore::isGeneratingHiResPreviewsChanged, this, [this] {
        if (!m_store.isGeneratingHiResPreviews())
            return;
        cancelHoverFace(std::nullopt);
        m_hover.clear();
        refreshKeyTarget();
    });

    connect(&m_settings, &AppSettings::gridNumRowsChanged, this, &GridView::numRowsChanged);
    connect(&m_settings, &AppSettings::isQuickTagModeChanged, this, [this] {
        if (!m_settings.isQuickTagMode())
            cancelHoverFace(std::nullopt);
        m_canvas->viewport()->update();
    });
    connect(&m_settings, &AppSettings::gridClickActionChanged, this, [this] { m_canvas->viewport()->update(); });
    connect(&m_settings, &AppSettings::gridSelectOnClickOnlyChanged, this, [this] {
        if (!m_settings.gridSelectOnClickOnly())
            return;
        m_hover.clear();
        cancelHoverFace(std::nullopt);
        refreshKeyTarget();
        hoverDidChange();
    });
    // The key-target ring moves from one cell to another.
    connect(&m_keyTarget, &GridKeyTargetState::indexChanged, this, [this] {
        if (m_lastKeyTargetID)
            updateItem(*m_lastKeyTargetID);
        const auto index = m_keyTarget.index();
        const ImageItemList& items = m_store.items();
        m_lastKeyTargetID.reset();
        if (index && *index >= 0 && *index < items.size()) {
            m_lastKeyTargetID = items[*index]->id;
            updateItem(*m_lastKeyTargetID);
        }
    });
    // A turn drops the image's thumbnail: the turned picture is asked for at once.
    connect(&m_store, &ImageStore::rotationSignalChanged, this, &GridView::updateThumbnailRequests);
}

// Every item's marks and pictures repaint the grid (coalesced by the viewport).
void GridView::watchItems()
{
    delete m_itemWatch.data();
    auto* watch = new QObject(this);
    m_itemWatch = watch;
    for (const ImageItemPtr& item : m_store.items()) {
        ImageItem* raw = item.get();
        const QUuid id = item->id;
        for (auto signal : { &ImageItem::thumbnailChanged, &ImageItem::thumbnailUnavailableChanged,
                             &ImageItem::isTaggedChanged, &ImageItem::isRejectedChanged, &ImageItem::starRatingChanged,
                             &ImageItem::colourLabelChanged })
            connect(raw, signal, watch, [this, id] { updateItem(id); });
    }
}

void GridView::itemsReplaced()
{
    // A re-sort or reload moves images under remembered indexes: the hover goes.
    m_hover.clear();
    m_cellUnderPointer.reset();
    cancelHoverFace(std::nullopt);
    // Marks pending for images that left the folder are written now.
    const ImageItemList& items = m_store.items();
    bool gone = false;
    for (const PendingQuickTag& pending : m_pendingQuickTags)
        gone = gone || std::none_of(items.begin(), items.end(), [&](const ImageItemPtr& i) { return i == pending.item; });
    if (gone)
        commitPendingQuickTags();
    watchItems();
    recomputeRows();
    refreshKeyTarget();
}

// ----- Layout -----

QSize GridView::gridAreaSize() const
{
    return size();
}

void GridView::recomputeRows()
{
    ++m_recomputeCount;
    const QSize area = gridAreaSize();
    m_lastAreaSize = area;
    const auto numbers = mosaic::gridNumbers(QSizeF(area), kBottomBarHeight, int(m_settings.gridNumRows()));
    m_pairs = m_store.displayPairs();
    m_positions.clear();
    m_positions.reserve(m_pairs.size());
    for (int pos = 0; pos < m_pairs.size(); ++pos)
        m_positions.insert(m_pairs[pos].item->id, pos);
    m_rows = computeMosaicRows(m_pairs, numbers.containerWidth, numbers.targetRowHeight, numbers.spacing,
                               &m_thumbnails->aspectHints());
    m_tops = gridgeo::rowTops(m_rows);
    updateScrollRange();
    const bool wasEmpty = m_rowsWereEmpty;
    m_rowsWereEmpty = m_rows.isEmpty();
    if (wasEmpty && !m_rows.isEmpty())
        scrollToSelected();
    hitTestPointer();
    updateThumbnailRequests();
    m_canvas->viewport()->update();
}

void GridView::scheduleRecompute()
{
    if (m_recomputeTask)
        return; // the pending pass will read the size current when it runs
    const qint64 interval = m_store.isIndexing() ? kThrottleIndexingMs : kThrottleMs;
    const qint64 delay = std::max<qint64>(interval - (nowMs() - m_lastRecomputeMs), 0);
    m_recomputeTask = m_scheduler->after(delay, [this] {
        m_recomputeTask.reset();
        m_lastRecomputeMs = nowMs();
        recomputeRows();
    });
}

std::optional<std::pair<int, MosaicRow::Cell>> GridView::mosaicRowAndCell(int pairPos) const
{
    const auto at = mosaic::locate(m_rows, pairPos);
    if (!at.valid())
        return std::nullopt;
    return std::make_pair(at.row, m_rows[at.row].cells[at.column]);
}

void GridView::viewportResized()
{
    if (!isVisible())
        return;
    if (gridAreaSize() == m_lastAreaSize) {
        updateScrollRange();
        return;
    }
    // The row that held the first visible image comes back to the top.
    const auto anchor = topmostVisiblePairPos();
    recomputeRows();
    if (!anchor) {
        m_store.setScrollToSelectionSignal(m_store.scrollToSelectionSignal() + 1);
        return;
    }
    m_scrollAnchor = anchor;
    restoreAnchor();
}

void GridView::restoreAnchor()
{
    if (!m_scrollAnchor)
        return;
    const auto at = mosaic::locate(m_rows, *m_scrollAnchor);
    if (at.valid())
        scrollToRow(at.row, false, false);
}

void GridView::numRowsChanged()
{
    if (m_settings.gridNumRows() == m_lastNumRows)
        return;
    m_lastNumRows = m_settings.gridNumRows();
    if (!isVisible()) {
        recomputeRows();
        return;
    }
    const auto pos = selectedPairPos();
    const bool wasVisible = pos && isRowVisible(*pos);
    recomputeRows();
    if (!wasVisible)
        m_store.setScrollToSelectionSignal(m_store.scrollToSelectionSignal() + 1);
}

void GridView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_lastSelectedIndex = m_store.selectedIndex();
    if (const ImageItemPtr selected = m_store.selectedItem())
        m_lastSelectedID = selected->id;
    recomputeRows();
    refreshKeyTarget();
    scrollToSelected();
}

void GridView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Leaving the grid: keyboard mode ends, the pointer comes back, the hover goes, and marks
    // waiting for their commit are written.
    setKeyboardNav(false);
    setCursorHidden(false);
    m_hover.clear();
    m_cellUnderPointer.reset();
    cancelHoverFace(std::nullopt);
    commitPendingQuickTags();
    m_thumbnails->abandonAll();
    m_spinnerTimer->stop();
}

// ----- Scrolling -----

int GridView::scrollTop() const
{
    return m_canvas->verticalScrollBar()->value();
}

void GridView::setScrollTop(int top)
{
    m_scrollAnimation->stop();
    m_canvas->verticalScrollBar()->setValue(top);
}

int GridView::viewportHeight() const
{
    return m_canvas->viewport()->height();
}

void GridView::updateScrollRange()
{
    const int height = viewportHeight();
    const double content = gridgeo::contentHeight(m_rows);
    QScrollBar* bar = m_canvas->verticalScrollBar();
    bar->setPageStep(std::max(height, 1));
    bar->setRange(0, std::max(0, mosaic::roundToInt(std::ceil(content)) - height));
}

bool GridView::isRowVisible(int pairPos) const
{
    return gridgeo::isRowVisible(m_rows, pairPos, scrollTop(), viewportHeight());
}

std::optional<int> GridView::topmostVisiblePairPos() const
{
    return gridgeo::topmostVisiblePairPos(m_rows, scrollTop(), viewportHeight());
}

std::optional<int> GridView::selectedPairPos() const
{
    const int selected = m_store.selectedIndex();
    for (int pos = 0; pos < m_pairs.size(); ++pos)
        if (m_pairs[pos].index == selected)
            return pos;
    return std::nullopt;
}

void GridView::scrollToRow(int row, bool centred, bool animated)
{
    const double target = centred ? gridgeo::scrollTopCentringRow(m_rows, row, viewportHeight())
                                  : gridgeo::scrollTopForRowAtTop(m_rows, row, viewportHeight());
    const int value = mosaic::roundToInt(target, scrollTop());
    m_scrollAnimation->stop();
    if (!animated || !m_scrollAnimated || !isVisible()) {
        m_canvas->verticalScrollBar()->setValue(value);
        return;
    }
    m_scrollAnimation->setStartValue(scrollTop());
    m_scrollAnimation->setEndValue(value);
    m_scrollAnimation->start();
}

void GridView::scrollToSelected()
{
    // The selected image's row by display position; else the cell holding that very image.
    std::optional<int> pos = selectedPairPos();
    if (!pos) {
        if (const ImageItemPtr item = m_store.selectedItem())
            for (int p = 0; p < m_pairs.size(); ++p)
                if (m_pairs[p].item == item)
                    pos = p;
    }
    if (!pos)
        return;
    const auto at = mosaic::locate(m_rows, *pos);
    if (at.valid())
        scrollToRow(at.row, true, true);
}

void GridView::selectionChanged()
{
    const int selected = m_store.selectedIndex();
    if (selected == m_lastSelectedIndex) {
        refreshKeyTarget();
        return; // assigned again without a change: nothing moves
    }
    m_lastSelectedIndex = selected;
    refreshKeyTarget();
    // One image selected: its ring moves from one cell to another. Several selected: the
    // selection set's own notice repaints them.
    const ImageItemPtr now = m_store.selectedItem();
    if (m_lastSelectedID)
        updateItem(*m_lastSelectedID);
    if (now)
        updateItem(now->id);
    else
        m_canvas->viewport()->update();
    m_lastSelectedID = now ? std::optional<QUuid>(now->id) : std::nullopt;
    if (m_clickFlag) {
        m_clickFlag = false; // the grid's own selection never scrolls
        return;
    }
    const auto pos = selectedPairPos();
    if (!pos || !isRowVisible(*pos))
        scrollToSelected();
}

void GridView::scrolled()
{
    hitTestPointer();
    updateThumbnailRequests();
}

std::optional<QRectF> GridView::cellRectInArea(int pairPos) const
{
    const auto at = mosaic::locate(m_rows, pairPos);
    if (!at.valid())
        return std::nullopt;
    return gridgeo::cellRect(m_rows, m_tops, at.row, at.column).translated(0, -scrollTop());
}

std::optional<int> GridView::pairPosAt(QPointF areaPoint) const
{
    const auto pos = gridgeo::hitTest(m_rows, m_tops, areaPoint + QPointF(0, scrollTop()));
    if (!pos || *pos >= m_pairs.size())
        return std::nullopt;
    return pos;
}

// ----- Thumbnails -----

void GridView::updateThumbnailRequests()
{
    if (!isVisible() || m_rows.isEmpty()) {
        return;
    }
    const double top = scrollTop();
    const double height = std::max(viewportHeight(), 1);
    const auto visible = gridgeo::rowsIn(m_rows, m_tops, top, height);
    const auto near = gridgeo::rowsIn(m_rows, m_tops, top, height, height);
    const auto kept = gridgeo::rowsIn(m_rows, m_tops, top, height, 3 * height);

    QList<GridThumbnails::Want> wanted;
    const auto want = [&](int row, ThumbnailLoader::Priority priority) {
        for (const MosaicRow::Cell& cell : m_rows[row].cells)
            if (cell.pairPos < m_pairs.size())
                wanted.append({ m_pairs[cell.pairPos].item, gridcell::thumbRequestPixels(cell.size.width()), priority });
    };
    for (int row = visible.first; row < visible.end; ++row)
        want(row, ThumbnailLoader::Priority::UserInitiated);
    // Then the rows just beyond, nearest first.
    for (int step = 1; visible.first - step >= near.first || visible.end - 1 + step < near.end; ++step) {
        if (visible.end - 1 + step < near.end)
            want(visible.end - 1 + step, ThumbnailLoader::Priority::Utility);
        if (visible.first - step >= near.first)
            want(visible.first - step, ThumbnailLoader::Priority::Utility);
    }
    QSet<QUuid> keep;
    for (int row = kept.first; row < kept.end; ++row)
        for (const MosaicRow::Cell& cell : m_rows[row].cells)
            if (cell.pairPos < m_pairs.size())
                keep.insert(m_pairs[cell.pairPos].item->id);
    m_thumbnails->update(wanted, keep);

    // Scaled pictures for the rows just beyond are prepared ahead, off the main thread.
    const qreal dpr = devicePixelRatioF();
    for (int row = near.first; row < near.end; ++row) {
        for (int column = 0; column < m_rows[row].cells.size(); ++column) {
            const MosaicRow::Cell& cell = m_rows[row].cells[column];
            if (cell.pairPos >= m_pairs.size())
                continue;
            const ImageItem& item = *m_pairs[cell.pairPos].item;
            if (!item.thumbnail().isNull())
                scaledPicture(item, gridcell::pictureFrame(QRectF(QPointF(), cell.size)).size(), dpr);
        }
    }
}

// The picture scaled to fit the frame, from the cache; when it is not there, a background job
// makes it and the grid repaints when it arrives.
const QPixmap* GridView::scaledPicture(const ImageItem& item, const QSizeF& frame, qreal dpr)
{
    const QImage image = item.thumbnail();
    if (image.isNull() || frame.isEmpty())
        return nullptr;
    const QRectF fitted = gridcell::fittedRect(image.size(), QRectF(QPointF(), frame));
    const QSize pixels(std::max(1, mosaic::roundToInt(fitted.width() * dpr, 1)),
                       std::max(1, mosaic::roundToInt(fitted.height() * dpr, 1)));
    if (Scaled* cached = m_pixmaps.object(item.id); cached && cached->imageKey == image.cacheKey()
        && cached->size == pixels)
        return &cached->pixmap;
    if (m_scaling.contains(item.id))
        return nullptr;
    m_scaling.insert(item.id);
    const QUuid id = item.id;
    const qint64 key = image.cacheKey();
    BackgroundWork::run(
        ThreadPools::gridScaling(), this,
        [image, pixels] {
            QImage scaled = image.size() == pixels ? image
                                                   : image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return scaled.convertToFormat(scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                   : QImage::Format_RGB32);
        },
        [this, id, key, pixels, dpr](QImage scaled) {
            m_scaling.remove(id);
            auto* entry = new Scaled { key, pixels, QPixmap::fromImage(std::move(scaled)) };
            entry->pixmap.setDevicePixelRatio(dpr);
            const qint64 bytes = qint64(pixels.width()) * pixels.height() * 4;
            m_pixmaps.insert(id, entry, int(std::max<qint64>(bytes / 1024, 1)));
            updateItem(id);
        });
    return nullptr;
}

// ----- Painting -----

// Paints the rectangles of the exposed region one by one, each under its own clip (a cell that
// spans two is drawn in two parts, never blended twice); a scattered region is painted whole.
void GridView::paintCanvas(QPainter& painter, const QRegion& exposed)
{
    ++m_paintCount;
    m_lastPaintCells = 0;
    m_lastPaintMissing = 0;
    if (exposed.rectCount() > kMaxPaintedRects) {
        paintCanvasRect(painter, exposed.boundingRect());
        return;
    }
    for (const QRect& rect : exposed) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
        paintCanvasRect(painter, rect);
        painter.restore();
    }
}

void GridView::paintCanvasRect(QPainter& painter, const QRect& exposed)
{
    painter.fillRect(exposed, palette().color(QPalette::Window));
    if (m_rows.isEmpty())
        return;
    const double top = scrollTop();
    const auto range = gridgeo::rowsIn(m_rows, m_tops, top + exposed.top(), exposed.height(),
                                       gridcell::kDecorationReach);
    const bool multi = !m_store.selectedIDs().isEmpty();
    const bool filtered = m_store.hasActiveFilter();
    const bool dark = Theme::scheme() == Theme::Scheme::dark;
    const qreal dpr = devicePixelRatioF();
    const qint64 now = nowMs();
    bool spinning = false;

    const double reach = gridcell::kDecorationReach;
    const QRectF area = QRectF(exposed).translated(0, top);
    painter.translate(0, -top);
    for (int row = range.first; row < range.end; ++row) {
        for (int column = 0; column < m_rows[row].cells.size(); ++column) {
            const MosaicRow::Cell& cell = m_rows[row].cells[column];
            if (cell.pairPos >= m_pairs.size())
                continue; // rows briefly older than the pairs
            const QRectF rect = gridgeo::cellRect(m_rows, m_tops, row, column);
            if (!rect.adjusted(-reach, -reach, reach, reach).intersects(area))
                continue; // outside what is painted now: its pixels stay as they are
            const ImageStore::DisplayPair& pair = m_pairs[cell.pairPos];
            const ImageItem& item = *pair.item;

            gridcell::Inputs inputs;
            inputs.isSelected = multi ? m_store.selectedIDs().contains(item.id) : m_store.selectedIndex() == pair.index;
            inputs.isQuickTagMode = m_settings.isQuickTagMode();
            inputs.isHeldByFilter = filtered && m_store.stickyVisibleIDs().contains(item.id) && !m_store.matchesFilter(item);
            inputs.isKeyTarget = m_keyTarget.index() == pair.index;
            inputs.darkScheme = dark;
            inputs.quickActionApplied = gridcell::quickActionApplied(m_settings.gridClickAction(), item);

            const QImage image = item.thumbnail();
            const QPixmap* picture = nullptr;
            if (!image.isNull()) {
                m_missingSince.remove(item.id);
                picture = scaledPicture(item, gridcell::pictureFrame(rect).size(), dpr);
            } else if (item.thumbnailUnavailable()) {
                inputs.placeholder = gridcell::Placeholder::unavailable;
            } else {
                if (!m_missingSince.contains(item.id))
                    m_missingSince.insert(item.id, now);
                const qint64 since = m_missingSince.value(item.id);
                const bool spinner = now - since >= kSpinnerDelayMs;
                inputs.placeholder = spinner ? gridcell::Placeholder::spinner : gridcell::Placeholder::loading;
                inputs.spinnerPhase = double(now % 1000) / 1000.0;
                spinning = true;
            }
            gridcell::paint(painter, rect, item, inputs, picture, picture ? nullptr : &image);
            m_paintedMarks.insert(item.id, thumbnailview::Marks::of(item));
            ++m_lastPaintCells;
            if (image.isNull())
                ++m_lastPaintMissing;
        }
    }
    if (spinning && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
}

// Repaints the visible cells whose marks differ from what they were painted with; a full
// repaint of the grid for one mark would cost a frame.
void GridView::updateCellsWithChangedMarks()
{
    if (m_rows.isEmpty())
        return;
    const QRect viewport = m_canvas->viewport()->rect();
    const auto range = gridgeo::rowsIn(m_rows, m_tops, scrollTop() + viewport.top(), viewport.height(),
                                       gridcell::kDecorationReach);
    for (int row = range.first; row < range.end; ++row) {
        for (const MosaicRow::Cell& cell : m_rows[row].cells) {
            if (cell.pairPos >= m_pairs.size())
                continue;
            const ImageItem& item = *m_pairs[cell.pairPos].item;
            const auto painted = m_paintedMarks.constFind(item.id);
            if (painted == m_paintedMarks.cend() || !(*painted == thumbnailview::Marks::of(item)))
                updateItem(item.id);
        }
    }
}

void GridView::updateItem(const QUuid& id)
{
    const auto pos = m_positions.constFind(id);
    if (pos == m_positions.cend())
        return;
    const auto rect = cellRectInArea(*pos);
    if (!rect)
        return;
    const double reach = gridcell::kDecorationReach;
    const QRect area = rect->adjusted(-reach, -reach, reach, reach).toAlignedRect();
    if (area.intersects(m_canvas->viewport()->rect()))
        m_canvas->viewport()->update(area);
}

bool GridView::visibleCellsHavePictures() const
{
    if (m_rows.isEmpty())
        return false;
    const auto visible = gridgeo::rowsIn(m_rows, m_tops, scrollTop(), viewportHeight());
    for (int row = visible.first; row < visible.end; ++row)
        for (const MosaicRow::Cell& cell : m_rows[row].cells)
            if (cell.pairPos < m_pairs.size() && m_pairs[cell.pairPos].item->thumbnail().isNull())
                return false;
    return true;
}

// The spinners of the visible cells still waiting for their picture turn; the timer stops when
// there are none.
void GridView::turnSpinners()
{
    bool any = false;
    const auto visible = gridgeo::rowsIn(m_rows, m_tops, scrollTop(), viewportHeight());
    for (int row = visible.first; row < visible.end; ++row) {
        for (int column = 0; column < m_rows[row].cells.size(); ++column) {
            const MosaicRow::Cell& cell = m_rows[row].cells[column];
            if (cell.pairPos >= m_pairs.size())
                continue;
            const ImageItem& item = *m_pairs[cell.pairPos].item;
            if (!item.thumbnail().isNull() || item.thumbnailUnavailable())
                continue;
            any = true;
            const QRectF frame = gridcell::pictureFrame(gridgeo::cellRect(m_rows, m_tops, row, column))
                                     .translated(0, -scrollTop());
            m_canvas->viewport()->update(QRectF(frame.center() - QPointF(12, 12), QSizeF(24, 24)).toAlignedRect());
        }
    }
    if (!any || !isVisible())
        m_spinnerTimer->stop();
}

// ----- Hover, key target and keyboard mode -----

std::optional<std::pair<int, ImageItemPtr>> GridView::hoveredItem() const
{
    if (!m_hover.item)
        return std::nullopt;
    const ImageItemList& items = m_store.items();
    if (m_hover.index && *m_hover.index >= 0 && *m_hover.index < items.size() && items[*m_hover.index] == m_hover.item)
        return std::make_pair(*m_hover.index, m_hover.item);
    for (int i = 0; i < items.size(); ++i)
        if (items[i] == m_hover.item)
            return std::make_pair(i, m_hover.item);
    return std::nullopt;
}

void GridView::refreshKeyTarget()
{
    const OptionalIndex target = (m_quickPreview || !m_hover.index) ? OptionalIndex(m_store.selectedIndex())
                                                                    : m_hover.index;
    m_keyTarget.setIndex(target);
}

void GridView::setKeyboardNav(bool on)
{
    if (on == m_keyboardNav)
        return;
    m_keyboardNav = on;
    if (on) {
        m_mouseScreenAtHide = QCursor::pos();
        setCursorHidden(true);
        m_hover.item.reset();
        cancelHoverFace(std::nullopt);
    } else {
        setCursorHidden(false);
    }
    refreshKeyTarget();
    emit keyboardNavChanged();
}

void GridView::enterKeyboardNav()
{
    setKeyboardNav(true);
    m_hover.clear();
    m_keyTarget.setIndex(m_store.selectedIndex());
}

void GridView::setCursorHidden(bool hidden)
{
    if (m_cursorHidden == hidden)
        return;
    m_cursorHidden = hidden;
    if (hidden)
        m_canvas->viewport()->setCursor(Qt::BlankCursor);
    else
        m_canvas->viewport()->unsetCursor();
}

void GridView::setQuickPreview(bool open)
{
    if (open == m_quickPreview)
        return;
    m_quickPreview = open;
    if (open)
        cancelHoverFace(std::nullopt);
    else if (m_hover.item && m_settings.hoverFacePreviewEnabled())
        scheduleHoverFace(m_hover.item);
    refreshKeyTarget();
    emit quickPreviewChanged();
}

void GridView::pointerMoved(QPointF areaPoint, QPoint screenPoint)
{
    m_pointerInside = true;
    m_mousePos = areaPoint;
    if (m_settings.hoverFacePreviewEnabled() && m_hoverFaceItem)
        m_mouseLocalPos = areaPoint;
    emit pointerMovedOverGrid(areaPoint);
    if (m_keyboardNav) {
        const QPointF moved = screenPoint - m_mouseScreenAtHide;
        if (std::hypot(moved.x(), moved.y()) > 1.5)
            setKeyboardNav(false);
    }
    hitTestPointer();
}

// Enter and exit follow the cell under the pointer, also when the cells move under a pointer that
// stands still (scrolling, a new layout).
void GridView::hitTestPointer()
{
    if (!m_pointerInside)
        return;
    const std::optional<int> now = pairPosAt(m_mousePos);
    if (now == m_cellUnderPointer)
        return;
    const std::optional<int> before = std::exchange(m_cellUnderPointer, now);
    if (before && *before < m_pairs.size())
        cellMouseExit(*before);
    if (now)
        cellMouseEnter(*now);
}

void GridView::cellMouseEnter(int pairPos)
{
    if (m_quickPreview || m_keyboardNav || m_store.isCopying() || m_store.isGeneratingHiResPreviews()
        || m_settings.gridSelectOnClickOnly())
        return;
    const ImageItemPtr item = itemAt(pairPos);
    if (!item)
        return;
    m_hover.index = indexAt(pairPos);
    m_hover.item = item;
    refreshKeyTarget();
    hoverDidChange();
    if (m_settings.hoverFacePreviewEnabled())
        scheduleHoverFace(item);
}

void GridView::cellMouseExit(int pairPos)
{
    const ImageItemPtr item = itemAt(pairPos);
    if (m_hover.index && *m_hover.index == indexAt(pairPos))
        m_hover.index.reset();
    if (item && m_hover.item && m_hover.item->id == item->id)
        m_hover.item.reset();
    refreshKeyTarget();
    hoverDidChange();
    if (item)
        cancelHoverFace(item->id);
}

void GridView::pointerLeftGrid()
{
    m_pointerInside = false;
    m_cellUnderPointer.reset();
    m_hover.clear();
    refreshKeyTarget();
    hoverDidChange();
    cancelHoverFace(std::nullopt);
}

void GridView::hoverDidChange()
{
    if (m_store.isCopying() || m_store.isGeneratingHiResPreviews())
        return;
    // With the second-display preview open, hovering selects (without scrolling the grid).
    if (m_isDualDisplayActive && m_isDualDisplayActive() && !m_settings.dualDisplayPreviewOnClickOnly() && m_hover.index
        && *m_hover.index != m_store.selectedIndex()) {
        const int index = *m_hover.index;
        selectFromGrid([&] { m_store.setSelectedIndex(index); });
    }
    emit hoverChanged();
}

void GridView::scheduleHoverFace(const ImageItemPtr& item)
{
    if (!item || m_store.isCopying() || m_store.isGeneratingHiResPreviews())
        return;
    if (m_hoverFaceItem && m_hoverFaceItem->id == item->id)
        return;
    m_mouseLocalPos = m_mousePos;
    m_hoverFaceItem = item;
    QRectF cell;
    for (int pos = 0; pos < m_pairs.size(); ++pos)
        if (m_pairs[pos].item == item) {
            cell = cellRectInArea(pos).value_or(QRectF());
            break;
        }
    emit hoverFaceRequested(item, cell);
}

void GridView::cancelHoverFace(const std::optional<QUuid>& id)
{
    if (id && !(m_hoverFaceItem && m_hoverFaceItem->id == *id))
        return; // leaving a cell leaves another image's panel alone
    m_hoverFaceItem.reset();
    emit hoverFaceCancelled(id);
}

// ----- Clicks -----

ImageItemPtr GridView::itemAt(int pairPos) const
{
    return pairPos >= 0 && pairPos < m_pairs.size() ? m_pairs[pairPos].item : nullptr;
}

int GridView::indexAt(int pairPos) const
{
    return pairPos >= 0 && pairPos < m_pairs.size() ? m_pairs[pairPos].index : -1;
}

void GridView::selectFromGrid(const std::function<void()>& change)
{
    const int before = m_store.selectedIndex();
    m_clickFlag = true;
    change();
    if (m_store.selectedIndex() == before)
        m_clickFlag = false; // nothing changed: the next change (a key's, say) may scroll
}

ImageItemPtr GridView::clickedItem(int pairPos)
{
    if (m_keyboardNav) {
        setKeyboardNav(false);
        return nullptr;
    }
    return itemAt(pairPos);
}

void GridView::cellTap(int pairPos)
{
    const ImageItemPtr item = clickedItem(pairPos);
    if (!item)
        return;
    const int index = indexAt(pairPos);
    selectFromGrid([&] {
        m_store.setSelectedIDs({});
        m_store.selectionAnchorID = item->id;
        m_store.setSelectedIndex(index);
    });
    const GridClickAction action = m_settings.gridClickAction();
    if (!m_settings.isQuickTagMode() || action == GridClickAction::none)
        return;
    // The mark shows at once; it is written after the double-click interval unless a double
    // click takes it back. An earlier pending mark still commits its own image.
    PendingQuickTag pending;
    pending.serial = m_nextQuickTagSerial++;
    pending.itemID = item->id;
    pending.item = item;
    pending.snapshot = m_store.applyQuickTagInMemory(action, item);
    const quint64 serial = pending.serial;
    pending.work = m_scheduler->after(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
                                      [this, serial] { commitQuickTag(serial); });
    m_pendingQuickTags.push_back(std::move(pending));
}

void GridView::commitQuickTag(quint64 serial)
{
    const auto it = std::find_if(m_pendingQuickTags.begin(), m_pendingQuickTags.end(),
                                 [serial](const PendingQuickTag& p) { return p.serial == serial; });
    if (it == m_pendingQuickTags.end())
        return;
    const ImageItemPtr item = it->item;
    const ImageStore::QuickTagSnapshot snapshot = it->snapshot;
    m_pendingQuickTags.erase(it);
    m_store.commitMetadata(item, snapshot);
}

void GridView::commitPendingQuickTags()
{
    while (!m_pendingQuickTags.empty()) {
        PendingQuickTag pending = std::move(m_pendingQuickTags.front());
        m_pendingQuickTags.pop_front();
        if (pending.work)
            pending.work->cancel();
        m_store.commitMetadata(pending.item, pending.snapshot);
    }
}

bool GridView::hasPendingQuickTag(const QUuid& itemID) const
{
    return std::any_of(m_pendingQuickTags.begin(), m_pendingQuickTags.end(),
                       [&](const PendingQuickTag& p) { return p.itemID == itemID; });
}

void GridView::cellDoubleTap(int pairPos)
{
    const ImageItemPtr item = clickedItem(pairPos);
    if (!item)
        return;
    // The latest quick-tag click on this image is taken back before its commit.
    if (!m_pendingQuickTags.empty() && m_pendingQuickTags.back().itemID == item->id) {
        PendingQuickTag pending = std::move(m_pendingQuickTags.back());
        m_pendingQuickTags.pop_back();
        if (pending.work)
            pending.work->cancel();
        if (pending.item)
            m_store.revertQuickTag(pending.snapshot, pending.item);
    }
    const int index = indexAt(pairPos);
    selectFromGrid([&] {
        m_store.setSelectedIDs({});
        m_store.setSelectedIndex(index);
    });
    const GridDoubleClickAction action = m_settings.gridDoubleClickAction();
    if (action == GridDoubleClickAction::develop) {
        emit switchToDevelopRequested();
    } else if (action == GridDoubleClickAction::preview) {
        setQuickPreview(true);
    } else if (const auto mark = asGridClickAction(action)) {
        m_store.quickApply(*mark, item);
    }
}

void GridView::cellRightClick(int pairPos)
{
    const ImageItemPtr item = clickedItem(pairPos);
    if (!item)
        return;
    const int index = indexAt(pairPos);
    const bool inMulti = m_store.selectedIDs().contains(item->id) && m_store.selectedIDs().size() > 1;
    selectFromGrid([&] {
        if (!inMulti)
            m_store.setSelectedIDs({});
        m_store.setSelectedIndex(index);
    });
    if (!inMulti && m_settings.isQuickTagMode()) {
        const auto resolved = resolvedAction(m_settings.gridRightClickAction(), m_settings.gridClickAction());
        if (resolved.kind == GridRightClickResolved::Kind::apply) {
            m_store.quickApply(resolved.action, item);
            return;
        }
        if (resolved.kind == GridRightClickResolved::Kind::clear) {
            m_store.quickClear(resolved.action, item);
            return;
        }
    }
    showImageContextMenu(item);
}

void GridView::cellCmdClick(int pairPos)
{
    const ImageItemPtr item = clickedItem(pairPos);
    if (!item || !m_settings.isQuickTagMode())
        return;
    const int index = indexAt(pairPos);
    selectFromGrid([&] { m_store.setSelectedIndex(index); });
    const auto resolved = resolvedAction(m_settings.gridRightClickAction(), m_settings.gridClickAction());
    if (resolved.kind == GridRightClickResolved::Kind::apply)
        m_store.quickApply(resolved.action, item);
    else if (resolved.kind == GridRightClickResolved::Kind::clear)
        m_store.quickClear(resolved.action, item);
}

void GridView::cellCtrlClick(int pairPos)
{
    modifierClick(pairPos, &ImageStore::ctrlClickSelect);
}

void GridView::cellShiftClick(int pairPos)
{
    modifierClick(pairPos, &ImageStore::shiftClickSelect);
}

void GridView::modifierClick(int pairPos, void (ImageStore::*select)(const QUuid&, int))
{
    const ImageItemPtr item = clickedItem(pairPos);
    if (!item)
        return;
    const int index = indexAt(pairPos);
    selectFromGrid([&] { (m_store.*select)(item->id, index); });
}

// ----- Context menu -----

QMenu* GridView::imageContextMenu(const ImageItemPtr& item, QWidget* parent)
{
    return ::imageContextMenu(item, m_store, m_projectStore, parent);
}

void GridView::showImageContextMenu(const ImageItemPtr& item)
{
    ::showImageContextMenu(item, m_store, m_projectStore, this, QCursor::pos());
}
