#include "app/ScreenFactories.h"

#include "cardimport/ui/CardImportView.h"
#include "library/ImageStore.h"

#include <QPointer>

// The card-import screens of the main window: "Import More" copies into the open folder and
// reloads it afterwards; no project is opened, whichever destination the user chose.
void installCardImportScreens(MainWindowScreens& screens, const ScreenContext& context)
{
    ImageStore* store = &context.store;
    ProjectStore* projects = &context.projectStore;
    screens.cardImportSheet = [store, projects](QWidget* parent) -> QDialog* {
        QPointer<ImageStore> reload(store);
        return new CardImportView(*projects, store->currentFolderURL(), [reload] {
            if (reload)
                reload->rescanCurrentFolder();
        }, {}, parent);
    };
}
