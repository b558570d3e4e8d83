/*
 * Draws the current image in a widget, either fitted to it or zoomed and panned, and turns mouse
 * clicks into tagging. Both views share the base class's image, point size and click rules, and
 * both work out where the image lies from their current size whenever they paint. A left press is
 * only remembered; its release counts as a click if the pointer did not travel far enough to be a
 * drag, while a secondary click acts on the press. In the zoomed view a drag moves the pan offset
 * held in the shared zoom state, whose signals cause the repaint.
 */
#include "ui/image/ImageSurfaces.h"

#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "ui/image/ZoomGeometry.h"
#include "ui/image/ZoomPanState.h"

#include <QMouseEvent>
#include <QPainter>

// ----- ImageSurface -----

ImageSurface::ImageSurface(ImageStore& store, AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
{
}

void ImageSurface::setImage(const QImage& image, const QSizeF& pointSize)
{
    // Copies of a QImage share a cache key until one is modified, so setting the same image again
    // costs no repaint. A new point size alone still gets through, since it changes where the
    // image is drawn.
    if (image.cacheKey() == m_image.cacheKey() && pointSize == m_pointSize)
        return;
    m_image = image;
    m_pointSize = pointSize;
    update();
}

void ImageSurface::clickToTag(bool tagged)
{
    // The setting is read on each click, so a change applies at once. The tag goes to the store's
    // selected item, and with none selected the click does nothing.
    if (!m_settings.clickToTagInDevelop())
        return;
    if (const ImageItemPtr item = m_store.selectedItem())
        m_store.setTagged(tagged, item);
}

bool ImageSurface::isSecondaryClick(const QMouseEvent* event)
{
    // On macOS Qt reports the Control key as MetaModifier, so a Control-click counts as secondary
    // there.
    return event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::MetaModifier));
}

// ----- FitImageView -----

QRectF FitImageView::imageRect() const
{
    // Without a point size the pixel size stands in for it.
    return ZoomGeometry::fitRect(m_pointSize.isEmpty() ? QSizeF(m_image.size()) : m_pointSize, QSizeF(size()));
}

void FitImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    const QRectF target = imageRect();
    if (target.isEmpty())
        return;
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();
    // With a pixel ratio of 2, a 600 by 400 target is 1200 by 800 device pixels, and the cached
    // copy is used for images wider than 1800 pixels.
    const QSize device = (target.size() * dpr).toSize();
    // Reducing a large image: area-averaged once per image and size, then drawn 1:1. Enlarging
    // or a near-1:1 reduction: drawn directly with smooth filtering.
    if (m_image.width() > device.width() * 3 / 2 && !device.isEmpty()) {
        // The scaled image is drawn at its device size over its pixel ratio: a new ratio with
        // the same device size (a move to a screen of another scale) needs a new one too.
        if (m_scaledKey != m_image.cacheKey() || m_scaledSize != device || m_scaled.devicePixelRatio() != dpr) {
            m_scaled = m_image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_scaled.setDevicePixelRatio(dpr);
            m_scaledKey = m_image.cacheKey();
            m_scaledSize = device;
        }
        p.drawImage(target.topLeft(), m_scaled);
        return;
    }
    // Frees the reduced copy; the zero key makes the next reduction build a new one.
    m_scaled = QImage();
    m_scaledKey = 0;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_image);
}

void FitImageView::mousePressEvent(QMouseEvent* event)
{
    if (isSecondaryClick(event)) {
        // Forgets any left press under way, so that its release cannot tag the image again.
        m_pressAt.reset();
        clickToTag(false);
        return;
    }
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position();
}

void FitImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return;
    const bool moved = ZoomGeometry::isDrag(event->position() - *m_pressAt);
    m_pressAt.reset();
    if (!moved)
        clickToTag(true);
}

// ----- PanImageView -----

PanImageView::PanImageView(ImageStore& store, AppSettings& settings, ZoomPanState& zoom, QWidget* parent)
    : ImageSurface(store, settings, parent)
    , m_zoom(zoom)
{
    setCursor(Qt::OpenHandCursor);
    connect(&m_zoom, &ZoomPanState::factorChanged, this, qOverload<>(&QWidget::update));
    connect(&m_zoom, &ZoomPanState::panOffsetChanged, this, qOverload<>(&QWidget::update));
}

QRectF PanImageView::imageRect() const
{
    const QSizeF image = m_pointSize.isEmpty() ? QSizeF(m_image.size()) : m_pointSize;
    const QSizeF view(size());
    return ZoomGeometry::zoomedRect(image, m_zoom.factor(), view, m_zoom.clampedOffset(image, view));
}

void PanImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setClipRect(rect());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = imageRect();
    // Only the visible part of the image is handed to the painter.
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty())
        return;
    // Image pixels per widget unit. A 6000 pixel wide image drawn 3000 wide from x = -500 gives 2,
    // so a 1000 wide view shows the source from 1000 to 3000.
    const double sx = m_image.width() / target.width();
    const double sy = m_image.height() / target.height();
    const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                        visible.width() * sx, visible.height() * sy);
    p.drawImage(visible, m_image, source);
}

void PanImageView::mousePressEvent(QMouseEvent* event)
{
    if (isSecondaryClick(event)) {
        m_pressAt.reset();
        clickToTag(false);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_pressAt = event->position();
        m_dragging = false;
    }
}

void PanImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    const QPointF translation = event->position() - *m_pressAt;
    // Once the threshold is passed the drag stays on, so moving back near the press point keeps
    // panning and does not end as a click.
    if (!m_dragging && !ZoomGeometry::isDrag(translation))
        return;
    m_dragging = true;
    setCursor(Qt::ClosedHandCursor);
    // The translation is measured from the press, so the base offset must stay unchanged during
    // the drag: moves to 10 and then 25 pan by 25, not 35.
    m_zoom.setPanOffset(ZoomGeometry::draggedOffset(m_zoom.baseOffset, translation));
}

void PanImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return;
    const QPointF translation = event->position() - *m_pressAt;
    m_pressAt.reset();
    if (!m_dragging) {
        clickToTag(true);
        return;
    }
    m_dragging = false;
    // Makes the finished drag the base from which the next one starts.
    m_zoom.baseOffset = ZoomGeometry::draggedOffset(m_zoom.baseOffset, translation);
    m_zoom.setPanOffset(m_zoom.baseOffset);
    // Enter and leave do not touch the cursor during a drag, so the one for the pointer's present
    // place is chosen here.
    setCursor(m_hovering ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void PanImageView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    if (!m_dragging)
        setCursor(Qt::OpenHandCursor);
}

void PanImageView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    if (!m_dragging)
        setCursor(Qt::ArrowCursor);
}
