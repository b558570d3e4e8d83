/*
 * Shows the selected image enlarged over the grid, with hold to magnify, panning, quick tagging
 * and a face strip. The grid's preview flag opens and closes it; while it is open, follow starts a
 * new load when the image or the rotation signal changes. A load begins with the grid's thumbnail
 * and goes on to a full-quality or a screen-sized picture, and a serial number drops results that
 * come too late. Mouse events change the zoom and pan that layout reads for painting and hit
 * tests. A clicked tag may wait in memory until it is committed or taken back.
 */
#include "ui/grid/QuickPreviewOverlay.h"

#include "faces/ui/FaceStripView.h"
#include "files/FitPreview.h"
#include "files/HighResRender.h"
#include "files/ImageRotation.h"
#include "files/PreviewCache.h"
#include "files/RawRenderer.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/DriveQueue.h"
#include "platform/ImageDecode.h"
#include "platform/ThreadPools.h"
#include "settings/AppSettings.h"
#include "settings/SettingsEnums.h"
#include "ui/grid/GridView.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/ProgressSpinner.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UnavailableThumbnail.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyleHints>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

namespace {

constexpr double kBackdropAlpha = 0.78;
constexpr double kRejectedDimAlpha = 0.5;
constexpr int kTileSide = 130;

QColor whiteAt(double alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(alpha);
    return c;
}

QColor blackAt(double alpha)
{
    QColor c(Qt::black);
    c.setAlphaF(alpha);
    return c;
}

} // namespace

// The strip of the image's faces at the overlay's right edge: "FACES", a rule, then a spinner
// while they are found, else the crops one below the other. It keeps left presses (they are
// no clicks on the picture below) and lets right presses through to the overlay.
class QuickPreviewFaceStrip : public QWidget {
public:
    explicit QuickPreviewFaceStrip(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("quickPreviewFaceStrip"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 6, 0, 0);
        column->setSpacing(0);
        auto* heading = new QLabel(QStringLiteral("FACES"), this);
        heading->setFont(Theme::Typography::system(9, QFont::DemiBold));
        QPalette palette = heading->palette();
        palette.setColor(QPalette::WindowText, whiteAt(0.55));
        heading->setPalette(palette);
        heading->setAlignment(Qt::AlignHCenter);
        column->addWidget(heading);
        column->addSpacing(6);
        auto* rule = new QWidget(this);
        rule->setFixedHeight(1);
        rule->setAutoFillBackground(true);
        QPalette rulePalette = rule->palette();
        rulePalette.setColor(QPalette::Window, whiteAt(0.15));
        rule->setPalette(rulePalette);
        column->addWidget(rule);

        m_spinner = new ProgressSpinner(Qt::white, 16, this);
        // Spinner and scroll area both have stretch 1, but display shows just one of them, so that
        // one gets all the room below the rule.
        column->addWidget(m_spinner, 1, Qt::AlignCenter);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        m_scroll->viewport()->setAutoFillBackground(false);
        // Created without a parent because setWidget hands it to the scroll area.
        m_tiles = new QWidget;
        m_tileColumn = new QVBoxLayout(m_tiles);
        m_tileColumn->setContentsMargins(8, 8, 8, 8);
        m_tileColumn->setSpacing(6);
        m_scroll->setWidget(m_tiles);
        m_tiles->setAutoFillBackground(false); // setWidget turns it on: the strip's black shows through
        column->addWidget(m_scroll, 1);
    }

    void display(const FaceAnalysisState& state)
    {
        m_spinner->setVisible(state.isAnalyzing());
        m_scroll->setVisible(!state.isAnalyzing());
        QList<QUuid> ids;
        for (const FaceResult& face : state.faces())
            ids.append(face.id);
        // refreshChildren calls this often, so the tiles are rebuilt only when the ids or their
        // order differ.
        if (ids == m_ids)
            return;
        m_ids = ids;
        while (QLayoutItem* item = m_tileColumn->takeAt(0)) {
            // A layout item does not own its widget, so both are deleted. The stretch at the end
            // has no widget, and deleting null does nothing.
            delete item->widget();
            delete item;
        }
        for (const FaceResult& face : state.faces()) {
            auto* tile = new FaceTileView(face, kTileSide, 6, m_tiles);
            tile->setFixedSize(kTileSide, kTileSide);
            m_tileColumn->addWidget(tile, 0, Qt::AlignHCenter);
        }
        m_tileColumn->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), blackAt(0.65)); }
    // Qt passes an ignored press on to the parent, so a right press reaches the overlay and takes
    // the tag off. A left press with the Meta key still counts as left and stops here.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }

private:
    ProgressSpinner* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_tiles = nullptr;
    QVBoxLayout* m_tileColumn = nullptr;
    QList<QUuid> m_ids;
};

// ----- Decoders -----

