#pragma once
// The "FACES" column beside an image, and its pieces: a square face tile, and the hover panel
// of larger tiles that floats over the grid. The strip draws one FaceAnalysisState: a spinner
// while faces are being found, "No faces" when there are none, else a scrolling grid of one
// or two columns. It starts no analysis and takes no clicks; its owner sizes it.
// Main thread only.
#include "files/FaceAnalyzer.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

class FaceAnalysisState;
class QScrollArea;
class QStackedWidget;
class QTimer;

// One face crop filling a rounded square (cut at its longer sides, never letterboxed), with a
// thin outline.
class FaceTileView : public QWidget {
    Q_OBJECT
public:
    FaceTileView(const FaceResult& face, qreal size, qreal cornerRadius, QWidget* parent = nullptr);
    QUuid faceID() const { return m_id; }
    void setTileSize(qreal size);
    // Draws a crop the way a tile does, into `rect`.
    static void paintTile(QPainter& painter, const QRectF& rect, const QImage& crop, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUuid m_id;
    QImage m_crop;
    qreal m_radius;
};

// A small indeterminate progress spinner that turns while it is shown.
class FaceSpinner : public QWidget {
    Q_OBJECT
public:
    explicit FaceSpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_step = 0;
};

class FaceStripView : public QWidget {
    Q_OBJECT
public:
    // `spacing` is the gap between tiles: FaceStripLayout::imageStripSpacing beside the single
    // image, gridStripSpacing in the grid.
    explicit FaceStripView(FaceAnalysisState* state, QWidget* parent = nullptr, double spacing = 8);

    enum class Showing { detecting, faces, noFaces };
    Showing showing() const;
    // The tiles shown now, in order (for tests and screenshots).
    QList<FaceTileView*> tiles() const;
    int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildTiles();
    void layoutTiles();

    QPointer<FaceAnalysisState> m_state;
    double m_spacing;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_grid = nullptr;
    QList<FaceTileView*> m_tiles;
    int m_columns = 1;
};

// The grid's floating panel: up to eight faces in one or two centred rows of large tiles, on a
// rounded translucent card with a shadow. It ignores the mouse.
class HoverFacePanel : public QWidget {
    Q_OBJECT
public:
    HoverFacePanel(QList<FaceResult> faces, qreal tileSize = 154, qreal spacing = 6, QWidget* parent = nullptr);
    static constexpr int maxFaces = 8;
    // Where each tile lies, in the panel's coordinates (the card's shadow margin included).
    QList<QRectF> tileRects() const;
    // Room around the card for its shadow.
    static constexpr int shadowMargin = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<FaceResult> m_faces;
    qreal m_tileSize;
    qreal m_spacing;
};
