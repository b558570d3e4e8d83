#include "cardimport/ui/FolderPicker.h"

#include "ui/kit/FolderChooser.h"

namespace {

class FileDialogPicker : public FolderPicker {
public:
    void pick(QWidget* parent, const Purpose& purpose, std::function<void(const QString& folder)> chosen) override
    {
        // A window of its own (not a sheet of the import sheet): the import sheet stays usable.
        auto* dialog = new FolderChooser(parent, purpose.title);
        dialog->setLabelText(QFileDialog::Accept, purpose.acceptLabel);
        dialog->setWindowFlag(Qt::Window);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
            if (!dialog->chosenFolder().isEmpty())
                chosen(dialog->chosenFolder());
        });
        dialog->show();
    }
};

} // namespace

std::shared_ptr<FolderPicker> FolderPicker::fileDialog() { return std::make_shared<FileDialogPicker>(); }