QuickPreviewOverlay::Decoders QuickPreviewOverlay::defaultDecoders()
{
    Decoders d;
    d.preview = [](const QString& url, int maxPixelSize, int rotation, const std::optional<CacheRequest>& cache) {
        // Off the main thread from the start: the renderer reads its fit cache on the calling thread.
        return QtConcurrent::task([url, maxPixelSize, rotation, cache] {
                   if (RawRenderer::isRaw(url)) {
                       QImage image = RawRenderer::render(url, maxPixelSize, ThumbnailLoader::Priority::UserInitiated, cache)
                                          .result();
                       // With a cache request the renderer turns the picture; without one it is turned here.
                       return cache || image.isNull() ? image : ImageRotation::applying(rotation, image);
                   }
                   auto source = ImageDecode::open(url);
                   if (!source)
                       return QImage();
                   const QImage image
                       = source->thumbnail({ maxPixelSize, ImageDecode::ThumbnailMode::FromImageAlways, true });
                   return image.isNull() ? image : ImageRotation::applying(rotation, image);
               })
            .onThreadPool(*ThreadPools::userInitiated())
            .withPriority(ThumbnailLoader::poolPriority(ThumbnailLoader::Priority::UserInitiated))
            .spawn();
    };
    d.highRes = [](const QString& url, const std::optional<CacheRequest>& cache, Cancelled cancelled) {
        return QtConcurrent::task([url, cache, cancelled] {
                   // The flag is read only before the decode starts. One already under way runs to
                   // its end, and loadHighRes throws its picture away.
                   if (cancelled->load())
                       return QImage();
                   return HighResRender::decode(url, cache, std::nullopt, false, /*storeInBackground=*/true);
               })
            .onThreadPool(*ThreadPools::rawRender())
            .withPriority(ThumbnailLoader::poolPriority(ThumbnailLoader::Priority::Utility))
            .spawn();
    };
    d.loadHQ = [](const CacheRequest& cache, const QString& url) {
        return QtConcurrent::run(ThreadPools::utility(), [cache, url] {
            return PreviewCache::loadHQ(cache.scope, cache.itemKey, url, cache.rotation);
        });
    };
    // This one answers on the calling thread, unlike the other decoders, so startOpeningLoad calls
    // it through the drive queue.
    d.containsHQ = [](const CacheRequest& cache, const QString& url) {
        return PreviewCache::containsHQ(cache.scope, cache.itemKey, url, cache.rotation);
    };
    d.maxPixelSize = [] { return FitPreview::pixelSize(); };
    return d;
}

// ----- Life -----

QuickPreviewOverlay::QuickPreviewOverlay(Environment env, GridView& grid)
    : QWidget(&grid)
    , m_store(env.store)
    , m_settings(env.settings)
    , m_inputs(std::move(env.inputs))
    , m_decoders(std::move(env.decoders))
    , m_scheduler(env.scheduler ? std::move(env.scheduler) : Scheduler::shared())
    , m_clock(env.clock ? std::move(env.clock) : Clock::shared())
    , m_faceService(std::move(env.faces))
    , m_doubleClickInterval(std::move(env.doubleClickIntervalMs))
    , m_grid(grid)
{
    setObjectName(QStringLiteral("quickPreviewOverlay"));
    setMouseTracking(true);
    hide();

    // The system spinner's size, 1.5 times.
    m_spinner = new ProgressSpinner(Qt::white, 48, this);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    m_unavailable = new UnavailableThumbnail(true, false, this);
    m_unavailable->setColor(whiteAt(0.55)); // the backdrop is dark in either scheme
    m_unavailable->hide();
    m_faceStrip = new QuickPreviewFaceStrip(this);
    m_faceStrip->hide();
    // Gives the load and the child refresh a face state they can use without a null check.
    newFaceState();

    connect(&m_grid, &GridView::quickPreviewChanged, this, &QuickPreviewOverlay::syncWithGrid);
    connect(&m_store, &ImageStore::selectedIndexChanged, this, &QuickPreviewOverlay::follow);
    connect(&m_store, &ImageStore::itemsChanged, this, &QuickPreviewOverlay::follow);
    connect(&m_store, &ImageStore::rotationSignalChanged, this, &QuickPreviewOverlay::follow);
    connect(&m_store, &ImageStore::hqCacheClearedSignalChanged, this, &QuickPreviewOverlay::reanalyzeFaces);
    // A tag waiting for its write is written before the folder changes or the application ends.
    connect(&m_store, &ImageStore::pendingMarksDue, this, &QuickPreviewOverlay::commitPendingTag);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QuickPreviewOverlay::commitPendingTag);
    connect(&m_settings, &AppSettings::gridFaceStripVisibleChanged, this, &QuickPreviewOverlay::refreshChildren);

    // The overlay is a child of the grid but takes the scroll area's rectangle, so resizes of both
    // are watched.
    m_grid.installEventFilter(this);
    if (QWidget* area = m_grid.gridArea())
        if (QWidget* scroll = area->parentWidget())
            scroll->installEventFilter(this);
    // The grid may already have its preview flag on, and no signal would come for that.
    syncWithGrid();
}

