/*
 * Builds a checkbox list from the store's camera models and writes each click back to the store's
 * filter. The store holds the only selection: a click changes the filter, the store's signal
 * schedules rebuild(), and the new rows read the filter again. Rebuilds are deferred to the event
 * loop and merged, which also lets a checkbox finish its own signal before it is deleted. Each
 * rebuild then measures the rows to choose between a list at its natural height and a scrolling
 * one.
 */
#include "ui/bars/CameraFilterPopover.h"

#include "library/ImageStore.h"
#include "ui/kit/CheckBox.h"
#include "ui/kit/Divider.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemedLabel.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::Typography::system(11));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; }")
                              .arg(Theme::Colors::accent().name()));
    return button;
}

} // namespace

CameraFilterPopover::CameraFilterPopover(ImageStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("cameraFilterPopover"));
    setMinimumWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new ThemedLabel(QStringLiteral("Filter by Camera"), Theme::Typography::system(12, QFont::DemiBold),
                                      ThemedLabel::Ink::primary, this));
    header->addStretch(1);
    auto* all = textButton(QStringLiteral("All"), this);
    auto* none = textButton(QStringLiteral("None"), this);
    connect(all, &QPushButton::clicked, this, &CameraFilterPopover::selectAll);
    connect(none, &QPushButton::clicked, this, &CameraFilterPopover::selectNone);
    header->addWidget(all);
    header->addWidget(none);
    column->addLayout(header);

    column->addWidget(new Divider(Qt::Horizontal, this));

    m_empty = new ThemedLabel(QStringLiteral("No camera information found in this folder."), Theme::Typography::system(12),
                              ThemedLabel::Ink::secondary, this);
    m_empty->setWordWrap(true);
    m_empty->setMaximumWidth(220);
    column->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listBody = new QWidget(m_scroll);
    // The layout is installed before setWidget(), as QScrollArea requires for the body to be sized
    // and shown properly.
    m_listColumn = new QVBoxLayout(m_listBody);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(6);
    m_scroll->setWidget(m_listBody);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which turns the body's background filling on; with it off, the
    // popover's own background shows through.
    m_listBody->setAutoFillBackground(false);
    column->addWidget(m_scroll);

    // Any published change of the filters or of the images redraws the list (once per burst).
    auto schedule = [this] {
        // One rebuild is enough for several signals in a row, because it reads the store's state
        // when it runs and not when it was scheduled.
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        // A direct rebuild would delete the checkbox whose toggled signal is still being
        // delivered, since a click leads here through the store. Passing `this` as context drops
        // the call if the popover is destroyed first.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    };
    for (auto signal : { &ImageStore::filterCamerasChanged, &ImageStore::itemsChanged, &ImageStore::filterSignalChanged,
                         &ImageStore::tagSignalChanged })
        connect(&m_store, signal, this, schedule);
    rebuild();
}

void CameraFilterPopover::rebuild()
{
    // Cleared before the store is read, so a change signalled from here on schedules another
    // rebuild.
    m_rebuildPending = false;
    const QStringList models = m_store.availableCameraModels();
    const auto counts = m_store.filterBarCounts().cameras;
    const StringSet selected = m_store.filterCameras();

    // Emptied before the widgets are deleted, so rows() holds no dangling pointers.
    m_rows.clear();
    // Taking an item out of a layout deletes neither the item nor its widget. The trailing stretch
    // has no widget, and deleting its null pointer does nothing.
    while (QLayoutItem* item = m_listColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& model : models) {
        const int count = counts.value(model, 0);
        // The model name verbatim; the count follows 4 apart, only when above 0.
        auto* box = new CheckBox(QString(), m_listBody);
        box->setFocusPolicy(Qt::NoFocus);
        box->setFont(Theme::Typography::system(12));
        box->setText(model);
        // Set before toggled is connected below; otherwise filling the list would write to the
        // store's filter and schedule further rebuilds.
        box->setChecked(selected.contains(model));
        box->setProperty("model", model);
        auto* rowWidget = new QWidget(m_listBody);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        box->setParent(rowWidget);
        row->addWidget(box);
        if (count > 0)
            row->addWidget(new ThemedLabel(QStringLiteral("(%1)").arg(count), Theme::Typography::system(12),
                                           ThemedLabel::Ink::secondary, rowWidget));
        row->addStretch(1);
        // The model is captured by value, as the connection outlives this loop's list.
        connect(box, &QCheckBox::toggled, this, [this, model](bool on) { setModelSelected(model, on); });
        m_listColumn->addWidget(rowWidget);
        m_rows.append(box);
    }
    m_listColumn->addStretch(1);
    m_empty->setVisible(models.isEmpty());
    m_scroll->setVisible(!models.isEmpty());
    // At most 240 high; more rows scroll, with the scroller shown beside the rows (never over
    // their counts).
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    const bool scrolls = m_listBody->sizeHint().height() > kMaxListHeight;
    m_listColumn->setContentsMargins(0, 0, scrolls ? kScrollerGap : 0, 0);
    m_listBody->adjustSize();
    // Measured again because the gap has changed the width.
    const QSize content = m_listBody->sizeHint();
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int scroller = scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    // Horizontal scrolling is off, so the area must be wide enough for the rows plus the scroller,
    // or the counts would be cut off.
    m_scroll->setMinimumWidth(content.width() + scroller);
    // Rows 150 high give a list of 150; rows 400 high give 240 and scroll.
    m_scroll->setFixedHeight(std::min(kMaxListHeight, std::max(0, content.height())));
    adjustSize();
}

void CameraFilterPopover::setModelSelected(const QString& model, bool selected)
{
    // Starts from the store's current set, so models already in the filter are kept even if they
    // have no row here.
    StringSet cameras = m_store.filterCameras();
    if (selected)
        cameras.insert(model);
    else
        cameras.remove(model);
    m_store.setFilterCameras(cameras);
}

void CameraFilterPopover::selectAll()
{
    // Replaces the filter with the models available now, which drops any entry that is no longer
    // among them.
    const QStringList models = m_store.availableCameraModels();
    m_store.setFilterCameras(StringSet(models.begin(), models.end()));
}

void CameraFilterPopover::selectNone() { m_store.setFilterCameras({}); }
