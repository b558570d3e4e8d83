/*
 * Shows the store's display pairs as a vertical strip of thumbnails, with a sort box above and a
 * status foot below while background work runs. The list copies the pairs in reload() and turns
 * them into row boxes in relayout(); painting, hit-testing and thumbnail requests all work from
 * those rows. Rows run from top to bottom, which the binary searches rely on, and hold indices
 * into m_pairs, so pairs and rows must be replaced together. Store signals drive the updates, and
 * clicks go back to the store as selection changes.
 */
#include "ui/bars/FilmstripView.h"

#include "files/ThumbnailLoader.h"
#include "platform/Clock.h"
#include "settings/AppSettings.h"
#include "ui/bars/BarRules.h"
#include "ui/bars/OutlinedBox.h"
#include "ui/bars/ScanStatusStack.h"
#include "ui/grid/GridThumbnails.h"
#include "ui/grid/ImageContextMenu.h"
#include "ui/grid/ThumbnailView.h"
#include "ui/kit/ChunkyScroller.h"
#include "ui/kit/Divider.h"
#include "ui/kit/Theme.h"

#include <QComboBox>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// ----- FilmstripList -----

FilmstripList::FilmstripList(ImageStore& store, std::function<void()> resetZoom, ProjectStore* projectStore,
                             ThumbnailLoader* loader, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
    , m_resetZoom(std::move(resetZoom))
    , m_projectStore(projectStore)
    , m_thumbnails(new GridThumbnails(store, loader ? *loader : ThumbnailLoader::shared(), nullptr, this))
    , m_spinnerTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("filmstripList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChunkyScroller::install(this); // 18 wide, always shown
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // The spinner phase runs over 1000 ms, so a tick advances it by about 0.08 and a full turn
    // takes some 12 steps.
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, &FilmstripList::turnSpinners);

    // Several of these signals before control returns to the event loop end in a single reload:
    // the first sets the flag and queues it, the others return. reload() clears the flag.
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
            updateRowsWithChangedMarks();
        }
    });
    connect(&m_store, &ImageStore::selectedIndexChanged, this, [this] {
        centreSelection();
        viewport()->update();
    });
    // A turn drops the picture: the row asks for the turned one.
    connect(&m_store, &ImageStore::rotationSignalChanged, this, [this] {
        reload();
        centreSelection();
    });
    connect(&m_store, &ImageStore::selectedIDsChanged, viewport(), qOverload<>(&QWidget::update));
    // Requests still under way belong to the folder being left.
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
    // The record can be dropped because relayout() repaints the whole viewport, and painting
    // records the marks again.
    m_paintedMarks.clear();
    relayout();
}

// Builds one box for each pair from the viewport's width, then sets the scroll range and asks for
// thumbnails. A resize calls it without reload(), since the width changes the boxes but not the
// pairs.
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
        // The burst dots take the row's leading edge; the thumbnail takes the rest.
        const int lead = row.burst ? burstInset + burstColumn + burstGap : 0;
        row.box = thumbnailview::box(lead, width - lead, y);
        y += row.box.height() + rowSpacing;
        m_rows.append(row);
    }
    // y already includes the spacing after the last row, which is taken off again. Two rows of
    // height h give margin + h + rowSpacing + h + margin; an empty list has height 0, without
    // margins.
    m_contentHeight = m_rows.isEmpty() ? 0 : y - rowSpacing + margin;
    verticalScrollBar()->setPageStep(viewport()->height());
    // A list shorter than the viewport gets the range 0 to 0 instead of a negative maximum.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    viewport()->update();
    requestVisible();
}

// Returns an index into m_rows, or -1 for a gap, a margin or a point outside the viewport. The
// search finds the first row that does not end above y. QRect::bottom() is the last pixel inside,
// so a box with top 10 and height 20 takes y from 10 to 29; y 30 moves on to the next row, whose
// top then shows whether the point lies in the gap.
int FilmstripList::rowAt(const QPoint& viewportPos) const
{
    const int y = viewportPos.y() + verticalScrollBar()->value();
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), y,
                               [](const Row& row, int value) { return row.box.bottom() < value; });
    // The whole row takes clicks: the box, its insets and the burst dots.
    if (it == m_rows.end() || y < it->box.top() || viewportPos.x() < 0 || viewportPos.x() >= viewport()->width())
        return -1;
    return int(it - m_rows.begin());
}