QuickPreviewOverlay::~QuickPreviewOverlay()
{
    // The tag has to be written here, as the task waiting to write it calls back into this object.
    commitPendingTag();
    cancelLoad();
}

void QuickPreviewOverlay::newFaceState()
{
    // Assigning deletes the previous state along with its connections. The guarded pointer that
    // loadHighRes took to it then reads null, so a late picture makes no crops for a state that is
    // gone.
    m_faceState = m_faceService ? std::make_unique<FaceAnalysisState>(nullptr, *m_faceService)
                                : std::make_unique<FaceAnalysisState>();
    connect(m_faceState.get(), &FaceAnalysisState::facesChanged, this, &QuickPreviewOverlay::refreshChildren);
    connect(m_faceState.get(), &FaceAnalysisState::isAnalyzingChanged, this, &QuickPreviewOverlay::refreshChildren);
}

ImageItemPtr QuickPreviewOverlay::selectedItem() const
{
    const ImageItemList& items = m_store.items();
    const int index = m_store.selectedIndex();
    // An index outside the list, such as -1 for no selection, gives null.
    return index >= 0 && index < items.size() ? items[index] : nullptr;
}

QString QuickPreviewOverlay::loadKey() const
{
    const ImageItemPtr item = selectedItem();
    // The second half is the store's rotation signal, not the image's own rotation, so a change of
    // it restarts the load even while the same image stays selected.
    return item ? item->id.toString(QUuid::WithoutBraces) + QLatin1Char('-') + QString::number(m_store.rotationSignal())
                : QString();
}

void QuickPreviewOverlay::syncWithGrid()
{
    if (m_grid.quickPreview())
        open();
    else
        close();
}

void QuickPreviewOverlay::open()
{
    if (m_open)
        return;
    // Set before follow is called, because follow returns at once while the overlay is closed.
    m_open = true;
    // Fresh view state; a tag still waiting for its write carries on.
    m_lastQuickClickMs.reset();
    m_pressStartMs.reset();
    m_zoomWork.reset();
    m_dragging = m_backdropPress = false;
    newFaceState();
    // follow compares keys, so clearing this one makes it load even the image that was shown last
    // time.
    m_loadKey.clear();
    follow();
}

void QuickPreviewOverlay::close()
{
    if (!m_open)
        return;
    // A waiting tag is left alone here: its own timer or one of the early commits still writes it
    // after the overlay has gone.
    m_open = false;
    // Raising the serial makes load callbacks that are still to come return without touching the
    // cleared state.
    cancelLoad();
    m_zoomWork.reset();
    m_faceState->clear();
    m_item.reset();
    m_loadKey.clear();
    delete m_itemWatch.data();
    // The pictures can be large, so a closed overlay gives up its hold on them.
    m_previewImage = m_highResImage = QImage();
    m_scaled = QPixmap();
    m_scaledKey = 0;
    hide();
}

// The selection or the rotations changed: a new key starts the load again.
void QuickPreviewOverlay::follow()
{
    if (!m_open)
        return;
    const ImageItemPtr item = selectedItem();
    if (!item) {
        // Nothing to show while the selection is no image; the flag stays.
        cancelLoad();
        m_item.reset();
        m_loadKey.clear();
        hide();
        return;
    }
    const QString key = loadKey();
    // The same key means the same image and rotation signal, so a load under way, the zoom and the
    // pan all carry on undisturbed.
    if (key == m_loadKey)
        return;
    m_item = item;
    m_loadKey = key;
    watchItem();
    // Resizes are ignored while the overlay is closed, so the geometry is taken afresh before it
    // shows.
    placeOverGrid();
    show();
    raise();
    startOpeningLoad();
}

void QuickPreviewOverlay::watchItem()
{
    // The watch object is the context of the connections below, so deleting it drops all links to
    // the previous image at once.
    delete m_itemWatch.data();
    auto* watch = new QObject(this);
    m_itemWatch = watch;
    const auto repaint = [this] { update(); };
    // The list compiles only while these signals share one signature, since auto deduces a single
    // pointer type for all of them.
    for (auto signal : { &ImageItem::isTaggedChanged, &ImageItem::isRejectedChanged, &ImageItem::starRatingChanged,
                         &ImageItem::colourLabelChanged })
        connect(m_item.get(), signal, watch, repaint);
}

// ----- Loading -----

bool QuickPreviewOverlay::wantsHighRes() const
{
    return m_settings.highResPreview() || (m_inputs.forceHighRes && m_inputs.forceHighRes());
}

