#include "cardimport/ui/FolderPicker.h"

#include "ui/kit/FolderChooser.h"

#include <QPointer>

namespace {

class FileDialogPicker : public FolderPicker {
public:
    void pick(QWidget* parent, const Purpose& purpose, std::function<void(const QString& folder)> chosen) override
    {
        // One chooser at a time: asked again while one shows, that one comes forward.
        if (m_dialog && m_dialog->isVisible()) {
            m_dialog->raise();
            m_dialog->activateWindow();
            return;
        }
        // A window of its own (not a sheet of the import sheet): the import sheet stays usable.
        auto* dialog = new FolderChooser(parent, purpose.title);
        dialog->setAcceptLabel(purpose.acceptLabel);
        dialog->setCanCreateFolders(true);
        dialog->setWindowFlag(Qt::Window);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
            if (!dialog->chosenFolder().isEmpty())
                chosen(dialog->chosenFolder());
        });
        m_dialog = dialog;
        dialog->show();
    }

private:
    QPointer<FolderChooser> m_dialog;
};

} // namespace

std::shared_ptr<FolderPicker> FolderPicker::fileDialog() { return std::make_shared<FileDialogPicker>(); }
