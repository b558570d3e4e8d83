#include "ui/bars/FilmstripView.h"

#include "files/ThumbnailLoader.h"
#include "settings/AppSettings.h"
#include "ui/bars/BarRules.h"
#include "ui/bars/OutlinedBox.h"
#include "ui/bars/ScanStatusStack.h"
#include "ui/grid/GridThumbnails.h"
#include "ui/kit/Divider.h"
#include "ui/kit/ExternalMetadataBadge.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UnavailableThumbnail.h"

#include <QComboBox>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Width over height for the row: the image's own shape, else its thumbnail's, else 3:2.
double aspectOf(const ImageItem& item)
{
    double aspect = 1.5;
    if (item.pixelSize.width() > 0 && item.pixelSize.height() > 0) {
        aspect = item.pixelSize.width() / item.pixelSize.height();
        if (item.rotation() == 90 || item.rotation() == 270)
            aspect = 1 / aspect;
    } else if (!item.thumbnail().isNull()) {
        aspect = double(item.thumbnail().width()) / std::max(1, item.thumbnail().height());
    }
    return std::isfinite(aspect) ? std::clamp(aspect, 0.4, 3.0) : 1.5;
}

} // namespace

// ----- FilmstripList -----

FilmstripList::FilmstripList(ImageStore& store, std::function<void()> resetZoom, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
    , m_resetZoom(std::move(resetZoom))
    , m_thumbnails(new GridThumbnails(store, ThumbnailLoader::shared(), nullptr, this))
{
    setObjectName(QStringLiteral("filmstripList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    auto scheduleReload = [this] {
        if (m_reloadPending)
            return;
        m_reloadPending = true;
        QTimer::singleShot(0, this, [this] {
            reload();
            centreSelection();
        });
    };
    connect(&m_store, &ImageStore::itemsChanged, this, scheduleReload);
    connect(&m_store, &ImageStore::groupStartsChanged, this, scheduleReload);
    connect(&m_store, &ImageStore::stickyVisibleIDsChanged, this, scheduleReload);
    // A filter change re-takes the list and centres the selection at once.
    connect(&m_store, &ImageStore::filterSignalChanged, this, [this] {
        reload();
        centreSelection();
    });
    // A mark may take an image out of the filter (or back in): the rows follow at once;
    // without a filter only the badges and veils change.
    connect(&m_store, &ImageStore::marksChanged, this, [this] {
        if (m_store.hasActiveFilter()) {
            reload();
            centreSelection();
        } else {
            viewport()->update();
        }
    });
    connect(&m_store, &ImageStore::selectedIndexChanged, this, [this] {
        centreSelection();
        viewport()->update();
    });
    // A turn drops the picture and may change the row's shape.
    connect(&m_store, &ImageStore::rotationSignalChanged, this, [this] {
        reload();
        centreSelection();
    });
    connect(&m_store, &ImageStore::selectedIDsChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&m_store, &ImageStore::currentFolderURLChanged, this, [this] { m_thumbnails->abandonAll(); });
    connect(m_thumbnails, &GridThumbnails::thumbnailStored, viewport(), qOverload<>(&QWidget::update));
    reload();
}

FilmstripList::~FilmstripList()
{
    m_thumbnails->abandonAll();
}

void FilmstripList::reload()
{
    m_reloadPending = false;
    m_pairs = m_store.displayPairs();
    relayout();
}

void FilmstripList::relayout()
{
    m_rows.clear();
    m_rows.reserve(m_pairs.size());
    const int width = viewport()->width();
    int y = margin;
    for (int i = 0; i < m_pairs.size(); ++i) {
        Row row;
        row.pairIndex = i;
        row.itemIndex = m_pairs[i].index;
        row.burst = m_store.burstPosition(row.itemIndex);
        const int left = row.burst ? burstInset + burstColumn + burstGap : margin;
        const int pictureWidth = std::max(20, width - left - margin);
        const int pictureHeight = std::max(12, int(std::lround(pictureWidth / aspectOf(*m_pairs[i].item))));
        row.picture = QRect(left, y, pictureWidth, pictureHeight);
        y += pictureHeight + rowSpacing;
        m_rows.append(row);
    }
    m_contentHeight = m_rows.isEmpty() ? 0 : y - rowSpacing + margin;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    viewport()->update();
    requestVisible();
}

int FilmstripList::rowAt(const QPoint& viewportPos) const
{
    const int y = viewportPos.y() + verticalScrollBar()->value();
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), y,
                               [](const Row& row, int value) { return row.picture.bottom() < value; });
    if (it == m_rows.end() || !it->picture.adjusted(-margin, 0, margin, 0).contains(QPoint(viewportPos.x(), y)))
        return -1;
    return int(it - m_rows.begin());
}