std::optional<QuickPreviewOverlay::CacheRequest> QuickPreviewOverlay::cacheRequest(const ImageItem& item) const
{
    // Without a scope the loads run uncached, and the preview decoder then turns a RAW picture
    // itself.
    if (!m_store.previewScope)
        return std::nullopt;
    // The rotation is the one at this moment, which is why results are compared with the item's
    // rotation again when they arrive.
    return CacheRequest { *m_store.previewScope, item.cacheKey, int(item.rotation()) };
}

void QuickPreviewOverlay::cancelLoad()
{
    // The two measures cover different cases: the serial makes callbacks of older loads return,
    // while the flag stops a full-quality decode that has not started yet.
    ++m_loadSerial;
    if (m_highResCancel)
        m_highResCancel->store(true);
    // Only this reference goes; the task and its callback hold the flag through shared pointers of
    // their own.
    m_highResCancel.reset();
}

void QuickPreviewOverlay::startOpeningLoad()
{
    cancelLoad();
    // Read after cancelLoad has raised it. Taken earlier, the new load would look outdated to its
    // own callbacks.
    const quint64 serial = m_loadSerial;
    const ImageItemPtr item = m_item;
    ++m_loadCount;

    m_isZoomed = false;
    m_panOffset = m_baseOffset = QPointF();
    m_highResImage = QImage();
    setLoadingHighRes(false);
    m_previewFailed = false;
    // The thumbnail fills the overlay until something better arrives. It may be null, in which
    // case refreshChildren shows the spinner.
    m_previewImage = item->thumbnail();
    m_loadedRotation = int(item->rotation());
    refreshChildren();
    update();
    if (!m_previewImage.isNull())
        emit shownImageChanged();

    const std::optional<CacheRequest> cache = cacheRequest(*item);
    if (m_inputs.showFaces && m_inputs.showFaces())
        m_faceState->analyze(item->url, cache);

    // When full quality is wanted anyway, the cache is not asked first. Without a cache request
    // there is nothing to ask, and the sized preview is loaded straight away.
    if (wantsHighRes())
        return loadOpeningHighRes(item, serial);
    if (!cache)
        return loadPreview(item, serial);
    // Whether a full-quality file is at hand: the file's name in the cache comes from the image's
    // stamp, read from the image's drive, so it is asked on that drive's lane while the grid's
    // thumbnail shows; an answer for an image no longer shown is dropped.
    DriveQueue::run(this, item->url, [containsHQ = m_decoders.containsHQ, cache = *cache, url = item->url] {
        return containsHQ(cache, url);
    }, [this, item, serial](bool contains) {
        if (serial != m_loadSerial)
            return;
        if (contains)
            loadOpeningHighRes(item, serial);
        else
            loadPreview(item, serial);
    });
}

void QuickPreviewOverlay::loadOpeningHighRes(const ImageItemPtr& item, quint64 serial)
{
    // Set before the call because loadHighRes may run its callback before it returns, and the
    // callback clears the flag.
    setLoadingHighRes(true);
    const int rotation = m_loadedRotation;
    loadHighRes(item, [this, item, serial, rotation](QImage image) {
        if (serial != m_loadSerial)
            return;
        setLoadingHighRes(false);
        if (!image.isNull() && item->rotation() == rotation) {
            // Both are set: the preview's size drives the layout, and a filled full-quality image
            // keeps a later hold from asking for it again.
            m_highResImage = m_previewImage = image;
            refreshChildren();
            update();
            emit shownImageChanged();
            return;
        }
        // A failed decode, or a picture whose rotation no longer matches, falls back to the
        // ordinary preview.
        loadPreview(item, serial);
    });
}

void QuickPreviewOverlay::loadPreview(const ImageItemPtr& item, quint64 serial)
{
    // The image's large picture in memory serves at once.
    if (!item->highQualityImage().isNull()) {
        m_previewImage = item->highQualityImage();
        refreshChildren();
        update();
        emit shownImageChanged();
        return;
    }
    const int rotation = m_loadedRotation;
    BackgroundWork::whenDone(m_decoders.preview(item->url, m_decoders.maxPixelSize(), rotation, cacheRequest(*item)),
                             this, [this, item, serial, rotation](QImage image) {
                                 if (serial != m_loadSerial)
                                     return;
                                 // A picture decoded for another rotation would show turned the
                                 // wrong way, so it is dropped like a failed one.
                                 if (!image.isNull() && item->rotation() == rotation) {
                                     m_previewImage = image;
                                     emit shownImageChanged();
                                 } else if (m_previewImage.isNull()) {
                                     m_previewFailed = true;
                                 }
                                 refreshChildren();
                                 update();
                             });
}

