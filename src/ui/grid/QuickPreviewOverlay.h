#pragma once
// The lightbox over the grid: the selected image large on a dark backdrop, its file name and
// marks, a one-line hint, optionally a strip of its faces, and a press-and-hold magnifier.
//
// It lies over the grid's scroll area while the grid's quick-preview flag is set and the
// selection is an image, and follows the selection while open. The grid thumbnail shows at
// once; then a screen-fit preview, or the full-quality image when it is wanted (the setting or
// the forced request) or already stored. Each load is keyed on the image and the store's
// rotation signal: a newer key drops every older result, so the previous image never returns.
//
// A click tags (with the "preview" double-click action: in memory at once, written after the
// double-click interval unless a second click takes it back and closes); a right click untags;
// a click on the backdrop closes. A tag still waiting for its write is written at once when the
// folder closes, another load starts or the application quits, and is never dropped by closing.
//
// Timers run on the injectable Scheduler, press times on the injectable Clock; decodes run on
// worker pools and come back through BackgroundWork. Main thread only.
#include "faces/FaceAnalysisState.h"
#include "files/ThumbnailLoader.h"
#include "library/ImageStore.h"
#include "platform/Scheduler.h"
#include "ui/grid/QuickPreviewGeometry.h"
#include "ui/kit/ExternalMetadataBadge.h"

#include <QFont>
#include <QFuture>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class Clock;
class GridView;
class QPainter;
class ProgressSpinner;
class QuickPreviewFaceStrip;
class UnavailableThumbnail;

class QuickPreviewOverlay : public QWidget {
    Q_OBJECT
public:
    using CacheRequest = ThumbnailLoader::CacheRequest;
    using Cancelled = std::shared_ptr<std::atomic<bool>>;

    // The decodes; tests put in their own. Each is called on the main thread and answers a
    // future that finishes off it.
    struct Decoders {
        // A screen-fit preview turned by rotation; RAW files through the renderer and its fit
        // cache. Null when the file yields nothing.
        std::function<QFuture<QImage>(const QString& url, int maxPixelSize, int rotation,
                                      const std::optional<CacheRequest>& cache)>
            preview;
        // The full-quality image (stored file, large embedded preview or capped decode), stored
        // into the folder's cache with a request; null on failure or once cancelled is set.
        std::function<QFuture<QImage>(const QString& url, const std::optional<CacheRequest>& cache, Cancelled cancelled)>
            highRes;
        // The stored full-quality file; null when absent.
        std::function<QFuture<QImage>(const CacheRequest& cache, const QString& url)> loadHQ;
        // Whether that file exists (a file-existence test; it reads the image's stamp from the
        // image's drive). On the lane of the image's drive (DriveQueue), never the main thread.
        std::function<bool(const CacheRequest& cache, const QString& url)> containsHQ;
        // The long side of screen-fit previews.
        std::function<int()> maxPixelSize;
    };
    static Decoders defaultDecoders();

    // What the main window gives: read at each use.
    struct Inputs {
        std::function<double()> pinchScale;  // 1 when not pinched
        std::function<bool()> forceHighRes;  // full quality wanted even with the setting off
        std::function<bool()> showFaces;     // the grid's own face strip is hidden
    };

    struct Environment {
        ImageStore& store;
        AppSettings& settings;
        Inputs inputs;
        Decoders decoders = defaultDecoders();
        std::shared_ptr<Scheduler> scheduler = {}; // null: the shared scheduler
        std::shared_ptr<Clock> clock = {};         // null: the shared clock
        std::optional<FaceAnalysisState::Service> faces = {}; // none: the analyser
        std::function<int()> doubleClickIntervalMs = {};      // empty: the desktop's
    };

    // Lies over `grid`'s scroll area and follows its quick-preview flag.
    QuickPreviewOverlay(Environment env, GridView& grid);
    ~QuickPreviewOverlay() override;

