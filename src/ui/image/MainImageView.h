#pragma once
// The single-image view: the library's selected image, fitted to the view (FitImageView) or
// zoomed and panned (PanImageView) as the host's ZoomPanState says, over a black background
// (dark mode) or the window background, with the EXIF and zoom bar at its bottom. A rejected
// image is dimmed; an explicit full-quality decode shows a busy badge. Without an image it
// shows the placeholder of a file without a picture (under the bar, so its name and marks
// stay), the empty state (a click opens a folder) or a progress indicator (not while a folder
// loads: the window's loading card shows then).
//
// What is shown comes from MainImageLoader (staged loading, prefetch); the view drives it from
// the store's and the zoom model's changes while it is on screen. It is a self-contained
// widget: hosts place it in their own layouts, beside or under their own strips.
// Main thread only.
#include "files/ThumbnailLoader.h"
#include "ui/image/MainImageLoader.h"

#include <QImage>
#include <QUuid>
#include <QWidget>
#include <memory>

class AppSettings;
class ExifOverlayView;
class FitImageView;
class ImageStore;
class PanImageView;
class ProgressSpinner;
class ProjectStore;
class QLabel;
class UnavailableThumbnail;
class ZoomPanState;

class MainImageView : public QWidget {
    Q_OBJECT
public:
    MainImageView(ImageStore& store, AppSettings& settings, ProjectStore& projectStore, ZoomPanState& zoom,
                  QWidget* parent = nullptr, MainImageLoader::Decoders decoders = MainImageLoader::defaultDecoders(),
                  std::shared_ptr<Scheduler> scheduler = {});
    ~MainImageView() override;

    // The host's full-quality request (see MainImageLoader::ForceHighRes).
    void setForceHighRes(MainImageLoader::ForceHighRes binding);
    // The host hides its chrome (zen mode): passed to the EXIF and zoom bar.
    void setHideChrome(bool value);

    MainImageLoader& loader() { return *m_loader; }
    ExifOverlayView& exifBar() { return *m_exifBar; }
    FitImageView& fitSurface() { return *m_fit; }
    PanImageView& panSurface() { return *m_pan; }

    // The picture on screen (null while none), for tests and screenshots.
    const QImage& shownImage() const;
    // The unzoomed size of the shown image in points.
    QSizeF shownPointSize() const;
    // What shows in place of an image: "placeholder", "empty", "progress" or "" (an image shows).
    QString fallbackState() const;
    bool isDimmed() const;
    bool isBusyBadgeVisible() const;
    // How many times the view was painted.
    int paintCount() const { return m_paints; }

signals:
    // A full-quality image of the selected item is at hand: hosts with a face strip make
    // sharper face crops from it.
    void sharperImageAvailable(const QImage& image, const QString& url, const ThumbnailLoader::CacheRequest& cache);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void imageChanged();
    void selectedItemChanged();
    void updateLayers();
    void layoutLayers();
    void openFolderFromEmptyState();

    ImageStore& m_store;
    AppSettings& m_settings;
    ProjectStore& m_projectStore;
    ZoomPanState& m_zoom;
    std::unique_ptr<MainImageLoader> m_loader;
    bool m_hideChrome = false;
    int m_itemCount = 0;

    FitImageView* m_fit = nullptr;
    PanImageView* m_pan = nullptr;
    QWidget* m_dim = nullptr;
    QWidget* m_busyBadge = nullptr;
    ExifOverlayView* m_exifBar = nullptr;
    UnavailableThumbnail* m_placeholder = nullptr;
    QWidget* m_emptyState = nullptr;
    ProgressSpinner* m_spinner = nullptr;
    QList<QMetaObject::Connection> m_itemConnections;
    int m_paints = 0;
};
