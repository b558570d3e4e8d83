#pragma once
// The questions an export or move puts before it copies: some files already exist in the
// chosen folder (overwrite them, skip them or cancel), and the "Move Files?" confirmation that
// a move needs because it deletes the originals. Each answers through its callbacks and then
// finishes; it copies and deletes nothing itself. Main thread only.
#include "library/ExportTypes.h"

#include <QDialog>
#include <functional>

class FilterToggleButton;
class QAbstractButton;
class QLabel;
class QMessageBox;

class CopyConflictDialog : public QDialog {
    Q_OBJECT
public:
    // Each button calls its callback and then finishes the dialog. Escape and closing the
    // window cancel; Return presses nothing.
    CopyConflictDialog(const ExportCopyConflictInfo& conflict, std::function<void()> onOverwrite,
                       std::function<void()> onSkip, std::function<void()> onCancel, QWidget* parent = nullptr);

    // "c of n file(s) already exist in this folder." (the plural follows n).
    static QString existingText(int conflicts, int files);
    // "n - c file(s) do not exist in target folder."
    static QString missingText(int conflicts, int files);
    // The title: of files already there, or (when every conflict is one) of sidecars of other
    // images that hold the names of these images' sidecars.
    static QString titleText(int conflicts, int otherImagesSidecars);
    // "s of n file(s) is/are not in this folder, but a sidecar of another image is, …
    // (names)": empty without such sidecars.
    static QString sidecarText(const QStringList& otherImagesSidecars, int files);
    // "Skip Duplicates" when every conflict is a file already there, else "Skip N File(s)".
    static QString skipButtonText(int conflicts, int otherImagesSidecars);

    const ExportCopyConflictInfo& conflict() const { return m_conflict; }
    FilterToggleButton* overwriteButton() const { return m_overwrite; }
    FilterToggleButton* skipButton() const { return m_skip; }
    FilterToggleButton* cancelButton() const { return m_cancel; }
    QLabel* existingLabel() const { return m_existing; }
    QLabel* missingLabel() const { return m_missing; }
    QLabel* sidecarLabel() const { return m_sidecars; }

    void reject() override;

private:
    void answer(const std::function<void()>& callback, int result);

    const ExportCopyConflictInfo m_conflict;
    std::function<void()> m_onOverwrite;
    std::function<void()> m_onSkip;
    std::function<void()> m_onCancel;
    bool m_answered = false;
    FilterToggleButton* m_overwrite = nullptr;
    FilterToggleButton* m_skip = nullptr;
    FilterToggleButton* m_cancel = nullptr;
    QLabel* m_existing = nullptr;
    QLabel* m_missing = nullptr;
    QLabel* m_sidecars = nullptr;
};

namespace MoveConfirmation {

// "This will permanently delete N original file(s) from their current location after copying
// to "<folder>". This cannot be undone." with the folder's last path component.
QString message(int count, const QString& destination);
// "Move N File(s)".
QString moveButtonTitle(int count);

// The confirmation box, titled "Move Files?": the move button (destructive) calls onMove, and
// Cancel, Escape or closing it calls onCancel; either way it finishes after the call. Cancel
// is the default button, so a stray Return never moves anything. Window-modal, not shown.
QMessageBox* make(const ExportMoveConfirmInfo& info, std::function<void()> onMove, std::function<void()> onCancel,
                  QWidget* parent);
// The move button of a box made by make().
QAbstractButton* moveButton(QMessageBox* box);

} // namespace MoveConfirmation