    // ----- State, for the grid, the main window and tests -----
    bool isOpen() const { return m_open; }
    const ImageItemPtr& item() const { return m_item; }
    const QImage& previewImage() const { return m_previewImage; }
    const QImage& highResImage() const { return m_highResImage; }
    // The picture drawn: the full-quality one when present, else the preview.
    const QImage& shownImage() const { return m_highResImage.isNull() ? m_previewImage : m_highResImage; }
    bool previewFailed() const { return m_previewFailed; }
    bool isLoadingHighRes() const { return m_isLoadingHighRes; }
    bool isZoomed() const { return m_isZoomed; }
    QPointF panOffset() const { return m_panOffset; }
    QPointF baseOffset() const { return m_baseOffset; }
    bool wantsHighRes() const;
    bool hasPendingTag() const { return bool(m_pendingTagWork); }
    // The faces of the strip (a fresh state each time the preview opens).
    FaceAnalysisState& faceState() { return *m_faceState; }
    bool isFaceStripShown() const;
    // The picture's geometry at the current size and state.
    QuickPreviewGeometry::Layout layout() const;
    // The texts at the foot (file name and marks, the hint) as drawn, and where they go.
    struct Captions {
        QString name;
        double nameWidth = 0;
        QFont nameFont;
        ExternalMetadataBadge::Marks marks;
        QSizeF badgeSize; // empty without marks
        QString hint;
        QFont hintFont;
        QuickPreviewGeometry::Captions geometry;
    };
    Captions captions() const;
    // The cursor over a point: open hand over the picture, closed while magnified, else arrow.
    Qt::CursorShape cursorAt(const QPointF& point) const;

    // The opening loads started, and the full-quality decodes among them (tests and benchmarks).
    int loadCount() const { return m_loadCount; }

    // Writes a tag still waiting for the double-click interval now.
    void commitPendingTag();

    // The picture's press gesture, by the offset dragged since the press (points).
    void pressChanged(const QPointF& translation);
    void pressReleased();
    // A click on the picture, a right (or Meta-) click anywhere, a click on the backdrop.
    void pictureClicked();
    void rightClicked();
    void dismiss();

    static QString hintText();

signals:
    // A full picture of the image shown was drawn (the preview or the full-quality image).
    void shownImageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncWithGrid();
    void open();
    void close();
    void follow();
    void startOpeningLoad();
    void cancelLoad();
    // The opening load through the full-quality image; the preview when it yields nothing.
    void loadOpeningHighRes(const ImageItemPtr& item, quint64 serial);
    void loadPreview(const ImageItemPtr& item, quint64 serial);
    void loadHighRes(const ImageItemPtr& item, std::function<void(QImage)> done);
    void magnified();
    void watchItem();
    void refreshChildren();
    void setLoadingHighRes(bool value);
    void placeOverGrid();
    void updateCursor(const QPointF& point);
    void drawPicture(QPainter& painter, const QImage& picture, const QRectF& target);
    void reanalyzeFaces();
    void newFaceState();
    std::optional<CacheRequest> cacheRequest(const ImageItem& item) const;
    ImageItemPtr selectedItem() const;
    QString loadKey() const;
    qint64 nowMs() const;
    int doubleClickIntervalMs() const;
    double pinchScale() const;

    ImageStore& m_store;
    AppSettings& m_settings;
    Inputs m_inputs;
    Decoders m_decoders;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Clock> m_clock;
    std::optional<FaceAnalysisState::Service> m_faceService;
    std::function<int()> m_doubleClickInterval;
    GridView& m_grid;

    bool m_open = false;
    ImageItemPtr m_item;
    QString m_loadKey;
    quint64 m_loadSerial = 0;
    Cancelled m_highResCancel;
    int m_loadCount = 0;

    QImage m_previewImage;
    bool m_previewFailed = false;
    QImage m_highResImage;
    bool m_isLoadingHighRes = false;
    int m_loadedRotation = 0;
    QPointF m_panOffset;
    QPointF m_baseOffset;
    bool m_isZoomed = false;
    std::optional<qint64> m_pressStartMs;
    ScheduledTaskPtr m_zoomWork;
    std::optional<qint64> m_lastQuickClickMs;
    ScheduledTaskPtr m_pendingTagWork;
    ImageItemPtr m_pendingTagItem;
    std::optional<ImageStore::QuickTagSnapshot> m_pendingTagSnapshot;

    // Mouse: a press on the picture drags; one elsewhere may close on release.
    bool m_dragging = false;
    bool m_backdropPress = false;
    QPointF m_dragStart;

    QPixmap m_scaled; // the picture at its drawn size, while that is not too large
    qint64 m_scaledKey = 0;

    std::unique_ptr<FaceAnalysisState> m_faceState;
    QPointer<QObject> m_itemWatch;
    ProgressSpinner* m_spinner = nullptr;
    UnavailableThumbnail* m_unavailable = nullptr;
    QuickPreviewFaceStrip* m_faceStrip = nullptr;
};
