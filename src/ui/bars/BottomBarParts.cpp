/*
 * Supplies the badge and the folder-opening path that a bottom bar can place in its row. The badge
 * paints itself and passes its menu choice to the store as a pending confirmation, so nothing is
 * cleared here. Opening a folder runs from the button through the store's panel to the project
 * store and, if that agrees, back to the store's load. canOpenAnotherFolder() is the shared gate:
 * it sets the button's enabled state and guards the action itself.
 */
#include "ui/bars/BottomBarParts.h"

#include "library/ImageStore.h"
#include "projects/ProjectStore.h"
#include "ui/bars/OutlinedBox.h"
#include "ui/kit/FilterToggleButton.h"
#include "ui/kit/Theme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

HQBadge::HQBadge(ImageStore& store, QWidget* parent)
    : QLabel(QStringLiteral("HQ"), parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("hqBadge"));
    QFont f = Theme::Typography::system(11, QFont::Bold);
    setFont(f);
    setContentsMargins(6, 3, 6, 3);
    setForegroundRole(QPalette::PlaceholderText);
    setToolTip(QStringLiteral("High-res previews have been generated for every image in this folder"));
}

void HQBadge::clearCacheChosen()
{
    // Tested when the entry is chosen, since generation may have started while the menu was open.
    if (!m_store.isGeneratingHiResPreviews())
        m_store.setClearHQCacheConfirmPending(true);
}

void HQBadge::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Clear HQ Cache"), this, &HQBadge::clearCacheChosen);
    menu.exec(event->globalPos());
}

void HQBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(OutlinedBox::ruleColor(), 1));
    // The half-pixel inset centres the 1 wide pen on pixel centres, so the outline stays sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(Theme::Colors::secondaryText());
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignCenter, text());
}

namespace BottomBarParts {

bool canOpenAnotherFolder(const ImageStore& store) { return !store.isCopying() && !store.isShiftingTime(); }

void openFolder(ImageStore& store, ProjectStore& projects)
{
    if (!canOpenAnotherFolder(store))
        return;
    // The callback holds the store weakly and does nothing if it is gone by the time a folder is
    // chosen; `projects` is a plain reference and must outlive the panel.
    store.openFolderPanel([store = QPointer<ImageStore>(&store), &projects](const QString& folder) {
        // A cancelled project-name prompt leaves the open folder as it is.
        if (store && canOpenAnotherFolder(*store) && projects.beginOpeningFolder(folder))
            store->loadFolder(folder);
    });
}

FilterToggleButton* openFolderButton(ImageStore& store, ProjectStore& projects, QWidget* parent)
{
    auto* button = new FilterToggleButton({ .valueText = QStringLiteral("Open Folder"), .width = 133, .height = 33,
                                            .valueTextWeight = QFont::Bold, .activeColor = Theme::Colors::accent(),
                                            .isActive = true, .action = [&store, &projects] { openFolder(store, projects); } },
                                          parent);
    button->setObjectName(QStringLiteral("openFolderButton"));
    auto update = [button, &store] { button->setEnabled(canOpenAnotherFolder(store)); };
    // With the button as context object, both connections end when it is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(&store, &ImageStore::isCopyingChanged, button, update);
    QObject::connect(&store, &ImageStore::isShiftingTimeChanged, button, update);
    // The signals report only later changes; this call sets the state for work already running.
    update();
    return button;
}

} // namespace BottomBarParts
