#include "app/FolderPanel.h"

#include "library/ImageStore.h"

#include "ui/kit/FolderChooser.h"

#include <QCoreApplication>

namespace FolderPanel {

namespace {
// The panel showing, or being prepared: one at a time.
QPointer<FolderChooser> g_panel;
bool g_preparing = false;
} // namespace

void install(std::function<QWidget*()> parent, std::function<QString()> startFolder)
{
    ImageStore::setFolderPanelPresenter([parent = std::move(parent), startFolder = std::move(startFolder)](
                                            const ImageStore::FolderPanelOptions& options,
                                            std::function<void(std::optional<QString>)> done) {
        if (g_preparing || (g_panel && g_panel->isVisible())) {
            done(std::nullopt);
            return;
        }
        g_preparing = true;
        QWidget* over = parent ? parent() : nullptr;
        const QString wanted = startFolder ? startFolder() : QString();
        FolderChooser::prepare(QCoreApplication::instance(), FolderChooser::folderAndAbove(wanted),
                               [over = QPointer<QWidget>(over), hadParent = over != nullptr, options,
                                done](const FolderChooser::Start& start) {
            g_preparing = false;
            if (hadParent && !over) { // its window went meanwhile
                done(std::nullopt);
                return;
            }
            auto* panel = new FolderChooser(over, options.message, start.folder);
            panel->setObjectName(QStringLiteral("folderPanel"));
            panel->setLabelText(QFileDialog::Accept, options.prompt);
            panel->begin(start);
            panel->setWindowModality(Qt::WindowModal);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            g_panel = panel;
            QObject::connect(panel, &QFileDialog::finished, panel, [panel, done](int result) {
                if (result == QDialog::Accepted && !panel->chosenFolder().isEmpty())
                    done(panel->chosenFolder());
                else
                    done(std::nullopt);
            });
            panel->open();
        });
    });
}

void uninstall()
{
    ImageStore::setFolderPanelPresenter({});
}

} // namespace FolderPanel