// The result comes through done, either at once when the image already holds its full-quality
// picture or later from the decoder. Callers must therefore finish their own setup first. A null
// image means failure or cancellation.
void QuickPreviewOverlay::loadHighRes(const ImageItemPtr& item, std::function<void(QImage)> done)
{
    const std::optional<CacheRequest> cache = cacheRequest(*item);
    // Reopening the preview replaces the face state, so it is held by a guarded pointer while the
    // decode runs.
    QPointer<FaceAnalysisState> faces(m_faceState.get());
    if (item->highResLoaded && !item->highQualityImage().isNull()) {
        m_store.touchHighQualityImage(*item);
        if (cache) {
            // Sharper crops from the stored file.
            BackgroundWork::whenDone(m_decoders.loadHQ(*cache, item->url), this,
                                     [faces, url = item->url, cache = *cache](QImage image) {
                                         if (faces && !image.isNull())
                                             faces->generateSharperCrops(image, url, cache);
                                     });
        }
        done(item->highQualityImage());
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_highResCancel = cancelled;
    BackgroundWork::whenDone(m_decoders.highRes(item->url, cache, cancelled), this,
                             [this, item, cache, faces, cancelled, done = std::move(done)](QImage image) {
                                 // The decode may finish just before it is cancelled. Emptying the
                                 // picture here keeps it out of the store and away from the face
                                 // crops, while done still runs and learns that nothing came.
                                 if (cancelled->load())
                                     image = QImage();
                                 if (!image.isNull()) {
                                     if (cache && faces)
                                         faces->generateSharperCrops(image, item->url, *cache);
                                     m_store.setHighQualityImage(image, item, true);
                                 }
                                 done(image);
                             });
}

void QuickPreviewOverlay::setLoadingHighRes(bool value)
{
    m_isLoadingHighRes = value;
}

// The hold magnified: the full-quality image is asked for when wanted and not yet at hand.
void QuickPreviewOverlay::magnified()
{
    // The loading flag covers the opening load as well, so a hold during that load does not start
    // a second decode of the same image.
    if (!m_highResImage.isNull() || m_isLoadingHighRes || !wantsHighRes() || !m_item)
        return;
    setLoadingHighRes(true);
    const ImageItemPtr item = m_item;
    const int rotation = int(item->rotation());
    const quint64 serial = m_loadSerial;
    loadHighRes(item, [this, item, rotation, serial](QImage image) {
        if (serial != m_loadSerial)
            return; // another image, a rotation, or closed: its own load owns the flag
        setLoadingHighRes(false);
        if (image.isNull() || !m_item || m_item->id != item->id || item->rotation() != rotation)
            return;
        // The preview image is left as it is, so the picture's rectangle and pan limits do not
        // shift under the pointer; only the drawn pixels become finer.
        m_highResImage = image;
        update();
        emit shownImageChanged();
    });
}

void QuickPreviewOverlay::reanalyzeFaces()
{
    // Without a current URL the face state has no analysis to repeat.
    if (!m_open || !m_item || !m_faceState->currentURL())
        return;
    m_faceState->forceReanalyze(*m_faceState->currentURL(), cacheRequest(*m_item));
}

// ----- Press, hold and clicks -----

qint64 QuickPreviewOverlay::nowMs() const
{
    return m_clock->monotonicMs();
}

int QuickPreviewOverlay::doubleClickIntervalMs() const
{
    return m_doubleClickInterval ? m_doubleClickInterval() : QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

double QuickPreviewOverlay::pinchScale() const
{
    return m_inputs.pinchScale ? m_inputs.pinchScale() : 1.0;
}

void QuickPreviewOverlay::pressChanged(const QPointF& translation)
{
    // This runs on the press and again on each move, so only the first call may set the start;
    // otherwise a long drag would pass for a click.
    if (!m_pressStartMs)
        m_pressStartMs = nowMs();
    // A pinched picture is already large, so the drag pans from the first move and no hold is
    // scheduled.
    if (QuickPreviewGeometry::pansWithoutHold(pinchScale())) {
        m_panOffset = m_baseOffset + translation;
        update();
        return;
    }
    // The task stays set after it has run, until the release, so one press schedules at most one
    // hold.
    if (!m_isZoomed && !m_zoomWork) {
        m_zoomWork = m_scheduler->after(QuickPreviewGeometry::kHoldMs, [this] {
            m_isZoomed = true;
            // Magnifying starts centred, whatever small movement came before. The next move sets
            // the pan from the whole distance since the press.
            m_panOffset = m_baseOffset = QPointF();
            update();
            magnified();
        });
    }
    if (m_isZoomed) {
        m_panOffset = m_baseOffset + translation;
        update();
    }
}

void QuickPreviewOverlay::pressReleased()
{
    // Given up first, so that a quick click does not magnify after the button is up.
    m_zoomWork.reset();
    // Worked out before the start time is cleared on the next line, since an unknown start counts
    // as a click.
    const bool click = QuickPreviewGeometry::isShortPress(m_pressStartMs, nowMs());
    m_pressStartMs.reset();
    if (click)
        pictureClicked();
    // Without a pinch the magnifier ends with the press and the picture goes back to the centre.
    // With one, the pan becomes the base of the next drag: a drag of 40 followed by one of 10 ends
    // at 50.
    if (!QuickPreviewGeometry::pansWithoutHold(pinchScale())) {
        m_isZoomed = false;
        m_panOffset = m_baseOffset = QPointF();
    } else {
        m_baseOffset = m_panOffset;
    }
    update();
}

void QuickPreviewOverlay::pictureClicked()
{
    const ImageItemPtr item = m_item;
    if (!item)
        return;
    // With any other double-click action a click has no second meaning here, so the tag is set
    // without waiting. A click on a tagged image changes nothing.
    if (m_settings.gridDoubleClickAction() != GridDoubleClickAction::preview) {
        if (!item->isTagged())
            m_store.setTagged(true, item);
        return;
    }
    const qint64 now = nowMs();
    // With an interval of 400 ms, clicks at 1000 and 1300 make a double click, while clicks at
    // 1000 and 1400 are two single ones.
    if (m_lastQuickClickMs && now - *m_lastQuickClickMs < doubleClickIntervalMs()) {
        // The second click of a double click: the first click's tag is taken back, and the preview closes.
        m_lastQuickClickMs.reset();
        m_pendingTagWork.reset();
        // The tag may already have been written, for example when the store called for pending
        // marks between the clicks. Then there is nothing left to take back, and the preview just
        // closes.
        if (m_pendingTagSnapshot && m_pendingTagItem)
            m_store.revertQuickTag(*m_pendingTagSnapshot, m_pendingTagItem);
        m_pendingTagSnapshot.reset();
        m_pendingTagItem.reset();
        dismiss();
        return;
    }
    m_lastQuickClickMs = now;
    // An earlier click's tag is written now rather than dropped.
    commitPendingTag();
    // The snapshot is what revertQuickTag needs should a second click follow. There is room for
    // one waiting tag only, which is why the earlier one was committed first.
    m_pendingTagSnapshot = m_store.applyQuickTagInMemory(GridClickAction::tag, item);
    m_pendingTagItem = item;
    // The wait equals the limit tested above, so the write is due just when a further click would
    // no longer make a double click.
    m_pendingTagWork = m_scheduler->after(doubleClickIntervalMs(), [this] { commitPendingTag(); });
}

void QuickPreviewOverlay::commitPendingTag()
{
    m_pendingTagWork.reset();
    // Both slots are emptied before the store is called, so a second call, say from the timer and
    // then the application's quit, finds nothing and does not write twice.
    const ImageItemPtr item = std::exchange(m_pendingTagItem, nullptr);
    const std::optional<ImageStore::QuickTagSnapshot> snapshot = std::exchange(m_pendingTagSnapshot, std::nullopt);
    if (item && snapshot)
        m_store.commitMetadata(item, snapshot);
}

void QuickPreviewOverlay::rightClicked()
{
    if (m_item && m_item->isTagged())
        m_store.setTagged(false, m_item);
}

void QuickPreviewOverlay::dismiss()
{
    // Closing goes through the grid's flag, whose change signal leads back to close. Calling close
    // directly would leave the grid believing the preview is still open.
    m_grid.setQuickPreview(false);
}

// ----- Geometry and children -----

QuickPreviewGeometry::Layout QuickPreviewOverlay::layout() const
{
    // The preview's size drives the layout, also while the full-quality picture is drawn.
    return QuickPreviewGeometry::layout(QSizeF(size()), m_previewImage.isNull() ? QSizeF() : QSizeF(m_previewImage.size()),
                                        m_isZoomed, pinchScale(), m_panOffset);
}

bool QuickPreviewOverlay::isFaceStripShown() const
{
    // The strip shows while the search runs and stays only if it found something, so it disappears
    // from an image without faces once the analysis ends.
    return m_open && m_inputs.showFaces && m_inputs.showFaces()
        && (m_faceState->isAnalyzing() || !m_faceState->faces().isEmpty());
}

void QuickPreviewOverlay::refreshChildren()
{
    const bool hasPicture = !m_previewImage.isNull();
    // Of these two at most one is visible: the placeholder after a failure, the spinner while a
    // first picture is still awaited, and neither once any picture is there.
    m_unavailable->setVisible(!hasPicture && m_previewFailed);
    m_spinner->setVisible(!hasPicture && !m_previewFailed);
    const bool faces = isFaceStripShown();
    // Tiles are built only for a visible strip; a hidden one is brought up to date when it next
    // shows.
    if (faces)
        m_faceStrip->display(*m_faceState);
    m_faceStrip->setVisible(faces);
    m_faceStrip->raise();
}

void QuickPreviewOverlay::placeOverGrid()
{
    QWidget* area = m_grid.gridArea();
    QWidget* scroll = area ? area->parentWidget() : nullptr;
    // The scroll area's rectangle is used instead of the viewport's, so the overlay covers the
    // scroller too.
    setGeometry(scroll ? scroll->geometry() : m_grid.rect());
}

void QuickPreviewOverlay::resizeEvent(QResizeEvent*)
{
    const QSize spinner = m_spinner->sizeHint();
    // No layout manages the overlay's children, so they are placed by hand on each resize.
    m_spinner->setGeometry(QRect(QPoint((width() - spinner.width()) / 2, (height() - spinner.height()) / 2), spinner));
    m_unavailable->setGeometry(rect());
    const int strip = int(QuickPreviewGeometry::kFaceStripWidth);
    m_faceStrip->setGeometry(width() - strip, 0, strip, height());
}

bool QuickPreviewOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && m_open && watched != this)
        placeOverGrid();
    // The filter only observes: the base class lets the event go on to the grid and the scroll
    // area.
    return QWidget::eventFilter(watched, event);
}

