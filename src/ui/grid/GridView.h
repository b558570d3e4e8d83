#pragma once
// The thumbnail grid of the main window: the displayed images in justified rows, painted in one
// scroll area (no widget per cell) with the wide scroller, over a 44-high bottom bar slot.
//
// It lays the rows out again on resize, row-count, filter and item changes (throttled when only
// aspect ratios changed; the throttled pass reads the size current when it runs), keeps the first
// visible row in place on resize, scrolls to the selection only when its row is not wholly in
// view and the change did not come from the grid itself, and asks the thumbnail loader for the
// visible cells first, then the rows just beyond, letting go of requests scrolled far away. Scaled
// pictures are kept in a bounded pixmap cache.
//
// The pointer's cell is the hover: it becomes the key target (the ring) and is what the grid keys
// mark, by identity; it is cleared when the items are re-sorted or reloaded and when the grid goes
// away. Clicks select, and in quick-tag mode mark at once in memory and commit after the double-
// click interval (a double click takes the mark back); pending marks are committed when the
// folder closes, the grid goes away or the application quits. Keyboard mode hides the pointer
// until it moves.
//
// Faces are not drawn here: hoverFaceRequested / hoverFaceCancelled and hoverChanged are the
// hooks for the hover face panel and the face strip. Main thread only.
#include "library/ImageStore.h"
#include "ui/grid/GridState.h"
#include "ui/grid/MosaicLayout.h"
#include "ui/grid/ThumbnailView.h"

#include <QCache>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>

class AppSettings;
class GridCanvas;
class GridThumbnails;
class ProjectStore;
class QMenu;
class QVariantAnimation;
class Scheduler;
class ThumbnailLoader;

