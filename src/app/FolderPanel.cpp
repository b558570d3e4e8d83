#include "app/FolderPanel.h"

#include "library/ImageStore.h"

#include "ui/kit/FolderChooser.h"

namespace FolderPanel {

void install(std::function<QWidget*()> parent)
{
    ImageStore::setFolderPanelPresenter([parent = std::move(parent)](const ImageStore::FolderPanelOptions& options,
                                                                    std::function<void(std::optional<QString>)> done) {
        auto* panel = new FolderChooser(parent ? parent() : nullptr, options.message);
        panel->setObjectName(QStringLiteral("folderPanel"));
        panel->setLabelText(QFileDialog::Accept, options.prompt);
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int result) {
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