// Looks the selected image up by id, since its place in the rows differs from its index in the
// store when a filter is on. With no selection, or a selected image that is not among the rows,
// the scroll position stays as it is.
void FilmstripList::centreSelection()
{
    const ImageItemPtr selected = m_store.selectedItem();
    if (!selected)
        return;
    for (const Row& row : std::as_const(m_rows)) {
        if (m_pairs[row.pairIndex].item->id != selected->id)
            continue;
        verticalScrollBar()->setValue(FilmstripGeometry::centredScroll(row.box.top(), row.box.height(),
                                                                       viewport()->height(), m_contentHeight));
        return;
    }
}

bool FilmstripList::isSelected(const Row& row) const
{
    const UuidSet& ids = m_store.selectedIDs();
    // A set of selected ids decides alone; the selected index counts only while that set is empty,
    // as after a plain click.
    if (!ids.isEmpty())
        return ids.contains(m_pairs[row.pairIndex].item->id);
    return row.itemIndex == m_store.selectedIndex();
}

// True for an image that no longer matches the filter but whose id is among the store's sticky
// ones. Without an active filter no row is held.
bool FilmstripList::isHeldByFilter(const Row& row) const
{
    const ImageItem& item = *m_pairs[row.pairIndex].item;
    return m_store.hasActiveFilter() && m_store.stickyVisibleIDs().contains(item.id) && !m_store.matchesFilter(item);
}

void FilmstripList::requestVisible()
{
    // Cleared before the early return; otherwise a request skipped while the list is hidden would
    // block all later ones from scheduleRequest(). Showing the list reloads it and so asks again.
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
        // With a viewport 600 high scrolled to 1000, the visible part is 1000 to 1600 and the band
        // 400 to 2200. A row that only touches an edge still counts.
        if (row.box.bottom() < bandTop || row.box.top() > bandBottom)
            continue;
        const ImageItemPtr& item = m_pairs[row.pairIndex].item;
        keep.insert(item->id);
        const bool shown = row.box.bottom() >= top && row.box.top() <= bottom;
        (shown ? visible : near)
            .append({ item, thumbnailview::kRequestPixels,
                      shown ? ThumbnailLoader::Priority::UserInitiated : ThumbnailLoader::Priority::Utility });
    }
    m_thumbnails->update(visible + near, keep);
}

// Used from paintEvent(): the request waits for the event loop, so it does not run in the middle
// of painting, and several paints before then share one request.
void FilmstripList::scheduleRequest()
{
    if (m_requestPending)
        return;
    m_requestPending = true;
    QTimer::singleShot(0, this, &FilmstripList::requestVisible);
}

void FilmstripList::paintBurst(QPainter& p, const Row& row, const QRect& box)
{
    // The caller must have checked that row.burst holds a value. Dots are counted from 1, in the
    // loop below as in lit.
    const auto [position, size] = *row.burst;
    const int count = BurstDots::count(size);
    const int lit = BurstDots::lit(position, size);
    // The image-border white is lost on the light strip; there the unlit dots take the rule
    // colour of the bars.
    const QColor unlit = Theme::scheme() == Theme::Scheme::dark ? Theme::Colors::borderOnImage() : OutlinedBox::ruleColor();
    p.setPen(Qt::NoPen);
    for (int dot = 1; dot <= count; ++dot) {
        const double top = box.top() + BurstDots::dotTop(dot, count, box.height());
        p.setBrush(dot == lit ? Theme::Colors::accent() : unlit);
        p.drawRoundedRect(QRectF(burstInset, top, BurstDots::dotSize, BurstDots::dotSize), 1.5, 1.5);
    }
}

