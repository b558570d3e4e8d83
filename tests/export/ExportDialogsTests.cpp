/*
 * Checks the copy-conflict dialog, the move confirmation and the progress overlay by the texts
 * they show and by what their buttons and keys do to an ImageStore. Hand-made info structs stand
 * in for the findings of an export. Some dialogs are built directly with empty callbacks to look
 * at their wording; those whose answers have to reach the store come from ExportScreenFactories,
 * after the store was given the state the factory reads. Widgets are shown before their visibility
 * is asked for, and the key tests first wait for the window to be active.
 */
#include "export/ui/CopyConflictDialog.h"
#include "export/ui/CopyProgressOverlay.h"
#include "export/ui/ExportScreenFactories.h"
#include "library/ImageStore.h"
#include "ui/kit/Alert.h"
#include "ui/kit/FilterToggleButton.h"

#include "ExportTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Numbers start at 1, so paths(3) gives IMG_1 to IMG_3, and 0 gives an empty list. The paths are
// just text for the dialogs; no file is created for them.
QStringList paths(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("/shoot/IMG_%1.CR3").arg(i);
    return out;
}

// The first files of the list are the conflicting ones: conflictOf(2, 5) lists five paths and
// names IMG_1.CR3 and IMG_2.CR3. conflicts must not exceed files, as the loop indexes allFiles
// with it.
ExportCopyConflictInfo conflictOf(int conflicts, int files)
{
    ExportCopyConflictInfo info;
    info.id = QUuid::createUuid();
    info.allFiles = paths(files);
    for (int i = 0; i < conflicts; ++i)
        info.conflictingFilenames << QFileInfo(info.allFiles[i]).fileName();
    info.destination = QStringLiteral("/exports/Keepers");
    return info;
}

} // namespace

// The missing count is the difference of the two numbers: 5 files less 2 conflicts leaves 3. The
// noun follows its own number, the total in the first line and the missing count in the second,
// while the verb stays the same in all rows.
TEST(CopyConflictDialog, TextsCountTheConflictsAgainstEveryFile)
{
    struct Case {
        int conflicts, files;
        const char* existing;
        const char* missing;
    } cases[] = {
        { 2, 5, "2 of 5 files already exist in this folder.", "3 files do not exist in target folder." },
        { 1, 1, "1 of 1 file already exist in this folder.", "0 files do not exist in target folder." },
        { 1, 2, "1 of 2 files already exist in this folder.", "1 file do not exist in target folder." },
    };
    for (const Case& c : cases) {
        // No button is pressed here, so the arguments after the info can stay empty.
        CopyConflictDialog dialog(conflictOf(c.conflicts, c.files), {}, {}, {});
        EXPECT_EQ(dialog.existingLabel()->text(), c.existing);
        EXPECT_EQ(dialog.missingLabel()->text(), c.missing);
    }
}

