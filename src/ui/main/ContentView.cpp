#include "ui/main/ContentView.h"

#include "library/ImageStore.h"
#include "settings/AppSettings.h"
#include "settings/KeyBindings.h"
#include "ui/kit/Theme.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString rowText(const ImageItem& item)
{
    QString marks;
    if (item.isTagged())
        marks += QStringLiteral("  Picked");
    if (item.isRejected())
        marks += QStringLiteral("  Rejected");
    if (item.starRating() > 0)
        marks += QStringLiteral("  ") + QString(int(item.starRating()), QChar(0x2605));
    if (item.colourLabel())
        marks += QStringLiteral("  ") + *item.colourLabel();
    return item.filename + marks;
}

} // namespace

ContentView::ContentView(ImageStore& store, AppSettings& settings, KeyBindings& keyBindings, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(settings)
    , m_keyBindings(keyBindings)
{
    setObjectName(QStringLiteral("contentView"));
    setMinimumSize(900, 600);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    m_header = new QLabel(this);
    m_header->setFont(Theme::Typography::dialogTitle());
    column->addWidget(m_header);
    m_list = new QListWidget(this);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(m_list, 1);
    setFocusPolicy(Qt::StrongFocus);

    connect(&m_store, &ImageStore::itemsChanged, this, &ContentView::rebuild);
    connect(&m_store, &ImageStore::isLoadingChanged, this, &ContentView::rebuild);
    connect(&m_store, &ImageStore::taggedCountChanged, this, &ContentView::refreshRows);
    connect(&m_store, &ImageStore::selectedIndexChanged, this, &ContentView::followSelection);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != m_store.selectedIndex())
            m_store.setSelectedIndex(row);
    });
    rebuild();
}

void ContentView::rebuild()
{
    const QString folder = m_store.currentFolderURL() ? QFileInfo(*m_store.currentFolderURL()).fileName()
                                                      : QString();
    m_header->setText(m_store.isLoading() ? QStringLiteral("%1 — loading…").arg(folder)
                                          : QStringLiteral("%1 — %2 images").arg(folder).arg(m_store.items().size()));
    m_list->clear();
    for (const auto& item : m_store.items())
        m_list->addItem(rowText(*item));
    followSelection();
}

void ContentView::refreshRows()
{
    const auto& items = m_store.items();
    for (int i = 0; i < items.size() && i < m_list->count(); ++i)
        m_list->item(i)->setText(rowText(*items[i]));
}

void ContentView::followSelection()
{
    const int index = m_store.selectedIndex();
    if (index >= 0 && index < m_list->count() && m_list->currentRow() != index)
        m_list->setCurrentRow(index);
}

void ContentView::keyPressEvent(QKeyEvent* event)
{
    if (m_store.isLoading() || m_store.items().isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Right || key == Qt::Key_Down)
        m_store.selectNext();
    else if (key == Qt::Key_Left || key == Qt::Key_Up)
        m_store.selectPrevious();
    else if (key >= Qt::Key_0 && key <= Qt::Key_5)
        m_store.setStarRating(key - Qt::Key_0);
    else if (key == Qt::Key_T)
        m_store.toggleTag();
    else if (key == Qt::Key_X)
        m_store.toggleReject();
    else {
        QWidget::keyPressEvent(event);
        return;
    }
    refreshRows();
}
