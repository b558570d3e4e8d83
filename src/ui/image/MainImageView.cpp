/*
 * Stacks the image surfaces, a dim layer, a badge and the fallbacks over one background, and shows
 * or hides them from the state of the store, the zoom model and the loader. A new selection goes
 * through selectedItemChanged() first and then to the loader, whose picture comes back through
 * imageChanged() to both surfaces. updateLayers() derives the visibility of the layers afresh from
 * current state, so it can run at any time, and ends in layoutLayers(). The item held by m_exifBar
 * doubles as the record of the last selection handled. Showing the view starts the loader; an
 * explicit hide stops it.
 */
#include "ui/image/MainImageView.h"

#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "settings/AppSettings.h"
#include "ui/image/ExifOverlayView.h"
#include "ui/image/ImageSurfaces.h"
#include "ui/image/ZoomGeometry.h"
#include "ui/image/ZoomPanState.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UnavailableThumbnail.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// A black layer at 50 % over a rejected image; clicks pass through to the surface.
class DimLayer : public QWidget {
public:
    explicit DimLayer(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
};

// "Rendering preview…" under a white spinner, on black at 50 % in a rounded rectangle.
class BusyBadge : public QWidget {
public:
    explicit BusyBadge(QWidget* parent)
        : QWidget(parent)
    {
        // The badge sits in the middle of the picture, so a press or drag that starts on it has to
        // reach the surface below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 10, 14, 10);
        column->setSpacing(8);
        auto* spinner = new ProgressSpinner(Qt::white, 26, this); // a regular indicator at 0.8
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* text = new QLabel(QObject::tr("Rendering preview\u2026"), this);
        text->setFont(Theme::Typography::system(11, QFont::Medium));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, QColor(255, 255, 255, 204));
        text->setPalette(pal);
        column->addWidget(text, 0, Qt::AlignHCenter);
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, QColor(0, 0, 0, 128));
    }
};