void FilmstripList::centreSelection()
{
    const ImageItemPtr selected = m_store.selectedItem();
    if (!selected)
        return;
    for (const Row& row : std::as_const(m_rows)) {
        if (m_pairs[row.pairIndex].item->id != selected->id)
            continue;
        verticalScrollBar()->setValue(FilmstripGeometry::centredScroll(row.picture.top(), row.picture.height(),
                                                                       viewport()->height(), m_contentHeight));
        return;
    }
}

bool FilmstripList::isSelected(const Row& row) const
{
    const UuidSet& ids = m_store.selectedIDs();
    if (!ids.isEmpty())
        return ids.contains(m_pairs[row.pairIndex].item->id);
    return row.itemIndex == m_store.selectedIndex();
}

bool FilmstripList::isHeldByFilter(const Row& row) const
{
    const ImageItem& item = *m_pairs[row.pairIndex].item;
    return m_store.hasActiveFilter() && m_store.stickyVisibleIDs().contains(item.id) && !m_store.matchesFilter(item);
}

void FilmstripList::requestVisible()
{
    m_requestPending = false;
    if (!isVisible() || m_rows.isEmpty())
        return;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // Visible rows first, then a screen beyond each edge; anything further is let go.
    const int bandTop = top - viewport()->height();
    const int bandBottom = bottom + viewport()->height();
    QList<GridThumbnails::Want> visible;
    QList<GridThumbnails::Want> near;
    QSet<QUuid> keep;
    for (const Row& row : std::as_const(m_rows)) {
        if (row.picture.bottom() < bandTop || row.picture.top() > bandBottom)
            continue;
        const ImageItemPtr& item = m_pairs[row.pairIndex].item;
        keep.insert(item->id);
        const bool shown = row.picture.bottom() >= top && row.picture.top() <= bottom;
        (shown ? visible : near)
            .append({ item, requestPixels,
                      shown ? ThumbnailLoader::Priority::UserInitiated : ThumbnailLoader::Priority::Utility });
    }
    m_thumbnails->update(visible + near, keep);
}

void FilmstripList::scheduleRequest()
{
    if (m_requestPending)
        return;
    m_requestPending = true;
    QTimer::singleShot(0, this, &FilmstripList::requestVisible);
}

void FilmstripList::paintBurst(QPainter& p, const Row& row, const QRect& picture)
{
    const auto [position, size] = *row.burst;
    const int count = BurstDots::count(size);
    const int lit = BurstDots::lit(position, size);
    // The image-border white is lost on the light strip; there the unlit dots take the rule
    // colour of the bars.
    const QColor unlit = Theme::scheme() == Theme::Scheme::dark ? Theme::Colors::borderOnImage() : OutlinedBox::ruleColor();
    p.setPen(Qt::NoPen);
    for (int dot = 1; dot <= count; ++dot) {
        const double top = picture.top() + BurstDots::dotTop(dot, count, picture.height());
        p.setBrush(dot == lit ? Theme::Colors::accent() : unlit);
        p.drawRoundedRect(QRectF(burstInset, top, BurstDots::dotSize, BurstDots::dotSize), 1.5, 1.5);
    }
}

void FilmstripList::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    bool missing = false;
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), offset,
                                  [](const Row& row, int value) { return row.picture.bottom() < value; });
    for (auto it = first; it != m_rows.end() && it->picture.top() <= offset + height; ++it) {
        const Row& row = *it;
        const QRect picture = row.picture.translated(0, -offset);
        const ImageItem& item = *m_pairs[row.pairIndex].item;
        QPainterPath clip;
        clip.addRoundedRect(QRectF(picture), 4, 4);
        p.save();
        p.setClipPath(clip);
        p.setOpacity(isHeldByFilter(row) ? heldOpacity : 1.0);
        if (const QImage& thumbnail = item.thumbnail(); !thumbnail.isNull()) {
            // Filled, centred: the row has the image's own shape.
            const QSizeF fitted = QSizeF(thumbnail.size()).scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(picture.center().x() - fitted.width() / 2 + 0.5,
                               picture.center().y() - fitted.height() / 2 + 0.5, fitted.width(), fitted.height()),
                        thumbnail, QRectF(thumbnail.rect()));
        } else {
            p.fillRect(picture, QColor(255, 255, 255, 13));
            if (item.thumbnailUnavailable())
                UnavailableThumbnail::paintIn(&p, QRectF(picture), false, item.unsupportedRawFormat());
            else
                missing = true; // evicted or not asked for yet
        }
        p.setOpacity(1.0);
        if (item.isRejected())
            p.fillRect(picture, QColor(0, 0, 0, 128));
        p.restore();
        if (row.burst)
            paintBurst(p, row, picture);
        const ExternalMetadataBadge::Marks marks { item.isTagged(),
                                                   item.starRating() > 0 ? std::optional<int>(int(item.starRating())) : std::nullopt,
                                                   item.colourLabel(), item.isRejected() };
        const ExternalMetadataBadge::Layout badge = ExternalMetadataBadge::layout(marks);
        if (badge.form != ExternalMetadataBadge::Form::none)
            ExternalMetadataBadge::paint(&p, QPointF(picture.left() + 4, picture.bottom() + 1 - 4 - badge.size.height()),
                                         marks);
        p.setBrush(Qt::NoBrush);
        if (isSelected(row)) {
            p.setPen(QPen(Theme::Colors::accent(), 3));
            p.drawRoundedRect(QRectF(picture), 4, 4);
        } else {
            QColor rule = Theme::Colors::primaryText();
            rule.setAlphaF(0.12f);
            p.setPen(QPen(rule, 1));
            p.drawRoundedRect(QRectF(picture), 4, 4);
        }
    }
    if (missing)
        scheduleRequest();
}

