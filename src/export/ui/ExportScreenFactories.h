#pragma once
// The export and capture-time screens bound to the application's state objects, as the main
// window's screen factories make them: each makes a fresh widget parented to `parent`, not
// shown. A dialog's buttons make the store calls and then finish it; an overlay's Cancel
// answers through the store. Main thread only.
#include "export/ui/BatchTimeShiftSheet.h"
#include "export/ui/ExportSheet.h"
#include "library/ImageStore.h"

#include <functional>

class AppSettings;
class EditorDisplayName;
class ImageStore;
class QDialog;
class QMessageBox;
class QWidget;

namespace ExportScreenFactories {

// Over every item of the folder and the selection's size; Export hides the sheet and asks the
// store to export, Cancel hides it. The rows name the editor of `editorName` (the shared one
// when null).
QDialog* exportSheet(ImageStore& store, AppSettings& settings, QWidget* parent,
                     ExportSheet::ModifierQuery modifiers = {}, EditorDisplayName* editorName = nullptr);
// For the store's pending conflict; null when none is pending. Overwrite and Skip resolve it,
// Cancel and any dismissal clear it.
QDialog* copyConflictDialog(ImageStore& store, QWidget* parent);
// For the store's pending move; null when none is pending. The move button confirms it,
// Cancel and any dismissal clear it.
QDialog* moveConfirmation(ImageStore& store, QWidget* parent);
// Cancel asks to stop the run (only while it copies); the run goes on until that is answered.
QWidget* copyProgressOverlay(ImageStore& store, QWidget* parent);
// For the first selected image and the selection's size; null without a first selected image.
// Confirm hides the sheet and starts the shift to the corrected reading; Cancel hides it.
QDialog* timeShiftSheet(ImageStore& store, QWidget* parent, BatchTimeShiftSheet::Services services = {});
// Cancel and Escape stop the running shift.
QWidget* timeShiftProgressOverlay(ImageStore& store, QWidget* parent);

// For the store's published interruptedTimeShift (a shift cut off); null when there is none.
// "Finish Shift" (when something is left to finish), "Not Now" (also Escape and any other
// dismissal) and "Leave Files As They Are" answer it through resolveInterruptedTimeShift, then
// tell `answered`.
QMessageBox* interruptedTimeShiftAlert(ImageStore& store, QWidget* parent,
                                      std::function<void(ImageStore::InterruptedTimeShiftChoice)> answered = {});

} // namespace ExportScreenFactories