// Compares the marks each visible row was last painted with against its present marks and repaints
// only the rows that differ. A row without a record counts as changed. Rows out of view can wait,
// because scrolling repaints the viewport.
void FilmstripList::updateRowsWithChangedMarks()
{
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), offset,
                                  [](const Row& row, int value) { return row.box.bottom() < value; });
    for (auto it = first; it != m_rows.end() && it->box.top() <= offset + height; ++it) {
        const ImageItem& item = *m_pairs[it->pairIndex].item;
        const auto painted = m_paintedMarks.constFind(item.id);
        if (painted == m_paintedMarks.cend() || !(*painted == thumbnailview::Marks::of(item)))
            viewport()->update(it->box.translated(0, -offset).adjusted(-3, -3, 3, 3));
    }
}

void FilmstripList::paintEvent(QPaintEvent* event)
{
    ++m_paintCount;
    m_lastPaintRows = 0;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    // The phase is the fraction of the current second, so 3250 ms gives 0.25. All spinners take it
    // from one clock reading and turn together.
    const double phase = double(Clock::shared()->monotonicMs() % 1000) / 1000.0;
    bool missing = false;
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), offset,
                                  [](const Row& row, int value) { return row.box.bottom() < value; });
    for (auto it = first; it != m_rows.end() && it->box.top() <= offset + height; ++it) {
        const Row& row = *it;
        const QRect box = row.box.translated(0, -offset);
        // The tested area is stretched to the viewport's left edge, so a repaint that touches only
        // the burst dots still draws the row. event->rect() is the bounding rectangle of the dirty
        // region, so rows lying between two dirty ones are drawn as well.
        if (!event->rect().intersects(box.adjusted(-3, -3, 3, 3).united(QRect(0, box.top(), 1, box.height()))))
            continue; // outside what is painted now
        const ImageItem& item = *m_pairs[row.pairIndex].item;
        // Kept for updateRowsWithChangedMarks(), which compares it with the marks the image has
        // later.
        m_paintedMarks.insert(item.id, thumbnailview::Marks::of(item));
        ++m_lastPaintRows;
        if (thumbnailview::look(item) == thumbnailview::Look::spinner) {
            missing = true; // evicted or not asked for yet
            m_spinning.insert(item.id);
        }
        thumbnailview::paint(p, QRectF(box), item, { isSelected(row), isHeldByFilter(row), phase });
        if (row.burst)
            paintBurst(p, row, box);
    }
    // A missing picture is asked for again from here, which covers thumbnails dropped after they
    // were first loaded. The timer is started only when idle, as starting it again would put off
    // its next tick.
    if (missing) {
        scheduleRequest();
        if (!m_spinnerTimer->isActive())
            m_spinnerTimer->start();
    }
}

bool FilmstripList::isSpinning() const
{
    return m_spinnerTimer->isActive();
}

// The spinners of the rows in view still waiting for their picture turn; a row whose picture
// (or broken-file sign) came meanwhile, from whichever request, is drawn whole again. The timer
// stops when no row in view is waiting.
void FilmstripList::turnSpinners()
{
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    QSet<QUuid> waiting;
    for (const Row& row : std::as_const(m_rows)) {
        if (row.box.bottom() < offset || row.box.top() > offset + height)
            continue;
        const ImageItem& item = *m_pairs[row.pairIndex].item;
        const QRect box = row.box.translated(0, -offset);
        if (thumbnailview::look(item) != thumbnailview::Look::spinner) {
            // The row was drawn with a spinner and no longer needs one, so its whole box is
            // repainted, not just the middle.
            if (m_spinning.contains(item.id))
                viewport()->update(box.adjusted(-2, -2, 2, 2));
            continue;
        }
        waiting.insert(item.id);
        // Only the 24 by 24 square around the spinner is marked dirty, not the whole row.
        viewport()->update(QRect(box.center() - QPoint(12, 12), QSize(24, 24)));
    }
    // Replacing the set forgets rows that got their picture or scrolled away. A row that scrolls
    // back still waiting is added again by paintEvent(), which also restarts the timer if it has
    // stopped.
    m_spinning = waiting;
    if (waiting.isEmpty() || !isVisible())
        m_spinnerTimer->stop();
}