Qt::CursorShape QuickPreviewOverlay::cursorAt(const QPointF& point) const
{
    if (!layout().pictureRect.contains(point))
        return Qt::ArrowCursor;
    return m_isZoomed ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
}

void QuickPreviewOverlay::updateCursor(const QPointF& point)
{
    setCursor(cursorAt(point));
}

// ----- Painting -----

// The picture stretched to its drawn rectangle. Up to twice the overlay's size it is scaled once
// and kept, so that panning and repaints only copy it; beyond that only the part in view is
// scaled, each time.
void QuickPreviewOverlay::drawPicture(QPainter& p, const QImage& picture, const QRectF& target)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (target.size() * dpr).toSize();
    if (pixels.isEmpty())
        return;
    // The limit is in device pixels: 4000 by 3200 for an overlay of 1000 by 800 at a ratio of 2.
    // The hold alone stays below it, as it doubles a picture already fitted inside the margins, so
    // only a pinch goes beyond.
    if (pixels.width() <= 2 * width() * dpr && pixels.height() <= 2 * height() * dpr) {
        // The cache key tells a new picture from the old one, and the size tells a change of zoom,
        // overlay or screen ratio. Panning changes none of these and reuses the pixmap.
        if (m_scaledKey != picture.cacheKey() || m_scaled.size() != pixels) {
            m_scaled = QPixmap::fromImage(picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            // Without the ratio the pixmap would be drawn too large on a high-density screen,
            // since its size is in device pixels.
            m_scaled.setDevicePixelRatio(dpr);
            m_scaledKey = picture.cacheKey();
        }
        p.drawPixmap(target.topLeft(), m_scaled);
        return;
    }
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty())
        return;
    // These turn points of the drawn rectangle into picture pixels. A picture 8000 wide drawn 4000
    // wide from -1500 gives 2, so an overlay of 1000 shows the 2000 pixels starting at 3000.
    const double sx = picture.width() / target.width();
    const double sy = picture.height() / target.height();
    const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy, visible.width() * sx,
                        visible.height() * sy);
    p.drawImage(visible, picture, source);
}

