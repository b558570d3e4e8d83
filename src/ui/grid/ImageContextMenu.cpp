/*
 * Builds the right-click menu of one image from the state at the moment of the call, so which
 * entries appear is settled before the menu opens. The handlers work on captured copies and
 * guarded pointers instead of asking for the item or the project again when an entry is chosen.
 * The popup function takes the same menu and adds only deletion on close.
 */
#include "ui/grid/ImageContextMenu.h"

#include "files/ThumbnailLoader.h"
#include "library/ImageStore.h"
#include "platform/BackgroundWork.h"
#include "platform/FileReveal.h"
#include "projects/ProjectStore.h"

#include <QMenu>
#include <QPointer>

QMenu* imageContextMenu(const ImageItemPtr& item, ImageStore& store, ProjectStore* projectStore, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("imageContextMenu"));
    // A null item gives an empty menu, not a null pointer, so the popup path needs no check of its
    // own.
    if (!item)
        return menu;
    const QString path = item->url;
    auto* reveal = menu->addAction(QStringLiteral("Show in File Manager"));
    QObject::connect(reveal, &QAction::triggered, menu, [path] { FileReveal::reveal(path); });

    if (projectStore && projectStore->activeProject()) {
        menu->addSeparator();
        auto* cover = menu->addAction(QStringLiteral("Set as Project Image"));
        // A copy of the project, so the cover goes to this one even when another is opened before
        // the load ends.
        const Project project = *projectStore->activeProject();
        QPointer<ProjectStore> projects(projectStore);
        // The load outlives the menu: its result goes to the menu's owner.
        QObject* context = parent ? static_cast<QObject*>(parent) : static_cast<QObject*>(projectStore);
        QObject::connect(cover, &QAction::triggered, context, [context, path, project, projects] {
            BackgroundWork::whenDone(ThumbnailLoader::shared().load(path, 880, ThumbnailLoader::Priority::Utility), context,
                                     [project, projects, path](ThumbnailResult result) {
                                         // By now the project store may be gone or the load may
                                         // have brought no image.
                                         if (projects && result.isImage())
                                             projects->saveThumbnail(result.image, project, path);
                                     });
        });
    }
    if (store.selectedIDs().size() > 1 && store.selectedIDs().contains(item->id)) {
        menu->addSeparator();
        auto* shift = menu->addAction(QStringLiteral("Batch Change Date/Time…"));
        QPointer<ImageStore> images(&store);
        // The menu serves as context here, unlike for the cover: the handler finishes at once and
        // leaves nothing running after the menu.
        QObject::connect(shift, &QAction::triggered, menu, [images] {
            if (images)
                images->setShowBatchTimeShiftSheet(true);
        });
    }
    return menu;
}

QMenu* showImageContextMenu(const ImageItemPtr& item, ImageStore& store, ProjectStore* projectStore, QWidget* parent,
                            const QPoint& globalPos)
{
    QMenu* menu = imageContextMenu(item, store, projectStore, parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return menu;
}
