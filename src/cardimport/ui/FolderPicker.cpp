#include "cardimport/ui/FolderPicker.h"

#include <QFileDialog>

namespace {

class FileDialogPicker : public FolderPicker {
public:
    void pick(QWidget* parent, std::function<void(const QString& folder)> chosen) override
    {
        // A window of its own (not a sheet of the import sheet): the import sheet stays usable.
        auto* dialog = new QFileDialog(parent);
        dialog->setWindowFlag(Qt::Window);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
            const QStringList files = dialog->selectedFiles();
            if (!files.isEmpty() && !files.first().isEmpty())
                chosen(files.first());
        });
        dialog->show();
    }
};

} // namespace

std::shared_ptr<FolderPicker> FolderPicker::fileDialog() { return std::make_shared<FileDialogPicker>(); }
