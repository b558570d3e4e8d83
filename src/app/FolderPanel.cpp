#include "app/FolderPanel.h"

#include "library/ImageStore.h"

#include <QFileDialog>

namespace FolderPanel {

void install(std::function<QWidget*()> parent)
{
    ImageStore::setFolderPanelPresenter([parent = std::move(parent)](const ImageStore::FolderPanelOptions& options,
                                                                    std::function<void(std::optional<QString>)> done) {
        auto* panel = new QFileDialog(parent ? parent() : nullptr, options.message);
        panel->setObjectName(QStringLiteral("folderPanel"));
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly);
        panel->setLabelText(QFileDialog::Accept, options.prompt);
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done = std::move(done)](int result) {
            const QStringList chosen = panel->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty())
                done(chosen.first());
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