QString QuickPreviewOverlay::hintText()
{
    return QStringLiteral("Space to close  \u2022  click & drag to zoom and pan");
}

void QuickPreviewOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), blackAt(kBackdropAlpha));

    const QuickPreviewGeometry::Layout geometry = layout();
    const QImage& picture = shownImage();
    if (!picture.isNull() && !geometry.pictureRect.isEmpty()) {
        p.save();
        p.setClipRect(rect());
        if (!m_isZoomed) {
            // A soft shadow around the picture.
            for (int i = 1; i <= 5; ++i) {
                // The rectangles overlap, so the shadow fades outwards: five layers of 5% black
                // next to the picture, about 23% together, and a single layer in the outermost 4
                // points.
                const double grow = i * 4.0;
                p.fillRect(geometry.pictureRect.adjusted(-grow, -grow, grow, grow), blackAt(0.5 / 10.0));
            }
        }
        drawPicture(p, picture, geometry.pictureRect);
        p.restore();
    }
    // Drawn after the picture and before the captions, so a rejected image darkens while its name
    // and marks stay at full strength.
    if (m_item && m_item->isRejected())
        p.fillRect(rect(), blackAt(kRejectedDimAlpha));

    if (!m_item)
        return;
    // Info row: the file name and, 10 to its right, the marks; centred, 34 above the bottom. The
    // hint lies under it, 10 above the bottom; a dark plate behind both keeps them readable
    // where the magnified picture reaches the foot of the overlay.
    const Captions texts = captions();
    const QuickPreviewGeometry::Captions& foot = texts.geometry;
    p.setPen(Qt::NoPen);
    p.setBrush(blackAt(QuickPreviewGeometry::kPlateAlpha));
    p.drawRoundedRect(foot.plate, QuickPreviewGeometry::kPlateRadius, QuickPreviewGeometry::kPlateRadius);
    p.setBrush(Qt::NoBrush);

    const QRectF row = foot.infoRow;
    p.setFont(texts.nameFont);
    p.setPen(whiteAt(0.85));
    // The extra point keeps rounding from cutting off the last letter, as the width was measured
    // exactly.
    p.drawText(QRectF(row.left(), row.top(), texts.nameWidth + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               texts.name);
    if (texts.badgeSize.width() > 0)
        ExternalMetadataBadge::paint(
            &p, QPointF(row.left() + texts.nameWidth + 10, row.top() + (row.height() - texts.badgeSize.height()) / 2),
            texts.marks);

    p.setFont(texts.hintFont);
    p.setPen(whiteAt(0.45));
    p.drawText(foot.hint.adjusted(-1, 0, 1, 0), Qt::AlignHCenter | Qt::AlignVCenter, texts.hint);
}

