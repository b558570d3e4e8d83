/*
 * Fills the main window's export and time-shift slots with factories that build a screen for a
 * given parent when called, each passing on the shared store and, for the export sheet, the
 * settings.
 */
#include "app/ScreenFactories.h"

#include "export/ui/ExportScreenFactories.h"

// The export and time-shift screens of the main window.
void installExportScreens(MainWindowScreens& screens, const ScreenContext& context)
{
    // The factories run after this function has returned, so they capture these pointers, not the
    // context; store and settings must outlive them.
    ImageStore* store = &context.store;
    AppSettings* settings = &context.settings;
    screens.exportSheet = [store, settings](QWidget* parent) {
        return ExportScreenFactories::exportSheet(*store, *settings, parent);
    };
    screens.copyConflictDialog = [store](QWidget* parent) { return ExportScreenFactories::copyConflictDialog(*store, parent); };
    screens.moveConfirmation = [store](QWidget* parent) { return ExportScreenFactories::moveConfirmation(*store, parent); };
    screens.copyProgressOverlay = [store](QWidget* parent) {
        return ExportScreenFactories::copyProgressOverlay(*store, parent);
    };
    screens.timeShiftSheet = [store](QWidget* parent) { return ExportScreenFactories::timeShiftSheet(*store, parent); };
    screens.timeShiftProgressOverlay = [store](QWidget* parent) {
        return ExportScreenFactories::timeShiftProgressOverlay(*store, parent);
    };
}
