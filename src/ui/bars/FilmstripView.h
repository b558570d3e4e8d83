#pragma once
// The vertical strip at the left of the single image: the sort menu, the displayed images as
// thumbnails in display order with burst dots beside burst members, and at its foot the
// running background jobs. Clicks select as in the grid; the selected image is kept centred.
// Each row is a thumbnail of its image: the picture the library holds for it (loaded through
// the shared thumbnail requests: a failed file is marked and drawn broken, an abandoned load is
// retried), dimmed to 40 % while only the filter's hold keeps it listed, veiled while rejected,
// with its marks badge in the bottom-leading corner. The rows follow every mark change, so an
// image a mark drops from the filter leaves the strip at once. Main thread only.
#include <QAbstractScrollArea>
#include <QUuid>
#include <functional>

#include "library/ImageStore.h"

class AppSettings;
class GridThumbnails;
class QComboBox;
class ScanStatusStack;

// The scrolling list of the strip: one painted row per displayed image.
class FilmstripList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int rowSpacing = 6;
    static constexpr int margin = 6;
    static constexpr int burstColumn = 3;
    static constexpr int burstInset = 2;
    static constexpr int burstGap = 4;

    FilmstripList(ImageStore& store, std::function<void()> resetZoom, QWidget* parent = nullptr);
    ~FilmstripList() override;

    struct Row {
        int pairIndex = 0;  // position in displayPairs
        int itemIndex = 0;  // index into items
        QRect picture;      // in content coordinates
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

    static constexpr int requestPixels = 400;
    static constexpr double heldOpacity = 0.4;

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
    void paintBurst(QPainter& p, const Row& row, const QRect& picture);

    ImageStore& m_store;
    std::function<void()> m_resetZoom;
    ImageStore::DisplayPairs m_pairs;
    QList<Row> m_rows;
    int m_contentHeight = 0;
    GridThumbnails* m_thumbnails = nullptr;
    bool m_reloadPending = false;
    bool m_requestPending = false;
};

class FilmstripView : public QWidget {
    Q_OBJECT
public:
    // resetZoom: returns the single image to fit with no pan, keeping its zoom factor.
    FilmstripView(ImageStore& store, AppSettings& settings, std::function<void()> resetZoom, QWidget* parent = nullptr);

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
