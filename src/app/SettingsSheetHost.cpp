/*
 * Filters the application's events while a sheet is up, and looks for modal dialogs over a window.
 * present() creates a guard owned by the sheet; from then on eventFilter() puts events to blocks()
 * and swallows those it names. AttachedSheets works apart from the guard and asks its getter for
 * the window anew on each call.
 */
#include "app/SettingsSheetHost.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>

namespace SettingsSheetHost {

void present(QWidget* window, QDialog* sheet)
{
    sheet->setWindowModality(Qt::NonModal);
    new SheetInputGuard(window, sheet); // a child of the sheet
    sheet->show();                      // open() would make it window-modal
    sheet->raise();
    sheet->activateWindow();
}

} // namespace SettingsSheetHost

SheetInputGuard::SheetInputGuard(QWidget* window, QDialog* sheet)
    : QObject(sheet)
    , m_window(window)
    , m_sheet(sheet)
{
    // Installed on the application because a filter on the window alone would miss events sent to
    // its child widgets.
    qApp->installEventFilter(this);
}

SheetInputGuard::~SheetInputGuard()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool SheetInputGuard::blocks(QObject* receiver, const QEvent* event) const
{
    // A sheet that is closed but not yet deleted no longer blocks, so the window takes input again
    // at once.
    if (!m_window || !m_sheet || !m_sheet->isVisible())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
    case QEvent::Shortcut:
        break;
    default:
        return false;
    }
    // A shortcut belongs to the widget it was made on.
    QObject* owner = receiver;
    if (event->type() == QEvent::Shortcut) {
        auto* shortcut = qobject_cast<QShortcut*>(receiver);
        if (!shortcut)
            return false; // menu items follow their own rules
        owner = shortcut->parent();
    }
    auto* widget = qobject_cast<QWidget*>(owner);
    if (!widget || widget->window() != m_window)
        return false; // the sheet itself, the menus' popups, other windows
    // menuWidget() only looks, where menuBar() would create a missing bar; without a bar the whole
    // window is blocked.
    auto* mainWindow = qobject_cast<QMainWindow*>(m_window.data());
    QWidget* bar = mainWindow ? mainWindow->menuWidget() : nullptr;
    return !(bar && (widget == bar || bar->isAncestorOf(widget)));
}

bool SheetInputGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (!blocks(watched, event))
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        // As with a sheet: the window answers a press by bringing its sheet forward.
        m_sheet->raise();
        m_sheet->activateWindow();
    }
    // True ends delivery: a press on the content raises the sheet and goes no further, and its
    // release is dropped without raising again.
    return true;
}

AttachedSheets::AttachedSheets(std::function<QWidget*()> window)
    : m_window(std::move(window))
{
}

bool AttachedSheets::hasAttachedSheet() const
{
    QWidget* window = m_window ? m_window() : nullptr;
    if (!window)
        return false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The settings sheet is shown non-modal, so it does not count here; nor does a hidden
        // dialog or one parented to another window.
        if (top != window && top->isVisible() && top->windowModality() == Qt::WindowModal && top->parentWidget()
            && top->parentWidget()->window() == window)
            return true;
    }
    return false;
}
