/*
 * Registers a presenter with ImageStore that answers folder requests through one FolderChooser at
 * a time. The presenter returns once the panel is open; the answer comes later through done, as
 * the chosen folder or nullopt.
 */
#include "app/FolderPanel.h"

#include "library/ImageStore.h"

#include "ui/kit/FolderChooser.h"

namespace FolderPanel {

namespace {
// The panel showing: one at a time.
QPointer<FolderChooser> g_panel;
} // namespace

void install(std::function<QWidget*()> parent, std::function<QString()> startFolder)
{
    ImageStore::setFolderPanelPresenter([parent = std::move(parent), startFolder = std::move(startFolder)](
                                            const ImageStore::FolderPanelOptions& options,
                                            std::function<void(std::optional<QString>)> done) {
        // A request made while a panel is visible is answered as cancelled at once. The visibility
        // test lets a new one open when the last is closed but not yet deleted.
        if (g_panel && g_panel->isVisible()) {
            done(std::nullopt);
            return;
        }
        QWidget* over = parent ? parent() : nullptr;
        auto* panel = new FolderChooser(over, options.message);
        panel->setObjectName(QStringLiteral("folderPanel"));
        panel->setAcceptLabel(options.prompt);
        panel->setCanCreateFolders(options.canCreateFolders);
        panel->setStartFolders(FolderChooser::folderAndAbove(startFolder ? startFolder() : QString()));
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        g_panel = panel;
        QObject::connect(panel, &QDialog::finished, panel, [panel, done](int result) {
            // Accepting without a folder counts as a cancel, so done never receives an empty path.
            if (result == QDialog::Accepted && !panel->chosenFolder().isEmpty())
                done(panel->chosenFolder());
            else
                done(std::nullopt);
        });
        panel->open();
    });
}

void uninstall()
{
    ImageStore::setFolderPanelPresenter({});
}

} // namespace FolderPanel
