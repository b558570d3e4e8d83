#pragma once
// Drives the program's folder chooser as a user does: its field, its list, its buttons.
#include "ui/kit/FolderChooser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <TestSupport.h>

namespace chooser {

// The visible folder chooser opened last, waited for; null when none came.
inline FolderChooser* waitForOpen(int timeoutMs = 10000)
{
    FolderChooser* found = nullptr;
    vtest::waitUntil(QStringLiteral("a folder chooser to open"), [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<FolderChooser*>(w); dialog && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

// The visible choosers.
inline int openCount()
{
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += qobject_cast<FolderChooser*>(w) && w->isVisible();
    return shown;
}

inline QLineEdit* field(FolderChooser* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("folderChooserField")); }
inline QListView* list(FolderChooser* dialog) { return dialog->findChild<QListView*>(QStringLiteral("folderChooserList")); }
inline QListWidget* sidebar(FolderChooser* dialog) { return dialog->findChild<QListWidget*>(QStringLiteral("folderChooserSidebar")); }
inline QComboBox* lookIn(FolderChooser* dialog) { return dialog->findChild<QComboBox*>(QStringLiteral("folderChooserLookIn")); }
inline QAbstractButton* button(FolderChooser* dialog, const char* name) { return dialog->findChild<QAbstractButton*>(QString::fromLatin1(name)); }
inline QPushButton* acceptButton(FolderChooser* dialog) { return dialog->findChild<QPushButton*>(QStringLiteral("dialogPrimaryButton")); }
inline QAbstractButton* stopWaiting(FolderChooser* dialog, const char* line = "folderChooserListWaiting")
{
    QWidget* waiting = dialog->findChild<QWidget*>(QString::fromLatin1(line));
    return waiting ? waiting->findChild<QAbstractButton*>(QStringLiteral("driveWaitCancel")) : nullptr;
}

// The rows the list shows.
inline QStringList rows(FolderChooser* dialog)
{
    QStringList out;
    const QAbstractItemModel* model = list(dialog)->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, 0).data().toString();
    return out;
}

// Waits until the chooser shows `folder` with its listing read.
inline bool waitListed(FolderChooser* dialog, const QString& folder, int timeoutMs = 10000)
{
    const QString wanted = QDir::cleanPath(folder);
    return vtest::waitUntil(QStringLiteral("the chooser to list ") + folder, [&] {
        return dialog->shownFolder() == wanted && dialog->model()->state() == FolderChooserModel::State::listed;
    }, timeoutMs);
}

// Shows `folder` and waits for its listing.
inline bool showLoaded(FolderChooser* dialog, const QString& folder)
{
    if (dialog->shownFolder() != QDir::cleanPath(folder))
        dialog->goTo(folder);
    return waitListed(dialog, folder);
}

// Makes the chooser the active window and waits for its field to hold the focus.
inline bool focusField(FolderChooser* dialog)
{
    dialog->activateWindow();
    return vtest::waitUntil(QStringLiteral("the chooser's field to hold the focus"), [&] {
        if (!dialog->isActiveWindow())
            dialog->activateWindow();
        field(dialog)->setFocus();
        return field(dialog)->hasFocus();
    });
}

// Types `text` into the field (after what it holds), key by key.
inline void type(FolderChooser* dialog, const QString& text) { QTest::keyClicks(field(dialog), text); }

// Replaces the field's text by typing.
inline void retype(FolderChooser* dialog, const QString& text)
{
    field(dialog)->selectAll();
    QTest::keyClick(field(dialog), Qt::Key_Backspace);
    type(dialog, text);
}

// Confirms with Return in the field, or with a click on the accept button.
inline void confirm(FolderChooser* dialog, bool byButton = false)
{
    if (byButton)
        QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
    else
        QTest::keyClick(field(dialog), Qt::Key_Return);
}

// Clicks the list's row named `name` (waiting for it to be listed).
inline bool clickRow(FolderChooser* dialog, const QString& name, bool twice = false)
{
    QListView* view = list(dialog);
    QModelIndex row;
    vtest::waitUntil(QStringLiteral("the chooser's list to show ") + name, [&] {
        const int r = dialog->model()->rowNamed(name);
        row = r >= 0 ? dialog->model()->index(r) : QModelIndex();
        return row.isValid();
    });
    if (!row.isValid())
        return false;
    view->scrollTo(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    return true;
}

// Shows `shown`, selects its row `selected` in the list, then types `text` over the field, as a
// photographer who clicked a folder and then typed another: answers whether the field then holds
// the typed text and the list has no selection left.
inline bool typeOverSelectedRow(FolderChooser* dialog, const QString& shown, const QString& selected, const QString& text)
{
    if (!showLoaded(dialog, shown) || !clickRow(dialog, selected) || !focusField(dialog))
        return false;
    if (field(dialog)->text() != selected) {
        ADD_FAILURE() << "the selected row's name is not in the field: " << field(dialog)->text().toStdString();
        return false;
    }
    retype(dialog, text);
    return field(dialog)->text() == text && !list(dialog)->selectionModel()->hasSelection();
}

// The sidebar's row whose place is `path`; -1 when there is none.
inline int sidebarRow(FolderChooser* dialog, const QString& path)
{
    for (int i = 0; i < sidebar(dialog)->count(); ++i)
        if (sidebar(dialog)->item(i)->data(Qt::UserRole + 1).toString() == path)
            return i;
    return -1;
}

// Clicks the sidebar's place `path`; false when it is not offered.
inline bool clickPlace(FolderChooser* dialog, const QString& path)
{
    const int row = sidebarRow(dialog, path);
    if (row < 0)
        return false;
    QListWidget* places = sidebar(dialog);
    const QRect at = places->visualItemRect(places->item(row));
    QTest::mouseClick(places->viewport(), Qt::LeftButton, {}, at.center());
    return true;
}

// The "Look in" list's row of `path`; -1 when there is none.
inline int lookInRow(FolderChooser* dialog, const QString& path)
{
    QComboBox* combo = lookIn(dialog);
    for (int r = 0; r < combo->count(); ++r)
        if (combo->itemData(r, Qt::UserRole + 1).toString() == path)
            return r;
    return -1;
}

// Chooses `path` in the "Look in" list as the mouse does: the list opens, the row is picked.
inline bool pickLookIn(FolderChooser* dialog, const QString& path)
{
    const int row = lookInRow(dialog, path);
    if (row < 0)
        return false;
    QComboBox* combo = lookIn(dialog);
    combo->showPopup();
    combo->hidePopup();
    combo->setCurrentIndex(row);
    emit combo->activated(row);
    return true;
}

} // namespace chooser
