#pragma once
// Drives the real folder chooser (Qt's widget directory dialog) as a user does, with the list's
// selection and the "Directory:" field made to disagree.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <TestSupport.h>

namespace chooser {

// The visible directory dialog opened last, waited for; null when none came.
inline QFileDialog* waitForOpen(int timeoutMs = 10000)
{
    QFileDialog* found = nullptr;
    vtest::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

inline QLineEdit* field(QFileDialog* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
inline QListView* list(QFileDialog* dialog) { return dialog->findChild<QListView*>(QStringLiteral("listView")); }

// Shows `shown` and leaves `text` in the "Directory:" field with the shown folder selected in
// the list before what the text names, as Qt leaves them when the typed text passed through the
// shown folder's path while the field held the focus at one keystroke and not at another.
// Answers whether the field and Qt's own answer then disagree as meant.
inline bool typeOverShownFolder(QFileDialog* dialog, const QString& shown, const QString& text)
{
    dialog->setDirectory(shown);
    dialog->activateWindow();
    if (!vtest::waitUntil([&] {
            field(dialog)->setFocus();
            return field(dialog)->hasFocus();
        }))
        return false;
    field(dialog)->setText(text);
    // Selected while the field holds the focus, so Qt writes no names over it.
    QItemSelectionModel* selection = list(dialog)->selectionModel();
    const auto* model = qobject_cast<const QFileSystemModel*>(dialog->findChild<QFileSystemModel*>());
    const auto* proxy = list(dialog)->model();
    const QModelIndex typed = model ? model->index(QDir(shown).absoluteFilePath(text)) : QModelIndex();
    selection->clearSelection();
    selection->select(list(dialog)->rootIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (typed.isValid() && proxy == model)
        selection->select(typed, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList qtAnswer = dialog->selectedFiles();
    return field(dialog)->text() == text && !qtAnswer.isEmpty()
        && QDir::cleanPath(qtAnswer.first()) == QDir::cleanPath(shown);
}

// Shows `shown` and types each of `texts` into the field while it does not hold the focus: Qt
// selects each folder named (keeping the earlier ones) and writes the selected names over the
// field, `"shown" "dest"`.
inline void typeWithoutFocus(QFileDialog* dialog, const QString& shown, const QStringList& texts)
{
    dialog->setDirectory(shown);
    // The field loses the focus once the chooser is active (its activation gives the field the focus).
    dialog->activateWindow();
    vtest::waitUntil([&] {
        list(dialog)->setFocus();
        if (dialog->isActiveWindow())
            field(dialog)->clearFocus();
        return dialog->isActiveWindow() && !field(dialog)->hasFocus();
    });
    for (const QString& text : texts) {
        field(dialog)->setText(text);
        // Qt sees the text once its drive answered a check: it then writes the names over it.
        vtest::waitUntil([&] { return field(dialog)->text() != text; });
    }
}

// Confirms with Return in the field, or with a click on the accept button.
inline void confirm(QFileDialog* dialog, bool byButton = false)
{
    if (!byButton) {
        QTest::keyClick(field(dialog), Qt::Key_Return);
        return;
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!accept) {
        ADD_FAILURE() << "no accept button";
        return;
    }
    QTest::mouseClick(accept, Qt::LeftButton);
}

// Clicks the list's row named `name` of the shown folder (waiting for the folder to be read).
inline bool clickRow(QFileDialog* dialog, const QString& name)
{
    QListView* view = list(dialog);
    QModelIndex row;
    vtest::waitUntil([&] {
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            if (view->model()->index(r, 0, root).data().toString() == name)
                row = view->model()->index(r, 0, root);
        return row.isValid();
    });
    if (!row.isValid())
        return false;
    view->scrollTo(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    return true;
}

} // namespace chooser