// A destination that holds only another image's sidecar under the name of a file's sidecar:
// the dialog says so, and does not count that file as already there.
TEST(CopyConflictDialog, SidecarsOfOtherImagesAreNamedAsSuch)
{
    // The conflicts include files held back by a sidecar alone, so the existing line counts
    // conflicts less sidecars: in the second row 3 - 1 = 2 of 5 exist, and 5 - 3 = 2 are missing.
    // In the third row 5 - 5 = 0 hides that line. The skip button counts the whole 3 or 5, since a
    // skip leaves out both kinds.
    struct Case {
        int conflicts, files;
        QStringList sidecars; // the conflicts' differing sidecars there, their images absent
        const char* title;
        const char* existing; // empty: the line is hidden
        const char* sidecarLine;
        const char* missing;  // empty: the line is hidden
        const char* skip;     // the skip button: these files are no duplicates
    } cases[] = {
        { 1, 1, { "IMG_1.XMP" }, "A sidecar of another image is in the destination", "",
          "1 of 1 file is not in this folder, but a sidecar of another image is, under the name of its sidecar "
          "(IMG_1.XMP).",
          "", "Skip 1 File" },
        { 3, 5, { "IMG_2.xmp" }, "Some files already exist in the destination",
          "2 of 5 files already exist in this folder.",
          "1 of 5 files is not in this folder, but a sidecar of another image is, under the name of its sidecar "
          "(IMG_2.xmp).",
          "2 files do not exist in target folder.", "Skip 3 Files" },
        { 5, 6, { "A.xmp", "B.xmp", "C.XMP", "D.xmp", "E.xmp" }, "Sidecars of other images are in the destination", "",
          "5 of 6 files are not in this folder, but sidecars of other images are, under the names of their sidecars "
          "(A.xmp, B.xmp, C.XMP, …).",
          "1 file do not exist in target folder.", "Skip 5 Files" },
    };
    for (const Case& c : cases) {
        ExportCopyConflictInfo info = conflictOf(c.conflicts, c.files);
        // The third row's names A to E match none of the conflicting IMG_1 to IMG_5, so the dialog
        // has to work from the number of sidecars. It writes out three names and then an ellipsis.
        info.otherImagesSidecars = c.sidecars;
        CopyConflictDialog dialog(info, {}, {}, {});
        // A child widget reports itself visible once its window is shown; without this the
        // isVisible checks below would find hidden labels.
        dialog.show();
        auto* title = dialog.findChild<QLabel*>(QStringLiteral("conflictTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), c.title);
        // An empty literal starts with the null character, so this asks whether the row expects
        // the line at all.
        EXPECT_EQ(dialog.existingLabel()->isVisible(), *c.existing != 0) << c.existing;
        if (*c.existing) {
            EXPECT_EQ(dialog.existingLabel()->text(), c.existing);
        }
        EXPECT_TRUE(dialog.sidecarLabel()->isVisible());
        EXPECT_EQ(dialog.sidecarLabel()->text(), c.sidecarLine);
        EXPECT_EQ(dialog.missingLabel()->isVisible(), *c.missing != 0) << c.missing;
        if (*c.missing) {
            EXPECT_EQ(dialog.missingLabel()->text(), c.missing);
        }
        EXPECT_EQ(dialog.skipButton()->options().valueText.value_or(""), c.skip);
    }
    // Without such sidecars the dialog is as before.
    CopyConflictDialog plain(conflictOf(1, 2), {}, {}, {});
    plain.show();
    EXPECT_FALSE(plain.sidecarLabel()->isVisible());
    EXPECT_TRUE(plain.existingLabel()->isVisible());
    EXPECT_EQ(plain.skipButton()->options().valueText.value_or(""), "Skip Duplicates");
}

// Through the factory, as the main window shows it: each button answers the store once and
// finishes the dialog; Escape cancels; Return presses nothing.
TEST(CopyConflictDialog, ButtonsAnswerTheStoreEscapeCancelsAndReturnDoesNothing)
{
    // No conflict is pending in a new store, and the factory then gives no dialog, which a caller
    // has to allow for.
    ImageStore store;
    EXPECT_EQ(ExportScreenFactories::copyConflictDialog(store, nullptr), nullptr);

    store.setCopyConflict(conflictOf(1, 2));
    std::unique_ptr<QDialog> dialog(ExportScreenFactories::copyConflictDialog(store, nullptr));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // Both the main Return and the keypad Enter are tried, as Qt reports them as different keys
    // and the default button of a dialog reacts to either.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QTest::keyClick(dialog.get(), Qt::Key_Enter);
    EXPECT_EQ(finished.size(), 0);
    EXPECT_TRUE(store.copyConflict().has_value());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_TRUE(vtest::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
    EXPECT_FALSE(store.copyConflict().has_value());
    EXPECT_FALSE(store.isCopying());

    // A dialog whose conflict was replaced leaves the new one alone when it is dismissed.
    store.setCopyConflict(conflictOf(1, 2));
    // The new dialog is created before reset deletes the finished one. The spy belonged to the old
    // one and is not read again.
    dialog.reset(ExportScreenFactories::copyConflictDialog(store, nullptr));
    const ExportCopyConflictInfo newer = conflictOf(2, 3);
    store.setCopyConflict(newer);
    // The dialog was made for the first conflict, while the store now holds the newer one.
    // Clearing whatever is pending on dismissal would lose a question that was not answered yet.
    dialog->reject();
    EXPECT_EQ(store.copyConflict(), newer);
}

// The folder name is the last part of the path, with a trailing slash ignored: /home/me/Selects/
// gives Selects. The static texts and the message box from the factory are held to the same
// strings, so the two cannot drift apart.
TEST(MoveConfirmation, TextsNameTheCountAndTheFolderInStraightQuotes)
{
    struct Case {
        int count;
        QString destination;
        const char* button;
        const char* message;
    } cases[] = {
        { 1, QStringLiteral("/media/card/Client Work/Keepers"), "Move 1 File",
          "This will permanently delete 1 original file from their current location after copying to \"Keepers\". "
          "This cannot be undone." },
        { 12, QStringLiteral("/home/me/Selects/"), "Move 12 Files",
          "This will permanently delete 12 original files from their current location after copying to \"Selects\". "
          "This cannot be undone." },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MoveConfirmation::moveButtonTitle(c.count), c.button);
        EXPECT_EQ(MoveConfirmation::message(c.count, c.destination), c.message);
        ImageStore store;
        store.setMoveConfirmPending(ExportMoveConfirmInfo { QUuid::createUuid(), c.count, c.destination, paths(c.count) });
        std::unique_ptr<QDialog> dialog(ExportScreenFactories::moveConfirmation(store, nullptr));
        auto* box = qobject_cast<QMessageBox*>(dialog.get());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Move Files?");
        EXPECT_EQ(box->informativeText(), c.message);
        EXPECT_EQ(MoveConfirmation::moveButton(box)->text(), c.button);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // The kit's alert: the message as wide as it needs, plain buttons, Cancel the default.
        box->show();
        // The label gets its final width when the layout has run, so pending events are handled
        // before measuring.
        QApplication::processEvents();
        // Qt gives the informative label inside a QMessageBox this object name. It is not part of
        // the public interface, hence the null check.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_GE(label->width(), Alert::kMinMessageWidth);
        QStringList titles;
        for (QAbstractButton* button : box->buttons()) {
            titles << button->text();
            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        }
        // Sorted, because the order in which the box returns its buttons is not what is tested.
        // The comparison also shows that there is no third button.
        titles.sort();
        EXPECT_EQ(titles, QStringList({ "Cancel", c.button }));
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        EXPECT_EQ(box->escapeButton()->text(), "Cancel");
    }
}

// Real files are used so that a move started by mistake would show on disk. Each round gets a new
// store but the same source file, so the second round also depends on the first having left it in
// place.
TEST(MoveConfirmation, CancelOrDismissalClearsThePendingMoveAndNothingMoves)
{
    QTemporaryDir source, target;
    const QString file = source.filePath("IMG_1.JPG");
    ASSERT_TRUE(exporttest::put(file, "pixels"));
    for (const bool escape : { false, true }) {
        ImageStore store;
        store.setMoveConfirmPending(ExportMoveConfirmInfo { QUuid::createUuid(), 1, target.path(), { file } });
        std::unique_ptr<QDialog> dialog(ExportScreenFactories::moveConfirmation(store, nullptr));
        auto* box = qobject_cast<QMessageBox*>(dialog.get());
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        // Return lands on Cancel, never on the move.
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(vtest::waitUntil([&] { return !box->isVisible(); }));
        EXPECT_FALSE(store.moveConfirmPending().has_value());
        EXPECT_FALSE(store.isCopying());
        // A move works in the background; without this wait the file checks could pass before a
        // wrongly started one had touched anything.
        ASSERT_TRUE(vtest::waitForBackgroundWork());
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_TRUE(QDir(target.path()).isEmpty());
    }
}

// One overlay is taken through the rows, so it has to follow changes and not just show its
// starting state. The bar is current over total, 3 / 12 = 0.25, with the skipped files left out of
// it, and a total of 0 gives 0.0.
TEST(CopyProgressOverlay, TextsAndBarFollowTheProgress)
{
    struct Case {
        int current, total, skipped;
        const char* copying;
        const char* skipping; // empty: the line is hidden
        double fraction;
    } cases[] = {
        { 0, 0, 0, "Copying 0 images of 0…", "", 0.0 },
        { 1, 1, 1, "Copying 1 images of 1…", "Skipping 1 image", 1.0 },
        { 3, 12, 4, "Copying 3 images of 12…", "Skipping 4 images", 0.25 },
    };
    // Declared before the overlay, which keeps following it, so that it is destroyed after it.
    CopyProgress progress;
    CopyProgressOverlay overlay(progress, {});
    overlay.resize(800, 600);
    overlay.show();
    for (const Case& c : cases) {
        // The total goes before the current value, so current does not run ahead of it between the
        // calls: from 1 of 1 the third row passes through 1 of 12 to 3 of 12.
        progress.setTotal(c.total);
        progress.setSkipTotal(c.skipped);
        progress.setCurrent(c.current);
        EXPECT_EQ(overlay.copyingLabel()->text(), c.copying);
        EXPECT_EQ(overlay.skippingLabel()->isVisible(), QString(c.skipping) != "");
        if (*c.skipping) {
            EXPECT_EQ(overlay.skippingLabel()->text(), c.skipping);
        }
        EXPECT_DOUBLE_EQ(overlay.fraction(), c.fraction);
    }
}

// Cancel only asks to stop: the run goes on until the stop confirmation is answered.
TEST(CopyProgressOverlay, CancelAsksToStopAndLeavesTheRunGoing)
{
    ImageStore store;
    std::unique_ptr<QWidget> overlay(ExportScreenFactories::copyProgressOverlay(store, nullptr));
    auto* copy = qobject_cast<CopyProgressOverlay*>(overlay.get());
    ASSERT_NE(copy, nullptr);
    overlay->resize(800, 600);
    overlay->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(overlay.get()));

    // Not copying (the run just ended): nothing to ask.
    copy->cancelButton()->click();
    EXPECT_FALSE(store.copyCancelConfirmPending());

    // The test keeps its own handle to the run, so it can ask about a cancel after the key or the
    // button was used.
    const TaskHandle run;
    store.copyTask = run;
    store.setIsCopying(true);
    QTest::keyClick(overlay.get(), Qt::Key_Escape);
    EXPECT_TRUE(store.copyCancelConfirmPending());
    EXPECT_TRUE(store.isCopying());
    EXPECT_FALSE(run.isCancelled());
    // Taken back so that the button has to raise the question by itself, separately from Escape.
    store.setCopyCancelConfirmPending(false);
    copy->cancelButton()->click();
    EXPECT_TRUE(store.copyCancelConfirmPending());
    EXPECT_FALSE(run.isCancelled());
    // No real run stands behind the handle, so the test itself brings the store back to idle
    // before it is destroyed.
    store.copyTask.reset();
    store.setIsCopying(false);
}