void FilmstripList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The row heights may change with the width, so the old scroll position could show other
    // images; the selection is centred again.
    relayout();
    centreSelection();
}

void FilmstripList::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // While the list is hidden requestVisible() does nothing, so this reload is also what first
    // asks for the thumbnails.
    reload();
    centreSelection();
}

void FilmstripList::scrollContentsBy(int, int)
{
    // Rows are painted at an offset read from the scroll bar, so the viewport is redrawn in full
    // rather than shifted. The request follows at once, to raise the rows now in view and let go
    // of those beyond the band.
    viewport()->update();
    requestVisible();
}

void FilmstripList::mousePressEvent(QMouseEvent* event)
{
    const int r = rowAt(event->position().toPoint());
    if (r < 0)
        return;
    const Row& row = m_rows[r];
    if (event->button() == Qt::RightButton) {
        // The image's menu; the selection stays as it is.
        if (m_menu)
            m_menu->close();
        m_menu = showImageContextMenu(m_pairs[row.pairIndex].item, m_store, m_projectStore, this,
                                      event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QUuid id = m_pairs[row.pairIndex].item->id;
    // Shift is tested first, so Shift and Ctrl together make a range click. A Ctrl click leaves
    // the zoom alone; the range click and the plain click reset it.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_store.shiftClickSelect(id, row.itemIndex);
        m_resetZoom();
    } else if (event->modifiers() & Qt::ControlModifier) {
        m_store.ctrlClickSelect(id, row.itemIndex);
    } else {
        // With the set emptied, isSelected() goes by the selected index. The anchor moves to this
        // image, where a later Shift click starts its range.
        m_store.setSelectedIDs({});
        m_store.selectionAnchorID = id;
        m_store.setSelectedIndex(row.itemIndex);
        m_resetZoom();
    }
    viewport()->update();
}

// Qt sends this in place of the second press, so mousePressEvent() has already handled the first.
// Modifiers are not looked at: with Ctrl or Shift held, a double click still reduces the selection
// to this one image.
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

FilmstripView::FilmstripView(Environment env, QWidget* parent)
    : QWidget(parent)
    , m_store(env.store)
{
    AppSettings& settings = env.settings;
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
        // The store is the source here; the entry is found by its stored value, so the order of
        // the entries does not matter.
        const QSignalBlocker block(m_sort);
        m_sort->setCurrentIndex(m_sort->findData(int(m_store.sortOrder())));
    };
    syncSort();
    connect(&m_store, &ImageStore::sortOrderChanged, this, syncSort);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so syncSort()
    // cannot lead back here. Choosing the order already in effect writes nothing.
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        const auto order = SortOrder(m_sort->itemData(index).toInt());
        if (order != m_store.sortOrder())
            m_store.setSortOrder(order);
    });

    auto line = [this] { return new Divider(Qt::Horizontal, this); };
    column->addWidget(line());
    m_list = new FilmstripList(m_store, std::move(env.resetZoom), env.projectStore, env.loader, this);
    // The list alone has a stretch factor: it takes the height the other parts leave, and gains
    // the foot's height when that is hidden.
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
    // The casts give both pointers the common base type, which the braced list needs for the loop.
    for (PassProgress* pass : { static_cast<PassProgress*>(m_store.previewGenerator()),
                                static_cast<PassProgress*>(m_store.groupPhotoScanner()) }) {
        connect(pass, &PassProgress::totalChanged, this, &FilmstripView::refreshFoot);
        connect(pass, &PassProgress::remainingChanged, this, &FilmstripView::refreshFoot);
    }
    // Sets the starting state, as no signal announces work that was already running when the view
    // was made.
    refreshFoot();
}

// The rule and the foot are shown and hidden together, so no line is left at the bottom when there
// is no status.
void FilmstripView::refreshFoot()
{
    const bool shown = m_store.hasBackgroundStatus();
    m_footRule->setVisible(shown);
    m_foot->setVisible(shown);
}
