#pragma once
// The sheets, dialogs, overlays and banner that other areas (export, time shift, card import,
// remote culling) show over the main window. The application fills the factories; the main
// window's prompt presenter and overlay host call them. An empty factory means the screen is
// not available: its presenting flag is logged once and cleared.
//
// Contract of every factory: it makes a fresh widget parented to `parent`, not yet shown, and
// binds it to the application's state objects itself.
// - A dialog is window-modal; the presenter opens it with open(). Its buttons make their store
//   calls; when it finishes, by a button or by any dismissal, the presenter clears the flag or
//   optional that presented it (when still set).
// - An overlay is laid by the host over the whole content and deleted when its condition ends.
// - The banner is placed in the window's chrome under the header; the host shows it while a
//   remote session runs and hides it with the chrome in zen mode.
#include <functional>

class QDialog;
class QWidget;

struct MainWindowScreens {
    using DialogFactory = std::function<QDialog*(QWidget* parent)>;
    using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

    DialogFactory exportSheet;              // ImageStore::showExportSheet
    DialogFactory copyConflictDialog;       // ImageStore::copyConflict set
    DialogFactory moveConfirmation;         // ImageStore::moveConfirmPending set
    WidgetFactory copyProgressOverlay;      // ImageStore::isCopying
    DialogFactory timeShiftSheet;           // showBatchTimeShiftSheet with a first selected item
    WidgetFactory timeShiftProgressOverlay; // ImageStore::isShiftingTime
    DialogFactory cardImportSheet;          // ImageStore::showImportMoreSheet
    DialogFactory remoteCullSheet;          // ImageStore::showRemoteCullSheet
    WidgetFactory remoteCullBanner;         // ImageStore::isRemoteCullActive
};
