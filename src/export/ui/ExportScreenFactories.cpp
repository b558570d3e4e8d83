/*
 * Makes each screen from the store's present state and hands it callbacks that act on the store
 * when a button is pressed. The factories that answer something pending read it first and return
 * null when there is nothing to ask. The callbacks hold the store by plain pointer, so the store
 * must outlive the widgets made here. State can change while a screen is up, so several callbacks
 * look at the store again before they act.
 */
#include "export/ui/ExportScreenFactories.h"

#include "export/EditorDisplayName.h"
#include "export/ui/CopyConflictDialog.h"
#include "export/ui/CopyProgressOverlay.h"
#include "export/ui/TimeShiftProgressOverlay.h"
#include "library/ImageStore.h"
#include "ui/kit/Alert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <memory>

namespace ExportScreenFactories {

namespace {

// The dialog a callback finishes, known once the dialog is made.
using DialogRef = std::shared_ptr<QPointer<QDialog>>;

// The pointer inside is null before the dialog is stored and again after it is destroyed, so a
// late call does nothing. It uses done(), not reject(): ExportSheet::reject() calls the cancel
// callback, which ends up here, and would go round in a loop.
void finish(const DialogRef& dialog, int result)
{
    if (*dialog)
        (*dialog)->done(result);
}

} // namespace

QDialog* exportSheet(ImageStore& store, AppSettings& settings, QWidget* parent, ExportSheet::ModifierQuery modifiers,
                     EditorDisplayName* editorName)
{
    ImageStore* s = &store;
    // Made before the sheet because the callbacks are arguments of its constructor; it is filled
    // once the sheet exists.
    auto ref = std::make_shared<QPointer<QDialog>>();
    auto* sheet = new ExportSheet(
        settings, store.items(), store.currentSelectionCount(),
        // The sheet finishes before the store asks for a folder, so the folder panel is the
        // only window up.
        [s, ref](const ExportFilter& filter, ExportMode mode, bool isMove) {
            finish(ref, QDialog::Accepted);
            s->performExport(filter, mode, isMove);
        },
        [s, ref] {
            s->setShowExportSheet(false);
            finish(ref, QDialog::Rejected);
        },
        parent, std::move(modifiers));
    *ref = sheet;
    EditorDisplayName* names = editorName ? editorName : &EditorDisplayName::shared();
    sheet->setEditorName(names->name());
    // The sheet is the connection's context, so the lambda goes with it and cannot run on a
    // destroyed sheet.
    QObject::connect(names, &EditorDisplayName::nameChanged, sheet, [sheet, names] { sheet->setEditorName(names->name()); });
    return sheet;
}

QDialog* copyConflictDialog(ImageStore& store, QWidget* parent)
{
    const OptionalCopyConflict conflict = store.copyConflict();
    if (!conflict)
        return nullptr;
    ImageStore* s = &store;
    const QUuid id = conflict->id;
    return new CopyConflictDialog(
        *conflict, [s] { s->resolveCopyConflict(true); }, [s] { s->resolveCopyConflict(false); },
        [s, id] {
            // Clears only the conflict this dialog was made for. If conflict A gave way to B while
            // the dialog for A was up, the ids differ and B stays pending.
            if (s->copyConflict() && s->copyConflict()->id == id)
                s->setCopyConflict(std::nullopt);
        },
        parent);
}

QDialog* moveConfirmation(ImageStore& store, QWidget* parent)
{
    const OptionalMoveConfirm pending = store.moveConfirmPending();
    if (!pending)
        return nullptr;
    ImageStore* s = &store;
    const QUuid id = pending->id;
    return MoveConfirmation::make(
        *pending,
        [s, id] {
            // The same id check guards the move itself: a dialog left over from an earlier request
            // cannot confirm a newer one.
            if (s->moveConfirmPending() && s->moveConfirmPending()->id == id)
                s->confirmMove();
        },
        [s, id] {
            if (s->moveConfirmPending() && s->moveConfirmPending()->id == id)
                s->setMoveConfirmPending(std::nullopt);
        },
        parent);
}

QWidget* copyProgressOverlay(ImageStore& store, QWidget* parent)
{
    ImageStore* s = &store;
    // The store must already have its progress object. The overlay keeps a reference to it, so the
    // object must also outlive the overlay.
    return new CopyProgressOverlay(*store.copyProgress(), [s] {
        if (s->isCopying())
            s->setCopyCancelConfirmPending(true);
    }, parent);
}

QDialog* timeShiftSheet(ImageStore& store, QWidget* parent, BatchTimeShiftSheet::Services services)
{
    const ImageItemPtr reference = store.firstSelectedItem();
    if (!reference)
        return nullptr;
    ImageStore* s = &store;
    auto ref = std::make_shared<QPointer<QDialog>>();
    auto* sheet = new BatchTimeShiftSheet(
        reference, int(store.selectedIDs().size()),
        [s, ref](const QDateTime& reading) {
            // The sheet is finished and its flag cleared before the shift starts, so the sheet is
            // no longer up when the store begins its work.
            finish(ref, QDialog::Accepted);
            s->setShowBatchTimeShiftSheet(false);
            s->batchTimeShift(WallClockReading { reading });
        },
        [s, ref] {
            s->setShowBatchTimeShiftSheet(false);
            finish(ref, QDialog::Rejected);
        },
        parent, std::move(services));
    *ref = sheet;
    return sheet;
}

QWidget* timeShiftProgressOverlay(ImageStore& store, QWidget* parent)
{
    ImageStore* s = &store;
    return new TimeShiftProgressOverlay(*store.timeShiftProgress(), [s] {
        // The task is looked up at the press, not when the overlay is made, so a press after it
        // has gone does nothing.
        if (s->timeShiftTask)
            s->timeShiftTask->cancel();
    }, parent);
}

QMessageBox* interruptedTimeShiftAlert(ImageStore& store, QWidget* parent,
                                      std::function<void(ImageStore::InterruptedTimeShiftChoice)> answered)
{
    const OptionalInterruptedTimeShift shift = store.interruptedTimeShift();
    if (!shift)
        return nullptr;
    QMessageBox* box = Alert::make(QStringLiteral("interruptedTimeShift"), shift->title, shift->message, parent,
                                   QMessageBox::Warning);
    box->setDetailedText(shift->details); // every file by name, however many
    ImageStore* s = &store;
    const QString id = shift->id;
    using Choice = ImageStore::InterruptedTimeShiftChoice;
    if (shift->setAside) {
        // The damaged record is set aside already: the alert only tells of it.
        QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        // OK is both the default and the escape button, so Return and Escape close the alert
        // alike, and the handler below gives the one answer, later.
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
        QObject::connect(box, &QDialog::finished, box, [s, id, answered] {
            s->resolveInterruptedTimeShift(id, Choice::later);
            if (answered)
                answered(Choice::later);
        });
        return box;
    }
    QPushButton* later = box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    QPushButton* forget = box->addButton(QStringLiteral("Leave Files As They Are"), QMessageBox::DestructiveRole);
    QPushButton* finishButton = nullptr;
    // Return means "Not Now" unless there is a shift to finish, in which case "Finish" takes over
    // as the default. "Leave Files As They Are" is never the default.
    box->setDefaultButton(later);
    if (!shift->finishTitle.isEmpty()) {
        finishButton = box->addButton(shift->finishTitle, QMessageBox::AcceptRole);
        box->setDefaultButton(finishButton);
    }
    box->setEscapeButton(later);
    // Decided when the alert closes, by the button that closed it; any other way out is "Not Now".
    QObject::connect(box, &QDialog::finished, box, [s, id, box, forget, finishButton, answered] {
        QAbstractButton* clicked = box->clickedButton();
        // The null checks matter: without a finish title finishButton is null, and an alert closed
        // with no click has a null clicked button too. Compared alone, the two would be equal and
        // give finish instead of later.
        const Choice choice = clicked && clicked == finishButton ? Choice::finish
            : clicked && clicked == forget                       ? Choice::forget
                                                                 : Choice::later;
        s->resolveInterruptedTimeShift(id, choice);
        if (answered)
            answered(choice);
    });
    return box;
}

} // namespace ExportScreenFactories
