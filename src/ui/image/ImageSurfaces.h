#pragma once
// The two surfaces the single-image view draws its image on: FitImageView, the whole image
// fitted to the view and centred; PanImageView, the image at the zoom model's factor, dragged
// with the mouse and kept by ZoomPanState::clampedOffset from uncovering the view. Both carry
// click-to-tag: with the setting on, a click tags the selected image and a right click (or a
// Meta-click, the platform's stand-in for a control click) untags it. Main thread only.
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

class AppSettings;
class ImageStore;
class ZoomPanState;

class ImageSurface : public QWidget {
    Q_OBJECT
public:
    ImageSurface(ImageStore& store, AppSettings& settings, QWidget* parent = nullptr);

    // The image and its unzoomed size in points.
    void setImage(const QImage& image, const QSizeF& pointSize);
    const QImage& image() const { return m_image; }
    const QSizeF& pointSize() const { return m_pointSize; }

    // Click-to-tag: nothing with the setting off; else tags or untags the selected image.
    void clickToTag(bool tagged);

protected:
    // A right click or a Meta-click.
    static bool isSecondaryClick(const QMouseEvent* event);

    ImageStore& m_store;
    AppSettings& m_settings;
    QImage m_image;
    QSizeF m_pointSize;
};

class FitImageView : public ImageSurface {
    Q_OBJECT
public:
    using ImageSurface::ImageSurface;

    // Where the image is drawn in the surface.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The image scaled once to the size it is drawn at, area-averaged (device pixels).
    QImage m_scaled;
    qint64 m_scaledKey = 0;
    QSize m_scaledSize;
    std::optional<QPointF> m_pressAt;
};

class PanImageView : public ImageSurface {
    Q_OBJECT
public:
    PanImageView(ImageStore& store, AppSettings& settings, ZoomPanState& zoom, QWidget* parent = nullptr);

    // Where the image is drawn in the surface.
    QRectF imageRect() const;
    bool isDragging() const { return m_dragging; }
    bool isHovering() const { return m_hovering; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ZoomPanState& m_zoom;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    bool m_hovering = false;
};