void FilmstripList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    centreSelection();
}

void FilmstripList::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    reload();
    centreSelection();
}

void FilmstripList::scrollContentsBy(int, int)
{
    viewport()->update();
    requestVisible();
}

void FilmstripList::mousePressEvent(QMouseEvent* event)
{
    const int r = rowAt(event->position().toPoint());
    if (r < 0 || event->button() != Qt::LeftButton)
        return;
    const Row& row = m_rows[r];
    const QUuid id = m_pairs[row.pairIndex].item->id;
    if (event->modifiers() & Qt::ShiftModifier) {
        m_store.shiftClickSelect(id, row.itemIndex);
        m_resetZoom();
    } else if (event->modifiers() & Qt::ControlModifier) {
        m_store.ctrlClickSelect(id, row.itemIndex);
    } else {
        m_store.setSelectedIDs({});
        m_store.selectionAnchorID = id;
        m_store.setSelectedIndex(row.itemIndex);
        m_resetZoom();
    }
    viewport()->update();
}

void FilmstripList::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int r = rowAt(event->position().toPoint());
    if (r < 0 || event->button() != Qt::LeftButton)
        return;
    // The Shift-range anchor stays where it was.
    m_store.setSelectedIDs({});
    m_store.setSelectedIndex(m_rows[r].itemIndex);
    m_resetZoom();
}

// ----- FilmstripView -----

FilmstripView::FilmstripView(ImageStore& store, AppSettings& settings, std::function<void()> resetZoom, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("filmstrip"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("filmstripSort"));
    m_sort->setAccessibleName(QStringLiteral("Sort"));
    m_sort->setFocusPolicy(Qt::NoFocus);
    for (SortOrder order : allSortOrders())
        m_sort->addItem(toString(order), int(order));
    auto* sortBox = new QWidget(this);
    auto* sortRow = new QVBoxLayout(sortBox);
    sortRow->setContentsMargins(6, 4, 6, 4);
    sortRow->addWidget(m_sort);
    column->addWidget(sortBox);
    auto syncSort = [this] {
        const QSignalBlocker block(m_sort);
        m_sort->setCurrentIndex(m_sort->findData(int(m_store.sortOrder())));
    };
    syncSort();
    connect(&m_store, &ImageStore::sortOrderChanged, this, syncSort);
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        const auto order = SortOrder(m_sort->itemData(index).toInt());
        if (order != m_store.sortOrder())
            m_store.setSortOrder(order);
    });

    auto line = [this] { return new Divider(Qt::Horizontal, this); };
    column->addWidget(line());
    m_list = new FilmstripList(m_store, std::move(resetZoom), this);
    column->addWidget(m_list, 1);

    m_footRule = line();
    column->addWidget(m_footRule);
    m_foot = new QWidget(this);
    auto* footColumn = new QVBoxLayout(m_foot);
    footColumn->setContentsMargins(8, 8, 8, 8);
    m_scan = new ScanStatusStack(m_store, settings, false, m_foot);
    footColumn->addWidget(m_scan);
    column->addWidget(m_foot);

    for (auto signal : { &ImageStore::isReadingMarksChanged, &ImageStore::isIndexingChanged, &ImageStore::hashingProgressChanged })
        connect(&m_store, signal, this, &FilmstripView::refreshFoot);
    for (PassProgress* pass : { static_cast<PassProgress*>(m_store.previewGenerator()),
                                static_cast<PassProgress*>(m_store.groupPhotoScanner()) }) {
        connect(pass, &PassProgress::totalChanged, this, &FilmstripView::refreshFoot);
        connect(pass, &PassProgress::remainingChanged, this, &FilmstripView::refreshFoot);
    }
    refreshFoot();
}

void FilmstripView::refreshFoot()
{
    const bool shown = m_store.hasBackgroundStatus();
    m_footRule->setVisible(shown);
    m_foot->setVisible(shown);
}
