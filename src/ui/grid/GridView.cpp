#include "ui/grid/GridView.h"

#include "library/ImageStore.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace {

QString rowText(const ImageItem& item)
{
    QString text = item.filename;
    if (item.isTagged())
        text += QStringLiteral("  \u2691");
    if (item.isRejected())
        text += QStringLiteral("  \u2715");
    if (item.starRating() > 0)
        text += QStringLiteral("  ") + QString(int(item.starRating()), QChar(0x2605));
    if (item.colourLabel())
        text += QStringLiteral("  ") + *item.colourLabel();
    return text;
}

} // namespace

GridView::GridView(ImageStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("gridView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setViewMode(QListView::IconMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setGridSize(QSize(180, 48));
    column->addWidget(m_list);
    for (auto signal : { &ImageStore::itemsChanged, &ImageStore::filterSignalChanged, &ImageStore::taggedCountChanged,
                         &ImageStore::rotationSignalChanged })
        connect(&m_store, signal, this, &GridView::rebuild);
    connect(&m_store, &ImageStore::selectedIndexChanged, this, &GridView::followSelection);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) {
        m_store.setSelectedIndex(row->data(Qt::UserRole).toInt());
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { emit switchToDevelopRequested(); });
    rebuild();
}

void GridView::rebuild()
{
    if (!isVisible()) {
        m_dirty = true; // rebuilt when shown
        return;
    }
    m_dirty = false;
    m_list->clear();
    for (const auto& pair : m_store.displayPairs()) {
        auto* row = new QListWidgetItem(rowText(*pair.item), m_list);
        row->setData(Qt::UserRole, pair.index);
    }
    followSelection();
}

void GridView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        rebuild();
}

void GridView::followSelection()
{
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->data(Qt::UserRole).toInt() == m_store.selectedIndex()) {
            m_list->setCurrentRow(row);
            return;
        }
}
