#pragma once
// Pieces both bottom bars share: the "HQ" badge with its "Clear HQ Cache" entry, and the
// "Open Folder" button. Main thread only.
#include <QLabel>

class FilterToggleButton;
class ImageStore;
class ProjectStore;

// "HQ" outlined, shown while every image of the folder has a high-resolution preview. Its
// context menu's one entry asks for the clear-cache confirmation, unless previews are being
// generated.
class HQBadge : public QLabel {
    Q_OBJECT
public:
    explicit HQBadge(ImageStore& store, QWidget* parent = nullptr);
    // The context menu's entry: asks for the confirmation when no generation runs.
    void clearCacheChosen();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ImageStore& m_store;
};

namespace BottomBarParts {
// The bold accent "Open Folder" button, 133 × 33: the folder chooser, then the project store,
// then the load. Disabled while an export, a move or a capture-time shift runs.
FilterToggleButton* openFolderButton(ImageStore& store, ProjectStore& projects, QWidget* parent);
void openFolder(ImageStore& store, ProjectStore& projects);
bool canOpenAnotherFolder(const ImageStore& store);
} // namespace BottomBarParts
