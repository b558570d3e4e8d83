#pragma once
// The settings sheet over the one window, and what the settings presenter asks of that window.
//
// A window-modal dialog here blocks its window's menu bar as well, yet About, the Help items
// and the Developer menu stay usable while the settings are open. So the sheet is shown
// without modality and a guard keeps the window's content from input while it is up: presses,
// keys, wheels, hovers and drops aimed at the content are dropped (a press brings the sheet
// to the front), while the menu bar and its menus work; the menu items follow their own rules
// for an open settings sheet. Main thread only.
#include "settings/SettingsPresenter.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QDialog;
class QWidget;

namespace SettingsSheetHost {

// Shows the sheet over the window; the guard lives as long as the sheet.
void present(QWidget* window, QDialog* sheet);

} // namespace SettingsSheetHost

// Keeps a window's content from input while a sheet is shown (see above).
class SheetInputGuard : public QObject {
    Q_OBJECT
public:
    SheetInputGuard(QWidget* window, QDialog* sheet);
    ~SheetInputGuard() override;

    // Whether an event for this object is kept from it.
    bool blocks(QObject* receiver, const QEvent* event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    // The sheet as a widget: the guard, its child, still filters events while the sheet is
    // being destroyed, when it is no longer a dialog.
    QPointer<QWidget> m_sheet;
};

// The window's sheets for the presenter: another dialog attached to the window (shown
// window-modal over it) refuses the settings with a beep.
class AttachedSheets final : public SettingsPresenter::MainWindowSheets {
public:
    explicit AttachedSheets(std::function<QWidget*()> window);
    bool hasAttachedSheet() const override;

private:
    std::function<QWidget*()> m_window;
};
