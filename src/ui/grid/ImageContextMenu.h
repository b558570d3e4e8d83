#pragma once
// The context menu of an image, the same wherever an image is right-clicked (grid cell,
// filmstrip row): "Show in File Manager"; while a project is open, "Set as Project Image" (an
// 880-pixel thumbnail saved as the cover of the project open when the menu was built; a failed
// load changes nothing); and while the image is part of a multi-selection of two or more,
// "Batch Change Date/Time…". Main thread only.
#include "library/ImageItem.h"

class ImageStore;
class ProjectStore;
class QMenu;
class QPoint;
class QWidget;

// The menu (owned by `parent`, which also outlives the cover's load). projectStore may be null.
QMenu* imageContextMenu(const ImageItemPtr& item, ImageStore& store, ProjectStore* projectStore, QWidget* parent);
// Builds the menu and pops it up at a global position; it deletes itself when closed.
QMenu* showImageContextMenu(const ImageItemPtr& item, ImageStore& store, ProjectStore* projectStore, QWidget* parent,
                            const QPoint& globalPos);