// The "photo.stack" symbol over "Drop/open a folder to start culling"; a click target with the
// pointing hand.
class EmptyState : public QWidget {
public:
    EmptyState(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("emptyState"));
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(new SymbolView(QStringLiteral("photo.stack"), 48, &Theme::Colors::secondaryText, QSize(56, 56),
                                         std::nullopt, this),
                          0, Qt::AlignHCenter);
        auto* text = new QLabel(QObject::tr("Drop/open a folder to start culling"), this);
        text->setObjectName(QStringLiteral("emptyStateText"));
        text->setFont(Theme::Typography::system(13));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
        text->setPalette(pal);
        column->addWidget(text, 0, Qt::AlignHCenter);
        adjustSize();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release, so a press that is dragged off the widget and let go outside opens
        // nothing. The test of m_onClick is needed because calling an empty std::function throws.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

MainImageView::MainImageView(ImageStore& store, AppSettings& settings, ProjectStore& projectStore, ZoomPanState& zoom,
                             QWidget* parent, MainImageLoader::Decoders decoders, std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_projectStore(projectStore)
    , m_zoom(zoom)
    , m_loader(std::make_unique<MainImageLoader>(store, settings, std::move(decoders), std::move(scheduler)))
{
    setObjectName(QStringLiteral("mainImageView"));
    // Qt does not clear the background under this attribute, so paintEvent() has to fill the whole
    // rectangle; a pixel left out would keep old content.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);

    // Siblings stack in order of creation, so the two surfaces come first and lie at the bottom.
    // The view owns all of these widgets as their parent.
    m_fit = new FitImageView(m_store, m_settings, this);
    m_pan = new PanImageView(m_store, m_settings, m_zoom, this);
    m_dim = new DimLayer(this);
    m_busyBadge = new BusyBadge(this);
    m_placeholder = new UnavailableThumbnail(true, false, this);
    m_emptyState = new EmptyState([this] { openFolderFromEmptyState(); }, this);
    m_spinner = new ProgressSpinner(Qt::white, 32, this);
    m_exifBar = new ExifOverlayView(m_store, m_zoom, this);

    connect(m_loader.get(), &MainImageLoader::displayImageChanged, this, &MainImageView::imageChanged);
    connect(m_loader.get(), &MainImageLoader::isLoadingHighResChanged, this, &MainImageView::updateLayers);
    connect(m_loader.get(), &MainImageLoader::sharperImageAvailable, this, &MainImageView::sharperImageAvailable);

    // The bar and the item connections move to the new item before the loader hears of it, so a
    // picture the loader reports at once meets layers that already know the selection.
    connect(&m_store, &ImageStore::selectedIndexChanged, this, [this] {
        selectedItemChanged();
        m_loader->selectionChanged();
    });
    connect(&m_store, &ImageStore::itemsChanged, this, [this] {
        const int count = int(m_store.items().size());
        const ImageItemPtr selected = m_store.selectedItem();
        // Has to be read before selectedItemChanged(), which gives the bar the new item and so
        // erases the difference. It catches a list replaced by one of equal length: 5 items
        // exchanged for 5 others leave the count alone, but the selected pointer differs and the
        // loader is still told.
        const bool moved = selected ? selected != m_exifBar->item() : bool(m_exifBar->item());
        selectedItemChanged();
        if (count != m_itemCount || moved) {
            m_itemCount = count;
            m_loader->itemCountChanged();
        }
        // selectedItemChanged() returns early when the item is the same, yet the empty state also
        // depends on the list itself, so the layers are worked out here in either case.
        updateLayers();
    });
    connect(&m_store, &ImageStore::rotationSignalChanged, this, [this] { m_loader->rotationChanged(); });
    connect(&m_store, &ImageStore::isLoadingChanged, this, &MainImageView::updateLayers);
    // The surface of the new mode is switched in first; the loader then learns of the mode and may
    // start work for it.
    connect(&m_zoom, &ZoomPanState::isFitModeChanged, this, [this] {
        updateLayers();
        m_loader->fitModeChanged(m_zoom.isFitMode());
    });
    // The colour is read at paint time, so a repaint is enough. qOverload<> picks the update()
    // without arguments among its overloads.
    connect(&m_settings, &AppSettings::isDarkModeChanged, this, qOverload<>(&QWidget::update));

    // The store may already hold items whose signals went out before these connections existed, so
    // the state is read once by hand. updateLayers() is called as well because
    // selectedItemChanged() does nothing when the bar's item already matches.
    m_itemCount = int(m_store.items().size());
    selectedItemChanged();
    updateLayers();
}

MainImageView::~MainImageView() = default;

void MainImageView::setForceHighRes(MainImageLoader::ForceHighRes binding)
{
    m_loader->setForceHighRes(std::move(binding));
}

void MainImageView::setHideChrome(bool value)
{
    if (m_hideChrome == value)
        return;
    m_hideChrome = value;
    m_exifBar->setHideChrome(value);
}

const QImage& MainImageView::shownImage() const
{
    return m_loader->displayImage();
}

QSizeF MainImageView::shownPointSize() const
{
    // imageChanged() hands both surfaces the same size, so this holds in zoomed mode too, while
    // the fit surface is hidden.
    return m_fit->pointSize();
}

QString MainImageView::fallbackState() const
{
    // isHidden() tells whether the layer itself was switched off, whereas isVisible() would also
    // be false while the window is not on screen. The result is also empty while a folder loads
    // without a picture, because the spinner is held back then.
    if (!m_placeholder->isHidden())
        return QStringLiteral("placeholder");
    if (!m_emptyState->isHidden())
        return QStringLiteral("empty");
    if (!m_spinner->isHidden())
        return QStringLiteral("progress");
    return {};
}

bool MainImageView::isDimmed() const
{
    return !m_dim->isHidden();
}

bool MainImageView::isBusyBadgeVisible() const
{
    return !m_busyBadge->isHidden();
}

// ----- Reactions -----

void MainImageView::selectedItemChanged()
{
    const ImageItemPtr item = m_store.selectedItem();
    // Stops repeated signals for the same item from rebuilding the connections. Two null pointers
    // are equal as well, so an unchanged lack of selection ends here.
    if (item == m_exifBar->item())
        return;
    // Without this, an item no longer selected would go on triggering updateLayers(), and one
    // selected again would be connected twice.
    for (const auto& connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    if (item) {
        for (auto signal : { &ImageItem::isRejectedChanged })
            m_itemConnections << connect(item.get(), signal, this, &MainImageView::updateLayers);
        for (auto signal : { &ImageItem::thumbnailUnavailableChanged, &ImageItem::unsupportedRawFormatChanged })
            m_itemConnections << connect(item.get(), signal, this, &MainImageView::updateLayers);
    }
    // Comes after the comparison above, since the bar's item is what the next call and the
    // itemsChanged handler compare with.
    m_exifBar->setItem(item);
    updateLayers();
}

void MainImageView::imageChanged()
{
    const QImage& image = m_loader->displayImage();
    // Stays empty when the picture belongs to another item than the selected one, or when neither
    // size of the photo is known; pointSize() then uses the picture's own pixels.
    QSizeF photo;
    // A stand-in (thumbnail, screen-fit preview) is drawn at the size of the photo; a full-quality
    // image at its own size, which may differ a little from the header's (masked sensor edges).
    if (const ImageItemPtr item = m_store.selectedItem(); item && item->id == m_loader->displayItemID()) {
        const bool fullQuality = item->highResLoaded && image.cacheKey() == item->highQualityImage().cacheKey();
        if (!fullQuality)
            photo = !item->pixelSize.isEmpty() ? item->pixelSize : item->exifInfo().pixelSize;
    }
    const QSizeF points = ZoomGeometry::pointSize(image.size(), photo, devicePixelRatioF());
    // Both surfaces receive the picture although only one is visible, so a change of zoom mode
    // only has to swap their visibility.
    m_fit->setImage(image, points);
    m_pan->setImage(image, points);
    updateLayers();
}

void MainImageView::updateLayers()
{
    const bool hasImage = !m_loader->displayImage().isNull();
    const ImageItemPtr item = m_store.selectedItem();
    const bool fit = m_zoom.isFitMode();

    m_fit->setVisible(hasImage && fit);
    m_pan->setVisible(hasImage && !fit);
    m_dim->setVisible(hasImage && item && item->isRejected());
    m_busyBadge->setVisible(hasImage && m_loader->isLoadingHighRes());

    // Needs a selected item, so the item pointer can be used below without a further test. A
    // picture at hand wins over a reported failure.
    const bool placeholder = !hasImage && item && (item->thumbnailUnavailable() || m_loader->hasFailed());
    // A file without a picture keeps its bar: its name and marks say which file it is.
    m_exifBar->setShown(item && (hasImage || placeholder));
    if (placeholder)
        m_placeholder->setUnsupportedRawFormat(item->unsupportedRawFormat());
    // The fallbacks exclude one another. With no picture, 0 items and no loading, the empty state
    // shows; with 12 items and a selected one that has not failed, the spinner; with 0 items while
    // loading, none of them.
    const bool empty = !hasImage && !placeholder && !m_store.isLoading() && m_store.items().isEmpty();
    m_placeholder->setVisible(placeholder);
    m_emptyState->setVisible(empty);
    // While a folder loads, the window's loading card stands in for the indicator; the card is
    // translucent, so the indicator would show through it.
    m_spinner->setVisible(!hasImage && !placeholder && !empty && !m_store.isLoading());
    layoutLayers();
}

void MainImageView::layoutLayers()
{
    const QRect all = rect();
    m_fit->setGeometry(all);
    m_pan->setGeometry(all);
    m_dim->setGeometry(all);
    const auto centre = [&](QWidget* w) {
        // A widget without a layout or a hint of its own reports an invalid size of -1 by -1,
        // which the minimum size replaces. In a view of 800 by 600, center() is (399, 299), so a
        // badge of 100 by 60 gets its top left corner at (349, 269).
        const QSize size = w->sizeHint().expandedTo(w->minimumSize());
        w->setGeometry(QRect(all.center() - QPoint(size.width() / 2, size.height() / 2), size));
    };
    centre(m_busyBadge);
    centre(m_placeholder);
    centre(m_emptyState);
    centre(m_spinner);
    // The order matters: the dim layer has to cover the surfaces, and the badge is raised after it
    // so that it is not darkened too.
    m_dim->raise();
    m_busyBadge->raise();
    m_exifBar->place();
}

void MainImageView::openFolderFromEmptyState()
{
    // The panel may answer after this view is gone; the QPointer turns null then and the answer is
    // dropped. The project store is asked first, and when it returns false the folder is not
    // loaded.
    QPointer<MainImageView> self(this);
    m_store.openFolderPanel([self](const QString& folder) {
        if (!self)
            return;
        if (self->m_projectStore.beginOpeningFolder(folder))
            self->m_store.loadFolder(folder);
    });
}

// ----- Events -----

void MainImageView::paintEvent(QPaintEvent*)
{
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), m_settings.isDarkMode() ? QColor(Qt::black) : palette().color(QPalette::Window));
}

void MainImageView::resizeEvent(QResizeEvent* event)
{
    // No layout manages the layers, so they keep their old geometry unless they are placed again
    // here.
    QWidget::resizeEvent(event);
    layoutLayers();
}

void MainImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored after being minimised finds the loader still active, because hideEvent()
    // leaves it running on a spontaneous hide, and so nothing restarts. Otherwise the count and
    // the item are brought up to date before appear() starts the work.
    if (!m_loader->isActive()) {
        m_itemCount = int(m_store.items().size());
        selectedItemChanged();
        m_loader->appear();
    }
}

void MainImageView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimised with its window it stays active; taken off the screen it stops its work.
    if (!event->spontaneous())
        m_loader->disappear();
}
