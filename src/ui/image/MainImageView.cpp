#include "ui/image/MainImageView.h"

#include "files/ImageRotation.h"
#include "files/ThumbnailLoader.h"
#include "library/ImageStore.h"
#include "ui/image/ZoomPanState.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

MainImageView::MainImageView(ImageStore& store, ZoomPanState& zoom, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_zoom(zoom)
{
    setObjectName(QStringLiteral("mainImageView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_store, &ImageStore::selectedIndexChanged, this, &MainImageView::selectionChanged);
    connect(&m_store, &ImageStore::itemsChanged, this, &MainImageView::selectionChanged);
    connect(&m_store, &ImageStore::rotationSignalChanged, this, [this] {
        m_shownID = {};
        selectionChanged();
    });
    // Marks change the caption only; a repaint is enough.
    connect(&m_store, &ImageStore::taggedCountChanged, this, qOverload<>(&QWidget::update));
    connect(&m_zoom, &ZoomPanState::isFitModeChanged, this, qOverload<>(&QWidget::update));
    connect(&m_zoom, &ZoomPanState::factorChanged, this, qOverload<>(&QWidget::update));
    connect(&m_zoom, &ZoomPanState::panOffsetChanged, this, qOverload<>(&QWidget::update));
    selectionChanged();
}

void MainImageView::setForceHighRes(bool value)
{
    m_forceHighRes = value;
}

void MainImageView::setHideChrome(bool value)
{
    m_hideChrome = value;
    update();
}

void MainImageView::selectionChanged()
{
    const ImageItemPtr item = m_store.selectedItem();
    if (!item) {
        m_image = {};
        m_shownID = {};
        update();
        return;
    }
    if (item->id != m_shownID) {
        m_shownID = item->id;
        m_requestedPixels = 0;
        const QImage& held = !item->highQualityImage().isNull() ? item->highQualityImage() : item->thumbnail();
        m_image = held.isNull() ? QImage() : ImageRotation::applying(int(item->rotation()), held);
    }
    requestDecode();
    update();
}

void MainImageView::requestDecode()
{
    const ImageItemPtr item = m_store.selectedItem();
    if (!item || !isVisible())
        return;
    const int wanted = std::max(256, int(std::max(width(), height()) * devicePixelRatioF()));
    if (wanted <= m_requestedPixels)
        return;
    m_requestedPixels = wanted;
    std::optional<ThumbnailLoader::CacheRequest> cache;
    if (m_store.previewScope)
        cache = ThumbnailLoader::CacheRequest { *m_store.previewScope, item->cacheKey, int(item->rotation()) };
    const quint64 serial = ++m_requestSerial;
    const QUuid id = item->id;
    // With a cache request the loader turns the picture; without one it is turned here.
    const int turnHere = cache ? 0 : int(item->rotation());
    ThumbnailLoader::shared().load(item->url, wanted, ThumbnailLoader::Priority::UserInitiated, cache, {}, this,
                                   [this, serial, id, turnHere](const ThumbnailResult& result) {
                                       if (serial != m_requestSerial || id != m_shownID || !result.isImage())
                                           return;
                                       m_image = ImageRotation::applying(turnHere, result.image);
                                       update();
                                   });
}

void MainImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    requestDecode();
}

void MainImageView::paintEvent(QPaintEvent*)
{
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (m_image.isNull()) {
        p.setPen(Theme::Colors::secondaryText());
        p.setFont(Theme::Typography::system(15, QFont::Medium));
        const QString text = m_store.items().isEmpty() ? tr("No images") : QString();
        p.drawText(rect(), Qt::AlignCenter, text);
        return;
    }
    const QSizeF imageSize = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    QSizeF drawn = imageSize.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    if (!m_zoom.isFitMode()) {
        // Zoomed: the factor is relative to the fitted size, centred and panned.
        drawn = drawn * m_zoom.factor();
    }
    const QPointF centre = QRectF(rect()).center() + QPointF(m_zoom.panOffset().width(), m_zoom.panOffset().height());
    const QRectF target(centre - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_image);
}
