#pragma once
// Drives the real folder chooser (Qt's widget directory dialog) as a user does, with the list's
// selection and the "Directory:" field made to disagree.
#include "ui/kit/FolderChooser.h"

#include <QAbstractItemView>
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
    vtest::waitUntil(QStringLiteral("a folder chooser to open"), [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

inline QLineEdit* field(QFileDialog* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
inline QListView* list(QFileDialog* dialog) { return dialog->findChild<QListView*>(QStringLiteral("listView")); }

// Shows `folder` and waits until the dialog's model has read it. Typed before then, the text
// races the model: rows it adds or filters out later change the list's selection, and Qt writes
// the selected names over the field whenever the field lacks the focus.
inline bool showLoaded(QFileDialog* dialog, const QString& folder)
{
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!model) {
        ADD_FAILURE() << "the chooser has no folder model";
        return false;
    }
    const QString wanted = QDir::cleanPath(folder);
    bool loaded = false;
    const QMetaObject::Connection watch = QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                                                           [&](const QString& path) { loaded |= QDir::cleanPath(path) == wanted; });
    dialog->setDirectory(folder);
    // A folder the model read before is not read again: its rows are all there already.
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    const bool ok = vtest::waitUntil(QStringLiteral("the chooser's list to read ") + folder, [&] {
        if (loaded)
            return true;
        const QModelIndex root = model->index(folder);
        if (!root.isValid() || model->canFetchMore(root) || model->rowCount(root) < entries.size())
            return false;
        QStringList rows;
        for (int r = 0; r < model->rowCount(root); ++r)
            rows << model->index(r, 0, root).data().toString();
        for (const QString& entry : entries)
            if (!rows.contains(entry))
                return false;
        return QDir::cleanPath(dialog->directory().absolutePath()) == wanted;
    });
    QObject::disconnect(watch);
    // Whatever the model's reading queued for the list (sorting, filtering) is served before typing.
    QApplication::processEvents();
    return ok;
}

// Waits until the chooser let Qt look at the field's text (once its drive answered): what Qt
// selects and completes for it is then done.
inline bool seenByQt(QFileDialog* dialog, const QString& text)
{
    auto* chooser = qobject_cast<FolderChooser*>(dialog);
    return !chooser
        || vtest::waitUntil(QStringLiteral("the chooser to let Qt see \"%1\"").arg(text),
                            [&] { return chooser->textSeenByQt() == text; });
}

// Makes the dialog the active window and waits for its "Directory:" field to hold the focus
// (after an alert closes, the focus comes back only once the dialog is active again).
inline bool focusField(QFileDialog* dialog)
{
    dialog->activateWindow();
    return vtest::waitUntil(QStringLiteral("the chooser's field to hold the focus"), [&] {
        if (!dialog->isActiveWindow())
            dialog->activateWindow();
        field(dialog)->setFocus();
        return field(dialog)->hasFocus();
    });
}

// Shows `shown` and leaves `text` in the "Directory:" field with the shown folder selected in
// the list before what the text names, as Qt leaves them when the typed text passed through the
// shown folder's path while the field held the focus at one keystroke and not at another.
// Answers whether the field and Qt's own answer then disagree as meant.
inline bool typeOverShownFolder(QFileDialog* dialog, const QString& shown, const QString& text)
{
    if (!showLoaded(dialog, shown) || !focusField(dialog))
        return false;
    field(dialog)->setText(text);
    if (!seenByQt(dialog, text))
        return false;
    // Selected while the field holds the focus, so Qt writes no names over it.
    QItemSelectionModel* selection = list(dialog)->selectionModel();
    const auto* model = qobject_cast<const QFileSystemModel*>(dialog->findChild<QFileSystemModel*>());
    const auto* proxy = list(dialog)->model();
    const QModelIndex typed = model ? model->index(QDir(shown).absoluteFilePath(text)) : QModelIndex();
    selection->clearSelection();
    selection->select(list(dialog)->rootIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (typed.isValid() && proxy == model)
        selection->select(typed, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // What the model's reading of a typed path queued is served before the answer is read.
    QApplication::processEvents();
    const QStringList qtAnswer = dialog->selectedFiles();
    if (field(dialog)->text() != text) {
        ADD_FAILURE() << "the field holds " << field(dialog)->text().toStdString() << " over the typed " << text.toStdString();
        return false;
    }
    return !qtAnswer.isEmpty() && QDir::cleanPath(qtAnswer.first()) == QDir::cleanPath(shown);
}

// Shows `shown` and types each of `texts` into the field while it does not hold the focus: Qt
// selects each folder named (keeping the earlier ones) and writes the selected names over the
// field, `"shown" "dest"`.
inline bool typeWithoutFocus(QFileDialog* dialog, const QString& shown, const QStringList& texts)
{
    if (!showLoaded(dialog, shown))
        return false;
    // Away from the field: to the view of the folder shown (the list, or the detail view).
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        if (view->isVisible() && (view == list(dialog) || view->objectName() == QLatin1String("treeView")))
            view->setFocus();
    if (field(dialog)->hasFocus())
        field(dialog)->clearFocus();
    if (field(dialog)->hasFocus()) {
        ADD_FAILURE() << "the field keeps the focus";
        return false;
    }
    for (const QString& text : texts) {
        field(dialog)->setText(text);
        // Qt sees the text once its drive answered a check: it then writes the names over it.
        if (!vtest::waitUntil("Qt to write the selected names over the typed text",
                              [&] { return field(dialog)->text() != text; }))
            return false;
    }
    return true;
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
    vtest::waitUntil(QStringLiteral("the chooser's list to show ") + name, [&] {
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
