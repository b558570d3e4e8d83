#pragma once
// The vertical strip at the left of the single image: the sort menu, the displayed images as
// thumbnails in display order with burst dots beside burst members, and at its foot the
// running background jobs. Clicks select as in the grid; the selected image is kept centred.
// Each row is the thumbnail of its image in a 3:2 box (ui/grid/ThumbnailView.h): the picture
// the library holds for it, loaded through the shared thumbnail requests (a failed file is
// marked and drawn broken, an abandoned load is retried), a turning spinner until it is there,
// dimmed to 40 % while only the filter's hold keeps it listed, veiled while rejected, with its
// marks badge in the bottom-leading corner. A right click opens the image's context menu, the
// grid's. The list scrolls with the wide scroller. The rows follow every mark change, so an
// image a mark drops from the filter leaves the strip at once. Main thread only.
#include <QAbstractScrollArea>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <functional>

#include "library/ImageStore.h"
#include "ui/grid/ThumbnailView.h"

class AppSettings;
class GridThumbnails;
class ProjectStore;
class QComboBox;
class QTimer;
class ScanStatusStack;
class ThumbnailLoader;

// The scrolling list of the strip: one painted row per displayed image.
class FilmstripList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int rowSpacing = 6;
    static constexpr int margin = 6; // above the first row and below the last
    static constexpr int burstColumn = 3;
    static constexpr int burstInset = 2;
    static constexpr int burstGap = 2;

    // projectStore: for "Set as Project Image" (null: not offered); loader: null for the shared one.
    FilmstripList(ImageStore& store, std::function<void()> resetZoom, ProjectStore* projectStore = nullptr,
                  ThumbnailLoader* loader = nullptr, QWidget* parent = nullptr);
    ~FilmstripList() override;

    struct Row {
        int pairIndex = 0;  // position in displayPairs
        int itemIndex = 0;  // index into items
        QRect box;          // the thumbnail's 3:2 box, in content coordinates
        std::optional<std::pair<int, int>> burst;
    };
    const QList<Row>& rows() const { return m_rows; }
    int contentHeight() const { return m_contentHeight; }
    // The row under a viewport point, or -1.
    int rowAt(const QPoint& viewportPos) const;
    // Scrolls so that the selected image's row is centred, at once; nothing without one.
    void centreSelection();
    bool isSelected(const Row& row) const;
    bool isHeldByFilter(const Row& row) const;

    // Takes the display list again and lays the rows out.
    void reload();

    // A row whose picture is still loading is in view: its spinner turns.
    bool isSpinning() const;
    // Paints so far, and the rows the last one drew.
    int paintCount() const { return m_paintCount; }
    int lastPaintRows() const { return m_lastPaintRows; }
    // The context menu opened by the last right click, while it is open.
    QMenu* openMenu() const { return m_menu; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void requestVisible();
    void scheduleRequest();
    void paintBurst(QPainter& p, const Row& row, const QRect& box);
    void turnSpinners();

    ImageStore& m_store;
    std::function<void()> m_resetZoom;
    ProjectStore* m_projectStore;
    ImageStore::DisplayPairs m_pairs;
    QList<Row> m_rows;
    int m_contentHeight = 0;
    GridThumbnails* m_thumbnails = nullptr;
    bool m_reloadPending = false;
    bool m_requestPending = false;
    QTimer* m_spinnerTimer = nullptr;
    QSet<QUuid> m_spinning; // rows drawn with a spinner, by image
    // The marks each row was last painted with: a mark change repaints only the rows it changed.
    QHash<QUuid, thumbnailview::Marks> m_paintedMarks;
    int m_paintCount = 0;
    int m_lastPaintRows = 0;
    void updateRowsWithChangedMarks();
    QPointer<QMenu> m_menu;
};

class FilmstripView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        ImageStore& store;
        AppSettings& settings;
        std::function<void()> resetZoom;      // back to fit with no pan, keeping the zoom factor
        ProjectStore* projectStore = nullptr; // for "Set as Project Image"; none: not offered
        ThumbnailLoader* loader = nullptr;    // null: the shared loader
    };
    explicit FilmstripView(Environment env, QWidget* parent = nullptr);

    FilmstripList* list() const { return m_list; }
    QComboBox* sortMenu() const { return m_sort; }
    ScanStatusStack* scanStatus() const { return m_scan; }

private:
    void refreshFoot();

    ImageStore& m_store;
    QComboBox* m_sort = nullptr;
    FilmstripList* m_list = nullptr;
    QWidget* m_footRule = nullptr;
    QWidget* m_foot = nullptr;
    ScanStatusStack* m_scan = nullptr;
};