class GridView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        ImageStore& store;
        AppSettings& settings;
        ProjectStore* projectStore = nullptr;       // for "Set as Project Image"; none: not offered
        ThumbnailLoader* loader = nullptr;          // null: the shared loader
        std::shared_ptr<Scheduler> scheduler = {};  // null: the shared scheduler
        std::function<bool()> isDualDisplayActive = {}; // the second-display preview is open
    };

    explicit GridView(Environment env, QWidget* parent = nullptr);
    ~GridView() override;

    static constexpr double kBottomBarHeight = 44;

    // ----- Layout -----
    const MosaicRows& mosaicRows() const { return m_rows; }
    // The displayed pairs the rows were laid out from.
    const ImageStore::DisplayPairs& layoutPairs() const { return m_pairs; }
    // The first (row index, cell) whose pairPos equals the argument.
    std::optional<std::pair<int, MosaicRow::Cell>> mosaicRowAndCell(int pairPos) const;
    // Lays the rows out for the grid area's current size.
    void recomputeRows();
    // The throttled form: at most one pass per second while indexing, else per 50 ms; the pass
    // uses the size current when it runs.
    void scheduleRecompute();
    int recomputeCount() const { return m_recomputeCount; }

    // ----- Scrolling -----
    void scrollToSelected();
    bool isRowVisible(int pairPos) const;
    std::optional<int> topmostVisiblePairPos() const;
    int scrollTop() const;
    void setScrollTop(int top);
    int viewportHeight() const;
    // Selection scrolls animate over 0.15 s unless switched off (tests).
    void setScrollAnimated(bool animated) { m_scrollAnimated = animated; }
    // The rectangle of a displayed position's cell in grid-area coordinates, when laid out.
    std::optional<QRectF> cellRectInArea(int pairPos) const;
    // The display position of the cell under a grid-area point.
    std::optional<int> pairPosAt(QPointF areaPoint) const;

    // ----- Hover, key target and keyboard mode -----
    GridHoverState& hover() { return m_hover; }
    const GridHoverState& hover() const { return m_hover; }
    GridKeyTargetState& keyTarget() { return m_keyTarget; }
    // The hovered image when it is still one of the store's items (by identity), with its index.
    std::optional<std::pair<int, ImageItemPtr>> hoveredItem() const;
    void refreshKeyTarget();
    bool keyboardNav() const { return m_keyboardNav; }
    void setKeyboardNav(bool on);
    Q_SIGNAL void keyboardNavChanged();
    // Keyboard mode on, hover cleared, the key target on the selection.
    void enterKeyboardNav();
    bool isCursorHidden() const { return m_cursorHidden; }
    bool quickPreview() const { return m_quickPreview; }
    void setQuickPreview(bool open);
    Q_SIGNAL void quickPreviewChanged();

    // ----- Cell handlers (by display position) -----
    void cellTap(int pairPos);
    void cellDoubleTap(int pairPos);
    void cellRightClick(int pairPos);
    void cellCmdClick(int pairPos);   // Control-click (the Meta key here)
    void cellCtrlClick(int pairPos);  // Command-click (the Ctrl key here)
    void cellShiftClick(int pairPos);
    void cellMouseEnter(int pairPos);
    void cellMouseExit(int pairPos);
    void pointerLeftGrid();
    // The pointer moved to a grid-area point (hover tracking and leaving keyboard mode).
    void pointerMoved(QPointF areaPoint, QPoint screenPoint);

    // Quick-tag marks waiting for their commit: commits them all now.
    void commitPendingQuickTags();
    bool hasPendingQuickTag(const QUuid& itemID) const;

    // The context menu of an image (the caller owns it), and showing it at the pointer.
    QMenu* imageContextMenu(const ImageItemPtr& item, QWidget* parent);
    void showImageContextMenu(const ImageItemPtr& item);

    // ----- Hover face panel hooks -----
    const ImageItemPtr& hoverFaceItem() const { return m_hoverFaceItem; }
    QPointF mouseLocalPos() const { return m_mouseLocalPos; }
    void scheduleHoverFace(const ImageItemPtr& item);
    void cancelHoverFace(const std::optional<QUuid>& id);
    // The hover face panel should show this image's faces (cell rectangle in grid-area coordinates).
    Q_SIGNAL void hoverFaceRequested(const ImageItemPtr& item, const QRectF& cellRect);
    // The panel of that image (or, without an id, any panel) should go.
    Q_SIGNAL void hoverFaceCancelled(const std::optional<QUuid>& id);
    // The hover changed (after the key target was refreshed): the face strip follows it.
    Q_SIGNAL void hoverChanged();
    // The pointer moved over the grid area (grid-area coordinates).
    Q_SIGNAL void pointerMovedOverGrid(const QPointF& areaPoint);

    // Asks the main window for the single-image view (the double-click action).
    Q_SIGNAL void switchToDevelopRequested();

    // The scroll area's viewport, where overlays over the grid go, and the bottom bar's slot.
    QWidget* gridArea() const;
    QWidget* bottomBarSlot() const { return m_bottomBarSlot; }
    GridThumbnails& thumbnails() { return *m_thumbnails; }
    int paintCount() const { return m_paintCount; }
    // Whether every cell in view holds its picture (decoded; it may still wait to be painted).
    bool visibleCellsHavePictures() const;
    // Cells the last paint drew, and how many of them still without their picture.
    int lastPaintCells() const { return m_lastPaintCells; }
    int lastPaintMissingPictures() const { return m_lastPaintMissing; }
    // Bytes the pixmap cache may hold, and holds.
    static constexpr qint64 kPixmapCacheBytes = 96ll * 1024 * 1024;
    qint64 pixmapCacheBytes() const { return qint64(m_pixmaps.totalCost()) * 1024; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class GridCanvas;
    struct Scaled {
        qint64 imageKey = 0;
        QSize size;
        QPixmap pixmap;
    };
    struct PendingQuickTag {
        quint64 serial = 0;
        QUuid itemID;
        ImageItemPtr item;
        ImageStore::QuickTagSnapshot snapshot;
        ScheduledTaskPtr work;
    };

    void connectStore();
    void watchItems();
    void itemsReplaced();
    void selectionChanged();
    void viewportResized();
    void numRowsChanged();
    void restoreAnchor();
    void scrollToRow(int row, bool centred, bool animated);
    void updateScrollRange();
    void scrolled();
    void updateThumbnailRequests();
    void paintCanvas(QPainter& painter, const QRegion& exposed);
    void paintCanvasRect(QPainter& painter, const QRect& exposed);
    static constexpr int kMaxPaintedRects = 8;
    const QPixmap* scaledPicture(const ImageItem& item, const QSizeF& frame, qreal dpr);
    void hoverDidChange();
    // Repaints the cell of that image (its rings included), when it is laid out and in view.
    void updateItem(const QUuid& id);
    void turnSpinners();
    void setCursorHidden(bool hidden);
    void hitTestPointer();
    // Runs a selection change of the grid's own with the click flag set only when the selected
    // index really changes.
    void selectFromGrid(const std::function<void()>& change);
    // The image a click lands on; null when the click only ends keyboard mode, or lands on none.
    ImageItemPtr clickedItem(int pairPos);
    // A Ctrl- or Shift-click: ends keyboard mode, or selects through the store's rule.
    void modifierClick(int pairPos, void (ImageStore::*select)(const QUuid&, int));
    ImageItemPtr itemAt(int pairPos) const;
    int indexAt(int pairPos) const;
    std::optional<int> selectedPairPos() const;
    void commitQuickTag(quint64 serial);
    QSize gridAreaSize() const;

    ImageStore& m_store;
    AppSettings& m_settings;
    ProjectStore* m_projectStore;
    std::shared_ptr<Scheduler> m_scheduler;
    std::function<bool()> m_isDualDisplayActive;

    GridCanvas* m_canvas = nullptr;
    QWidget* m_bottomBarSlot = nullptr;
    GridThumbnails* m_thumbnails = nullptr;
    QPointer<QObject> m_itemWatch;
    QVariantAnimation* m_scrollAnimation = nullptr;
    QTimer* m_spinnerTimer = nullptr;

    MosaicRows m_rows;
    QVector<double> m_tops;
    ImageStore::DisplayPairs m_pairs;
    QHash<QUuid, int> m_positions; // image id -> display position, as laid out
    bool m_rowsWereEmpty = true;
    ScheduledTaskPtr m_recomputeTask;
    qint64 m_lastRecomputeMs = std::numeric_limits<qint64>::min() / 2;
    int m_recomputeCount = 0;
    std::optional<int> m_scrollAnchor;
    QSize m_lastAreaSize;
    qint64 m_lastNumRows = 0;
    bool m_scrollAnimated = true;

    GridHoverState m_hover;
    GridKeyTargetState m_keyTarget;
    std::optional<int> m_cellUnderPointer;
    bool m_pointerInside = false;
    QPointF m_mousePos;
    QPointF m_mouseLocalPos;
    QPoint m_mouseScreenAtHide;
    ImageItemPtr m_hoverFaceItem;
    bool m_keyboardNav = false;
    bool m_cursorHidden = false;
    bool m_quickPreview = false;
    bool m_clickFlag = false;
    int m_lastSelectedIndex = -1;
    std::optional<QUuid> m_lastSelectedID;   // the image whose ring was drawn last
    std::optional<QUuid> m_lastKeyTargetID;  // the image whose key-target ring was drawn last

    std::list<PendingQuickTag> m_pendingQuickTags; // click order; the last may still be taken back
    quint64 m_nextQuickTagSerial = 1;

    QCache<QUuid, Scaled> m_pixmaps;
    QSet<QUuid> m_scaling;
    QHash<QUuid, qint64> m_missingSince;
    // The marks each cell was last painted with: a mark change repaints only the cells it changed.
    void updateCellsWithChangedMarks();
    QHash<QUuid, thumbnailview::Marks> m_paintedMarks;
    int m_paintCount = 0;
    int m_lastPaintCells = 0;
    int m_lastPaintMissing = 0;
};