QuickPreviewOverlay::Captions QuickPreviewOverlay::captions() const
{
    Captions out;
    if (!m_item)
        return out;
    // A rating below one is passed on as no rating.
    out.marks = { m_item->isTagged(),
                  m_item->starRating() >= 1 ? std::optional<int>(int(m_item->starRating())) : std::nullopt,
                  m_item->colourLabel(), m_item->isRejected() };
    const ExternalMetadataBadge::Layout badge = ExternalMetadataBadge::layout(out.marks);
    if (badge.form != ExternalMetadataBadge::Form::none)
        out.badgeSize = badge.size;
    // The 10 is the gap paintEvent leaves between name and badge. Both places must change
    // together, or the row is no longer centred.
    const double badgeWidth = out.badgeSize.width() > 0 ? out.badgeSize.width() + 10 : 0;
    out.nameFont = Theme::Typography::system(13, QFont::Medium);
    const QFontMetricsF nameMetrics(out.nameFont);
    const double side = QuickPreviewGeometry::kInfoRowSide;
    // Eliding in the middle keeps the file's extension readable. With an overlay 500 wide and a
    // badge of 60, the name gets 500 - 40 - 70 = 390.
    out.name = nameMetrics.elidedText(m_item->filename, Qt::ElideMiddle, std::max(0.0, width() - 2 * side - badgeWidth));
    out.nameWidth = nameMetrics.horizontalAdvance(out.name);
    const double rowHeight = std::max(nameMetrics.height(), out.badgeSize.height());
    out.hintFont = Theme::Typography::system(11);
    const QFontMetricsF hintMetrics(out.hintFont);
    out.hint = hintMetrics.elidedText(hintText(), Qt::ElideRight, std::max(0.0, width() - 2 * side));
    // The elided widths go in, so the row is centred on the text as it is really drawn.
    out.geometry = QuickPreviewGeometry::captions(size(), QSizeF(out.nameWidth + badgeWidth, rowHeight),
                                                  QSizeF(hintMetrics.horizontalAdvance(out.hint), hintMetrics.height()));
    return out;
}

// ----- Mouse -----

void QuickPreviewOverlay::mousePressEvent(QMouseEvent* event)
{
    // Accepted for any button, so a click on the overlay does not also reach the grid underneath.
    event->accept();
    const bool secondary = event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::MetaModifier));
    if (secondary) {
        rightClicked();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The test uses the rectangle as drawn, with zoom and pan applied, so the part of the picture
    // the user sees is the part that reacts.
    if (layout().pictureRect.contains(event->position())) {
        m_dragging = true;
        // Moves are measured from this point as a total, not step by step, which is what
        // pressChanged expects.
        m_dragStart = event->position();
        pressChanged(QPointF());
    } else {
        m_backdropPress = true;
    }
}

void QuickPreviewOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Clicks are counted here, against the double-click interval: the second press is a press.
    mousePressEvent(event);
}

void QuickPreviewOverlay::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (m_dragging)
        pressChanged(event->position() - m_dragStart);
    updateCursor(event->position());
}

void QuickPreviewOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Letting go of another button during a drag must not end it.
    if (event->button() != Qt::LeftButton)
        return;
    if (m_dragging) {
        m_dragging = false;
        pressReleased();
    } else if (std::exchange(m_backdropPress, false) && !layout().pictureRect.contains(event->position())) {
        // Closing takes a press and a release that are both off the picture, so a press beside it
        // can still be called off by moving onto it.
        dismiss();
    }
    updateCursor(event->position());
}
